// The checks a signing or verification handler makes before its operation runs: every member
// the operation needs is present, then each is read as a string, then none is empty. Members
// are read by reference, since "data" may be tens of MiB.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "errors/error_codes.h"
#include "host/request_data.h"

namespace zolvane {

struct RequiredMember {
    const char* name;
    ErrorCode missingCode;
    ErrorCode emptyCode;
};

inline constexpr RequiredMember CONTAINER_MEMBER{"container", ErrorCode::MISSING_CONTAINER,
                                                 ErrorCode::EMPTY_CONTAINER};
inline constexpr RequiredMember DATA_MEMBER{"data", ErrorCode::MISSING_DATA, ErrorCode::EMPTY_DATA};
// "sign-hash" and "verify-hash" carry a hash value in "data".
inline constexpr RequiredMember HASH_MEMBER{"data", ErrorCode::MISSING_DATA, ErrorCode::EMPTY_HASH};
// "verify-certificate" carries its certificate in "data".
inline constexpr RequiredMember CERTIFICATE_DATA_MEMBER{"data", ErrorCode::MISSING_DATA,
                                                        ErrorCode::EMPTY_CERTIFICATE};
inline constexpr RequiredMember CERTIFICATE_MEMBER{"certificate", ErrorCode::MISSING_CERTIFICATE,
                                                   ErrorCode::EMPTY_CERTIFICATE};
inline constexpr RequiredMember SIGNATURE_MEMBER{"signature", ErrorCode::MISSING_SIGNATURE,
                                                 ErrorCode::EMPTY_SIGNATURE};

// The member's text; the member must be there.
const std::string& memberText(const nlohmann::json& request, const char* name);

// The error reply for the first missing, then the first empty member; nothing when all are
// there. A member of another kind raises the JSON library's type error (the main loop answers
// it), whatever else is wrong; so does `optional` when present and not a string. A request
// that is not an object has no members. "data" is the request's data, its own member or the
// pieces it came in.
std::optional<nlohmann::json> refusalOf(const RequestData& request,
                                        std::initializer_list<RequiredMember> members,
                                        const char* optional = nullptr);

}  // namespace zolvane

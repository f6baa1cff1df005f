/*
 * Refuses a request in which a known member has the wrong JSON kind, by walking a fixed table and
 * stopping at the first mismatch. Handlers can then read members as their kind: pinOf in
 * handle_sign.cpp, for one, calls get_ref, which throws on another kind.
 */
#include "host/member_checks.h"

#include <array>

namespace zolvane {
namespace {

using json = nlohmann::json;

struct MemberCheck {
    const char* member;
    // A pointer to one of the JSON library's own is_ tests, called on the member found.
    bool (json::*hasKind)() const noexcept;
    ErrorCode code;
};

// The order decides which code a request with several bad members gets.
constexpr std::array<MemberCheck, 13> memberChecks{{
    {"data", &json::is_string, ErrorCode::INVALID_DATA_FORMAT},
    {"pin", &json::is_string, ErrorCode::INVALID_PIN_FORMAT},
    {"container", &json::is_string, ErrorCode::INVALID_CONTAINER_FORMAT},
    {"attached", &json::is_boolean, ErrorCode::INVALID_ATTACHED_FORMAT},
    {"signature", &json::is_string, ErrorCode::INVALID_SIGNATURE_FORMAT},
    {"certificate", &json::is_string, ErrorCode::INVALID_CERTIFICATE_FORMAT},
    {"session_id", &json::is_string, ErrorCode::INVALID_SESSION_ID_FORMAT},
    {"chunk_index", &json::is_number, ErrorCode::INVALID_CHUNK_INDEX_FORMAT},
    {"total_chunks", &json::is_number, ErrorCode::INVALID_TOTAL_CHUNKS_FORMAT},
    {"final_type", &json::is_string, ErrorCode::INVALID_FINAL_TYPE_FORMAT},
    {"response_session_id", &json::is_string, ErrorCode::INVALID_RESPONSE_SESSION_ID_FORMAT},
    {"cades_type", &json::is_string, ErrorCode::INVALID_CADES_TYPE_FORMAT},
    {"tsp_url", &json::is_string, ErrorCode::INVALID_TSP_URL_FORMAT},
}};

}  // namespace

// With "data" 5 and "pin" true both are wrong, but the "data" row comes first, so
// INVALID_DATA_FORMAT is returned.
std::optional<ErrorCode> checkMemberKinds(const json& request) {
    for (const MemberCheck& check : memberChecks) {
        const auto it = request.find(check.member);
        // A member that is present but null fails too, as null is neither string, boolean nor
        // number. Only the kind is tested: a "chunk_index" of 1.5 passes here.
        if (it != request.end() && !((*it).*check.hasKind)()) {
            return check.code;
        }
    }
    return std::nullopt;
}

}  // namespace zolvane

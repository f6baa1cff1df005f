#include "host/member_checks.h"

#include <array>

namespace zolvane {
namespace {

using json = nlohmann::json;

struct MemberCheck {
    const char* member;
    bool (json::*hasKind)() const noexcept;
    const char* code;
};

// The order decides which code a request with several bad members gets.
constexpr std::array<MemberCheck, 11> memberChecks{{
    {"data", &json::is_string, "ERR_INVALID_DATA_FORMAT"},
    {"pin", &json::is_string, "ERR_INVALID_PIN_FORMAT"},
    {"container", &json::is_string, "ERR_INVALID_CONTAINER_FORMAT"},
    {"attached", &json::is_boolean, "ERR_INVALID_ATTACHED_FORMAT"},
    {"signature", &json::is_string, "ERR_INVALID_SIGNATURE_FORMAT"},
    {"certificate", &json::is_string, "ERR_INVALID_CERTIFICATE_FORMAT"},
    {"session_id", &json::is_string, "ERR_INVALID_SESSION_ID_FORMAT"},
    {"chunk_index", &json::is_number, "ERR_INVALID_CHUNK_INDEX_FORMAT"},
    {"total_chunks", &json::is_number, "ERR_INVALID_TOTAL_CHUNKS_FORMAT"},
    {"final_type", &json::is_string, "ERR_INVALID_FINAL_TYPE_FORMAT"},
    {"response_session_id", &json::is_string, "ERR_INVALID_RESPONSE_SESSION_ID_FORMAT"},
}};

}  // namespace

std::optional<std::string> checkMemberKinds(const json& request) {
    for (const MemberCheck& check : memberChecks) {
        const auto it = request.find(check.member);
        if (it != request.end() && !((*it).*check.hasKind)()) {
            return std::string(check.code);
        }
    }
    return std::nullopt;
}

}  // namespace zolvane

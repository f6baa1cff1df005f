#include "encoding/json_text.h"

namespace zolvane {

std::optional<std::string> toCompactJson(const nlohmann::json& value) {
    try {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::type_error&) {
        return std::nullopt;
    }
}

}  // namespace zolvane

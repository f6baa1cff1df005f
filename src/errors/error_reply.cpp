/*
 * Builds refusals as JSON objects through one shared helper, so the overloads differ only in what
 * they pass as error text and message. The plain-text variant goes around that helper and must be
 * kept in step with it by hand.
 */
#include "errors/error_reply.h"

namespace zolvane {
namespace {

nlohmann::json failure(std::string_view error, const std::string& message) {
    nlohmann::json reply = nlohmann::json::object();
    reply["success"] = false;
    reply["error"] = error;
    if (!message.empty()) reply["message"] = message;
    return reply;
}

}  // namespace

nlohmann::json errorReply(ErrorCode code) { return failure(errorText(code), std::string()); }

nlohmann::json errorReply(ErrorCode code, const std::string& message) {
    return failure(errorText(code), message);
}

nlohmann::json trustErrorReply(const std::string& trustFlags) {
    return failure(trustFlags, std::string());
}

std::string errorReplyText(ErrorCode code) {
    // Keys in ascending order, as every reply is serialised.
    std::string text = R"({"error":")";
    // Appended without JSON escaping, so the code's text must hold no quotes or backslashes.
    text += errorText(code);
    text += R"(","success":false})";
    return text;
}

}  // namespace zolvane

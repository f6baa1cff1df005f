#include "host/messaging_loop.h"

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>

#include "chunking/response_sessions.h"
#include "encoding/json_text.h"
#include "host/dispatch.h"
#include "host/envelope.h"
#include "host/frame_channel.h"
#include "host/frame_io.h"
#include "host/member_checks.h"

namespace zolvane {
namespace {

using json = nlohmann::json;

json handleRequest(const json& request) {
    const auto type = request.is_object() ? request.find("type") : request.end();
    if (!request.is_object() || type == request.end()) {
        return errorReply("ERR_MISSING_TYPE");
    }
    if (!type->is_string()) {
        return errorReply("ERR_INVALID_TYPE_FORMAT");
    }
    if (auto code = checkMemberKinds(request)) {
        return errorReply(*code);
    }
    const Handler handler = findHandler(type->get_ref<const std::string&>());
    if (handler == nullptr) {
        return errorReply("ERR_UNKNOWN_TYPE");
    }
    return handler(request);
}

// The buffer is released as soon as the request is parsed: a 64 MiB text need not be held
// twice while its handler runs.
json parseAndHandle(std::string&& message) {
    try {
        const json request = json::parse(std::exchange(message, std::string()));
        return handleRequest(request);
    } catch (const std::exception&) {
        return errorReply("ERR_PARSE_ERROR");
    }
}

}  // namespace

bool sendJsonResponse(const json& reply) {
    std::optional<std::string> text = toCompactJson(reply);
    if (!text) {
        // A string that is not UTF-8 cannot be framed honestly; say so instead of sending
        // half a reply or silently altered text.
        text = toCompactJson(errorReply("ERR_INVALID_REPLY_ENCODING"));
    }
    if (shouldChunkResponse(*text)) {
        text = toCompactJson(responseChunkSessions().createChunkedResponse(std::move(*text)));
    }
    const auto length = static_cast<std::uint32_t>(text->size());
    const int fd = frameOutputFd();
    return writeFully(fd, reinterpret_cast<const char*>(&length), sizeof length) &&
           writeFully(fd, text->data(), text->size());
}

void runMessagingLoop() {
    for (;;) {
        std::uint32_t length = 0;
        const std::size_t got = readFully(STDIN_FILENO, reinterpret_cast<char*>(&length), sizeof length);
        if (got == 0) {
            return;
        }
        if (got < sizeof length) {
            sendJsonResponse(errorReply("ERR_READ_LENGTH"));
            return;
        }
        if (length > MAX_MESSAGE_SIZE) {
            sendJsonResponse(errorReply("ERR_MESSAGE_TOO_LARGE"));
            return;
        }
        std::string message;
        try {
            message.resize(length);
        } catch (const std::bad_alloc&) {
            sendJsonResponse(errorReply("ERR_OUT_OF_MEMORY"));
            return;
        }
        if (readFully(STDIN_FILENO, message.data(), length) < length) {
            sendJsonResponse(errorReply("ERR_READ_MESSAGE"));
            return;
        }
        if (!sendJsonResponse(parseAndHandle(std::move(message)))) {
            return;
        }
    }
}

}  // namespace zolvane

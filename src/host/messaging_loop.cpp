#include "host/messaging_loop.h"

#include <poll.h>
#include <unistd.h>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "chunking/chunk_sessions.h"
#include "chunking/response_sessions.h"
#include "encoding/json_parse.h"
#include "encoding/json_text.h"
#include "encoding/secret.h"
#include "errors/error_reply.h"
#include "host/dispatch.h"
#include "host/frame_channel.h"
#include "host/member_checks.h"
#include "io/fd_io.h"
#include "io/frame.h"

namespace zolvane {
namespace {

using json = nlohmann::json;

json handleRequest(json& request) {
    const auto type = request.is_object() ? request.find("type") : request.end();
    if (!request.is_object() || type == request.end()) {
        return errorReply(ErrorCode::MISSING_TYPE);
    }
    if (!type->is_string()) {
        return errorReply(ErrorCode::INVALID_TYPE_FORMAT);
    }
    if (auto code = checkMemberKinds(request)) {
        return errorReply(*code);
    }
    const Handler handler = findHandler(type->get_ref<const std::string&>());
    if (handler == nullptr) {
        return errorReply(ErrorCode::UNKNOWN_TYPE);
    }
    return handler(request);
}

// The message may hold a PIN: the reader wipes it and gives its buffer back (a 64 MiB text is
// not held twice while its handler runs).
json parseAndHandle(std::string&& message) {
    std::optional<json> request = parseJsonText(std::move(message));
    if (!request) {
        return errorReply(ErrorCode::PARSE_ERROR);
    }
    const RequestPinWipe pinWipe(*request);
    try {
        return handleRequest(*request);
    } catch (const std::exception&) {
        return errorReply(ErrorCode::PARSE_ERROR);
    }
}

// The text of the frame for `reply`: the reply itself, or its first chunk when it is too large
// for one message.
std::string frameText(const json& reply) {
    try {
        std::optional<std::string> text = toCompactJson(reply);
        if (!text) {
            // A string that is not UTF-8 cannot be framed honestly; say so instead of sending
            // half a reply or silently altered text.
            text = toCompactJson(errorReply(ErrorCode::INVALID_REPLY_ENCODING));
        }
        if (shouldChunkResponse(*text)) {
            text = toCompactJson(responseChunkSessions().createChunkedResponse(std::move(*text)));
        }
        return std::move(*text);
    } catch (const std::exception&) {
        // Out of memory while serialising: a short reply still tells the extension.
        return errorReplyText(ErrorCode::PARSE_ERROR);
    }
}

// Whether a frame (or the end of input) waits on standard input.
bool inputWaiting() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    return ::poll(&input, 1, 0) != 0;
}

// While the browser sends nothing, the requests held open do the work they can ahead of their
// last piece, one piece at a time, so that a request that arrives waits for one piece at most.
void workAheadWhileIdle() {
    ChunkSessions& sessions = activeSessions();
    while (sessions.hasWorkAhead() && !inputWaiting()) sessions.workAhead();
}

}  // namespace

bool sendJsonResponse(const json& reply) { return writeFrame(frameOutputFd(), frameText(reply)); }

void runMessagingLoop() {
    // The chunked requests still open belong to this connection, and their digests hold provider
    // objects, which must go while the provider is still there.
    struct DropSessions {
        ~DropSessions() { activeSessions().clear(); }
    } const dropSessions;
    for (;;) {
        workAheadWhileIdle();
        FrameSize length = 0;
        const LengthRead got = readFrameLength(STDIN_FILENO, length);
        if (got == LengthRead::ended) {
            return;
        }
        if (got == LengthRead::cut) {
            sendJsonResponse(errorReply(ErrorCode::READ_LENGTH));
            return;
        }
        if (length > MAX_INCOMING_FRAME) {
            sendJsonResponse(errorReply(ErrorCode::MESSAGE_TOO_LARGE));
            return;
        }
        std::string message;
        try {
            message.resize(length);
        } catch (const std::bad_alloc&) {
            sendJsonResponse(errorReply(ErrorCode::OUT_OF_MEMORY));
            return;
        }
        if (readFully(STDIN_FILENO, message.data(), length).bytes < length) {
            sendJsonResponse(errorReply(ErrorCode::READ_MESSAGE));
            return;
        }
        if (!sendJsonResponse(parseAndHandle(std::move(message)))) {
            return;
        }
    }
}

}  // namespace zolvane

// Posting one request to a service over plain HTTP and reading its answer, as the CAdES
// functions ask a time-stamping authority or a revocation responder. Every exchange is bounded:
// the connection, the whole exchange and the answer's size have build-time limits
// (DEVCSP_SERVICE_CONNECT_TIMEOUT, DEVCSP_SERVICE_TIMEOUT, DEVCSP_SERVICE_MAX_BYTES). Redirections
// are never followed and nothing is written to a file: the answer stays in memory.
#pragma once

#include <string>
#include <string_view>

#include "devcsp/lib/core/der.h"
#include "devcsp/lib/core/errors.h"

namespace devcsp {

struct ServiceLimits {
    int connectSeconds;
    int totalSeconds;
    std::size_t maxBytes;
};

const ServiceLimits& serviceLimits() noexcept;

// POSTs `body` with `contentType` to `url` ("http://host[:port][/path]") and keeps the answer's
// body when the status is 200 and its type is `answerType`. Failures:
// E_INVALIDARG for a URL that is not of that form, ERROR_WINHTTP_CANNOT_CONNECT when nothing
// accepts the connection, ERROR_WINHTTP_TIMEOUT when a limit of time passes, and
// ERROR_WINHTTP_INVALID_SERVER_RESPONSE for an answer that is not such a body or outgrows the
// size limit.
Status postToService(std::string_view url, std::string_view contentType, ByteView body,
                     std::string_view answerType, const ServiceLimits& limits, Bytes& answer);

// The UTF-8 form of a wide service address; nothing for a character outside Unicode or one
// that no URL holds (controls, spaces).
std::optional<std::string> serviceUrlOf(const wchar_t* wide);

}  // namespace devcsp

/*
 * Sends one HTTP/1.0 POST over a fresh non-blocking TCP connection and hands back the body of the
 * answer. postToService runs the steps in order: it splits the URL, connects, sends the request as
 * one string and reads the answer up to its announced length or the close. Two absolute deadlines
 * are fixed once at the start and passed down, so retries and partial transfers draw on the same
 * time instead of renewing it. The caller's answer is written only after the last step has
 * succeeded.
 */
#include "devcsp/lib/services/http_post.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>

#include "io/unique_fd.h"

namespace devcsp {
namespace {

using Clock = std::chrono::steady_clock;

// Status line and headers together; a service that sends more is not one we talk to.
constexpr std::size_t kMaxHeaderBytes = 16384;

// The port stays text because getaddrinfo and the Host header both take it that way; path keeps
// its leading slash and whatever follows it, a query included.
struct ParsedUrl {
    std::string host;
    std::string port;
    std::string path;
};

std::optional<ParsedUrl> parseUrl(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    if (!url.starts_with(scheme)) {
        return std::nullopt;
    }
    url.remove_prefix(scheme.size());
    const std::size_t slash = url.find('/');
    // Without a slash find gives npos, and substr then takes all that is left, so both forms share
    // this line.
    const std::string_view authority = url.substr(0, slash);
    ParsedUrl parsed;
    parsed.path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
    // User information and IPv6 literals are not needed by any service devcsp talks to.
    if (authority.empty() || authority.find_first_of("@[]") != std::string_view::npos) {
        return std::nullopt;
    }
    // The first colon splits; a second one would land in the port text and fail the number check
    // below.
    const std::size_t colon = authority.find(':');
    parsed.host = std::string(authority.substr(0, colon));
    parsed.port = colon == std::string_view::npos ? "80" : std::string(authority.substr(colon + 1));
    unsigned port = 0;
    // The number serves only as a check, and the text itself goes on to getaddrinfo. All of it
    // must be used up: "80a" stops at the letter and an empty port is an error, so both are
    // refused.
    const auto [end, error] =
        std::from_chars(parsed.port.data(), parsed.port.data() + parsed.port.size(), port);
    if (parsed.host.empty() || error != std::errc() ||
        end != parsed.port.data() + parsed.port.size() || port == 0 || port > 65535) {
        return std::nullopt;
    }
    return parsed;
}

// Rounds down, so a remainder under one millisecond counts as passed. The result is never
// negative, which poll would take as waiting without end, and the cap keeps a distant deadline
// within an int.
int millisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits until the socket is ready for `events`; false when the deadline passes first.
bool waitFor(int socket, short events, Clock::time_point deadline) {
    for (;;) {
        // Computed anew on each pass, so that a wait interrupted by signals still ends at the same
        // deadline.
        const int left = millisecondsLeft(deadline);
        if (left == 0) {
            return false;
        }
        pollfd ready{socket, events, 0};
        const int polled = ::poll(&ready, 1, left);
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        // Zero is a timeout and a negative value a failure of poll; callers report both as a
        // timeout. An error or hang-up on the socket counts as ready, and the call that follows
        // then shows its cause.
        return polled > 0;
    }
}

// Tries the addresses in the resolver's order and keeps the first that accepts. They share one
// deadline: a refusal leaves the remaining time to the next address, while an address that stays
// silent uses it up and ends the attempt.
Status connectTo(const ParsedUrl& url, Clock::time_point connectDeadline, zolvane::UniqueFd& out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &found) != 0) {
        return ERROR_WINHTTP_CANNOT_CONNECT;
    }
    // Owns the list from here on, so each return below frees it.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        zolvane::UniqueFd socket(::socket(address->ai_family,
                                          address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                          address->ai_protocol));
        if (!socket) {
            continue;
        }
        if (::connect(socket.get(), address->ai_addr, address->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                continue;
            }
            if (!waitFor(socket.get(), POLLOUT, connectDeadline)) {
                return ERROR_WINHTTP_TIMEOUT;
            }
            // Becoming writable says only that the attempt has ended; SO_ERROR tells whether it
            // ended in a connection or, say, a refusal.
            int failure = 0;
            socklen_t size = sizeof failure;
            if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &failure, &size) != 0 ||
                failure != 0) {
                continue;
            }
        }
        out = std::move(socket);
        return kOk;
    }
    return ERROR_WINHTTP_CANNOT_CONNECT;
}

// The view shrinks from the front by what the kernel accepted, so a short write just goes round
// again with the rest.
Status sendAll(int socket, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        // With MSG_NOSIGNAL a connection closed by the peer is an error return; otherwise SIGPIPE
        // would by default end the host process.
        const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(socket, POLLOUT, deadline)) {
                return ERROR_WINHTTP_TIMEOUT;
            }
        } else {
            return ERROR_WINHTTP_CANNOT_CONNECT;
        }
    }
    return kOk;
}

// Handles ASCII letters only and so does not depend on the host's locale, as tolower would.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The sizes must be compared first: this form of std::equal reads as many characters from b as a
// has.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// An empty contentLength means that the service announced none and the body runs until it closes
// the connection.
struct Head {
    int status = 0;
    std::string contentType;
    std::optional<std::size_t> contentLength;
    bool chunked = false;
};

// Expects the head without its closing blank line. Headers other than the three named here are
// skipped, but a line without a colon spoils the whole head.
std::optional<Head> parseHead(std::string_view head) {
    Head parsed;
    std::size_t lineEnd = head.find("\r\n");
    const std::string_view statusLine = head.substr(0, lineEnd);
    // "HTTP/1.1 200" is the shortest line accepted: eight characters of version, a space at index
    // 8 and three digits from index 9, twelve in all.
    if (!statusLine.starts_with("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ') {
        return std::nullopt;
    }
    const std::string_view code = statusLine.substr(9, 3);
    if (std::from_chars(code.data(), code.data() + code.size(), parsed.status).ptr !=
        code.data() + code.size()) {
        return std::nullopt;
    }
    // lineEnd stands at the end of the line just read, so the next one starts two characters on;
    // it becomes npos after the last line.
    while (lineEnd != std::string_view::npos && lineEnd + 2 < head.size()) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string_view line = head.substr(start, lineEnd - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (equalsIgnoringCase(name, "content-type")) {
            // Parameters are cut off, so "text/plain; charset=x" is kept as "text/plain".
            parsed.contentType = std::string(trimmed(value.substr(0, value.find(';'))));
        } else if (equalsIgnoringCase(name, "content-length")) {
            std::size_t length = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), length);
            // A number too large for size_t, or one followed by other text, makes the head
            // invalid.
            if (error != std::errc() || end != value.data() + value.size()) {
                return std::nullopt;
            }
            parsed.contentLength = length;
        } else if (equalsIgnoringCase(name, "transfer-encoding")) {
            // Set for whatever value the header has; receiveAnswer refuses such an answer, since
            // no transfer coding is undone here.
            parsed.chunked = true;
        }
    }
    return parsed;
}

// Reads the whole answer until the service closes the connection or has sent the body its
// head announced, within the deadline and the size limit.
Status receiveAnswer(int socket, std::string_view answerType, const ServiceLimits& limits,
                     Clock::time_point deadline, Bytes& body) {
    std::string received;
    std::optional<Head> head;
    std::size_t bodyStart = 0;
    char block[16384];
    for (;;) {
        // Tested before waiting, so a complete body, even one of zero bytes, does not have to wait
        // for the service to close.
        if (head && head->contentLength && received.size() - bodyStart >= *head->contentLength) {
            break;
        }
        if (!waitFor(socket, POLLIN, deadline)) {
            return ERROR_WINHTTP_TIMEOUT;
        }
        const ssize_t n = ::recv(socket, block, sizeof block, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (n < 0) {
            return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
        }
        if (n == 0) {
            break;
        }
        received.append(block, static_cast<std::size_t>(n));
        if (!head) {
            // Searches from the start each time, so a blank line split between two reads is still
            // found.
            const std::size_t end = received.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (received.size() > kMaxHeaderBytes) {
                    return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
                }
                continue;
            }
            head = parseHead(std::string_view(received).substr(0, end));
            bodyStart = end + 4;
            // Anything but the answer itself (an error, a redirection elsewhere) is no answer.
            if (!head || head->status != 200 || head->chunked ||
                !equalsIgnoringCase(head->contentType, answerType) ||
                (head->contentLength && *head->contentLength > limits.maxBytes)) {
                return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
            }
        }
        // Also bounds a body whose length was not announced, which the check of the head cannot
        // do.
        if (received.size() - bodyStart > limits.maxBytes) {
            return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
        }
    }
    // Catches a close before the head was complete, and a body shorter or longer than announced.
    if (!head || (head->contentLength && received.size() - bodyStart != *head->contentLength)) {
        return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    }
    body.assign(received.begin() + static_cast<std::ptrdiff_t>(bodyStart), received.end());
    return kOk;
}

}  // namespace

const ServiceLimits& serviceLimits() noexcept {
    static constexpr ServiceLimits limits{DEVCSP_SERVICE_CONNECT_TIMEOUT, DEVCSP_SERVICE_TIMEOUT,
                                          DEVCSP_SERVICE_MAX_BYTES};
    return limits;
}

Status postToService(std::string_view url, std::string_view contentType, ByteView body,
                     std::string_view answerType, const ServiceLimits& limits, Bytes& answer) {
    const auto parsed = parseUrl(url);
    if (!parsed) {
        return E_INVALIDARG;
    }
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(limits.totalSeconds);
    // The connection gets no more than the whole exchange has: limits of 10 seconds to connect and
    // 5 in total stop it after 5.
    const auto connectDeadline =
        std::min(deadline, start + std::chrono::seconds(limits.connectSeconds));
    zolvane::UniqueFd socket;
    if (const Status status = connectTo(*parsed, connectDeadline, socket); status != kOk) {
        return status;
    }
    // HTTP/1.0 with "Connection: close" asks for an answer that ends by length or by closing, the
    // two endings receiveAnswer understands.
    std::string request =
        "POST " + parsed->path + " HTTP/1.0\r\nHost: " + parsed->host + ':' + parsed->port +
        "\r\nContent-Type: " + std::string(contentType) + "\r\nAccept: " + std::string(answerType) +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    request.append(reinterpret_cast<const char*>(body.data()), body.size());
    if (const Status status = sendAll(socket.get(), request, deadline); status != kOk) {
        return status;
    }
    Bytes received;
    if (const Status status = receiveAnswer(socket.get(), answerType, limits, deadline, received);
        status != kOk) {
        return status;
    }
    answer = std::move(received);
    return kOk;
}

// Null gives nothing, while an empty string gives an empty URL, which parseUrl then refuses.
std::optional<std::string> serviceUrlOf(const wchar_t* wide) {
    if (wide == nullptr) {
        return std::nullopt;
    }
    std::string url;
    for (const wchar_t* at = wide; *at != L'\0'; ++at) {
        // The unsigned cast turns a negative wchar_t into a large number, which the upper bound
        // below refuses.
        const auto c = static_cast<std::uint32_t>(*at);
        // A URL is ASCII without controls and spaces; anything else is not a service address.
        if (c <= 0x20 || c >= 0x7F) {
            return std::nullopt;
        }
        url.push_back(static_cast<char>(c));
        // Exactly 2048 characters still pass; stopping here also limits how far a long input is
        // read.
        if (url.size() > 2048) {
            return std::nullopt;
        }
    }
    return url;
}

}  // namespace devcsp

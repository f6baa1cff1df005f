/*
 * Runs a small blocking HTTP server on the loopback address for the tool's services. serveHttp
 * installs the signal handlers, listens, publishes the URL and then takes one client at a time
 * through serveOne, which reads a request, applies the fault mode and otherwise sends what the
 * handler returns. The signal handler and the loops share one stop flag. Waits are cut into short
 * ticks so that the flag is looked at again even when no traffic arrives.
 */
#include "devcsp/tool/service_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "devcsp/common/file_io.h"
#include "devcsp/tool/commands.h"
#include "io/unique_fd.h"

namespace devcsp::tool {
namespace {

// Set from the signal handler and read by the loops; volatile sig_atomic_t is the type the
// language lets a handler write. It is not reset, so one stop request ends serving for the rest of
// the process.
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

// A request larger than this is no time-stamp query or revocation request.
constexpr std::size_t kMaxRequestBytes = 65536;
// How long one client may take to send its request.
constexpr int kRequestMilliseconds = 10000;
// A signal that lands between a check of stopRequested and the poll after it would not wake that
// poll; the timeout bounds the delay to one tick.
constexpr int kTickMilliseconds = 100;

// send may take only part of the bytes, so the rest is offered again until none is left.
// MSG_NOSIGNAL turns a client that hung up into a false result instead of a SIGPIPE that would end
// the process.
bool sendAll(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR && stopRequested == 0) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool sendAnswer(int socket, int status, std::string_view type, std::string_view body) {
    const std::string head =
        "HTTP/1.0 " + std::to_string(status) + (status == 200 ? " OK" : " Bad Request") +
        "\r\nContent-Type: " + std::string(type) +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    return sendAll(socket, head) && sendAll(socket, body);
}

// The body of one POST, or nothing for anything else.
std::optional<std::string> readRequest(int socket) {
    std::string received;
    std::size_t bodyStart = std::string::npos;
    std::size_t length = 0;
    char block[4096];
    int waited = 0;
    // The first half of the condition holds until the blank line after the headers is found and
    // guards the subtraction, which means nothing while bodyStart is npos. After that the loop
    // runs until `length` body bytes are there.
    while (bodyStart == std::string::npos || received.size() - bodyStart < length) {
        pollfd ready{socket, POLLIN, 0};
        const int polled = ::poll(&ready, 1, kTickMilliseconds);
        if (stopRequested != 0 || (polled < 0 && errno != EINTR)) {
            return std::nullopt;
        }
        if (polled <= 0) {
            waited += kTickMilliseconds;
            if (waited >= kRequestMilliseconds) {
                return std::nullopt;
            }
            continue;
        }
        const ssize_t n = ::recv(socket, block, sizeof block, 0);
        if (n <= 0) {
            return std::nullopt;
        }
        received.append(block, static_cast<std::size_t>(n));
        // The limit covers headers and body together, and also stops a client whose headers do not
        // end.
        if (received.size() > kMaxRequestBytes) {
            return std::nullopt;
        }
        if (bodyStart == std::string::npos) {
            const std::size_t end = received.find("\r\n\r\n");
            if (end == std::string::npos) {
                continue;
            }
            bodyStart = end + 4;
            if (!received.starts_with("POST ")) {
                return std::nullopt;
            }
            // Header names are case-insensitive, so the search runs on a lower-case copy; the body
            // stays untouched in `received`.
            std::string head = received.substr(0, end);
            for (char& c : head) {
                c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            }
            const std::size_t at = head.find("\r\ncontent-length:");
            if (at == std::string::npos) {
                return std::nullopt;
            }
            // 17 is the length of "\r\ncontent-length:", so parsing starts after the colon.
            // strtoul skips blanks and stops at the line's end; a value without digits gives 0 and
            // thus an empty body.
            length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
            if (length > kMaxRequestBytes) {
                return std::nullopt;
            }
        }
    }
    // Bytes sent beyond the declared length are cut off.
    return received.substr(bodyStart, length);
}

void waitForStop() {
    while (stopRequested == 0) {
        ::poll(nullptr, 0, kTickMilliseconds);
    }
}

void serveOne(int socket, ServiceFault fault, std::string_view answerType,
              const ServiceHandler& handler) {
    // The request is read before the fault is looked at, so a malformed one gets status 400 in
    // every mode.
    const auto body = readRequest(socket);
    if (!body) {
        sendAnswer(socket, 400, "text/plain", "not a request this service takes\n");
        return;
    }
    switch (fault) {
        case ServiceFault::stall:
            waitForStop();
            return;
        case ServiceFault::garbage:
            sendAnswer(socket, 200, answerType, "this is no answer of the service\n");
            return;
        case ServiceFault::endless: {
            // No Content-Length is sent: in HTTP/1.0 such a body lasts until the connection
            // closes, so the client cannot tell how much is to come.
            const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: " + std::string(answerType) +
                                     "\r\nConnection: close\r\n\r\n";
            const std::string block(65536, '\x30');
            if (!sendAll(socket, head)) return;
            // Ends when the client hangs up, which makes sendAll fail, or when a stop is
            // requested.
            while (stopRequested == 0 && sendAll(socket, block)) {}
            return;
        }
        case ServiceFault::none:
            break;
    }
    const auto answer = handler(*body);
    if (!answer) {
        sendAnswer(socket, 400, "text/plain", "the request could not be read\n");
        return;
    }
    sendAnswer(socket, 200, answer->contentType, answer->body);
}

}  // namespace

std::optional<ServiceFault> parseServiceFault(std::string_view word) {
    if (word == "stall") return ServiceFault::stall;
    if (word == "endless") return ServiceFault::endless;
    if (word == "garbage") return ServiceFault::garbage;
    return std::nullopt;
}

int serveHttp(const std::filesystem::path& urlFile, ServiceFault fault, std::string_view answerType,
              const ServiceHandler& handler) {
    struct sigaction action {};
    // sa_flags stays 0, without SA_RESTART, so a signal interrupts a blocked send with EINTR and
    // sendAll can give up.
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGTERM, &action, nullptr) != 0 || ::sigaction(SIGINT, &action, nullptr) != 0) {
        return fail("cannot handle SIGTERM");
    }
    zolvane::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port is still 0 at bind, which lets the kernel choose; getsockname then overwrites
    // `address` with the real port for the URL.
    if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener.get(), 16) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return fail(std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno));
    }
    std::string error;
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    // Written after listen, so whoever reads the file can connect at once; early clients wait in
    // the backlog.
    if (!writeFileAtomic(urlFile, url + "\n", 0600, error)) {
        return fail(error);
    }
    while (stopRequested == 0) {
        pollfd ready{listener.get(), POLLIN, 0};
        if (::poll(&ready, 1, kTickMilliseconds) <= 0) {
            continue;
        }
        zolvane::UniqueFd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (client) {
            serveOne(client.get(), fault, answerType, handler);
        }
    }
    return 0;
}

}  // namespace devcsp::tool

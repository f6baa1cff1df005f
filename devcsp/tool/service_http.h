// The tool's services on HTTP: one listening socket on 127.0.0.1 with a port the kernel picks,
// one request at a time, until SIGTERM or SIGINT. Each service answers the POSTs made to it;
// a fault mode makes it misbehave the way tests need a service to (see ServiceFault).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace devcsp::tool {

enum class ServiceFault {
    none,
    stall,    // reads the request and never answers
    endless,  // status 200 of the right type and a body that never ends
    garbage,  // status 200 of the right type and a body that is no answer at all
};

// "stall", "endless" or "garbage"; nothing for any other word.
std::optional<ServiceFault> parseServiceFault(std::string_view word);

struct ServiceAnswer {
    std::string contentType;
    std::string body;
};

// Makes the answer to one request body; nothing answers 400.
using ServiceHandler = std::function<std::optional<ServiceAnswer>(const std::string& body)>;

// Listens, writes "http://127.0.0.1:PORT/" to `urlFile` (atomically, once requests are taken)
// and serves until told to stop. `answerType` is what the garbage and endless faults claim.
// Returns the tool's exit status.
int serveHttp(const std::filesystem::path& urlFile, ServiceFault fault, std::string_view answerType,
              const ServiceHandler& handler);

}  // namespace devcsp::tool

// One request to one reply over a host link, with the chunk protocol both ways: a request
// whose message would exceed the limit goes as "chunk" messages, and a reply that comes as
// its first chunk is completed with "get-chunk" requests and reassembled.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "call/host_link.h"

namespace zolvane::call {

class Exchange {
public:
    Exchange(HostLink& host, std::uint64_t maxMessage) : host_(host), maxMessage_(maxMessage) {}

    // The reply; nothing, after a message on standard error, when the exchange broke down.
    std::optional<nlohmann::json> call(const nlohmann::json& request);

private:
    std::optional<nlohmann::json> roundTrip(const std::string& message);
    std::optional<nlohmann::json> sendInChunks(const nlohmann::json& request);
    std::optional<nlohmann::json> fetchRest(nlohmann::json firstChunk);

    HostLink& host_;
    std::uint64_t maxMessage_;
    std::uint64_t sessions_ = 0;
};

}  // namespace zolvane::call

// The six requests measured on single-frame documents: how each is framed, the provider's work
// it stands for (the floor), the reply the floor serialises, and the check of the host's reply.
#pragma once

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "exchange.h"
#include "provider_calls.h"

namespace bench {

enum class Op { ping, hash, sign, attachedSign, verifySign, verifyAttachedSign };
inline constexpr std::array<Op, 6> ALL_OPS = {
    Op::ping, Op::hash, Op::sign, Op::attachedSign, Op::verifySign, Op::verifyAttachedSign};
const char* opName(Op op);

// The container the benchmark signs with.
inline constexpr const char* CONTAINER = "bench";

// One document with everything its requests carry or expect, made once per size.
struct Material {
    std::string document;
    std::string detached;
    std::string attached;
    std::string documentBase64;
    std::string detachedBase64;
    std::string attachedBase64;
    std::string certificateBase64;
    std::string hashHex;
};
Material prepare(const ProviderCalls& provider, std::size_t size, std::uint64_t seed);

// The largest document whose every request fits a frame of `limit` bytes.
std::size_t largestDocument(const ProviderCalls& provider, std::size_t limit);

// A request frame; it points into the material, which must outlive it.
struct Request {
    std::string header;
    std::string prefix;
    std::string_view data;
    std::string suffix;
    std::size_t size() const { return prefix.size() + data.size() + suffix.size(); }
    Frame frame() const { return {header, prefix, data, suffix}; }
};
Request buildRequest(Op op, const Material& material);

// What the provider does for the request, on the decoded document.
void providerWork(Op op, const ProviderCalls& provider, const Material& material);
// The reply value a handler would build, ready for the floor to serialise.
nlohmann::json floorReply(Op op, const Material& material);
// Throws unless `reply` (the whole reply text) is the right answer.
void checkReply(Op op, const ProviderCalls& provider, const Material& material,
                const std::string& reply);

}  // namespace bench

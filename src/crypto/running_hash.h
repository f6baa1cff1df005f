// The GOST R 34.11-2012 256-bit hash of "hash", fed in as many parts as the bytes come in, so
// that a document arriving over time is hashed as it arrives. Its provider objects are acquired
// with the first part and held until the value is taken or the hash goes.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>

#include "crypto/crypto.h"

namespace zolvane {

class RunningHash {
public:
    // Hashes the next bytes, at most MAX_PROVIDER_PIECE of them (none is a part too); false once
    // anything has failed, after which every part is ignored and value() gives that failure.
    bool update(const unsigned char* bytes, std::size_t length);

    // The reply of "hash" for the bytes hashed, `complete` saying whether their Base64 text was
    // complete: the refusals in the order "hash" gives them, or the value in upper-case hex.
    // Ends the hash: its provider objects are released.
    nlohmann::json value(bool complete);

private:
    bool start();
    nlohmann::json answer(bool complete);

    HProvGuard context_;
    HHashGuard hash_;
    std::optional<nlohmann::json> failure_;
};

}  // namespace zolvane

// How "chunk_index" and "total_chunks" become unsigned 64-bit values: integers as they stand
// (a negative one wraps far above any limit), a non-negative double without its fraction.
// A negative double or one beyond 64 bits becomes the largest value, so it can only fail the
// range checks and never address a slot.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

namespace zolvane {

// `number` must be a JSON number.
std::uint64_t chunkNumber(const nlohmann::json& number);

}  // namespace zolvane

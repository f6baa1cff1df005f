// The main loop: one frame in, one frame out, in order, until the input ends or a framing
// failure stops it. Frames are a 4-byte native-endian length followed by UTF-8 JSON.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

namespace zolvane {

// The largest message the browser may send (64 MiB); a longer one ends the loop unread.
inline constexpr std::uint32_t MAX_MESSAGE_SIZE = 67108864;

// Reads requests from descriptor 0 and answers each on the frame channel.
void runMessagingLoop();

// Writes `reply` as exactly one frame. False when the frame could not be written (the browser
// has gone), which ends the loop.
bool sendJsonResponse(const nlohmann::json& reply);

}  // namespace zolvane

// The main loop: one frame in, one frame out, in order, until the input ends or a framing
// failure stops it (io/frame.h); a message longer than MAX_INCOMING_FRAME ends the loop unread.
#pragma once

#include <nlohmann/json.hpp>

namespace zolvane {

// Reads requests from descriptor 0 and answers each on the frame channel. The chunked requests
// left unfinished when it ends are dropped.
void runMessagingLoop();

// Writes `reply` as exactly one frame. False when the frame could not be written (the browser
// has gone), which ends the loop.
bool sendJsonResponse(const nlohmann::json& reply);

}  // namespace zolvane

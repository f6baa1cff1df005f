// The frame of the native-messaging channel: the message's length as 4 bytes in the machine's
// byte order, then the message, UTF-8 JSON.
#pragma once

#include <cstdint>
#include <string_view>

namespace zolvane {

// A frame's length: 4 bytes in the machine's byte order.
using FrameSize = std::uint32_t;

// The longest message a browser sends to the host (64 MiB); a longer one is refused unread.
inline constexpr FrameSize MAX_INCOMING_FRAME = 67108864;

// Writes `message` as one frame; false when the descriptor refused it.
bool writeFrame(int fd, std::string_view message);

enum class LengthRead {
    read,
    // The input ended (or a read failed) before the first byte of a length.
    ended,
    // The input ended, or a read failed, part-way through the length.
    cut,
};

// Reads the length that starts a frame into `length`.
LengthRead readFrameLength(int fd, FrameSize& length);

}  // namespace zolvane

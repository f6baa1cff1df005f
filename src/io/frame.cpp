/*
 * Writes and reads length-prefixed frames through the full transfers of io/fd_io.h.
 */
#include "io/frame.h"

#include "io/fd_io.h"

namespace zolvane {

bool writeFrame(int fd, std::string_view message) {
    const auto length = static_cast<FrameSize>(message.size());
    return writeFully(fd, &length, sizeof length) && writeFully(fd, message.data(), message.size());
}

LengthRead readFrameLength(int fd, FrameSize& length) {
    length = 0;
    const ReadCount got = readFully(fd, &length, sizeof length);
    if (got.bytes == sizeof length) return LengthRead::read;
    // Of the 4 length bytes, 0 received gives ended and 2 give cut.
    return got.bytes == 0 ? LengthRead::ended : LengthRead::cut;
}

}  // namespace zolvane

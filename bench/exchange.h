// A request through a running host, timed from the first byte of its frame to the last byte of
// the reply, every "get-chunk" round of a chunked reply included; and the same bytes moved over
// a pipe inside this process, the part of the floor that stands for the browser's pipes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "process.h"

namespace bench {

// A frame as the pieces it is written from (header, JSON around the data, the data).
using Frame = std::vector<std::string_view>;

struct Exchange {
    double wall = 0;
    double cpu = 0;
    std::uint64_t peakResident = 0;
    // What the host wrote besides the reply frames: its session files.
    std::uint64_t otherBytesWritten = 0;
    // From the first "get-chunk" request to the last chunk; 0 for a reply in one frame.
    double chunkRounds = 0;
    // Every reply frame's body, in order: one per request frame, then one per "get-chunk".
    std::vector<std::string> replies;
};

// Starts `host`, warms it up with a small "hash" (so the provider is loaded), then sends `frames`
// one after another, each answered before the next goes.
Exchange runHost(const std::string& host, const std::vector<Frame>& frames);

// A frame's body as a reader of frames gets it: in a fresh, uninitialised buffer.
struct Received {
    std::unique_ptr<char[]> bytes;
    std::size_t length = 0;
    std::string_view text() const { return {bytes.get(), length}; }
};

// Moves `frames` through a pipe from a second thread into fresh buffers of this one; the bodies
// are returned when `keep`, otherwise each is let go once read.
std::vector<Received> movePipe(const std::vector<Frame>& frames, bool keep = false);
// The reply frames as they came, for movePipe.
std::vector<Frame> asFrames(const std::vector<std::string>& bodies,
                            std::vector<std::string>& headers);

// One "get-chunk" of a chunked reply served twice: from memory by the host that made the reply,
// and from its session file by a fresh host started (and answered a "ping") before the request
// goes, so start-up is not in the figure. The chunk is a middle one, never the last, so the
// session and its file stay for the second request. Throws unless both replies are the same.
struct ChunkServing {
    double fromMemory = 0;
    double fromFile = 0;
    std::size_t totalChunks = 0;
};
ChunkServing serveChunkTwice(const std::string& host, const Frame& request);

// The whole reply text of an exchange: its last reply, or a chunked one joined; throws when a
// reply is missing or malformed.
std::string replyText(const Exchange& exchange);

double now();

}  // namespace bench

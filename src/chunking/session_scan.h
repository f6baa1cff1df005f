// The quick reader of session files: it takes only the exact form the host writes, reads the
// file's text a block at a time as it streams by, checks every byte of it, and keeps the value
// of one chunk only, so serving a chunk costs one pass over the file and no copy of the rest.
// Whatever it accepts, nlohmann's strict parser accepts too and reads the same way; every other
// text it declines, and the strict parser has the last word on it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zolvane {

class SessionScan {
public:
    // The longest run of text the scan must see whole to go on: a block handed to it should
    // hold at least this much unless it is the last.
    static constexpr std::size_t LOOKAHEAD = 64;

    enum class Result {
        // The text read so far is of the host's form; hand over the rest.
        more,
        // The whole text was read and is of the host's form.
        accepted,
        // Not of the host's form, or not valid.
        declined,
    };

    // Keeps the value of the chunk at `wanted`, when there is one.
    explicit SessionScan(std::uint64_t wanted) : wanted_(wanted) {}

    // Reads as much of `block` as can be read without the text after it, and says how much in
    // `consumed`; the unread rest (less than LOOKAHEAD bytes) must start the next block.
    // `last` says that no text follows the block.
    Result read(std::string_view block, bool last, std::size_t& consumed);

    // Once accepted: the number of chunks, which the file announces correctly.
    std::uint64_t totalChunks() const noexcept { return chunks_; }
    // Once accepted: the wanted chunk's value, or nothing when the file holds no such chunk.
    bool hasWanted() const noexcept { return wanted_ < chunks_; }
    std::string takeWanted() noexcept { return std::move(wantedValue_); }

private:
    enum class Place { start, chunkOrEnd, inChunk, afterChunk, inId, tail, end };

    Result step(std::string_view block, bool last, std::size_t& at);

    std::uint64_t wanted_;
    Place place_ = Place::start;
    std::uint64_t chunks_ = 0;
    std::string wantedValue_;
};

enum class ScanOutcome { accepted, declined, failed };

// Reads a whole text through `scan` in `buffer` (at least LOOKAHEAD bytes): each
// `readSome(char* into, std::size_t room)` puts the text's next bytes at `into` and returns
// their count, 0 at the text's end, or a negative number when reading failed.
template <typename ReadSome>
ScanOutcome scanText(SessionScan& scan, char* buffer, std::size_t size, ReadSome&& readSome) {
    std::size_t kept = 0;
    for (;;) {
        const ssize_t n = readSome(buffer + kept, size - kept);
        if (n < 0) {
            return ScanOutcome::failed;
        }
        const std::size_t filled = kept + static_cast<std::size_t>(n);
        std::size_t consumed = 0;
        const SessionScan::Result result = scan.read({buffer, filled}, n == 0, consumed);
        if (result == SessionScan::Result::accepted) {
            return ScanOutcome::accepted;
        }
        if (result == SessionScan::Result::declined || n == 0) {
            return ScanOutcome::declined;
        }
        kept = filled - consumed;
        std::memmove(buffer, buffer + consumed, kept);
    }
}

}  // namespace zolvane

/*
 * Checks a session file's text as a state machine: read() repeats step() until nothing moves, and
 * step() either runs through a string body or matches fixed text and numbers. The place, the chunk
 * count and the wanted value stay in the object between calls, so one text can span many blocks.
 * Keys in another order or white space between them lead to a decline.
 */
#include "chunking/session_scan.h"

#include "chunking/json_string.h"
#include "chunking/session_text.h"

namespace zolvane {
namespace {

// Reads the text at `at` and moves past it; false when it is not there.
bool take(std::string_view text, std::size_t& at, std::string_view literal) {
    if (text.substr(at, literal.size()) != literal) {
        return false;
    }
    at += literal.size();
    return true;
}

// Decimal digits as JSON writes an integer (no leading zero), at most `maxDigits` of them.
bool takeDigits(std::string_view text, std::size_t& at, std::size_t maxDigits,
                std::uint64_t& value) {
    const std::size_t start = at;
    value = 0;
    // Stopping at `maxDigits` keeps the product from overflowing: 19 nines are still below the
    // largest 64-bit unsigned value.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < maxDigits) {
        value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
        ++at;
    }
    const std::size_t digits = at - start;
    // A digit beyond the limit refuses the number instead of cutting it short.
    const bool more = at < text.size() && text[at] >= '0' && text[at] <= '9';
    return digits > 0 && !more && !(digits > 1 && text[start] == '0');
}

// Milliseconds whose nanoseconds fit, as the host writes them.
bool takeMilliseconds(std::string_view text, std::size_t& at) {
    // The sign is optional, so the result does not matter. The largest magnitude allowed,
    // 9223372036854, has 13 digits.
    take(text, at, "-");
    std::uint64_t magnitude = 0;
    return takeDigits(text, at, 13, magnitude) &&
           magnitude <= static_cast<std::uint64_t>(LARGEST_SESSION_MILLISECONDS);
}

}  // namespace

SessionScan::Result SessionScan::read(std::string_view block, bool last, std::size_t& consumed) {
    consumed = 0;
    for (;;) {
        const std::size_t from = consumed;
        const Place was = place_;
        const Result result = step(block, last, consumed);
        // Stops on a verdict, or when a step neither used text nor changed place and so needs the
        // next block.
        if (result != Result::more || (consumed == from && place_ == was)) {
            return result;
        }
    }
}

// One move from one place to the next; `more` without a move when the block ends first.
SessionScan::Result SessionScan::step(std::string_view block, bool last, std::size_t& at) {
    if (place_ == Place::inChunk || place_ == Place::inId) {
        // During a body `chunks_` is the index of the chunk being read, as it grows only at the
        // closing quote. Other chunks and the id pass null.
        std::string* value =
            place_ == Place::inChunk && chunks_ == wanted_ ? &wantedValue_ : nullptr;
        switch (readJsonStringBody(block, last, at, value)) {
            case StringBodyRead::closed:
                if (place_ == Place::inChunk) {
                    ++chunks_;
                    place_ = Place::afterChunk;
                } else {
                    place_ = Place::tail;
                }
                return Result::more;
            case StringBodyRead::more:
                return Result::more;
            case StringBodyRead::declined:
                return Result::declined;
        }
    }
    if (place_ == Place::end) {
        // Even a line break after the closing brace is declined.
        if (at < block.size()) {
            return Result::declined;
        }
        return last ? Result::accepted : Result::more;
    }
    // Every other move reads less than LOOKAHEAD bytes, all of which must be there.
    if (block.size() - at < LOOKAHEAD && !last) {
        return Result::more;
    }
    // Matching moves this copy, so a partial match leaves `at` untouched.
    std::size_t next = at;
    const auto moved = [&](Place to) {
        at = next;
        place_ = to;
        return Result::more;
    };
    switch (place_) {
        case Place::start:
            // The longest move: 16 bytes, up to 14 for sign and digits, then 19, which makes 49
            // and fits LOOKAHEAD.
            if (take(block, next, R"({"lastActivity":)") && takeMilliseconds(block, next) &&
                take(block, next, R"(,"responseChunks":[)")) {
                return moved(Place::chunkOrEnd);
            }
            break;
        case Place::chunkOrEnd:
        case Place::afterChunk:
            // Only a chunk after the first takes a comma. The closing bracket below is accepted
            // from both places, so an empty array passes but a trailing comma does not.
            if (take(block, next, place_ == Place::chunkOrEnd ? "\"" : ",\"")) {
                return moved(Place::inChunk);
            }
            if (take(block, next, R"(],"responseSessionId":")")) {
                return moved(Place::inId);
            }
            break;
        case Place::tail: {
            std::uint64_t total = 0;
            if (take(block, next, R"(,"totalChunks":)") && takeDigits(block, next, 19, total) &&
                take(block, next, "}") && total == chunks_) {
                return moved(Place::end);
            }
            break;
        }
        default:
            break;
    }
    return Result::declined;
}

}  // namespace zolvane

#include "chunking/text_cuts.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "encoding/plain_ascii.h"

namespace zolvane {
namespace {

// What the serialiser writes for each byte: two characters for the short escapes, six for
// other control characters (\u00XX), the byte itself otherwise (non-ASCII stays raw UTF-8).
constexpr std::array<std::uint8_t, 256> escapedSizes = [] {
    std::array<std::uint8_t, 256> sizes{};
    for (std::size_t c = 0; c < sizes.size(); ++c) {
        sizes[c] = c < 0x20 ? 6 : 1;
    }
    for (const unsigned char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) {
        sizes[c] = 2;
    }
    return sizes;
}();

std::size_t escapedSize(char c) { return escapedSizes[static_cast<unsigned char>(c)]; }

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::size_t jsonEscapedSize(std::string_view text) {
    std::size_t size = 0;
    for (const char c : text) {
        size += escapedSize(c);
    }
    return size;
}

std::vector<std::size_t> pieceEnds(std::string_view text, std::size_t maxBytes,
                                   std::size_t maxEscapedBytes) {
    std::vector<std::size_t> ends;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t limit = start + std::min(maxBytes, text.size() - start);
        std::size_t end = start;
        std::size_t escaped = 0;
        while (end < limit) {
            // Plain ASCII is written as it is: a run of it fills the room byte for byte.
            const std::size_t room = std::min(limit - end, maxEscapedBytes - escaped);
            const std::size_t run = plainAsciiPrefix(text.substr(end, room));
            end += run;
            escaped += run;
            if (run == room || escaped + escapedSize(text[end]) > maxEscapedBytes) break;
            escaped += escapedSize(text[end]);
            ++end;
        }
        while (end > start && end < text.size() && isContinuationByte(text[end])) {
            --end;
        }
        if (end == start) {
            end = start + 1;
            while (end < text.size() && isContinuationByte(text[end])) {
                ++end;
            }
        }
        ends.push_back(end);
        start = end;
    }
    return ends;
}

}  // namespace zolvane

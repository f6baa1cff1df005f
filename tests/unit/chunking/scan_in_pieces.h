// A text read through the quick session reader the way a file is, but at most `piece` bytes
// a read, so that every place in the text meets the end of a block.
#pragma once

#include <algorithm>
#include <memory>
#include <string_view>

#include "chunking/session_scan.h"

namespace zolvane::test {

inline ScanOutcome scanInPieces(SessionScan& scan, std::string_view text, std::size_t piece) {
    const std::size_t size = SessionScan::LOOKAHEAD + piece;
    const auto buffer = std::make_unique_for_overwrite<char[]>(size);
    return scanText(scan, buffer.get(), size, [&](char* into, std::size_t room) {
        const std::size_t n = std::min({piece, room, text.size()});
        std::copy_n(text.data(), n, into);
        text.remove_prefix(n);
        return static_cast<ssize_t>(n);
    });
}

}  // namespace zolvane::test

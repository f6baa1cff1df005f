// Where to cut a UTF-8 text into pieces that each travel as a JSON string within a bounded
// frame: a piece never splits a character, never holds more than a given number of bytes,
// and never grows beyond a given number of bytes once escaped for JSON.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace zolvane {

// Bytes the compact serialisation spends on `text` inside a JSON string, quotes not counted.
std::size_t jsonEscapedSize(std::string_view text);

// The end offset of each piece, in order; the last one is text.size() (no pieces for an empty
// text). Each piece is as long as both limits allow; one character that alone exceeds them
// still makes a piece, so the limits should allow at least 4 bytes and 6 escaped bytes.
std::vector<std::size_t> pieceEnds(std::string_view text, std::size_t maxBytes,
                                   std::size_t maxEscapedBytes);

}  // namespace zolvane

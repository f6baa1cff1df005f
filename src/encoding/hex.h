// Hexadecimal text for hash values: upper-case output; input in either case, with TAB, LF,
// CR and SPACE between digits allowed.
#pragma once

#include <cstddef>
#include <string>

namespace zolvane {

std::string hex_encode(const unsigned char* bytes, std::size_t length);

// Empty on any fault (odd digit count, no digits, a character that is not a hex digit),
// which cannot be told apart from the decoding of an empty text.
std::string hex_decode(const std::string& text);

}  // namespace zolvane

// Documents and the ways the chunked-request tests cut their Base64 texts into pieces.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zolvane::test {

// Bytes of every value; a size of 3k + 1 leaves "==" at the end of the Base64, 3k + 2 one "=".
std::string documentOf(std::size_t size);

// Where a text is cut: positions from its start, negative ones from its end, clamped to it; a
// position given twice is an empty piece.
struct Cut {
    const char* name;
    std::vector<long> positions;
};

// Inside groups of four, around the padding, empty pieces first, inside and last, one piece.
extern const std::vector<Cut> CUTS;

std::vector<std::string> piecesOf(const std::string& text, const Cut& cut);

}  // namespace zolvane::test

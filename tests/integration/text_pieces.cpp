#include "integration/text_pieces.h"

#include <algorithm>
#include <climits>

namespace zolvane::test {

std::string documentOf(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 167 + 3) % 256);
    return bytes;
}

const std::vector<Cut> CUTS = {
    {"OnePiece", {}},
    {"InsideGroups", {1, 6, 11}},
    {"AroundThePadding", {-3, -2, -1}},
    {"EmptyPiecesFirstInsideAndLast", {0, 0, 5, 5, LONG_MAX, LONG_MAX}},
    {"EveryCharacterOfTheFirstGroups", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
};

std::vector<std::string> piecesOf(const std::string& text, const Cut& cut) {
    const long size = static_cast<long>(text.size());
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (const long position : cut.positions) {
        const long at = std::clamp(position < 0 ? size + position : position, 0L, size);
        const auto to = std::max(from, static_cast<std::size_t>(at));
        pieces.push_back(text.substr(from, to - from));
        from = to;
    }
    pieces.push_back(text.substr(from));
    return pieces;
}

}  // namespace zolvane::test

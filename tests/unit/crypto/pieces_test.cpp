// forEachPiece: the cutting that keeps every provider call's 32-bit length whole.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <tuple>
#include <vector>

#include "crypto/pieces.h"

namespace zolvane {
namespace {

using Piece = std::tuple<std::size_t, std::size_t, bool>;  // offset, length, last

// Gathers the calls forEachPiece makes, in the order it makes them. The callback accepts every
// piece, so the walk must report true; on a failure the list is still returned for the caller to
// compare.
std::vector<Piece> piecesOf(std::size_t size, std::size_t maxPiece) {
    std::vector<Piece> pieces;
    EXPECT_TRUE(
        forEachPiece(size, maxPiece, [&](std::size_t offset, std::size_t length, bool last) {
            pieces.emplace_back(offset, length, last);
            return true;
        }));
    return pieces;
}

struct Cut {
    std::size_t size;
    std::size_t maxPiece;
    std::vector<Piece> pieces;
};

class Pieces : public ::testing::TestWithParam<Cut> {};

// One comparison of vectors checks the number of pieces, their order, offsets, lengths and last
// flags together.
TEST_P(Pieces, CoverTheBufferInOrderWithTheLastMarked) {
    EXPECT_EQ(piecesOf(GetParam().size, GetParam().maxPiece), GetParam().pieces);
}

// An empty buffer still gives one piece, of length 0 and marked last. A size that divides evenly
// ends on a full piece: 8 in pieces of 4 gives offsets 0 and 4, with no empty piece after them.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Pieces,
    ::testing::Values(Cut{0, 4, {{0, 0, true}}}, Cut{1, 4, {{0, 1, true}}},
                      Cut{3, 4, {{0, 3, true}}}, Cut{4, 4, {{0, 4, true}}},
                      Cut{5, 4, {{0, 4, false}, {4, 1, true}}},
                      Cut{8, 4, {{0, 4, false}, {4, 4, true}}},
                      Cut{9, 4, {{0, 4, false}, {4, 4, false}, {8, 1, true}}},
                      // A document beyond the 32-bit range in pieces of 1 GiB: no length above it.
                      Cut{(std::size_t{5} << 30) + 7,
                          std::size_t{1} << 30,
                          {{0, std::size_t{1} << 30, false},
                           {std::size_t{1} << 30, std::size_t{1} << 30, false},
                           {std::size_t{2} << 30, std::size_t{1} << 30, false},
                           {std::size_t{3} << 30, std::size_t{1} << 30, false},
                           {std::size_t{4} << 30, std::size_t{1} << 30, false},
                           {std::size_t{5} << 30, 7, true}}}),
    [](const auto& info) {
        return "Of" + std::to_string(info.param.size) + "In" + std::to_string(info.param.maxPiece);
    });

// Offset 0 is accepted and offset 3 refused, since 3 < 3 is false. The pieces at 6 and 9 must then
// not be offered, and the refusal must come back as false.
TEST(PiecesRefused, StopAtTheFirstRefusal) {
    std::vector<std::size_t> offsets;
    EXPECT_FALSE(forEachPiece(10, 3, [&](std::size_t offset, std::size_t, bool) {
        offsets.push_back(offset);
        return offset < 3;
    }));
    EXPECT_EQ(offsets, (std::vector<std::size_t>{0, 3}));
}

}  // namespace
}  // namespace zolvane

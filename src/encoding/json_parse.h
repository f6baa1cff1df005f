// JSON text to a value, read the way nlohmann::json::parse reads it (the same values, the
// same texts refused: one value, whitespace around it, at most one leading byte-order mark),
// but fit for a text that may hold a secret and bounded in memory:
//  - nesting deeper than a limit is refused when it is reached, before anything more is built;
//  - a NUL byte is refused like any other stray byte, never taken for the end of the text;
//  - the text is consumed and no copy of it is left in released memory: its bytes are wiped,
//    and so is every string of a value that is refused part-built;
//  - the longest string member of a top-level object that needs no decoding takes over the
//    text's own buffer instead of being copied out of it.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zolvane {

// Far more than any request needs (they are flat objects), small enough that a text of
// nothing but brackets is refused within its first kilobyte.
inline constexpr std::size_t MAX_NESTING_DEPTH = 512;

// What a read cost beyond its one pass over the text: lookups among the long strings waiting to
// be filled in, and values visited to wipe them when a duplicate member replaces them. Tests
// and benchmarks read it to see that the work stays in proportion to the text.
struct JsonReadWork {
    std::size_t steps = 0;
};

// Empty when the text is not one JSON value, nests more than `maxDepth` arrays and objects
// inside each other, or memory ran out.
std::optional<nlohmann::json> parseJsonText(std::string&& text,
                                            std::size_t maxDepth = MAX_NESTING_DEPTH,
                                            JsonReadWork* work = nullptr);

}  // namespace zolvane

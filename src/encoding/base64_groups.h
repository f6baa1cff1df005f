// The inner loops of the Base64 coders: how far a text keeps to the alphabet, and whole groups
// of three bytes and four characters either way. Where the processor has AVX2, groups go eight
// at a time; elsewhere one at a time, with the same result.
#pragma once

#include <cstddef>
#include <string_view>

namespace zolvane::base64_groups {

// The length of the text's leading run of alphabet characters.
std::size_t alphabetRun(std::string_view text);

// Writes the 3 * groups bytes of the first 4 * groups characters of `in`, which must all be in
// the alphabet (what alphabetRun counted); any other character gives unspecified bytes.
void decodeGroups(const char* in, std::size_t groups, unsigned char* out);

// One group of `chars` (1 to 4) alphabet characters, the last of a text or one that a cut
// splits: writes chars - 1 bytes, a lone character carrying none, and returns their number.
std::size_t decodeGroup(const char* group, std::size_t chars, unsigned char* out);

// Writes the 4 * groups characters of the first 3 * groups bytes of `in`.
void encodeGroups(const unsigned char* in, std::size_t groups, char* out);

}  // namespace zolvane::base64_groups

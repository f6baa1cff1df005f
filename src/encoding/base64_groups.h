// The inner loops the Base64 decoders share: how far a text keeps to the alphabet, and the
// decoding of whole groups of four alphabet characters. Where the processor has AVX2, groups are
// decoded 32 characters at a time; elsewhere one group at a time, with the same bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace zolvane::base64_groups {

// The length of the text's leading run of alphabet characters.
std::size_t alphabetRun(std::string_view text);

// Writes the 3 * groups bytes of the first 4 * groups characters of `in`, which must all be in
// the alphabet (what alphabetRun counted); any other character gives unspecified bytes.
void decodeGroups(const char* in, std::size_t groups, unsigned char* out);

}  // namespace zolvane::base64_groups

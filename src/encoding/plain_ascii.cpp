/*
 * Measures the plain run at the start of a text, in blocks of sixteen bytes where SSE2 is
 * available and one byte at a time for the rest. Both loops must stop on the same bytes, or the
 * result would depend on the platform and on where a byte falls.
 */
#include "encoding/plain_ascii.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zolvane {
namespace {

constexpr bool isPlain(char c) noexcept {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
}

}  // namespace

std::size_t plainAsciiPrefix(std::string_view text) noexcept {
    std::size_t at = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    for (; text.size() - at >= 16; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        // A signed comparison with 0x20 catches the control bytes and, as negative numbers,
        // every byte above 0x7F.
        const __m128i stop = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
            _mm_cmplt_epi8(bytes, space));
        if (const int mask = _mm_movemask_epi8(stop); mask != 0) {
            // Bit i of the mask belongs to byte i of the block, so the lowest set bit is the first
            // stop: 0x0028 gives at + 3.
            return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        }
    }
#endif
    while (at < text.size() && isPlain(text[at])) {
        ++at;
    }
    return at;
}

}  // namespace zolvane

#include "encoding/base64_groups.h"

#include <cstdint>

#include "encoding/base64_alphabet.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace zolvane::base64_groups {
namespace {

using base64_alphabet::NOT_BASE64;
using base64_alphabet::sextet;

// Branch-free, so that the compiler checks many characters at once.
constexpr unsigned outsideAlphabet(char c) {
    const auto u = static_cast<unsigned char>(c);
    const bool letter = static_cast<unsigned char>((u | 0x20) - 'a') < 26;
    const bool digit = static_cast<unsigned char>(u - '0') < 10;
    return (letter | digit | (u == '+') | (u == '/')) ? 0u : 1u;
}

std::uint32_t valueOf(char c) { return static_cast<std::uint32_t>(sextet(c)); }

void decodeGroupsOneByOne(const char* in, std::size_t groups, unsigned char* out) {
    for (std::size_t g = 0; g < groups; ++g, in += 4, out += 3) {
        const std::uint32_t bits =
            valueOf(in[0]) << 18 | valueOf(in[1]) << 12 | valueOf(in[2]) << 6 | valueOf(in[3]);
        out[0] = static_cast<unsigned char>(bits >> 16);
        out[1] = static_cast<unsigned char>(bits >> 8);
        out[2] = static_cast<unsigned char>(bits);
    }
}

#if defined(__x86_64__)
// Eight groups per step. A character's value is the character plus an offset chosen by its high
// nibble ('/' and '+' share one, told apart by comparing with '/'); the 6-bit values are then
// packed into 24 bits per group by two multiply-adds and gathered into 24 bytes. Each store
// writes 32 bytes, so the last steps are left to the caller where fewer than 8 bytes would
// follow. The groups decoded.
__attribute__((target("avx2"))) std::size_t decodeGroupsAvx2(const char* in, std::size_t groups,
                                                             unsigned char* out) {
    const __m256i offsets =
        _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                         -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i lowNibble = _mm256_set1_epi8(0x0F);
    const __m256i slash = _mm256_set1_epi8('/');
    const __m256i pairWeights = _mm256_set1_epi32(0x01400140);
    const __m256i quadWeights = _mm256_set1_epi32(0x00011000);
    const __m256i byteOrder =
        _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                         10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i laneOrder = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
    constexpr std::size_t STEP = 8;
    // 3 * 8 bytes kept of each 32-byte store: 11 groups' room covers the 8 bytes past them.
    constexpr std::size_t ROOM = 11;
    std::size_t done = 0;
    for (; groups - done >= ROOM; done += STEP) {
        __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * done));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), lowNibble);
        const __m256i index = _mm256_add_epi8(high, _mm256_cmpeq_epi8(text, slash));
        text = _mm256_add_epi8(text, _mm256_shuffle_epi8(offsets, index));
        const __m256i pairs = _mm256_maddubs_epi16(text, pairWeights);
        const __m256i quads = _mm256_madd_epi16(pairs, quadWeights);
        const __m256i bytes =
            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(quads, byteOrder), laneOrder);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * done), bytes);
    }
    return done;
}

// Asked the first time, not before main: the compiler's own feature check runs at start-up,
// and reading the processor's features is slow in a virtual machine, where every start pays it.
bool hasAvx2() {
    static const bool has = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
        if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
        // The system must save the vector registers' upper halves across switches.
        unsigned low = 0, high = 0;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        if ((low & 0x6) != 0x6) return false;
        if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
        return (ebx & bit_AVX2) != 0;
    }();
    return has;
}
#endif

}  // namespace

std::size_t alphabetRun(std::string_view text) {
    constexpr std::size_t STRIDE = 64;
    std::size_t at = 0;
    for (; text.size() - at >= STRIDE; at += STRIDE) {
        unsigned outside = 0;
        for (std::size_t k = 0; k < STRIDE; ++k) outside |= outsideAlphabet(text[at + k]);
        if (outside != 0) break;
    }
    while (at < text.size() && sextet(text[at]) != NOT_BASE64) ++at;
    return at;
}

void decodeGroups(const char* in, std::size_t groups, unsigned char* out) {
    std::size_t done = 0;
#if defined(__x86_64__)
    if (hasAvx2()) done = decodeGroupsAvx2(in, groups, out);
#endif
    decodeGroupsOneByOne(in + 4 * done, groups - done, out + 3 * done);
}

}  // namespace zolvane::base64_groups

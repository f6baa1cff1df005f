#include "encoding/base64_groups.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "encoding/base64.h"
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

// Every 12-bit value as its two characters: three bytes become four characters in two lookups.
constexpr std::array<std::array<char, 2>, 4096> kPairTable = [] {
    std::array<std::array<char, 2>, 4096> table{};
    for (std::size_t value = 0; value < table.size(); ++value) {
        table[value] = {base64_chars[value >> 6], base64_chars[value & 0x3F]};
    }
    return table;
}();

void putPair(char* at, std::uint32_t twelveBits) {
    std::memcpy(at, kPairTable[twelveBits].data(), 2);
}

void encodeGroupsOneByOne(const unsigned char* in, std::size_t groups, char* out) {
    for (std::size_t g = 0; g < groups; ++g, in += 3, out += 4) {
        const std::uint32_t bits = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
        putPair(out, bits >> 12);
        putPair(out + 2, bits & 0xFFF);
    }
}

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

// Eight groups per step: each 128-bit lane takes four groups, their bytes spread so that every
// 32-bit word holds one group; two multiplies move its four 6-bit values into four bytes, and
// each value becomes its character by an offset chosen from its range (A-Z, a-z, 0-9, '+',
// '/'). The second lane's load reads 4 bytes past the step's 24. The groups encoded.
__attribute__((target("avx2"))) std::size_t encodeGroupsAvx2(const unsigned char* in,
                                                             std::size_t groups, char* out) {
    const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0,
                                            2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    const __m256i offsets =
        _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0, 65, 71, -4,
                         -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    constexpr std::size_t STEP = 8;
    // 24 bytes used of the 28 read: 10 groups' bytes cover the 4 past them.
    constexpr std::size_t ROOM = 10;
    std::size_t done = 0;
    for (; groups - done >= ROOM; done += STEP) {
        const unsigned char* bytes = in + 3 * done;
        __m256i words = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 12)), 1);
        words = _mm256_shuffle_epi8(words, spread);
        const __m256i high = _mm256_mulhi_epu16(
            _mm256_and_si256(words, _mm256_set1_epi32(0x0fc0fc00)), _mm256_set1_epi32(0x04000040));
        const __m256i low = _mm256_mullo_epi16(
            _mm256_and_si256(words, _mm256_set1_epi32(0x003f03f0)), _mm256_set1_epi32(0x01000010));
        const __m256i values = _mm256_or_si256(high, low);
        const __m256i range = _mm256_sub_epi8(_mm256_subs_epu8(values, _mm256_set1_epi8(51)),
                                              _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * done),
                            _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range)));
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

std::size_t decodeGroup(const char* group, std::size_t chars, unsigned char* out) {
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < chars; ++k) bits = bits << 6 | valueOf(group[k]);
    bits <<= 6 * (4 - chars);
    for (std::size_t k = 0; k + 1 < chars; ++k) {
        out[k] = static_cast<unsigned char>(bits >> (16 - 8 * k));
    }
    return chars - 1;
}

void encodeGroups(const unsigned char* in, std::size_t groups, char* out) {
    std::size_t done = 0;
#if defined(__x86_64__)
    if (hasAvx2()) done = encodeGroupsAvx2(in, groups, out);
#endif
    encodeGroupsOneByOne(in + 3 * done, groups - done, out + 4 * done);
}

}  // namespace zolvane::base64_groups

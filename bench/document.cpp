/*
 * Makes repeatable test bytes and carries them to and from padded Base64. The generator is a pure
 * function of length and seed, so a run can be repeated with the same input. Both Base64
 * directions size the output string first, let OpenSSL write into it and then trim it to what was
 * really produced.
 */
#include "document.h"

#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

namespace bench {

std::string randomDocument(std::size_t length, std::uint64_t seed) {
    std::string out(length, '\0');
    // Seed 0 gives state 1. A state of zero would stay zero through the shifts and fill the
    // document with zero bytes.
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    std::size_t at = 0;
    while (at < length) {
        // xorshift64*: fast, and random enough that the document does not compress.
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        const std::uint64_t word = state * 0x2545F4914F6CDD1Dull;
        const std::size_t take = std::min(sizeof word, length - at);
        std::memcpy(out.data() + at, &word, take);
        at += take;
    }
    return out;
}

std::string toBase64(std::string_view bytes) {
    // EVP_EncodeBlock also writes a terminating NUL after the text, which lands on the string's
    // own terminator.
    std::string out(base64Length(bytes.size()), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::string fromBase64(std::string_view text) {
    if (text.size() % 4 != 0) throw std::runtime_error("Base64 text of a partial group");
    std::string out(text.size() / 4 * 3, '\0');
    const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (written < 0) throw std::runtime_error("not Base64");
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t padding = 0;
    // "YQ==" decodes to 3 bytes with 2 of padding, which leaves 1.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    out.resize(static_cast<std::size_t>(written) - padding);
    return out;
}

}  // namespace bench

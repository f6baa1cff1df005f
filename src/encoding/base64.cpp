#include "encoding/base64.h"

#include <cstdint>

#include "encoding/base64_alphabet.h"
#include "encoding/base64_groups.h"

namespace zolvane {
namespace {

constexpr std::int8_t kNotBase64 = base64_alphabet::NOT_BASE64;
using base64_alphabet::sextet;

void appendGroup(std::string& out, std::uint32_t bits, std::size_t bytes) {
    out.push_back(static_cast<char>((bits >> 16) & 0xFF));
    if (bytes > 1) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
    if (bytes > 2) out.push_back(static_cast<char>(bits & 0xFF));
}

// Decodes a text of whole groups, refusing any character outside the alphabet, a "=" before
// the last two positions and anything but "=" after a "=". The padding counts as zero bits.
bool decodeWholeGroups(const std::string& text, std::string& out) {
    const std::size_t firstPadPosition = text.size() - 2;
    bool padded = false;
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::int8_t value = 0;
        if (text[i] == '=') {
            if (i < firstPadPosition) return false;
            padded = true;
        } else {
            value = padded ? kNotBase64 : sextet(text[i]);
            if (value == kNotBase64) return false;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if (i % 4 == 3) {
            const std::size_t bytes = text[i - 1] == '=' ? 1 : (text[i] == '=' ? 2 : 3);
            appendGroup(out, bits, bytes);
            bits = 0;
        }
    }
    return true;
}

}  // namespace

std::string base64_encode(const unsigned char* bytes, std::size_t length) {
    const std::size_t groups = length / 3;
    const std::size_t rest = length % 3;
    // Sized once and written through a pointer: a 64 MiB reply is encoded at memory speed
    // rather than one checked append per character.
    std::string out(4 * (groups + (rest != 0 ? 1 : 0)), '\0');
    base64_groups::encodeGroups(bytes, groups, out.data());
    if (rest == 0) return out;
    const unsigned char* const last = bytes + 3 * groups;
    char* const next = out.data() + 4 * groups;
    std::uint32_t bits = std::uint32_t{last[0]} << 16;
    if (rest == 2) bits |= std::uint32_t{last[1]} << 8;
    next[0] = base64_chars[bits >> 18];
    next[1] = base64_chars[(bits >> 12) & 0x3F];
    next[2] = rest == 2 ? base64_chars[(bits >> 6) & 0x3F] : '=';
    next[3] = '=';
    return out;
}

std::string base64_decode(const std::string& text) {
    // Whole groups up to the first character outside the alphabet, then what is left of one.
    const std::size_t run = base64_groups::alphabetRun(text);
    const std::size_t groups = run / 4;
    std::string out(3 * groups + 2, '\0');
    auto* const bytes = reinterpret_cast<unsigned char*>(out.data());
    base64_groups::decodeGroups(text.data(), groups, bytes);
    std::size_t length = 3 * groups;
    if (run % 4 != 0) {
        length += base64_groups::decodeGroup(text.data() + 4 * groups, run % 4, bytes + length);
    }
    out.resize(length);
    return out;
}

bool base64_decode_strict(const std::string& text, std::string& out) {
    out.clear();
    const std::size_t length = text.size();
    if (length == 0 || length % 4 != 0) return false;
    out.reserve(length / 4 * 3);
    if (!decodeWholeGroups(text, out)) {
        out = std::string();
        return false;
    }
    return true;
}

bool isCompleteBase64(const std::string& text) {
    std::size_t at = base64_groups::alphabetRun(text);
    // One character carries fewer than eight bits: the decoder would drop it.
    if (at % 4 == 1) return false;
    for (std::size_t pads = 0; at < text.size() && text[at] == '=' && pads < 2; ++pads) ++at;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t') return false;
    }
    return true;
}

}  // namespace zolvane

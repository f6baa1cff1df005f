#include "chunking/json_string.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace zolvane {
namespace {

constexpr std::uint64_t ONES = 0x0101010101010101;
constexpr std::uint64_t HIGHS = 0x8080808080808080;

constexpr bool hasZeroByte(std::uint64_t word) { return ((word - ONES) & ~word & HIGHS) != 0; }

// Whether any of the eight bytes is not plain: non-ASCII, a control character, a quotation
// mark or a backslash. Exact as a whole, though not byte by byte.
constexpr bool hasSpecialByte(std::uint64_t word) {
    return (word & HIGHS) != 0 || ((word - ONES * 0x20) & ~word & HIGHS) != 0 ||
           hasZeroByte(word ^ (ONES * '"')) || hasZeroByte(word ^ (ONES * '\\'));
}

constexpr std::array<bool, 256> plainBytes = [] {
    std::array<bool, 256> plain{};
    for (std::size_t c = 0x20; c < 0x80; ++c) {
        plain[c] = c != '"' && c != '\\';
    }
    return plain;
}();

// How many bytes from `text` on are plain, eight at a time while they last.
std::size_t plainRun(const char* text, std::size_t size) {
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text + i, sizeof word);
        if (hasSpecialByte(word)) {
            break;
        }
    }
    while (i < size && plainBytes[static_cast<unsigned char>(text[i])]) {
        ++i;
    }
    return i;
}

// The length of the well-formed UTF-8 sequence (RFC 3629) that starts with a byte of 0x80 or
// more at `text`; 0 when it is ill-formed or cut off.
std::size_t utf8SequenceLength(const char* text, std::size_t size) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto follows = [&](std::size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
        return i < size && byte(i) >= low && byte(i) <= high;
    };
    const unsigned lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF) {
        return follows(1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return follows(1, low, high) && follows(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return follows(1, low, high) && follows(2) && follows(3) ? 4 : 0;
    }
    return 0;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of a two-character escape; 0 for a character that starts none.
char shortEscapeValue(char c) {
    switch (c) {
        case '"':
            return '"';
        case '\\':
            return '\\';
        case '/':
            return '/';
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return 0;
    }
}

// The letter of the two-character escape the serialiser writes for `c`; 0 when it writes \u.
char shortEscapeLetter(unsigned char c) {
    switch (c) {
        case '"':
            return '"';
        case '\\':
            return '\\';
        case '\b':
            return 'b';
        case '\f':
            return 'f';
        case '\n':
            return 'n';
        case '\r':
            return 'r';
        case '\t':
            return 't';
        default:
            return 0;
    }
}

}  // namespace

bool appendJsonStringBody(std::string& out, std::string_view text) {
    constexpr char hex[] = "0123456789abcdef";
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t run = plainRun(text.data() + i, text.size() - i);
        out.append(text.data() + i, run);
        i += run;
        if (i == text.size()) {
            break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = utf8SequenceLength(text.data() + i, text.size() - i);
            if (length == 0) {
                return false;
            }
            out.append(text.data() + i, length);
            i += length;
            continue;
        }
        out += '\\';
        if (const char letter = shortEscapeLetter(c)) {
            out += letter;
        } else {
            out += "u00";
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
        ++i;
    }
    return true;
}

bool unescapeJsonStringInPlace(char* buffer, std::size_t size, std::size_t& read,
                               std::size_t& write) {
    for (;;) {
        const std::size_t run = plainRun(buffer + read, size - read);
        if (write != read) {
            std::memmove(buffer + write, buffer + read, run);
        }
        read += run;
        write += run;
        if (read >= size) {
            return false;
        }
        const auto c = static_cast<unsigned char>(buffer[read]);
        if (c == '"') {
            ++read;
            return true;
        }
        if (c < 0x20) {
            return false;
        }
        if (c >= 0x80) {
            const std::size_t length = utf8SequenceLength(buffer + read, size - read);
            if (length == 0) {
                return false;
            }
            std::memmove(buffer + write, buffer + read, length);
            read += length;
            write += length;
            continue;
        }
        if (read + 1 >= size) {
            return false;
        }
        if (const char value = shortEscapeValue(buffer[read + 1])) {
            buffer[write++] = value;
            read += 2;
            continue;
        }
        if (buffer[read + 1] != 'u' || read + 6 > size) {
            return false;
        }
        unsigned codePoint = 0;
        for (std::size_t k = 2; k < 6; ++k) {
            const int digit = hexValue(buffer[read + k]);
            if (digit < 0) {
                return false;
            }
            codePoint = codePoint << 4 | static_cast<unsigned>(digit);
        }
        // Surrogates must come in pairs; such text is left to the general parser.
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
            return false;
        }
        read += 6;
        if (codePoint < 0x80) {
            buffer[write++] = static_cast<char>(codePoint);
        } else if (codePoint < 0x800) {
            buffer[write++] = static_cast<char>(0xC0 | codePoint >> 6);
            buffer[write++] = static_cast<char>(0x80 | (codePoint & 0x3F));
        } else {
            buffer[write++] = static_cast<char>(0xE0 | codePoint >> 12);
            buffer[write++] = static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
            buffer[write++] = static_cast<char>(0x80 | (codePoint & 0x3F));
        }
    }
}

}  // namespace zolvane

#include "chunking/json_string.h"

#include <cstring>

#include "encoding/json_string.h"
#include "encoding/plain_ascii.h"

namespace zolvane {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool unescapeJsonStringInPlace(char* buffer, std::size_t size, std::size_t& read,
                               std::size_t& write) {
    for (;;) {
        const std::size_t run = plainAsciiPrefix({buffer + read, size - read});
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
            const std::size_t length = utf8SequenceLength({buffer + read, size - read});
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
        if (const auto value = jsonEscapeValue(buffer[read + 1])) {
            buffer[write++] = *value;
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

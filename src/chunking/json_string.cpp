#include "chunking/json_string.h"

#include "encoding/json_string.h"
#include "encoding/plain_ascii.h"

namespace zolvane {
namespace {

// The longest piece read at once: a \u escape.
constexpr std::size_t LONGEST_SEQUENCE = 6;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendUtf8(unsigned codePoint, std::string& out) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | codePoint >> 6);
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | codePoint >> 12);
        out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// The \u escape at the start of `text` (at least six bytes); false when it is not one this
// reader takes.
bool unicodeEscape(std::string_view text, unsigned& codePoint) {
    if (text[1] != 'u') {
        return false;
    }
    codePoint = 0;
    for (std::size_t k = 2; k < LONGEST_SEQUENCE; ++k) {
        const int digit = hexValue(text[k]);
        if (digit < 0) {
            return false;
        }
        codePoint = codePoint << 4 | static_cast<unsigned>(digit);
    }
    // Surrogates must come in pairs; such text is left to the general parser.
    return codePoint < 0xD800 || codePoint > 0xDFFF;
}

}  // namespace

StringBodyRead readJsonStringBody(std::string_view text, bool last, std::size_t& at,
                                  std::string* value) {
    for (;;) {
        const std::size_t run = plainAsciiPrefix(text.substr(at));
        if (value != nullptr) {
            value->append(text.data() + at, run);
        }
        at += run;
        if (at == text.size()) {
            return last ? StringBodyRead::declined : StringBodyRead::more;
        }
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '"') {
            ++at;
            return StringBodyRead::closed;
        }
        if (c < 0x20) {
            return StringBodyRead::declined;
        }
        // Whatever starts here is whole once six bytes are there, or the text is all there.
        const std::string_view rest = text.substr(at);
        if (rest.size() < LONGEST_SEQUENCE && !last) {
            return StringBodyRead::more;
        }
        if (c >= 0x80) {
            const std::size_t length = utf8SequenceLength(rest);
            if (length == 0) {
                return StringBodyRead::declined;
            }
            if (value != nullptr) {
                value->append(rest.data(), length);
            }
            at += length;
            continue;
        }
        if (rest.size() < 2) {
            return StringBodyRead::declined;
        }
        if (const auto escaped = jsonEscapeValue(rest[1])) {
            if (value != nullptr) {
                *value += *escaped;
            }
            at += 2;
            continue;
        }
        unsigned codePoint = 0;
        if (rest.size() < LONGEST_SEQUENCE || !unicodeEscape(rest, codePoint)) {
            return StringBodyRead::declined;
        }
        if (value != nullptr) {
            appendUtf8(codePoint, *value);
        }
        at += LONGEST_SEQUENCE;
    }
}

}  // namespace zolvane

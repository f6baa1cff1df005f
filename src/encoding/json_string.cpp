/*
 * Finds where a JSON string ends and turns its raw contents into their value, in two separate
 * passes. findJsonStringEnd looks for the closing quote and notes whether anything but plain bytes
 * came before it. decodeJsonString takes the contents without their quotes, copies plain runs
 * whole and handles escapes and multi-byte UTF-8 one at a time. Escapes and UTF-8 are checked in
 * the second pass, so a found end does not mean the contents are valid.
 */
#include "encoding/json_string.h"

#include "encoding/plain_ascii.h"

namespace zolvane {
namespace {

// A position past the end counts as out of range, so a sequence cut short by the end of the text
// is refused like one with a wrong byte.
bool inRange(std::string_view text, std::size_t at, unsigned char low, unsigned char high) {
    if (at >= text.size()) {
        return false;
    }
    const auto byte = static_cast<unsigned char>(text[at]);
    return byte >= low && byte <= high;
}

}  // namespace

// The lead byte fixes the length and the range of the second byte; later bytes are 0x80-0xBF. An
// ASCII lead gives 0, so callers deal with ASCII first.
std::size_t utf8SequenceLength(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    const auto lead = static_cast<unsigned char>(text[0]);
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 followed by less than A0 would be an overlong form, and ED followed by more than 9F
        // would be a surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 followed by less than 90 would be overlong, and F4 followed by more than 8F would
        // pass U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (!inRange(text, 1, low, high)) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (!inRange(text, i, 0x80, 0xBF)) {
            return 0;
        }
    }
    return length;
}

namespace {

// Takes four digits of either case, most significant first; fewer left in the text is a failure,
// not a shorter number.
std::optional<unsigned> hexQuad(std::string_view text, std::size_t at) {
    if (text.size() < at + 4) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    return value;
}

// U+20AC takes the three-byte form and becomes E2 82 AC. Surrogates are not checked here, because
// unicodeEscape has already refused or joined them.
void appendUtf8(std::string& out, unsigned codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// The code point of the \u escape whose hex digits start at `at`, a surrogate pair taken
// together; `at` moves past it. Empty for bad hex or a surrogate without its partner.
std::optional<unsigned> unicodeEscape(std::string_view raw, std::size_t& at) {
    const auto first = hexQuad(raw, at);
    if (!first) {
        return std::nullopt;
    }
    at += 4;
    // A low surrogate can only be the second half of a pair.
    if (*first >= 0xDC00 && *first <= 0xDFFF) {
        return std::nullopt;
    }
    if (*first < 0xD800 || *first > 0xDBFF) {
        return first;
    }
    // hexQuad found its four digits, so `at` is at most raw.size() and substr cannot throw; at the
    // very end it gives an empty view, which fails the comparison.
    if (raw.substr(at, 2) != "\\u") {
        return std::nullopt;
    }
    const auto second = hexQuad(raw, at + 2);
    if (!second || *second < 0xDC00 || *second > 0xDFFF) {
        return std::nullopt;
    }
    at += 6;
    // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    return 0x10000 + ((*first - 0xD800) << 10) + (*second - 0xDC00);
}

}  // namespace

std::optional<char> jsonEscapeValue(char name) {
    switch (name) {
        case '"':
        case '\\':
        case '/':
            return name;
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
            return std::nullopt;
    }
}

std::optional<JsonStringExtent> findJsonStringEnd(std::string_view text, std::size_t from) {
    JsonStringExtent extent{from, true};
    for (std::size_t at = from; at < text.size();) {
        at += plainAsciiPrefix(text.substr(at));
        if (at >= text.size()) {
            break;
        }
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == '"') {
            extent.end = at;
            return extent;
        }
        if (byte < 0x20) {
            break;
        }
        // Only a backslash or a byte above 0x7F gets here. A backslash as the last byte moves `at`
        // past the end, which ends the loop without a result.
        extent.plain = false;
        // An escaped quote or backslash never ends the string.
        at += byte == '\\' ? 2 : 1;
    }
    return std::nullopt;
}

bool decodeJsonString(std::string_view raw, std::string& out) {
    for (std::size_t at = 0; at < raw.size();) {
        const std::size_t run = plainAsciiPrefix(raw.substr(at));
        out.append(raw.data() + at, run);
        at += run;
        if (at == raw.size()) {
            break;
        }
        const auto byte = static_cast<unsigned char>(raw[at]);
        if (byte == '\\') {
            if (at + 1 == raw.size()) {
                return false;
            }
            const char name = raw[at + 1];
            at += 2;
            // Handled apart, since jsonEscapeValue has no entry for 'u'.
            if (name == 'u') {
                const auto codePoint = unicodeEscape(raw, at);
                if (!codePoint) {
                    return false;
                }
                appendUtf8(out, *codePoint);
            } else if (const auto escaped = jsonEscapeValue(name)) {
                out += *escaped;
            } else {
                return false;
            }
        } else if (byte < 0x80) {
            // A bare quote or control byte, which may not stand unescaped in a string.
            return false;
        } else {
            const std::size_t length = utf8SequenceLength(raw.substr(at));
            if (length == 0) {
                return false;
            }
            out.append(raw.data() + at, length);
            at += length;
        }
    }
    return true;
}

}  // namespace zolvane

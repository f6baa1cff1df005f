/*
 * Writes a JSON value as compact text by walking it recursively and appending to one string.
 * toCompactJson reserves the estimate from plainLength, then appendValue adds the punctuation,
 * sends keys and string values through appendJsonString and leaves the other scalars to nlohmann.
 * Invalid UTF-8 in a key or string makes false travel back up through the levels above it, and
 * toCompactJson then drops the partial text.
 */
#include "encoding/json_text.h"

#include "encoding/json_string.h"
#include "encoding/plain_ascii.h"

namespace zolvane {
namespace {

using json = nlohmann::json;

// nlohmann's escape for a byte that cannot appear as it is: the short forms where JSON has
// them, lower-case \u00xx for the other control bytes.
void appendEscape(unsigned char byte, std::string& out) {
    static constexpr char hex[] = "0123456789abcdef";
    switch (byte) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
    }
}

// Recurses once per nesting level, so stack use follows the depth of the value. On false, `out`
// keeps what was written so far.
bool appendValue(const json& value, std::string& out) {
    switch (value.type()) {
        case json::value_t::object: {
            out += '{';
            bool first = true;
            // object_t is a std::map ordered by key, which is where the ascending key order comes
            // from; nothing is sorted here.
            for (const auto& [key, member] : value.get_ref<const json::object_t&>()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                if (!appendJsonString(key, out)) {
                    return false;
                }
                out += ':';
                if (!appendValue(member, out)) {
                    return false;
                }
            }
            out += '}';
            return true;
        }
        case json::value_t::array: {
            out += '[';
            bool first = true;
            for (const json& element : value.get_ref<const json::array_t&>()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                if (!appendValue(element, out)) {
                    return false;
                }
            }
            out += ']';
            return true;
        }
        case json::value_t::string:
            return appendJsonString(value.get_ref<const std::string&>(), out);
        default:
            // Numbers, booleans and null are short, and their exact forms are nlohmann's.
            out += value.dump();
            return true;
    }
}

// The text's length when no string needs escaping: reserving it up front means a long
// string is copied once, not again each time the text grows.
std::size_t plainLength(const json& value) {
    switch (value.type()) {
        case json::value_t::object: {
            std::size_t length = 2;
            for (const auto& [key, member] : value.get_ref<const json::object_t&>()) {
                // The 4 is two quotes, a colon and a comma. {"a":"bc"} counts 2 + (1 + 4 + 4) = 11
                // for a text of 10, since the first member has no comma before it.
                length += key.size() + 4 + plainLength(member);
            }
            return length;
        }
        case json::value_t::array: {
            std::size_t length = 2;
            for (const json& element : value.get_ref<const json::array_t&>()) {
                length += 1 + plainLength(element);
            }
            return length;
        }
        case json::value_t::string:
            return value.get_ref<const std::string&>().size() + 2;
        default:
            // A flat allowance for numbers, booleans and null. The total is only used as a
            // reservation, so a poor estimate costs spare memory or a reallocation, never a wrong
            // text.
            return 24;
    }
}

}  // namespace

bool appendJsonStringBody(std::string_view text, std::string& out) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t run = plainAsciiPrefix(text.substr(at));
        out.append(text.data() + at, run);
        at += run;
        if (at == text.size()) {
            break;
        }
        const auto byte = static_cast<unsigned char>(text[at]);
        // plainAsciiPrefix stopped at this byte, so below 0x80 it is a quote, a backslash or a
        // control byte, and each of these has an escape.
        if (byte < 0x80) {
            appendEscape(byte, out);
            ++at;
            continue;
        }
        const std::size_t length = utf8SequenceLength(text.substr(at));
        if (length == 0) {
            return false;
        }
        out.append(text.data() + at, length);
        at += length;
    }
    return true;
}

bool appendJsonString(std::string_view text, std::string& out) {
    out += '"';
    if (!appendJsonStringBody(text, out)) {
        return false;
    }
    out += '"';
    return true;
}

std::optional<std::string> toCompactJson(const json& value) {
    std::string text;
    text.reserve(plainLength(value));
    if (!appendValue(value, text)) {
        return std::nullopt;
    }
    return text;
}

}  // namespace zolvane

// The host's request reader and reply writer against nlohmann's own parse and strict dump:
// for any text, the reader must give the same value with the same kinds (or refuse it just as
// the reference does), and the writer the same bytes (or refuse just as the dump does).
// Every '~' in the input also stands for a run of 5000 'A's, so that long strings, which the
// reader handles apart, come up among escapes, duplicates and broken texts.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "encoding/json_parse.h"
#include "encoding/json_text.h"
#include "support/json_reference.h"

namespace {

using nlohmann::json;

std::optional<std::string> referenceDump(const json& value) {
    try {
        return value.dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const json::type_error&) {
        return std::nullopt;
    }
}

void checkWriter(const json& value) {
    if (zolvane::toCompactJson(value) != referenceDump(value)) {
        std::abort();
    }
}

void checkReader(const std::string& text) {
    const auto expected = zolvane::test::referenceParse(text, zolvane::MAX_NESTING_DEPTH);
    const auto actual = zolvane::parseJsonText(std::string(text));
    if (actual.has_value() != expected.has_value() ||
        (expected && !zolvane::test::sameJson(*actual, *expected))) {
        std::abort();
    }
    if (expected) {
        checkWriter(*expected);
    }
}

std::string expandMarkers(std::string_view input) {
    std::string text;
    for (const char c : input) {
        if (c == '~') {
            text.append(5000, 'A');
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    checkReader(std::string(input));
    if (input.find('~') != std::string_view::npos) {
        checkReader(expandMarkers(input));
    }
    // The raw bytes as strings, most of them not UTF-8, for the writer alone.
    checkWriter(json{{"data", input}, {"success", true}});
    checkWriter(json::object({{std::string(input), 1}}));
    return 0;
}

/*
 * Parses the embedded list into Browser records, once, and hands out the same table on every call.
 */
#include "doctor/browsers.h"

#include <sstream>

namespace zolvane::doctor {
namespace {

// The lines of packaging/browsers.list, comments included, as the build embedded them.
constexpr const char* kBrowserList =
#include "browsers_list.inc"
    ;

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    // getline drops an empty last field, so it is added back: "a|b|" gives three parts. Without
    // it, a line ending in the separator would fail the count of seven fields.
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

// "-" stands for none.
std::vector<std::string> words(const std::string& field) {
    std::vector<std::string> out;
    for (std::string& word : split(field, ' ')) {
        if (!word.empty() && word != "-") out.push_back(std::move(word));
    }
    return out;
}

std::vector<Browser> parse() {
    std::vector<Browser> browsers;
    for (const std::string& line : split(kBrowserList, '\n')) {
        if (line.empty() || line.front() == '#') continue;
        const std::vector<std::string> f = split(line, '|');
        if (f.size() != 7) continue;
        // The fields must stay in the order of Browser's members.
        browsers.push_back({f[0], f[1], f[2], words(f[3]), words(f[4]), words(f[5]), words(f[6])});
    }
    return browsers;
}

}  // namespace

const std::vector<Browser>& knownBrowsers() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const std::vector<Browser> browsers = parse();
    return browsers;
}

}  // namespace zolvane::doctor

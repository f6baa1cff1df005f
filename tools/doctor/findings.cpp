/*
 * Collects findings in the order they are reported and renders them as text for people or as JSON
 * for programs. Both forms read the same list, and a single problem is enough to make the report
 * unhealthy; notes never do.
 */
#include "doctor/findings.h"

#include <algorithm>
#include <utility>

namespace zolvane::doctor {
namespace {

const char* levelName(Level level) {
    switch (level) {
        case Level::ok:
            return "ok";
        case Level::note:
            return "note";
        case Level::problem:
            return "problem";
    }
    // Reached only by a value outside the enumeration, which is then shown as the most serious
    // level.
    return "problem";
}

}  // namespace

void Report::ok(const std::string& check, std::string message) {
    findings_.push_back({check, Level::ok, std::move(message), {}});
}

void Report::note(const std::string& check, std::string message) {
    findings_.push_back({check, Level::note, std::move(message), {}});
}

void Report::problem(const std::string& check, std::string message, std::string fix) {
    findings_.push_back({check, Level::problem, std::move(message), std::move(fix)});
}

bool Report::healthy() const {
    return std::none_of(findings_.begin(), findings_.end(),
                        [](const Finding& f) { return f.level == Level::problem; });
}

std::string Report::text() const {
    std::string out;
    std::string section;
    for (const Finding& f : findings_) {
        if (f.level == Level::problem) continue;
        // A heading is printed when the check changes, so the findings of one check should be
        // reported together; otherwise its heading appears again.
        if (f.check != section) {
            section = f.check;
            out += section + "\n";
        }
        out += std::string("  ") + levelName(f.level) + ": " + f.message + "\n";
    }
    // Problems last, one line each, so the end of the output says what to do.
    std::size_t problems = 0;
    for (const Finding& f : findings_) {
        if (f.level != Level::problem) continue;
        // Counts every problem, and puts a blank line before the first if anything was printed
        // above.
        if (problems++ == 0 && !out.empty()) out += "\n";
        out += "PROBLEM (" + f.check + "): " + f.message + " -> " + f.fix + "\n";
    }
    if (!out.empty()) out += "\n";
    out += problems == 0 ? "Everything a browser needs is in place.\n"
                         : std::to_string(problems) + (problems == 1 ? " problem" : " problems") +
                               ": browsers cannot use zolvane until fixed.\n";
    return out;
}

std::string Report::json() const {
    nlohmann::json list = nlohmann::json::array();
    for (const Finding& f : findings_) {
        nlohmann::json entry = {
            {"check", f.check}, {"level", levelName(f.level)}, {"message", f.message}};
        // Left out when empty, as it is for ok and note findings.
        if (!f.fix.empty()) entry["fix"] = f.fix;
        list.push_back(std::move(entry));
    }
    // healthy() reads findings_, not `list`, so moving the list here doesn't affect it.
    nlohmann::json out = {{"healthy", healthy()}, {"findings", std::move(list)}, {"facts", facts_}};
    // Paths are bytes, not always UTF-8: never refuse to report because of one.
    return out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace zolvane::doctor

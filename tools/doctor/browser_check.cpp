/*
 * Decides for each known browser whether it is on the machine, then judges the manifest that
 * browser would read and records the outcome twice: as findings for people and as JSON facts.
 * checkBrowsers drives the rest: foundBy and the sandboxed copies settle whether a browser counts,
 * manifestPlaces lists the candidate files in reading order, and manifestProblems judges the first
 * one that exists. A host enters the returned list only when its manifest had no problems. The
 * native manifest is judged before the sandboxed copies, because their check is handed the path of
 * the manifest in effect.
 */
#include "doctor/browser_check.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "doctor/browsers.h"
#include "doctor/files.h"
#include "doctor/sandboxed_browsers.h"

namespace zolvane::doctor {
namespace {

const std::string CHECK = "browsers";
const std::string HOST_NAME = "org.zolvane.host";
const std::string MANIFEST_FILE = HOST_NAME + ".json";

// Splits a PATH-like list at the colons, keeping its order. Empty parts are dropped, so
// "/usr/bin::/bin" gives two directories and an empty list gives none.
std::vector<std::string> searchDirs(const std::string& list) {
    std::vector<std::string> dirs;
    std::string dir;
    std::istringstream in(list);
    while (std::getline(in, dir, ':')) {
        if (!dir.empty()) dirs.push_back(dir);
    }
    return dirs;
}

// How the browser was found, or empty when it was not.
std::string foundBy(const Environment& env, const Browser& browser) {
    for (const std::string& program : browser.programs) {
        for (const std::string& dir : searchDirs(env.browserPath)) {
            // The search directories are system paths too: with root "/tmp/pkg", a "/usr/bin" in
            // the list is searched as "/tmp/pkg/usr/bin".
            const std::string path = env.rooted(dir + "/" + program);
            if (isExecutableFile(path)) return "program " + path;
        }
    }
    // userDir is the directory that holds the manifest, which the browser may not have made yet,
    // so its parent is the one taken as a sign of a profile. HOME is not moved below the root.
    const std::string profile = parentOf(env.home + "/" + browser.userDir);
    if (isDirectory(profile)) return "profile directory " + profile;
    return {};
}

// Where the browser looks for our manifest, in the order it reads them.
std::vector<std::string> manifestPlaces(const Environment& env, const Browser& browser) {
    // The user's own file must stay first and the system ones in table order: checkBrowsers takes
    // the first that exists as the one in effect and calls the others shadowed.
    std::vector<std::string> places{env.home + "/" + browser.userDir + "/" + MANIFEST_FILE};
    for (const std::string& dir : browser.systemDirs) {
        places.push_back(env.rooted(dir + "/" + MANIFEST_FILE));
    }
    return places;
}

std::string installCommand(const Browser& browser) {
    return "run 'packaging/install --browser " + browser.name + "'" +
           (browser.systemDirs.empty() ? "" : " (or reinstall the zolvane package)");
}

// The problems of one manifest, each as {what, what to do}; the host it names in `host`.
std::vector<std::pair<std::string, std::string>> manifestProblems(const Environment& env,
                                                                  const Browser& browser,
                                                                  const std::string& file,
                                                                  std::string& host) {
    std::vector<std::pair<std::string, std::string>> problems;
    const std::string fix = installCommand(browser);
    const std::optional<std::string> text = readText(file);
    // Without text, or without an object below, no field can be judged, so this is the single
    // problem returned and `host` stays empty.
    if (!text) return {{file + " cannot be read", fix}};
    // The `false` turns exceptions off: malformed text gives a discarded value, tested on the next
    // line, instead of a throw.
    const nlohmann::json manifest = nlohmann::json::parse(*text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object())
        return {{file + " is not a JSON object", fix}};
    // A missing key reads as null, which differs from the string, so an absent field and a wrong
    // one end in the same problem. value() needs an object, which the check above ensures.
    if (manifest.value("name", nlohmann::json()) != HOST_NAME) {
        problems.push_back({file + " does not name the host " + HOST_NAME, fix});
    }
    if (manifest.value("type", nlohmann::json()) != "stdio") {
        problems.push_back({file + " does not have \"type\": \"stdio\"", fix});
    }
    const nlohmann::json path = manifest.value("path", nlohmann::json());
    // The order matters: get<std::string>() throws on a value that is not a string, and the first
    // character is looked at only once the text is known not to be empty.
    if (!path.is_string() || path.get<std::string>().empty() || path.get<std::string>()[0] != '/') {
        problems.push_back({file + " has no absolute \"path\" to the host", fix});
    } else {
        // Set before the file is looked at, so the facts name the host even when it does not exist
        // or cannot be run.
        host = path.get<std::string>();
        const std::string found = resolvePath(env, host);
        if (!exists(found)) {
            problems.push_back({file + " names the host " + host + ", which does not exist", fix});
        } else if (!isExecutableFile(found)) {
            problems.push_back(
                {file + " names " + host + ", which is not an executable file",
                 "make it executable (chmod 755 " + found + ") or " + installCommand(browser)});
        }
    }
    // A family other than "chromium" is handled as Firefox, in the key, the ids and the suggested
    // option alike.
    const bool chromium = browser.family == "chromium";
    const std::string key = chromium ? "allowed_origins" : "allowed_extensions";
    const nlohmann::json allowed = manifest.value(key, nlohmann::json());
    if (!allowed.is_array()) {
        problems.push_back({file + " has no \"" + key + "\" list", fix});
        return problems;
    }
    // One problem per missing id, so that each suggested command carries its own id. Entries are
    // compared whole, including the trailing "/" of a Chromium origin; additional entries in the
    // list are not reported.
    for (const std::string& id : chromium ? env.extensionIds : env.geckoIds) {
        const std::string entry = chromium ? "chrome-extension://" + id + "/" : id;
        if (std::find(allowed.begin(), allowed.end(), entry) == allowed.end()) {
            problems.push_back({file + " does not allow the extension " + entry,
                                "run 'packaging/install --browser " + browser.name +
                                    (chromium ? " --extension-id " : " --gecko-id ") + id + "'"});
        }
    }
    return problems;
}

}  // namespace

std::string resolvePath(const Environment& env, const std::string& path) {
    // The slash keeps a longer name from matching: with home "/home/u" and root "/tmp/pkg",
    // "/home/u/x" is returned as it is, while "/home/u2/x" becomes "/tmp/pkg/home/u2/x".
    const std::string home = env.home + "/";
    if (env.root.empty() || path.compare(0, home.size(), home) == 0) return path;
    return env.rooted(path);
}

std::vector<std::string> checkBrowsers(const Environment& env, const std::vector<std::string>& only,
                                       Report& report) {
    // A reference into the report, so entries pushed below land there directly. Making it an array
    // first gives an empty list, not null, when nothing is found.
    nlohmann::json& facts = report.facts(CHECK);
    facts = nlohmann::json::array();
    std::vector<std::string> hosts;
    for (const Browser& browser : knownBrowsers()) {
        const bool asked = std::find(only.begin(), only.end(), browser.name) != only.end();
        if (!only.empty() && !asked) continue;
        const std::string native = foundBy(env, browser);
        const std::vector<SandboxedCopy> copies = findSandboxedCopies(env, browser);
        // A browser named in `only` is checked even with no trace of it on the machine; one that
        // was not named is passed over silently.
        if (native.empty() && copies.empty() && !asked) continue;
        std::string how = native;
        if (how.empty() && !copies.empty()) {
            how = "the " + copies.front().kind + " " + copies.front().id;
        }
        if (how.empty()) how = "named on the command line";
        nlohmann::json entry = {{"name", browser.name}, {"found_by", how}};
        entry["sandboxed"] = nlohmann::json::array();
        // A copy that cannot start a host reads no manifest: only say so.
        if (native.empty() && !asked && !sandboxedCopiesReachHosts(browser)) {
            entry["manifest"] = nullptr;
            for (const SandboxedCopy& copy : copies) {
                entry["sandboxed"].push_back(
                    checkSandboxedCopy(env, browser, copy, false, {}, report));
            }
            // Leaving here skips the manifest search, so a browser present only as such copies is
            // not reported as lacking a manifest.
            facts.push_back(std::move(entry));
            continue;
        }
        // Stays empty unless the manifest in effect has no problems; the sandboxed copies are
        // checked against this value.
        std::string inEffect;
        std::vector<std::string> present;
        for (const std::string& place : manifestPlaces(env, browser)) {
            if (exists(place)) present.push_back(place);
        }
        if (present.empty()) {
            entry["manifest"] = nullptr;
            report.problem(CHECK, browser.name + " (" + how + ") has no zolvane host manifest",
                           installCommand(browser));
        } else {
            const std::string& file = present.front();
            std::string host;
            const auto problems = manifestProblems(env, browser, file, host);
            entry["manifest"] = file;
            entry["valid"] = problems.empty();
            // Null when the manifest gave no absolute path.
            entry["host"] = host.empty() ? nlohmann::json() : nlohmann::json(host);
            entry["shadowed"] = std::vector<std::string>(present.begin() + 1, present.end());
            for (const auto& [what, fix] : problems)
                report.problem(CHECK, browser.name + ": " + what, fix);
            if (problems.empty()) {
                report.ok(CHECK, browser.name + " (" + how + "): " + file + " starts " + host);
                // Two browsers may name the same host, so the list can hold duplicates; checkHosts
                // drops them.
                hosts.push_back(resolvePath(env, host));
                inEffect = file;
            }
            // The rest are noted even when the first file has problems, because the browser does
            // not fall back to them.
            for (auto other = present.begin() + 1; other != present.end(); ++other) {
                report.note(CHECK, browser.name + " does not read " + *other + ": " + file +
                                       " comes first and shadows it");
            }
        }
        for (const SandboxedCopy& copy : copies) {
            entry["sandboxed"].push_back(
                checkSandboxedCopy(env, browser, copy, !native.empty(), inEffect, report));
        }
        facts.push_back(std::move(entry));
    }
    // A named browser gets an entry whether found or not, and main refuses unknown names, so from
    // main this is reached only when no browser was named.
    if (facts.empty()) {
        report.problem(CHECK, "no supported browser found",
                       "install one (e.g. 'apt install chromium' or 'apt install firefox-esr'), "
                       "or name it with --browser");
    }
    return hosts;
}

}  // namespace zolvane::doctor

/*
 * Starts each installed or named host, asks for its version, and reports whether its directory
 * would let an update replace it. checkHosts gathers the candidate paths, skips those that do not
 * exist, and passes each of the others through askVersion and then checkUpdate, collecting both
 * results in one JSON entry per host. The browser check has to run before this one, since it
 * supplies the paths in `named`.
 */
#include "doctor/host_check.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "call/host_link.h"
#include "doctor/files.h"

namespace zolvane::doctor {
namespace {

const std::string HOST_CHECK = "host";
// Labels the update findings only; the matching facts go into each host's entry under "host".
const std::string UPDATE_CHECK = "self-update";
// Where the packages put the host: Debian's layout and Fedora's.
const std::vector<std::string> PACKAGE_HOST_DIRS{"/usr/lib/zolvane", "/usr/libexec/zolvane"};

// A host answers "info" at once; one that takes longer than this is stuck, and the browser
// would wait on it just the same.
constexpr std::chrono::seconds INFO_TIMEOUT{5};
// An "info" reply is a few hundred bytes.
constexpr FrameSize MAX_INFO_REPLY = 1 << 20;

// The version the host reports, or nothing when it does not answer "info"; `stuck` when it
// gave no whole reply in time and was killed.
std::optional<std::string> askVersion(const std::string& path, int& status, bool& stuck) {
    call::HostLink host(path);
    // `status` is left untouched here, so the caller's -1 still means that no host ran.
    if (!host.started()) return std::nullopt;
    std::optional<std::string> reply;
    if (host.send(R"({"type":"info"})")) {
        reply =
            host.receiveBy(std::chrono::steady_clock::now() + INFO_TIMEOUT, MAX_INFO_REPLY, stuck);
    }
    // A host that answered ends when its input does; one that did not may never end.
    status = reply ? host.finish() : host.kill();
    // Tested only after the host has been waited for, so a failed question leaves no child process
    // behind.
    if (!reply) return std::nullopt;
    const nlohmann::json parsed = nlohmann::json::parse(*reply, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.value("success", false)) {
        return std::nullopt;
    }
    const nlohmann::json version = parsed["data"].value("host_version", nlohmann::json());
    // A version that is not a string counts as no answer.
    if (!version.is_string()) return std::nullopt;
    return version.get<std::string>();
}

// Writability is tested first, so a package directory this user can write to gives an ok, not the
// package manager's note. The problem is left for a directory that is neither writable nor a
// package's.
void checkUpdate(const Environment& env, const std::string& path, Report& report,
                 nlohmann::json& entry) {
    const std::string dir = parentOf(path);
    const bool writable = ::access(dir.c_str(), W_OK) == 0;
    const bool packaged =
        std::any_of(PACKAGE_HOST_DIRS.begin(), PACKAGE_HOST_DIRS.end(),
                    [&](const std::string& packageDir) { return dir == env.rooted(packageDir); });
    entry["update_directory_writable"] = writable;
    entry["package_managed"] = packaged;
    if (writable) {
        report.ok(UPDATE_CHECK,
                  "the update of " + path + " can replace it (" + dir + " is writable)");
    } else if (packaged) {
        report.note(UPDATE_CHECK, path +
                                      " is updated by the package manager; its own \"update\" "
                                      "ends with ERR_REPLACE_FAILED and changes nothing");
    } else {
        report.problem(
            UPDATE_CHECK,
            "the update cannot replace " + path + ": " + dir + " is not writable by this user",
            "make the directory yours again (chown -R \"$USER\" " + dir +
                ") or reinstall with 'packaging/install'");
    }
}

}  // namespace

void checkHosts(const Environment& env, const std::vector<std::string>& named, Report& report) {
    // The per-user host is looked for in the real HOME, the packaged ones below the root.
    std::vector<std::string> candidates{env.home + "/.local/lib/zolvane/zolvane-host"};
    for (const std::string& dir : PACKAGE_HOST_DIRS) {
        candidates.push_back(env.rooted(dir + "/zolvane-host"));
    }
    for (const std::string& path : named) {
        // `named` has been through resolvePath, so its paths are spelled like the candidates and
        // plain comparison finds the repeats. A host reached under a second spelling, such as a
        // symbolic link, is checked again.
        if (std::find(candidates.begin(), candidates.end(), path) == candidates.end()) {
            candidates.push_back(path);
        }
    }
    nlohmann::json& facts = report.facts(HOST_CHECK);
    facts = nlohmann::json::array();
    for (const std::string& path : candidates) {
        // No finding for an absent candidate: not every layout is installed at once, and the
        // browser check has already reported a manifest whose host does not exist.
        if (!exists(path)) continue;
        nlohmann::json entry = {{"path", path}};
        int status = -1;
        bool stuck = false;
        // A file that cannot be run is not started: it gets a null version and the last problem
        // below, without an exit status.
        const std::optional<std::string> version =
            isExecutableFile(path) ? askVersion(path, status, stuck) : std::nullopt;
        entry["version"] = version ? nlohmann::json(*version) : nlohmann::json();
        if (version) {
            report.ok(HOST_CHECK, "zolvane-host " + *version + " at " + path);
        } else if (stuck) {
            report.problem(HOST_CHECK,
                           path + " gave no answer to \"info\" within " +
                               std::to_string(INFO_TIMEOUT.count()) +
                               " seconds: it hangs, and a browser would wait on it the same way",
                           "reinstall it; its error output shows where it stops: run it with "
                           "input from /dev/null");
        } else {
            // Covers a host that never started as well as one that ran and gave no usable reply.
            // With status 1 the text gains " (exit status 1)"; with -1 it gains nothing.
            report.problem(
                HOST_CHECK,
                path + " does not answer \"info\"" +
                    (status >= 0 ? " (exit status " + std::to_string(status) + ")" : ""),
                "reinstall it; its error output shows why: run it with input from /dev/null");
        }
        // Done for a host that failed too, since whether it can be replaced matters most then.
        checkUpdate(env, path, report, entry);
        facts.push_back(std::move(entry));
    }
    if (facts.empty()) {
        report.problem(HOST_CHECK, "zolvane-host is not installed",
                       "run 'packaging/install' (per user) or install the zolvane package");
    }
}

}  // namespace zolvane::doctor

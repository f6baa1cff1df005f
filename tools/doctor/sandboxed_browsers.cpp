/*
 * Finds the copies of a browser that are installed as a Snap or a Flatpak and reports whether each
 * can start the host. findSandboxedCopies turns a browser's Snap names and Flatpak ids into
 * SandboxedCopy records, and checkSandboxedCopy takes one such record at a time. It sends Firefox
 * copies to a Snap or a Flatpak check and explains for the rest why they cannot reach the host.
 * Findings for the person go into the shared Report, while a JSON object of facts is filled in
 * alongside and returned. Nothing is kept between calls; what is learnt comes from the file system
 * and, for a Firefox Snap, from one call to the desktop's permission store.
 */
#include "doctor/sandboxed_browsers.h"

#include <regex>

#include "doctor/files.h"
#include "doctor/run_program.h"

namespace zolvane::doctor {
namespace {

const std::string CHECK = "browsers";
// Doubles as the entry's id in the store's "webextensions" table, so the lookup made here and the
// commands printed for the person address the same entry.
const std::string HOST_NAME = "org.zolvane.host";
// The first Firefox whose Flatpak starts hosts outside its sandbox.
constexpr int FIRST_FLATPAK_FIREFOX = 157;
// The permission store answers at once; a session bus that does not is not waited for.
constexpr std::chrono::seconds STORE_TIMEOUT{3};

// Only text for the person to paste into a shell; it ends in a dot so that a method name such as
// "Lookup" can follow directly. lookUpPermission spells the same destination, path and interface
// out as separate arguments, so a change to one belongs in the other too.
const std::string STORE_CALL =
    "gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore --object-path "
    "/org/freedesktop/impl/portal/PermissionStore --method "
    "org.freedesktop.impl.portal.PermissionStore.";

bool firefoxFamily(const Browser& browser) { return browser.family == "firefox"; }

// The profile a sandboxed copy keeps inside the sandbox's home.
std::string snapProfile(const Environment& env, const Browser& browser, const std::string& name) {
    // The parentheses matter, since + binds tighter than ?:. For a Firefox named "firefox" this
    // gives <home>/snap/firefox/common/.mozilla/firefox; for another family it stops at
    // <home>/snap/<name>.
    return env.home + "/snap/" + name + (firefoxFamily(browser) ? "/common/.mozilla/firefox" : "");
}

std::string flatpakProfile(const Environment& env, const Browser& browser, const std::string& id) {
    return env.home + "/.var/app/" + id + (firefoxFamily(browser) ? "/.mozilla/firefox" : "");
}

// The answer the person gave the portal for the Snap `appId`, from the permission store.
struct Permission {
    // Unscoped inside the struct, so the values read as Permission::allowed and so on.
    enum { allowed, refused, notAsked, unknown } state;
    // Why the store could not be read, for `unknown`.
    std::string why;
};

// Asks the store through gdbus and reads the printed reply as text. Whatever keeps the store from
// being read ends as `unknown` with a reason, so a missing tool or session bus is never reported
// as a refusal.
Permission lookUpPermission(const Environment& env, const std::string& appId) {
    const std::string gdbus = findProgram("gdbus", env.toolPath);
    if (gdbus.empty()) return {Permission::unknown, "gdbus is not installed"};
    // No shell is involved, so each argument is passed whole and needs no quoting.
    const std::optional<ProgramResult> result = runProgram(
        gdbus,
        {"call", "--session", "--dest", "org.freedesktop.impl.portal.PermissionStore",
         "--object-path", "/org/freedesktop/impl/portal/PermissionStore", "--method",
         "org.freedesktop.impl.portal.PermissionStore.Lookup", "webextensions", HOST_NAME},
        STORE_TIMEOUT);
    // Covers both a gdbus that could not be started and one killed at the time limit, as
    // runProgram returns nothing for either.
    if (!result) return {Permission::unknown, "the session bus did not answer"};
    if (result->status != 0) {
        // A failed call can still be an answer: NotFound means the store was reached and holds no
        // entry for this host. The error text can be searched for here because runProgram gathers
        // standard error with standard output.
        if (result->output.find("portal.Error.NotFound") != std::string::npos) {
            return {Permission::notAsked, {}};
        }
        return {Permission::unknown, "no session bus or permission store answered"};
    }
    // ({'snap.firefox': ['yes']}, <byte 0x00>)
    std::smatch match;
    // Dots in the id are escaped so they match only dots, and the quotes around it keep a longer
    // id from matching. For snap.firefox the pattern is 'snap\.firefox': \[([^\]]*)\], which
    // captures 'yes' from the sample reply above.
    const std::regex entry("'" + std::regex_replace(appId, std::regex("\\."), "\\.") +
                           "': \\[([^\\]]*)\\]");
    // The entry exists but lists only other applications, so this one has not been asked about
    // yet.
    if (!std::regex_search(result->output, match, entry)) return {Permission::notAsked, {}};
    if (match[1].str().find("'yes'") != std::string::npos) return {Permission::allowed, {}};
    return {Permission::refused, {}};
}

// Checks two separate things, the portal program and the stored answer; the answer is looked up
// even when the portal is missing, so one run can show both. With a portal but an empty `manifest`
// the first part adds no finding, as there is no manifest to name.
void checkSnapFirefox(const Environment& env, const SandboxedCopy& copy,
                      const std::string& manifest, Report& report, nlohmann::json& facts) {
    const std::string who = "the Snap " + copy.id + " (" + copy.foundBy + ")";
    facts["way"] = "portal";
    const std::string portal = env.rooted("/usr/libexec/xdg-desktop-portal");
    facts["portal"] = exists(portal);
    if (!exists(portal)) {
        report.problem(CHECK,
                       who +
                           " starts zolvane-host only through the desktop's WebExtensions "
                           "portal, and xdg-desktop-portal is not installed (" +
                           portal + ")",
                       "install xdg-desktop-portal (Ubuntu 22.04 and later carry the "
                       "WebExtensions portal), or use Firefox from the distribution's packages");
    } else if (!manifest.empty()) {
        report.ok(CHECK, who +
                             " starts zolvane-host outside its sandbox through the desktop's "
                             "WebExtensions portal (xdg-desktop-portal), which reads " +
                             manifest);
    }
    // The store knows a Snap by its name with "snap." in front, so "firefox" is looked up as
    // "snap.firefox".
    const std::string appId = "snap." + copy.id;
    const Permission permission = lookUpPermission(env, appId);
    const std::string lookUp = STORE_CALL + "Lookup webextensions " + HOST_NAME;
    switch (permission.state) {
        case Permission::allowed:
            facts["permission"] = "allowed";
            report.ok(CHECK, "the portal's permission store: " + appId + " may start " + HOST_NAME +
                                 " (allowed once, not asked again)");
            break;
        case Permission::refused:
            facts["permission"] = "refused";
            report.problem(
                CHECK,
                "the portal's permission store: " + appId + " may not start " + HOST_NAME +
                    ": it was refused once and the portal does not ask again",
                "remove that answer, so the portal asks again the next time: " + STORE_CALL +
                    "DeletePermission webextensions " + HOST_NAME + " " + appId);
            break;
        case Permission::notAsked:
            facts["permission"] = "not asked yet";
            report.note(CHECK, "the portal's permission store has no answer for " + appId +
                                   " yet: the desktop asks once, the first time the extension "
                                   "starts " +
                                   HOST_NAME + "; answer Allow");
            break;
        case Permission::unknown:
            // JSON null sets an unreadable store apart from the three real answers, which are
            // strings.
            facts["permission"] = nullptr;
            report.note(CHECK, "cannot read the portal's permission store here (" + permission.why +
                                   "); the answer given for " + appId + " is kept in " + env.home +
                                   "/.local/share/flatpak/db/webextensions; see it with '" +
                                   lookUp + "' in the desktop session");
            break;
    }
}

// The Firefox version of a Flatpak installation, 0 when it cannot be read.
int flatpakFirefoxVersion(const std::string& installDir) {
    // Flatpak keeps links named "current" and "active" that lead to the deployed version, so no
    // architecture, branch or commit has to be known here.
    const std::optional<std::string> ini =
        readText(installDir + "/current/active/files/lib/firefox/application.ini");
    std::smatch match;
    // Version= has to start a line, so a key that merely ends in it, such as MinVersion=, is
    // passed over. Only the major number is captured: "Version=157.0.1" gives 157. Six digits at
    // most keep std::stoi within an int.
    if (!ini || !std::regex_search(*ini, match, std::regex("(^|\\n)Version=([0-9]{1,6})")))
        return 0;
    return std::stoi(match[2].str());
}

// Looks at the version first and the proxy service second, and reports success only when both fit
// and a manifest is in effect. An old version does not end the check, so a missing proxy is
// reported in the same run.
void checkFlatpakFirefox(const Environment& env, const SandboxedCopy& copy,
                         const std::string& manifest, Report& report, nlohmann::json& facts) {
    const std::string who = "the Flatpak " + copy.id + " (" + copy.foundBy + ")";
    facts["way"] = "xdg-native-messaging-proxy";
    // A copy known only by its profile has no installation to read, so it counts as version 0,
    // unknown.
    const int version = copy.installDir.empty() ? 0 : flatpakFirefoxVersion(copy.installDir);
    facts["version"] = version == 0 ? nlohmann::json() : nlohmann::json(version);
    if (version == 0) {
        report.note(CHECK, who + ": its version cannot be read here; only Firefox " +
                               std::to_string(FIRST_FLATPAK_FIREFOX) +
                               " and later start a host outside the Flatpak sandbox");
    } else if (version < FIRST_FLATPAK_FIREFOX) {
        report.problem(CHECK,
                       who + " is Firefox " + std::to_string(version) + ": only Firefox " +
                           std::to_string(FIRST_FLATPAK_FIREFOX) +
                           " and later start a host outside the Flatpak sandbox",
                       "update it: flatpak update " + copy.id);
    }
    // The session bus starts a service on demand from such a file, so its presence is taken as the
    // sign that the proxy is installed.
    const std::string service = "dbus-1/services/org.freedesktop.NativeMessagingProxy.service";
    std::string proxy;
    for (const std::string& place :
         {env.rooted("/usr/share/" + service), env.rooted("/usr/local/share/" + service),
          env.home + "/.local/share/" + service}) {
        // The first place found is kept: /usr/share, then /usr/local/share, then the home
        // directory.
        if (proxy.empty() && exists(place)) proxy = place;
    }
    facts["proxy"] = proxy.empty() ? nlohmann::json() : nlohmann::json(proxy);
    if (proxy.empty()) {
        report.problem(CHECK,
                       who +
                           " starts zolvane-host only through the xdg-native-messaging-proxy "
                           "service of the desktop session, which is not installed",
                       "install xdg-native-messaging-proxy (the distribution's package, or "
                       "built from its sources), then log in again");
        return;
    }
    // An unreadable version is 0 and fails this test too, so it leaves just the note above: 156
    // and 0 give no success, 157 does.
    if (!manifest.empty() && version >= FIRST_FLATPAK_FIREFOX) {
        report.ok(CHECK, who +
                             " starts zolvane-host outside its sandbox through "
                             "xdg-native-messaging-proxy (" +
                             proxy + ", started by the session bus when asked), which reads " +
                             manifest);
    }
}

}  // namespace

// Lists Snaps before Flatpaks, with at most one record for each name or id. An installed program
// or directory is preferred as evidence; a profile directory alone still counts.
std::vector<SandboxedCopy> findSandboxedCopies(const Environment& env, const Browser& browser) {
    std::vector<SandboxedCopy> copies;
    for (const std::string& name : browser.snaps) {
        const std::string program = env.rooted("/snap/bin/" + name);
        const std::string profile = snapProfile(env, browser, name);
        if (exists(program)) {
            copies.push_back({"Snap", name, "program " + program, {}});
        } else if (isDirectory(profile)) {
            copies.push_back({"Snap", name, "profile directory " + profile, {}});
        }
    }
    for (const std::string& id : browser.flatpaks) {
        std::string installDir;
        for (const std::string& place : {env.rooted("/var/lib/flatpak/app/" + id),
                                         env.home + "/.local/share/flatpak/app/" + id}) {
            // The system-wide installation wins over the one in the home directory when both
            // exist.
            if (installDir.empty() && isDirectory(place)) installDir = place;
        }
        const std::string profile = flatpakProfile(env, browser, id);
        if (!installDir.empty()) {
            // The directory goes along in the record because the Firefox version is read from it
            // later.
            copies.push_back({"Flatpak", id, "installed in " + installDir, installDir});
        } else if (isDirectory(profile)) {
            copies.push_back({"Flatpak", id, "profile directory " + profile, {}});
        }
    }
    return copies;
}

bool sandboxedCopiesReachHosts(const Browser& browser) { return firefoxFamily(browser); }

nlohmann::json checkSandboxedCopy(const Environment& env, const Browser& browser,
                                  const SandboxedCopy& copy, bool nativeToo,
                                  const std::string& manifest, Report& report) {
    nlohmann::json facts = {{"kind", copy.kind}, {"id", copy.id}, {"found_by", copy.foundBy}};
    if (sandboxedCopiesReachHosts(browser)) {
        // Anything but "Snap" is handled as a Flatpak, which holds for the two kinds
        // findSandboxedCopies produces.
        if (copy.kind == "Snap") {
            checkSnapFirefox(env, copy, manifest, report, facts);
        } else {
            checkFlatpakFirefox(env, copy, manifest, report, facts);
        }
        return facts;
    }
    // Null says there is no way to the host, where the Firefox checks name theirs.
    facts["way"] = nullptr;
    const std::string why =
        copy.kind == "Snap"
            ? "the Chromium family's Snaps start no native-messaging host outside their sandbox"
            : "the Chromium family's Flatpaks start only hosts packaged inside their sandbox "
              "and do not use xdg-native-messaging-proxy";
    const std::string what = browser.name + " is " + (nativeToo ? "also" : "only") +
                             " installed as the " + copy.kind + " " + copy.id + " (" +
                             copy.foundBy + "), which cannot start zolvane-host: " + why;
    // With an ordinary installation beside it the copy is only worth a note, since that one can be
    // used instead; without one it is a problem with a remedy.
    if (nativeToo) {
        report.note(CHECK, what + "; sign with the " + browser.name +
                               " installed from the distribution's packages");
    } else {
        report.problem(CHECK, what,
                       "install " + browser.name +
                           " from the distribution's packages (or its maker's .deb or .rpm), "
                           "then run 'packaging/install --browser " +
                           browser.name + "'");
    }
    return facts;
}

}  // namespace zolvane::doctor

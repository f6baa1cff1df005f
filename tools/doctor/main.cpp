// zolvane-doctor: checks every piece a browser needs to use zolvane and says what to do about
// each one that is missing (see --help).
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "doctor/browser_check.h"
#include "doctor/browsers.h"
#include "doctor/environment.h"
#include "doctor/findings.h"
#include "doctor/host_check.h"
#include "doctor/provider_check.h"
#include "doctor/provider_dir.h"
#include "doctor/session_check.h"
#include "host/frame_channel.h"
#include "io/fd_io.h"

namespace {

using namespace zolvane::doctor;

constexpr int EXIT_HEALTHY = 0;
// Also the status when the report could not be written out.
constexpr int EXIT_PROBLEMS = 1;
constexpr int EXIT_USAGE = 2;

// The two defaults apply only when no id of their kind is given on the command line; the help text
// prints them.
const char* const DEFAULT_EXTENSION_ID = "pnhhnokiipbjionnlohidecbecgncjcg";
const char* const DEFAULT_GECKO_ID = "host@zolvane.org";

// ZOLVANE_PROVIDER_DIR is joined to the neighbouring literals, so the build must define it as a
// string literal.
void usage(std::ostream& out) {
    out << "Usage: zolvane-doctor [OPTION]...\n"
           "Checks what a browser needs to use zolvane: the host, the GOST provider, each\n"
           "browser's host manifest, the session directory and self-update.\n"
           "Prints one line per problem saying what to do.\n\n"
           "  --json               a machine-readable report\n"
           "  --browser NAME       check only this browser (repeatable); default: every one found\n"
           "  --extension-id ID    a Chromium-family extension id the manifests must allow\n"
           "                       (repeatable; default "
        << DEFAULT_EXTENSION_ID
        << ")\n"
           "  --gecko-id ID        a Firefox extension id the manifests must allow\n"
           "                       (repeatable; default "
        << DEFAULT_GECKO_ID
        << ")\n"
           "  --provider-dir DIR   load the provider from DIR instead of " ZOLVANE_PROVIDER_DIR
           "\n"
           "  --root DIR           read system paths below DIR (an unpacked package)\n"
           "  --help               print this help\n\n"
           "Browser programs are looked for in ZOLVANE_BROWSER_PATH, else PATH.\n"
           "Exit status: 0 when everything is in place, 1 when there are problems, 2 for a\n"
           "usage error.\n";
}

// An empty HOME counts as unset. The password entry of the real user comes next, and "/" is the
// last resort, so the result is a usable path prefix in each case.
std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr) return entry->pw_dir;
    return "/";
}

// A variable set to nothing gives the fallback, the same as one not set.
std::string envOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

bool knownBrowser(const std::string& name) {
    for (const Browser& browser : knownBrowsers()) {
        if (browser.name == name) return true;
    }
    return false;
}

// Writes to standard error, so a script reading the report from standard output gets no stray
// text. It does not exit: main has to return its result.
int fail(const std::string& message) {
    std::cerr << "zolvane-doctor: " << message << "\nTry 'zolvane-doctor --help'.\n";
    return EXIT_USAGE;
}

}  // namespace

int main(int argc, char** argv) {
    Environment env;
    // The trailing slashes are stripped next because resolvePath compares against home + "/":
    // "/home/u/" would become "/home/u//" and match no ordinary path. A bare "/" is kept.
    env.home = homeDirectory();
    while (env.home.size() > 1 && env.home.back() == '/') env.home.pop_back();
    env.providerDir = ZOLVANE_PROVIDER_DIR;
    env.browserPath = envOr("ZOLVANE_BROWSER_PATH", envOr("PATH", "/usr/bin:/bin"));
    // Ignores ZOLVANE_BROWSER_PATH, so redirecting the browser search leaves the doctor's own
    // tools findable.
    env.toolPath = envOr("PATH", "/usr/bin:/bin");
    env.tempDir = envOr("TMPDIR", "/tmp");
    bool json = false;
    std::vector<std::string> only;
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Acts when its turn comes: a wrong option before it is reported first, and a "--help"
        // standing where a value is expected is taken as that value.
        if (arg == "--help") {
            usage(std::cout);
            return EXIT_HEALTHY;
        }
        if (arg == "--json") {
            json = true;
            continue;
        }
        // The options listed here all take a value. A new one needs both a place in this list and
        // a branch below, or it would fall into the last branch and set the root.
        if (arg != "--browser" && arg != "--extension-id" && arg != "--gecko-id" &&
            arg != "--provider-dir" && arg != "--root") {
            return fail("unknown option '" + arg + "'");
        }
        // Keeps the ++i below inside the list: with "--root" as the only argument, i is 0 and the
        // size 1, so this fails before reading further.
        if (i + 1 == args.size()) return fail(arg + " needs a value");
        const std::string& value = args[++i];
        if (arg == "--browser") {
            if (!knownBrowser(value)) return fail("unknown browser '" + value + "'");
            only.push_back(value);
        } else if (arg == "--extension-id") {
            // regex_match must cover the whole value, so 33 letters fail just as 31 do.
            if (!std::regex_match(value, std::regex("[a-p]{32}"))) {
                return fail("'" + value + "' is not a Chromium extension id (32 letters a to p)");
            }
            env.extensionIds.push_back(value);
        } else if (arg == "--gecko-id") {
            // The forms Firefox accepts as an add-on id, as the installer checks them.
            if (!std::regex_match(value, std::regex("[A-Za-z0-9._+-]+@[A-Za-z0-9.-]+")) &&
                !std::regex_match(value, std::regex("\\{[0-9a-fA-F]{8}(-[0-9a-fA-F]{4}){3}-"
                                                    "[0-9a-fA-F]{12}\\}"))) {
                return fail("'" + value +
                            "' is not a Firefox extension id (name@domain or {GUID})");
            }
            env.geckoIds.push_back(value);
        } else if (arg == "--provider-dir") {
            env.providerDir = value;
        } else {
            // Stripping the slashes lets rooted() join cleanly: "/tmp/pkg/" gives "/tmp/pkg/usr"
            // for "/usr". A root of "/" becomes empty, which means the machine itself.
            env.root = value;
            while (!env.root.empty() && env.root.back() == '/') env.root.pop_back();
        }
    }
    // Filled in after parsing, so ids given by the user replace the default instead of adding to
    // it.
    if (env.extensionIds.empty()) env.extensionIds.push_back(DEFAULT_EXTENSION_ID);
    if (env.geckoIds.empty()) env.geckoIds.push_back(DEFAULT_GECKO_ID);

    // The provider's libraries run in this process and may print: keep the report apart.
    zolvane::protectFrameChannel();
    // Has to come before checkProvider: the entry-point table takes its directory once, when
    // cryptoApi() is first called.
    setProviderDirectory(env.providerDir);

    Report report;
    // Runs before checkHosts, which needs the hosts that the manifests start.
    const std::vector<std::string> hosts = checkBrowsers(env, only, report);
    checkHosts(env, hosts, report);
    checkProvider(env, report);
    checkSessionDirectory(env, report);

    const std::string out = json ? report.json() : report.text();
    // Goes to the descriptor set apart above, not to std::cout. A report that was not written
    // whole must not end in status 0, even on a healthy machine.
    if (!zolvane::writeFully(zolvane::frameOutputFd(), out.data(), out.size()))
        return EXIT_PROBLEMS;
    return report.healthy() ? EXIT_HEALTHY : EXIT_PROBLEMS;
}

// Copies of a browser installed as a Snap or a Flatpak, and how each reaches a host outside
// its sandbox. Firefox's do, through a service of the desktop session that reads the same
// manifests as an ordinary Firefox and starts the host outside: the Snap through the
// desktop's WebExtensions portal (after the person allowed it once), the Flatpak from
// Firefox 157 on through xdg-native-messaging-proxy. The Chromium family's start no host
// outside their sandbox.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "doctor/browsers.h"
#include "doctor/environment.h"
#include "doctor/findings.h"

namespace zolvane::doctor {

struct SandboxedCopy {
    // "Snap" or "Flatpak".
    std::string kind;
    // The Snap's name or the Flatpak's application id.
    std::string id;
    // What shows it is there: its program, installation or profile directory.
    std::string foundBy;
    // A Flatpak's installation directory; empty when only its profile was found.
    std::string installDir;
};

std::vector<SandboxedCopy> findSandboxedCopies(const Environment& env, const Browser& browser);

// Whether the browser's sandboxed copies start hosts from the manifests checked for it.
bool sandboxedCopiesReachHosts(const Browser& browser);

// Says how `copy` reaches the host, or that it cannot, and checks what that way needs.
// `nativeToo`: the browser is also installed outside a sandbox. `manifest`: the manifest in
// effect, empty when there is none. Returns the copy's facts for the JSON report.
nlohmann::json checkSandboxedCopy(const Environment& env, const Browser& browser,
                                  const SandboxedCopy& copy, bool nativeToo,
                                  const std::string& manifest, Report& report);

}  // namespace zolvane::doctor

// For each browser found on the machine (its program, its profile directory, or a copy of it
// installed as a Snap or Flatpak): whether our host manifest is where the browser reads it,
// is valid, names a host executable that exists and allows the expected extensions, which
// other copies it shadows, and for each sandboxed copy how it reaches the host, if it can.
#pragma once

#include <string>
#include <vector>

#include "doctor/environment.h"
#include "doctor/findings.h"

namespace zolvane::doctor {

// `only` limits the check to these browsers (empty: every one found). Returns the host
// executables the manifests in effect name, as found below the root.
std::vector<std::string> checkBrowsers(const Environment& env, const std::vector<std::string>& only,
                                       Report& report);

// A path named by a manifest or an installation, as found on this machine: paths below HOME
// as they are, system paths below the root.
std::string resolvePath(const Environment& env, const std::string& path);

}  // namespace zolvane::doctor

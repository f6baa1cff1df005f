// The host executables: each one installed or named by a manifest in effect is started and
// asked "info", which gives its version and shows that it runs at all; and for each, whether
// its self-update can replace it (its directory writable by this user) or updates come from
// the package manager.
#pragma once

#include <string>
#include <vector>

#include "doctor/environment.h"
#include "doctor/findings.h"

namespace zolvane::doctor {

// `named` are the hosts the browsers' manifests start, as found below the root.
void checkHosts(const Environment& env, const std::vector<std::string>& named, Report& report);

}  // namespace zolvane::doctor

// The provider as the host will meet it: which of its five libraries are in its directory and
// load, which entry points the host needs are missing (the host's own list and loader), the
// provider's version numbers, and how many key containers there are, how many with a
// certificate (through the host's own listing code).
#pragma once

#include "doctor/environment.h"
#include "doctor/findings.h"

namespace zolvane::doctor {

// Loads from env.providerDir through the process's entry-point table: call it once, before
// anything else uses that table.
void checkProvider(const Environment& env, Report& report);

}  // namespace zolvane::doctor

// The directory chunked replies are kept in between host processes: it must belong to this
// user, be no link, and have mode 0700; files older than a session's lifetime are stale.
#pragma once

#include "doctor/environment.h"
#include "doctor/findings.h"

namespace zolvane::doctor {

void checkSessionDirectory(const Environment& env, Report& report);

}  // namespace zolvane::doctor

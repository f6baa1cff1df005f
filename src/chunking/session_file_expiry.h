// Deletion of session files nobody has rewritten for longer than the session lifetime, judged
// by their modification time on the wall clock. Only names beginning "chunked_session_" are
// touched; a link is judged by its target's time and deleted itself, never its target.
#pragma once

#include "chunking/clock.h"

namespace zolvane {

void cleanupExpiredSessionFiles(const Clock& clock = systemClock());

}  // namespace zolvane

#include "devcsp/lib/core/errors.h"

#include <exception>
#include <new>

namespace devcsp {
namespace {

// Static TLS: the provider libraries are loaded with dlopen, and a dynamic TLS block would
// only be set up through __tls_get_addr, which LeakSanitizer (GCC 12) misreads at exit.
thread_local DWORD threadLastError __attribute__((tls_model("initial-exec"))) = ERROR_SUCCESS;

}  // namespace

void setLastError(DWORD code) noexcept { threadLastError = code; }

DWORD lastError() noexcept { return threadLastError; }

Status statusOfCurrentException() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return NTE_NO_MEMORY;
    } catch (...) {
        return NTE_FAIL;
    }
}

}  // namespace devcsp

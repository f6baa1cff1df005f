// The thread's last-error code, and the frame every entry point runs its body in: an injected
// fault first, then the body, whose failure code becomes the last error. Bodies report
// failures as codes; nothing thrown inside ever crosses the C boundary.
#pragma once

#include <optional>

#include "devcsp/lib/core/faults.h"
#include "provider/cryptoapi.h"

namespace devcsp {

void setLastError(DWORD code) noexcept;
DWORD lastError() noexcept;

// What a body gives back: 0 for success, else the published code of the failure.
using Status = DWORD;
inline constexpr Status kOk = 0;

// A failure code for an exception that escaped a body.
Status statusOfCurrentException() noexcept;

// Runs a body that reports a status; exceptions become statuses.
template <typename Body>
Status runBody(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return statusOfCurrentException();
    }
}

// For entry points returning BOOL.
template <typename Body>
BOOL runEntry(const char* entry, std::optional<DWORD> selector, Body&& body) noexcept {
    if (auto code = injectedFault(entry, selector)) {
        setLastError(*code);
        return FALSE;
    }
    if (const Status status = runBody(body); status != kOk) {
        setLastError(status);
        return FALSE;
    }
    return TRUE;
}

// For entry points returning a pointer or a count, without the fault check: the body stores
// its result in `out` and returns a status; on failure the entry point returns `failed`.
template <typename T, typename Body>
T runValueBody(T failed, Body&& body) noexcept {
    T out = failed;
    if (const Status status = runBody([&] { return body(out); }); status != kOk) {
        setLastError(status);
        return failed;
    }
    return out;
}

template <typename T, typename Body>
T runValueEntry(const char* entry, std::optional<DWORD> selector, T failed, Body&& body) noexcept {
    if (auto code = injectedFault(entry, selector)) {
        setLastError(*code);
        return failed;
    }
    return runValueBody<T>(failed, body);
}

}  // namespace devcsp

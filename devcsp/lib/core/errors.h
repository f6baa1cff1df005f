// The thread's last-error code, and the frame every entry point runs its body in: an injected
// fault first, then the body, whose failure code becomes the last error. Bodies report
// failures as codes; nothing thrown inside ever crosses the C boundary.
#pragma once

#include <optional>
#include <type_traits>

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

// What an entry point that hands nothing out gives for the "empty" answer: it cannot.
struct NoOutput {
    void operator()() const noexcept {}
};

// The "empty" answer of an entry point with one output: a zero handle or length, a null pointer.
template <typename T>
auto nothingAt(T* output) noexcept {
    return [output] {
        if (output != nullptr) {
            *output = T{};
        }
    };
}

// For entry points returning BOOL. `empty` writes "nothing" where the entry point's output goes,
// for the "empty" answer of a fault.
template <typename Body, typename Empty = NoOutput>
BOOL runEntry(const char* entry, std::optional<DWORD> selector, Body&& body,
              Empty&& empty = {}) noexcept {
    const auto fault = injectedFault(entry, selector);
    if (fault && fault->kind == InjectedFault::Kind::fail) {
        setLastError(fault->code);
        return FALSE;
    }
    if (fault && fault->kind == InjectedFault::Kind::empty) {
        if constexpr (std::is_same_v<std::decay_t<Empty>, NoOutput>) {
            rejectAnswer(entry);
        } else {
            empty();
            return TRUE;
        }
    }
    if (const Status status = runBody(body); status != kOk) {
        setLastError(status);
        return FALSE;
    }
    if (fault) {
        setLastError(fault->code);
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
    if (const auto fault = injectedFault(entry, selector)) {
        if (fault->kind != InjectedFault::Kind::fail) {
            rejectAnswer(entry);
        }
        setLastError(fault->code);
        return failed;
    }
    return runValueBody<T>(failed, body);
}

}  // namespace devcsp

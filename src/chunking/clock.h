// The two clocks chunked transfer reads: the steady clock for the idle time of chunk and
// response sessions, the wall clock only for the age of session files. Tests pass their own
// clock to move time forward without waiting.
#pragma once

#include <chrono>

namespace zolvane {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
    virtual std::chrono::system_clock::time_point wallNow() const = 0;
};

// The system's monotonic and real-time clocks.
const Clock& systemClock();

// Idle sessions and untouched session files live this long, and a little longer: one idle for
// exactly this long is kept.
inline constexpr std::chrono::seconds SESSION_LIFETIME{300};

}  // namespace zolvane

/*
 * Backs the clock interface with the standard library's clocks through one stateless object shared
 * by all callers.
 */
#include "chunking/clock.h"

namespace zolvane {
namespace {

class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point steadyNow() const override {
        return std::chrono::steady_clock::now();
    }
    std::chrono::system_clock::time_point wallNow() const override {
        return std::chrono::system_clock::now();
    }
};

}  // namespace

const Clock& systemClock() {
    // Built on the first call, so initialisers of other static objects can use it.
    static const SystemClock clock;
    return clock;
}

}  // namespace zolvane

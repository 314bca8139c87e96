#pragma once

#include <chrono>
#include <functional>

namespace Halvorn::Core {

// The one place the engine reads "now". Production code always gets the system's clocks;
// a test may install its own sources to fix the time, and must reset them when it ends.
class Clock {
public:
    using WallTime = std::chrono::system_clock::time_point;
    using SteadyTime = std::chrono::steady_clock::time_point;
    using WallSource = std::function<WallTime()>;
    using SteadySource = std::function<SteadyTime()>;

    static WallTime wallNow();
    static SteadyTime steadyNow();

    // Test seam: an empty function restores the system clock.
    static void setWallSource(WallSource source);
    static void setSteadySource(SteadySource source);
    static void reset();
};

// Installs clock sources for the lifetime of a scope (tests).
class ScopedClock {
public:
    explicit ScopedClock(Clock::WallSource wall, Clock::SteadySource steady = {}) {
        Clock::setWallSource(std::move(wall));
        Clock::setSteadySource(std::move(steady));
    }
    ~ScopedClock() { Clock::reset(); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace Halvorn::Core

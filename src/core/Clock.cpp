/*
 * Returns the current wall or steady time, from an installed source if there is one and otherwise
 * from the system clock. An atomic flag tells readers whether a source is installed, so the normal
 * path takes no lock. Changes to the sources and the flag are made together under one mutex.
 */
#include "core/Clock.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace Halvorn::Core {
namespace {

struct Sources {
    Clock::WallSource wall;
    Clock::SteadySource steady;
};

// Readers only take the flag on the fast path; the mutex guards the functions themselves.
std::atomic<bool> overridden{false};
std::mutex sourcesMutex;
Sources& sources() {
    static Sources instance;
    return instance;
}

}  // namespace

Clock::WallTime Clock::wallNow() {
    if (overridden.load(std::memory_order_acquire)) {
        std::lock_guard lock(sourcesMutex);
        // The source may be empty if it was removed between the flag test and the lock, or if just
        // the steady one is set. It runs with the mutex held, so it must not call Clock itself.
        if (sources().wall) return sources().wall();
    }
    return std::chrono::system_clock::now();
}

Clock::SteadyTime Clock::steadyNow() {
    if (overridden.load(std::memory_order_acquire)) {
        std::lock_guard lock(sourcesMutex);
        if (sources().steady) return sources().steady();
    }
    return std::chrono::steady_clock::now();
}

void Clock::setWallSource(WallSource source) {
    std::lock_guard lock(sourcesMutex);
    sources().wall = std::move(source);
    // The flag stays set as long as either source remains.
    overridden.store(sources().wall || sources().steady, std::memory_order_release);
}

void Clock::setSteadySource(SteadySource source) {
    std::lock_guard lock(sourcesMutex);
    sources().steady = std::move(source);
    overridden.store(sources().wall || sources().steady, std::memory_order_release);
}

void Clock::reset() {
    std::lock_guard lock(sourcesMutex);
    sources() = {};
    overridden.store(false, std::memory_order_release);
}

}  // namespace Halvorn::Core

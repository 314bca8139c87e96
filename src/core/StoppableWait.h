#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace Halvorn::Core {

// Sleeps for the duration, or only until a stop is requested on the token (at once when one was requested
// already); returns whether a stop was requested. A wait that someone may have to end early (the engine ending, an
// operator's cancel) waits with this instead of a plain sleep.
inline bool sleepUnlessStopped(const std::stop_token& stop, std::chrono::steady_clock::duration duration) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, duration, [] { return false; });
    return stop.stop_requested();
}

}  // namespace Halvorn::Core

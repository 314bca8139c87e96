#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/Clock.h"

namespace Halvorn::Core {

namespace Detail {
// The first deadline reference + k * period (k >= 1) that lies after now: deadlines already past are skipped,
// never caught up, and the schedule never drifts.
std::chrono::steady_clock::time_point nextDeadline(std::chrono::steady_clock::time_point reference,
                                                   std::chrono::milliseconds period,
                                                   std::chrono::steady_clock::time_point now);

// Writes a callback's exception to the trace channel "Timer", at most once a minute per timer, so a
// callback that fails on every tick neither floods the log nor stops its timer.
class TimerFaultReporter {
public:
    void report(const std::exception* error);

private:
    std::optional<Clock::SteadyTime> lastReport;
};
}  // namespace Detail

// Runs a callback on a thread of its own: first after the start delay, then once per period on a schedule
// anchored at the end of the delay (deadlines already past are skipped, never caught up). A period of 0 runs
// the callback once. Waits are plain sleeps: destruction waits for the current sleep to run out, so it can
// take up to one period (plus the start delay when still in it). Never destroy a timer from its own callback.
class Timer {
public:
    using Callback = std::function<void()>;

    // Times in milliseconds. repeatLimit 0 repeats until stopped.
    Timer(Callback callback, std::int64_t periodMs, std::int64_t startDelayMs, std::uint32_t repeatLimit = 0);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Throws std::logic_error "Thread already running" while running or while an ended loop's thread is held.
    void start();
    bool isRunning() const;

private:
    void timerLoop();

    std::atomic<bool> running{false};
    bool forever = true;
    std::uint32_t repeatLimit = 0;
    std::uint32_t count = 0;
    Callback callback;
    std::int64_t period;
    std::int64_t startDelay;
    Detail::TimerFaultReporter faultReporter;
    // Held by start() while it stores the thread, and taken once by the loop before the first call, so the
    // destructor's check of its own thread sees the stored handle even when a callback runs it.
    std::mutex startMutex;
    std::thread thread;
};

// As Timer, but the period waits are on a condition variable, so cancel() ends them at once. The start delay
// is still a plain sleep that cancel() does not shorten.
class TimerCancellable {
public:
    using Callback = std::function<void()>;

    // Times in milliseconds. repeatLimit 0 repeats until cancelled.
    TimerCancellable(Callback callback, std::int64_t periodMs, std::int64_t startDelayMs,
                     std::uint32_t repeatLimit = 0);
    // Cancels, then joins a thread still held (also one whose loop ended by itself).
    ~TimerCancellable();
    TimerCancellable(const TimerCancellable&) = delete;
    TimerCancellable& operator=(const TimerCancellable&) = delete;

    // Throws std::logic_error "Thread already running" while running or while an ended loop's thread is held.
    void start();
    bool isRunning() const;
    // From the callback: only stops further calls. From another thread: stops the loop and joins its thread
    // (waiting for a callback in progress) when it was running; a loop that ended by itself keeps its thread.
    void cancel();
    // Only before start().
    void setPeriod(std::int64_t periodMs);

private:
    void timerLoop();

    mutable std::mutex mutex;
    std::condition_variable wakeUp;
    bool running = false;
    std::uint32_t repeatLimit = 0;
    std::uint32_t count = 0;
    Callback callback;
    std::int64_t period;
    std::int64_t startDelay;
    Detail::TimerFaultReporter faultReporter;
    std::thread thread;
};

}  // namespace Halvorn::Core

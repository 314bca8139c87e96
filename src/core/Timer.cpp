/*
 * Runs callbacks periodically, each timer on its own thread, in a plain and a cancellable form. In
 * both, start() launches timerLoop, which sleeps through the start delay, takes the wake-up time
 * as reference, then alternates between the guarded callback and a wait for the next deadline.
 * Timer's loop looks at an atomic flag after each period's sleep; TimerCancellable guards its flag
 * with a mutex and pairs it with a condition variable, so a wait can be cut short. Exceptions from
 * callbacks go to the trace log and leave the schedule running.
 */
#include "core/Timer.h"

#include <gsl/assert>
#include <iostream>
#include <stdexcept>
#include <string>

#include "core/TraceLogger.h"

namespace Halvorn::Core {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr auto faultReportInterval = std::chrono::minutes(1);

// now + delay, saturating at the clock's largest value; now itself for a delay of 0 or less.
SteadyClock::time_point firstDeadline(std::int64_t startDelayMs) {
    const auto now = SteadyClock::now();
    if (startDelayMs <= 0) return now;
    // Comparing against the room left on the clock, rather than adding first, keeps a huge delay
    // from overflowing the time point.
    const auto headroom = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::time_point::max() - now);
    if (startDelayMs >= headroom.count()) return SteadyClock::time_point::max();
    return now + std::chrono::milliseconds(startDelayMs);
}

// Clears a running flag when the loop ends, however it ends.
template <typename Clear>
class ExitAction {
public:
    explicit ExitAction(Clear clear) : clear(std::move(clear)) {}
    ~ExitAction() { clear(); }
    ExitAction(const ExitAction&) = delete;
    ExitAction& operator=(const ExitAction&) = delete;

private:
    Clear clear;
};

// Calls the callback; an exception is reported and the schedule goes on.
void callGuarded(const std::function<void()>& callback, Detail::TimerFaultReporter& reporter) {
    try {
        callback();
    } catch (const std::exception& error) {
        reporter.report(&error);
    } catch (...) {
        reporter.report(nullptr);
    }
}

}  // namespace

SteadyClock::time_point Detail::nextDeadline(SteadyClock::time_point reference, std::chrono::milliseconds period,
                                             SteadyClock::time_point now) {
    const auto step = std::chrono::duration_cast<SteadyClock::duration>(period);
    if (reference + step > now) return reference + step;
    // Whole periods already behind now, rounded down. With reference 1000 ms, period 100 ms and
    // now 1250 ms this is 2, so the next deadline is 1300 ms; with now exactly 1200 ms it is also
    // 1300 ms. The period must not be 0 here, so both loops return before calling with one.
    const auto periodsPast = (now - reference) / step;
    return reference + (periodsPast + 1) * step;
}

void Detail::TimerFaultReporter::report(const std::exception* error) {
    const auto now = Clock::steadyNow();
    if (lastReport && now - *lastReport < faultReportInterval) return;
    // Set before the write, so a write that throws also counts and is not retried on the next
    // tick.
    lastReport = now;
    try {
        const std::string text = error != nullptr ? std::string("Exception in timer callback: ") + error->what()
                                                  : std::string("Unknown exception in timer callback");
        Logging::TraceLogger::instance().write("Timer", text, true, &std::cout, true, true);
    } catch (...) {
        // The log's only error is a missing archive directory; the timer keeps its schedule regardless.
    }
}

Timer::Timer(Callback callback, std::int64_t periodMs, std::int64_t startDelayMs, std::uint32_t repeatLimit)
    : forever(repeatLimit == 0),
      repeatLimit(repeatLimit),
      callback(std::move(callback)),
      period(periodMs),
      startDelay(startDelayMs) {}

Timer::~Timer() {
    // The loop sees this only after its current sleep, so the join below can last that long.
    running = false;
    if (thread.joinable()) {
        // Joining its own thread would wait forever.
        Expects(thread.get_id() != std::this_thread::get_id());
        thread.join();
    }
}

void Timer::start() {
    std::lock_guard lock(startMutex);
    // Only the destructor joins a Timer's thread, so the handle stays joinable after the loop has
    // ended and a second start() throws even then.
    if (running || thread.joinable()) throw std::logic_error("Thread already running");
    count = 0;
    running = true;
    try {
        thread = std::thread(&Timer::timerLoop, this);
    } catch (...) {
        // No thread exists, so no loop would clear the flag; resetting it lets start() be tried
        // again.
        running = false;
        throw;
    }
}

bool Timer::isRunning() const { return running; }

void Timer::timerLoop() {
    { std::lock_guard lock(startMutex); }
    std::this_thread::sleep_until(firstDeadline(startDelay));
    // The schedule is anchored at the actual wake-up, so a late end of the delay shifts all
    // deadlines and does not shorten the first period.
    auto reference = SteadyClock::now();
    ExitAction clearRunning([this] { running = false; });
    if (!callback) return;
    for (;;) {
        callGuarded(callback, faultReporter);
        ++count;
        if (period == 0) return;
        reference = Detail::nextDeadline(reference, std::chrono::milliseconds(period), SteadyClock::now());
        std::this_thread::sleep_until(reference);
        // The limit is tested after the sleep: with a limit of 3 and a period of 1000 ms the calls
        // come at about 0, 1000 and 2000 ms, and isRunning() stays true until about 3000 ms.
        if (!running || (!forever && count >= repeatLimit)) return;
    }
}

TimerCancellable::TimerCancellable(Callback callback, std::int64_t periodMs, std::int64_t startDelayMs,
                                   std::uint32_t repeatLimit)
    : repeatLimit(repeatLimit), callback(std::move(callback)), period(periodMs), startDelay(startDelayMs) {}

TimerCancellable::~TimerCancellable() {
    cancel();
    // cancel() leaves the thread unjoined when the loop had already ended by itself, and
    // destroying a joinable std::thread would terminate the process.
    if (thread.joinable()) {
        Expects(thread.get_id() != std::this_thread::get_id());
        thread.join();
    }
}

void TimerCancellable::start() {
    std::lock_guard lock(mutex);
    if (running || thread.joinable()) throw std::logic_error("Thread already running");
    count = 0;
    running = true;
    try {
        thread = std::thread(&TimerCancellable::timerLoop, this);
    } catch (...) {
        running = false;
        throw;
    }
}

bool TimerCancellable::isRunning() const {
    std::lock_guard lock(mutex);
    return running;
}

void TimerCancellable::cancel() {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        // From inside the callback: the loop ends when the callback returns.
        std::lock_guard lock(mutex);
        running = false;
        return;
    }
    {
        std::unique_lock lock(mutex);
        if (!running) return;
        // Changed under the mutex so that the loop cannot test the flag, miss the change and then
        // sleep through the notification. The lock is released before the join because the ending
        // loop takes the same mutex to clear the flag.
        running = false;
    }
    wakeUp.notify_all();
    thread.join();
}

void TimerCancellable::setPeriod(std::int64_t periodMs) {
    std::lock_guard lock(mutex);
    period = periodMs;
}

void TimerCancellable::timerLoop() {
    // start() holds the mutex while it stores the thread; taking it once here makes that store visible
    // before a callback can call cancel(), which reads it.
    { std::lock_guard lock(mutex); }
    std::this_thread::sleep_until(firstDeadline(startDelay));
    auto reference = SteadyClock::now();
    ExitAction clearRunning([this] {
        std::lock_guard lock(mutex);
        running = false;
    });
    if (!callback) return;
    for (;;) {
        callGuarded(callback, faultReporter);
        // Calls are counted only when there is a limit, and the loop ends right after the last one
        // without waiting another period.
        if (repeatLimit != 0 && ++count >= repeatLimit) return;
        // Declared inside the loop body, so it is released before clearRunning locks the same
        // mutex on the way out.
        std::unique_lock lock(mutex);
        if (period == 0) return;
        reference = Detail::nextDeadline(reference, std::chrono::milliseconds(period), SteadyClock::now());
        // Returns the predicate's value: false when the deadline came with the timer still
        // running, true after a cancel. A cancel() made inside the callback has already cleared
        // the flag, so the wait ends at once.
        if (!wakeUp.wait_until(lock, reference, [this] { return !running; })) continue;
        return;
    }
}

}  // namespace Halvorn::Core

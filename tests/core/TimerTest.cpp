/*
 * Exercises both timer classes on real threads: typed tests cover what Timer and TimerCancellable
 * share, plain tests cover cancelling, changing the period and the deadline arithmetic. The
 * timer's thread runs a callback that typically records into a CallRecorder, while the test thread
 * blocks until enough calls have arrived and then checks times, counts and isRunning. Recorders
 * and flags that a callback captures by reference are declared before the timer, so they outlive
 * its thread when the scope unwinds.
 */
#include "core/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/TemporaryDirectory.h"
#include "core/TraceLogger.h"

namespace TimerTestFile {

using Halvorn::Core::ScopedClock;
using Halvorn::Core::Timer;
using Halvorn::Core::TimerCancellable;
using Halvorn::Logging::TraceLogger;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Never a bound on how fast things are: only how long to wait before calling a test failed.
constexpr auto patience = 10s;

// Records the moment of every callback call and lets the test wait for a number of them.
class CallRecorder {
public:
    void record() {
        {
            std::lock_guard lock(mutex);
            calls.push_back(SteadyClock::now());
        }
        changed.notify_all();
    }
    // Counts all calls since construction, not new ones, so calls made before the wait already
    // satisfy it. Returns false if the timeout passes first.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = patience) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return calls.size() >= count; });
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    SteadyClock::time_point at(std::size_t index) {
        std::lock_guard lock(mutex);
        return calls.at(index);
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SteadyClock::time_point> calls;
};

// Polls for states that send no signal, such as isRunning turning false. The predicate is tried
// before the deadline is looked at, so it runs at least once.
template <typename Predicate>
bool eventually(Predicate predicate) {
    const auto deadline = SteadyClock::now() + patience;
    while (!predicate()) {
        if (SteadyClock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Truncates toward zero: a gap of 49.9 ms counts as 49, so rounding cannot help a lower bound to
// pass.
std::chrono::milliseconds millisecondsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from);
}

std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

void expectAlreadyRunning(auto& timer) {
    try {
        timer.start();
        ADD_FAILURE() << "start did not throw";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Thread already running");
    }
}

template <typename T>
class BothTimersTest : public testing::Test {};
using TimerTypes = testing::Types<Timer, TimerCancellable>;
TYPED_TEST_SUITE(BothTimersTest, TimerTypes);

}  // namespace

TYPED_TEST(BothTimersTest, PeriodZeroRunsOnceAfterTheStartDelayAndCannotRestart) {
    CallRecorder calls;
    // After the callback come the period and the start delay in milliseconds; an optional fourth
    // argument limits the number of calls.
    TypeParam timer([&] { calls.record(); }, 0, 50);
    const auto started = SteadyClock::now();
    timer.start();
    ASSERT_TRUE(calls.waitFor(1));
    EXPECT_GE(millisecondsBetween(started, calls.at(0)), 50ms);
    // The recorder wakes the test from inside the callback, before the loop has ended, so the end
    // has to be polled for.
    ASSERT_TRUE(eventually([&] { return !timer.isRunning(); }));
    EXPECT_EQ(calls.count(), 1u);
    // The ended loop still holds its thread.
    expectAlreadyRunning(timer);
}

TYPED_TEST(BothTimersTest, StartDelayOfZeroOrLessCallsAtOnce) {
    for (std::int64_t delay : {std::int64_t{0}, std::int64_t{-5}, std::numeric_limits<std::int64_t>::min()}) {
        SCOPED_TRACE(delay);
        CallRecorder calls;
        TypeParam timer([&] { calls.record(); }, 0, delay);
        timer.start();
        EXPECT_TRUE(calls.waitFor(1));
    }
}

TYPED_TEST(BothTimersTest, SecondStartWhileRunningThrows) {
    CallRecorder calls;
    TypeParam timer([&] { calls.record(); }, 20, 0);
    timer.start();
    ASSERT_TRUE(calls.waitFor(1));
    EXPECT_TRUE(timer.isRunning());
    expectAlreadyRunning(timer);
    EXPECT_TRUE(calls.waitFor(3));
}

TYPED_TEST(BothTimersTest, MissedDeadlinesAreSkippedNotCaughtUp) {
    // The first call overruns 2.5 periods: the missed deadlines are not made up in a burst; the next calls
    // keep to the schedule of the first (sleeps never end early, so these lower bounds are exact).
    constexpr auto period = 100ms;
    CallRecorder calls;
    TypeParam timer(
        [&] {
            calls.record();
            if (calls.count() == 1) std::this_thread::sleep_for(period * 5 / 2);
        },
        period.count(), 0);
    timer.start();
    ASSERT_TRUE(calls.waitFor(3));
    // The first call ends 250 ms into the schedule, past the deadlines at 100 and 200, so the next
    // calls are due at 300 and 400. Catching up would put the second call at 250. The 5 ms allow
    // for the first call being recorded slightly after its own deadline, which shortens the gap.
    EXPECT_GE(millisecondsBetween(calls.at(0), calls.at(1)), period * 3 - 5ms);
    EXPECT_GE(millisecondsBetween(calls.at(0), calls.at(2)), period * 4 - 5ms);
}

TEST(NextDeadlineTest, FirstScheduledDeadlineAfterNow) {
    using Halvorn::Core::Detail::nextDeadline;
    const SteadyClock::time_point reference{10s};
    struct Case {
        std::chrono::milliseconds elapsed;   // now - reference
        std::chrono::milliseconds expected;  // deadline - reference
    };
    // The result is the first multiple of 200 ms strictly after now: exactly 200 gives 400, and
    // 500 gives 600. A now before the reference still gives 200, not the reference itself.
    for (const Case& c : {Case{0ms, 200ms}, Case{199ms, 200ms}, Case{200ms, 400ms}, Case{500ms, 600ms},
                          Case{599ms, 600ms}, Case{600ms, 800ms}, Case{-50ms, 200ms}}) {
        SCOPED_TRACE(c.elapsed.count());
        EXPECT_EQ(nextDeadline(reference, 200ms, reference + c.elapsed) - reference, c.expected);
    }
}

TYPED_TEST(BothTimersTest, RepeatLimitEndsTheLoop) {
    CallRecorder calls;
    TypeParam timer([&] { calls.record(); }, 5, 0, 3);
    timer.start();
    ASSERT_TRUE(calls.waitFor(3));
    ASSERT_TRUE(eventually([&] { return !timer.isRunning(); }));
    EXPECT_EQ(calls.count(), 3u);
}

TYPED_TEST(BothTimersTest, DestroyedFromAnotherThreadWhileTheCallbackRuns) {
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
    auto timer = std::make_unique<TypeParam>(
        [&] {
            ++calls;
            entered = true;
            std::this_thread::sleep_for(100ms);
            finished = true;
        },
        20, 0);
    timer->start();
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    std::thread destroyer([&] {
        timer.reset();
        // The destructor returns only after the callback in progress.
        EXPECT_TRUE(finished);
    });
    destroyer.join();
    // The callback overruns the 20 ms period several times, yet destruction lets no second call
    // start.
    EXPECT_EQ(calls, 1);
}

TYPED_TEST(BothTimersTest, DestroyedDuringTheStartDelayStillMakesTheFirstCall) {
    CallRecorder calls;
    {
        TypeParam timer([&] { calls.record(); }, 30, 50);
        timer.start();
    }
    // The timer was destroyed within its 50 ms delay, so its destructor waited for this call and
    // then skipped the 30 ms period.
    EXPECT_EQ(calls.count(), 1u);
}

TYPED_TEST(BothTimersTest, CallbackThatAlwaysThrowsKeepsItsScheduleAndIsReportedOncePerMinute) {
    TemporaryDirectory directory;
    TraceLogger::instance().setDirectories(directory.path() / "", directory.path() / "Archive" / "");
    std::atomic<std::int64_t> advancedSeconds{0};
    // The steady clock supplied here runs ahead of the real one by advancedSeconds, so a minute
    // can pass without waiting. It is declared before the timer so that it outlives the timer's
    // thread.
    ScopedClock clock({}, [&] { return SteadyClock::now() + std::chrono::seconds(advancedSeconds.load()); });

    CallRecorder calls;
    TypeParam timer(
        [&] {
            calls.record();
            throw std::runtime_error("boom");
        },
        2, 0);
    timer.start();
    ASSERT_TRUE(calls.waitFor(10));
    EXPECT_TRUE(timer.isRunning());
    auto lines = linesOf(directory.path() / "Timer.log");
    ASSERT_EQ(lines.size(), 1u);
    // The first 23 characters are the timestamp, which is not fixed in this test.
    EXPECT_EQ(lines[0].substr(23), ",Exception in timer callback: boom");

    advancedSeconds = 61;
    const auto seen = calls.count();
    // Two further calls are needed because a call is recorded before it throws: the first may not
    // be logged yet when the recorder sees it, but it has been once the second begins.
    ASSERT_TRUE(calls.waitFor(seen + 2));
    EXPECT_EQ(linesOf(directory.path() / "Timer.log").size(), 2u);
    EXPECT_TRUE(timer.isRunning());
}

TYPED_TEST(BothTimersTest, CallbackThrowingANonStandardExceptionIsReportedAsUnknown) {
    TemporaryDirectory directory;
    TraceLogger::instance().setDirectories(directory.path() / "", directory.path() / "Archive" / "");
    CallRecorder calls;
    TypeParam timer(
        [&] {
            calls.record();
            throw 42;
        },
        2, 0);
    timer.start();
    ASSERT_TRUE(calls.waitFor(3));
    const auto lines = linesOf(directory.path() / "Timer.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(23), ",Unknown exception in timer callback");
}

TYPED_TEST(BothTimersTest, DestroyingATimerFromItsOwnCallbackEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The sleep keeps the child process alive until the callback has deleted its own timer; if
    // nothing ended the process, the statement would return and the test would fail.
    EXPECT_DEATH(
        {
            TypeParam* timer = nullptr;
            timer = new TypeParam([&] { delete timer; }, 10, 0);
            timer->start();
            std::this_thread::sleep_for(patience);
        },
        "");
}

TEST(TimerTest, DestroyedDuringAPeriodWaitMakesNoFurtherCall) {
    CallRecorder calls;
    {
        Timer timer([&] { calls.record(); }, 300, 0);
        timer.start();
        ASSERT_TRUE(calls.waitFor(1));
    }
    EXPECT_EQ(calls.count(), 1u);
}

TEST(TimerCancellableTest, CancelDuringAPeriodWaitReturnsPromptlyAndCanStartAgain) {
    CallRecorder calls;
    TimerCancellable timer([&] { calls.record(); }, 60'000, 0);
    timer.start();
    ASSERT_TRUE(calls.waitFor(1));
    const auto before = SteadyClock::now();
    timer.cancel();
    // Half of the 60 s period, so this holds only if cancel interrupts the wait instead of sitting
    // it out.
    EXPECT_LT(SteadyClock::now() - before, 30s);
    EXPECT_FALSE(timer.isRunning());
    EXPECT_EQ(calls.count(), 1u);

    timer.start();
    // Arrives within the 10 s patience, so it comes from the new start and not from the old 60 s
    // schedule.
    EXPECT_TRUE(calls.waitFor(2));
    EXPECT_TRUE(timer.isRunning());
}

TEST(TimerCancellableTest, CancelDuringTheStartDelayWaitsForTheFirstCall) {
    CallRecorder calls;
    TimerCancellable timer([&] { calls.record(); }, 60'000, 100);
    const auto before = SteadyClock::now();
    timer.start();
    timer.cancel();
    EXPECT_GE(SteadyClock::now() - before, 100ms);
    EXPECT_EQ(calls.count(), 1u);
    EXPECT_FALSE(timer.isRunning());
}

TEST(TimerCancellableTest, CancelFromInsideTheCallbackEndsAfterTheCurrentCall) {
    CallRecorder calls;
    std::atomic<bool> completed{false};
    std::unique_ptr<TimerCancellable> timer;
    timer = std::make_unique<TimerCancellable>(
        [&] {
            calls.record();
            // Runs on the timer's own thread, which cannot join itself, so cancel can only ask the
            // loop to end.
            timer->cancel();
            completed = true;
        },
        5, 0);
    timer->start();
    ASSERT_TRUE(eventually([&] { return completed.load(); }));
    EXPECT_FALSE(timer->isRunning());
    // That cancel did not join: the thread is still held.
    expectAlreadyRunning(*timer);
    // Destroyed from the test thread, which can join; after that the count is final.
    timer.reset();
    EXPECT_EQ(calls.count(), 1u);
}

TEST(TimerCancellableTest, SetPeriodBeforeStartIsUsed) {
    CallRecorder calls;
    TimerCancellable timer([&] { calls.record(); }, 60'000, 0);
    // With the constructor's 60 s, three calls would take two minutes and exceed the patience.
    timer.setPeriod(5);
    timer.start();
    EXPECT_TRUE(calls.waitFor(3));
}

TEST(TimerCancellableTest, RepeatLimitEndsWithoutAFurtherWait) {
    CallRecorder calls;
    TimerCancellable timer([&] { calls.record(); }, 60'000, 0, 1);
    timer.start();
    ASSERT_TRUE(calls.waitFor(1));
    // A loop that waited a period before checking its limit would still be running after 10 s.
    EXPECT_TRUE(eventually([&] { return !timer.isRunning(); }));
}

}  // namespace TimerTestFile

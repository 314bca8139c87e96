/*
 * Checks that a ScopedClock replaces the sources behind both Clock functions for as long as it
 * lives, and that the real clocks return once its scope is left.
 */
#include "core/Clock.h"

#include <gtest/gtest.h>

namespace ClockTestFile {

using Halvorn::Core::Clock;
using Halvorn::Core::ScopedClock;

TEST(ClockTest, ScopedSourcesFixNowAndResetRestoresSystemClock) {
    const auto fixed = Clock::WallTime{std::chrono::seconds{1'700'000'000}};
    const auto steady = Clock::SteadyTime{std::chrono::seconds{42}};
    {
        ScopedClock clock([&] { return fixed; }, [&] { return steady; });
        EXPECT_EQ(Clock::wallNow(), fixed);
        EXPECT_EQ(Clock::steadyNow(), steady);
    }
    EXPECT_GT(Clock::wallNow(), fixed);
    EXPECT_NE(Clock::steadyNow(), steady);
}

}  // namespace ClockTestFile

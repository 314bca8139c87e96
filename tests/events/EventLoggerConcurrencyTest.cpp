/*
 * Drives one EventLogger from ten threads at once and then checks that the listener, the active
 * set and the database agree. Each reporter owns one event id, so the raises and clears heard for
 * an id must strictly alternate however the threads interleave. Results are checked after the
 * threads have been joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/TemporaryDirectory.h"
#include "events/EventLogger.h"
#include "events/RawDatabase.h"

namespace EventLoggerConcurrencyTestFile {

using Halvorn::Core::DateTime;
using Halvorn::Events::Event;
using Halvorn::Events::EventLogger;
using Halvorn::Events::unresolvedTime;

// Eight reporters raise and clear their own event 1000 times each while the time moves on, a monitoring
// client keeps listing the events and the maintenance runs every millisecond.
TEST(EventLoggerConcurrencyTest, ConcurrentReportsKeepTheActiveSetAndTheOrderOfEachEvent) {
    TemporaryDirectory directory;
    const auto file = directory.path() / "Events.db";
    EventLogger logger;
    logger.setTime(DateTime(2024, 3, 1, 12, 0, 0));
    // The numbers are the maintenance interval in milliseconds, the maximum age in hours and the
    // row limit, so closed rows are trimmed while the reporters write.
    logger.open(file, 1, 744, 100);

    std::mutex heardMutex;
    std::map<int, std::vector<bool>> heard;  // per event: true for a raise, false for a clear
    logger.setListener([&](const Event& event) {
        std::lock_guard lock(heardMutex);
        heard[event.getEventID()].push_back(event.getResolved() == unresolvedTime());
    });

    constexpr int rounds = 1000;
    const int ids[] = {202, 204, 206, 255, 265, 275, 285, 292};
    std::atomic<bool> reporting{true};
    std::thread clock([&] {
        DateTime time(2024, 3, 1, 12, 0, 0);
        while (reporting) logger.setTime(time.addSeconds(1));
    });
    std::thread client([&] {
        while (reporting) logger.getEvents(10, false);
    });
    std::vector<std::thread> reporters;
    for (int r = 0; r < 8; ++r) {
        reporters.emplace_back([&logger, id = ids[r], r] {
            for (int i = 0; i < rounds; ++i) {
                logger.setEventState(id, true);
                // Alternates the two ways to clear: at once through the third argument, or by the
                // fifteenth not active report in a row.
                if (i % 2 == 0) {
                    logger.setEventState(id, false, true);
                } else {
                    for (int report = 0; report < 15; ++report) logger.resolveEvent(id, false, false);
                }
            }
            // Every second reporter ends with a raise, which leaves 202, 206, 265 and 285 active.
            if (r % 2 == 0) logger.setEventState(id, true);
        });
    }
    for (auto& reporter : reporters) reporter.join();
    // Stops the clock and the client, which loop until the last reporter is done.
    reporting = false;
    clock.join();
    client.join();

    std::vector<int> active;
    for (const auto& event : logger.getEvents(0, true)) active.push_back(event.getEventID());
    std::sort(active.begin(), active.end());
    EXPECT_EQ(active, (std::vector<int>{202, 206, 265, 285}));
    logger.clearListener();

    for (int r = 0; r < 8; ++r) {
        SCOPED_TRACE(ids[r]);
        const auto& states = heard[ids[r]];
        // 1000 raises and 1000 clears, plus the final raise: 2001 for an event left active,
        // otherwise 2000.
        ASSERT_EQ(states.size(), 2u * rounds + (r % 2 == 0 ? 1 : 0));
        for (std::size_t i = 0; i < states.size(); ++i) ASSERT_EQ(states[i], i % 2 == 0) << i;
    }
    EXPECT_EQ(RawDatabase(file).scalar("SELECT COUNT(*) FROM Events WHERE Resolved = ''"), "4");
}

}  // namespace EventLoggerConcurrencyTestFile

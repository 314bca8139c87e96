/*
 * Runs EventLogger against a real database file and compares three views: what the listener was
 * told, the rows in the file and the events the logger lists as active. A raise of a latching
 * event writes an open row and, for severity 0 or 1, reaches the listener; a clear closes that
 * same row and is heard in turn, whereas a momentary event is stored as closed from the start. The
 * logger has to be opened and given a time before reports count. The last tests block, re-enter,
 * throw from or remove the listener while a report is being delivered.
 */
#include "events/EventLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/Clock.h"
#include "core/TemporaryDirectory.h"
#include "events/RawDatabase.h"

namespace EventLoggerTestFile {

using Halvorn::Core::Clock;
using Halvorn::Core::DateTime;
using Halvorn::Core::ScopedClock;
using Halvorn::Events::Event;
using Halvorn::Events::EventLogger;
using Halvorn::Events::unresolvedTime;
using Rows = RawDatabase::Rows;

namespace {

DateTime at(int hour, int minute, int second) { return DateTime(2024, 3, 1, hour, minute, second); }

// What the listener heard, in a form that compares in one line.
struct Heard {
    std::string uniqueId;
    int eventId;
    int severity;
    bool resolved;
    std::string state;

    friend bool operator==(const Heard&, const Heard&) = default;
};

// GoogleTest prints a failed comparison through this operator and finds it by argument-dependent
// lookup, so it has to stay in the namespace of Heard.
std::ostream& operator<<(std::ostream& out, const Heard& heard) {
    return out << "{" << heard.uniqueId << ", " << heard.eventId << ", " << heard.severity << ", "
               << (heard.resolved ? "resolved" : "active") << ", '" << heard.state << "'}";
}

class EventLoggerTest : public testing::Test {
protected:
    // Leaves the logger open on an empty file at 12:00:05 with a recording listener. startAfresh()
    // calls this again for the same logger, so nothing here may depend on being the first run.
    void SetUp() override {
        logger.open(file, 0, 0, 0);
        logger.setListener([this](const Event& event) {
            std::lock_guard lock(heardMutex);
            heard.push_back({std::string(event.getUniqueID()), event.getEventID(), event.getSeverity(),
                             event.getResolved() != unresolvedTime(), std::string(event.getState())});
            events.push_back(event);
        });
        logger.setTime(at(12, 0, 5));
    }

    // A new empty database and a fresh listener.
    void startAfresh() {
        // The logger has to let go of the file before it is removed, and opening it while still
        // open would end the process. The -wal and -shm files go too, as SQLite keeps them beside
        // the database and a leftover log does not belong to a new one.
        logger.shutdown();
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
        takeHeard();
        events.clear();
        SetUp();
    }

    Rows rows() { return RawDatabase(file).query("SELECT * FROM Events ORDER BY rowid"); }
    Rows silenceRows() { return RawDatabase(file).query("SELECT * FROM SilencedEvents ORDER BY rowid"); }
    // Asks for no history and active events alone; the ids come in order of raise time, not of id.
    std::vector<int> activeIds() {
        std::vector<int> ids;
        for (const auto& event : logger.getEvents(0, true)) ids.push_back(event.getEventID());
        return ids;
    }
    // Hands over what was heard since the last call and leaves the list empty, so that a check
    // covers only the reports made after the previous one.
    std::vector<Heard> takeHeard() {
        std::lock_guard lock(heardMutex);
        return std::exchange(heard, {});
    }

    TemporaryDirectory directory;
    std::filesystem::path file = directory.path() / "Events.db";
    std::mutex heardMutex;
    std::vector<Heard> heard;
    std::vector<Event> events;
    // Declared last and so destroyed first: its listener uses heardMutex, heard and events, and
    // its file lies in directory.
    EventLogger logger;
};

// The time set by SetUp() as text. It is the raise time and also the second half of a unique id,
// as in "202#2024-03-01 12:00:05".
const std::string t0 = "2024-03-01 12:00:05";

}  // namespace

TEST_F(EventLoggerTest, LatchingRaiseAndClearWriteOneRow) {
    logger.setEventState(202, true);
    // The row is in the file as soon as the raise returns, with Resolved empty; the clear below
    // fills in that row instead of adding one.
    EXPECT_EQ(rows(), (Rows{{"202#" + t0, "202", "0", t0, "", ""}}));
    logger.setTime(at(12, 3, 0));
    logger.setEventState(202, false, true);
    EXPECT_EQ(rows(), (Rows{{"202#" + t0, "202", "0", t0, "2024-03-01 12:03:00", "false"}}));

    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], Event(202, 0, at(12, 0, 5), unresolvedTime()));
    EXPECT_EQ(events[1], Event("202#" + t0, 202, 0, at(12, 0, 5), at(12, 3, 0), false));
    EXPECT_TRUE(activeIds().empty());
}

// Runs each script on a fresh database at the fixed time t0. A not active report counts toward a
// limit of fifteen, and a raise in between starts the count again: 14 reports, a raise and 14 more
// leave 202 active although 28 were made.
TEST_F(EventLoggerTest, ReportsReachTheListenerAndTheDatabaseByTheRules) {
    using Script = std::function<void(EventLogger&)>;
    const auto repeat = [](int times, const Script& step) {
        return [times, step](EventLogger& logger) {
            for (int i = 0; i < times; ++i) step(logger);
        };
    };
    const auto raise = [](int id) { return [id](EventLogger& logger) { logger.setEventState(id, true); }; };
    const auto report = [](int id) { return [id](EventLogger& logger) { logger.setEventState(id, false); }; };
    const auto then = [](std::vector<Script> steps) {
        return [steps](EventLogger& logger) {
            for (const auto& step : steps) step(logger);
        };
    };
    const std::vector<std::string> latching202{"202#" + t0, "202", "0", t0, "", ""};
    const std::vector<std::string> cleared202{"202#" + t0, "202", "0", t0, t0, "false"};
    const Heard raised202{"202#" + t0, 202, 0, false, ""};
    const Heard clear202{"202#" + t0, 202, 0, true, ""};

    // One script with the deliveries, the stored rows and the active ids it has to leave. The
    // views can differ: severity 5 given for 202 stays 5 in the row, its raise is not heard, and
    // its clear is heard with severity 11.
    const struct Case {
        const char* name;
        Script script;
        std::vector<Heard> heard;
        Rows rows;
        std::vector<int> active;
    } cases[] = {
        {"severity 0 raise", raise(202), {raised202}, {latching202}, {202}},
        {"severity 1 raise",
         raise(205),
         {{"205#" + t0, 205, 1, false, ""}},
         {{"205#" + t0, "205", "1", t0, "", ""}},
         {205}},
        {"given severity 5 is stored, not heard; its clear is heard",
         then({[](EventLogger& l) { l.setEventState(202, true, false, 5); },
               [](EventLogger& l) { l.setEventState(202, false, true); }}),
         {{"202#" + t0, 202, 11, true, ""}},
         {{"202#" + t0, "202", "5", t0, t0, "false"}},
         {}},
        {"unknown id is a momentary severity 11 occurrence",
         raise(4242),
         {},
         {{"4242#" + t0, "4242", "11", t0, t0, "false"}},
         {}},
        {"momentary raised twice",
         repeat(2, raise(311)),
         {{"311#" + t0, 311, 0, true, ""}, {"311#" + t0, 311, 0, true, ""}},
         {{"311#" + t0, "311", "0", t0, t0, "false"}, {"311#" + t0, "311", "0", t0, t0, "false"}},
         {}},
        {"momentary reported not active", report(311), {}, {}, {}},
        {"ignored ids", then({raise(103), raise(301), raise(1009)}), {}, {}, {}},
        {"not active report of an inactive latching event", report(202), {}, {}, {}},
        {"14 not active reports keep it active",
         then({raise(202), repeat(14, report(202))}),
         {raised202},
         {latching202},
         {202}},
        {"the 15th clears it", then({raise(202), repeat(15, report(202))}), {raised202, clear202}, {cleared202}, {}},
        {"repeated raises write nothing and restart the count",
         then({raise(202), repeat(3, raise(202)), repeat(14, report(202)), raise(202), repeat(14, report(202))}),
         {raised202},
         {latching202},
         {202}},
        {"15 not active reports after the last active one",
         then({raise(202), repeat(3, raise(202)), repeat(15, report(202))}),
         {raised202, clear202},
         {cleared202},
         {}},
        {"resolve all clears at once",
         then({raise(202), [](EventLogger& l) { l.resolveEvent(202, true, false); }}),
         {raised202, clear202},
         {cleared202},
         {}},
        {"resolve without all counts one report",
         then({raise(202), repeat(15, [](EventLogger& l) { l.resolveEvent(202, false, false); })}),
         {raised202, clear202},
         {cleared202},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        c.script(logger);
        EXPECT_EQ(takeHeard(), c.heard);
        EXPECT_EQ(rows(), c.rows);
        EXPECT_EQ(activeIds(), c.active);
    }
}

TEST_F(EventLoggerTest, ClearWhoseRowIsGoneIsNotHeardButEndsTheEvent) {
    logger.setEventState(202, true);
    // Takes the row away behind the logger's back. With no row to close there is nothing to tell
    // the listener, but the event must not stay active in the logger.
    RawDatabase(file).execute("DELETE FROM Events");
    takeHeard();
    logger.setEventState(202, false, true);
    EXPECT_TRUE(takeHeard().empty());
    EXPECT_TRUE(activeIds().empty());
}

TEST(EventLoggerTimeTest, WithoutATimeRaisesWaitTenSecondsThenTakeTheSystemClock) {
    TemporaryDirectory directory;
    auto steady = Clock::SteadyTime{} + std::chrono::hours(1);
    Clock::WallTime wall = std::chrono::sys_days{std::chrono::March / 1 / 2024} + std::chrono::hours(12);
    // Both clocks read the local variables by reference, so the test moves time by assigning to
    // them and does not wait ten real seconds.
    ScopedClock clock([&wall] { return wall; }, [&steady] { return steady; });
    EventLogger logger;
    logger.open(directory.path() / "Events.db", 0, 0, 0);
    std::vector<std::string> heard;
    logger.setListener([&heard](const Event& event) { heard.emplace_back(event.getUniqueID()); });

    logger.setEventState(202, true);  // starts the wait
    steady += std::chrono::milliseconds(9999);
    logger.setEventState(204, true);
    EXPECT_FALSE(logger.silenceEvent(206));
    logger.clearNotifications();
    EXPECT_THROW(logger.getClearTime(), std::bad_optional_access);
    EXPECT_TRUE(heard.empty());

    // Completes the 10000 ms: at 9999 the raise of 204 was still dropped, now it is accepted with
    // the wall time 12:00:00.
    steady += std::chrono::milliseconds(1);
    logger.setEventState(204, true);
    wall += std::chrono::minutes(5);  // the fallback time is taken once, not followed
    logger.setEventState(311, true);
    logger.setTime(at(13, 0, 0));
    logger.setEventState(2001, true);
    EXPECT_EQ(heard, (std::vector<std::string>{"204#2024-03-01 12:00:00", "311#2024-03-01 12:00:00",
                                               "2001#2024-03-01 13:00:00"}));
    EXPECT_EQ(RawDatabase(directory.path() / "Events.db").scalar("SELECT COUNT(*) FROM Events"), "3");
}

// The clear time read back at start-up is kept by a clear that comes before any time is known.
TEST(EventLoggerTimeTest, AClearWithoutATimeKeepsTheClearTimeItHad) {
    EventLogger logger;
    logger.setClearTime(at(10, 0, 0));
    EXPECT_FALSE(logger.clearNotifications());
    EXPECT_EQ(logger.getClearTime(), at(10, 0, 0));
    logger.setTime(at(11, 0, 0));
    EXPECT_TRUE(logger.clearNotifications());
    EXPECT_EQ(logger.getClearTime(), at(11, 0, 0));
}

TEST_F(EventLoggerTest, SilencingClearsAtOnceAndDropsRaisesForADay) {
    logger.setEventState(206, true);
    takeHeard();
    ASSERT_TRUE(logger.silenceEvent(206));
    EXPECT_EQ(takeHeard(), (std::vector<Heard>{{"206#" + t0, 206, 0, true, "Silenced"}}));
    // The silence ends 24 hours after the current time, at 12:00:05 on the next day.
    EXPECT_EQ(silenceRows(), (Rows{{"206", "2024-03-02 12:00:05"}}));
    EXPECT_EQ(rows(), (Rows{{"206#" + t0, "206", "0", t0, t0, "false"}}));

    logger.setTime(at(23, 0, 0));
    logger.setEventState(206, true);
    logger.setTime(DateTime(2024, 3, 2, 12, 0, 5));  // the expiry itself is no longer silenced
    logger.setEventState(206, true);
    // One raise is heard of the two: the one at 23:00 fell within the silence and left nothing
    // behind.
    EXPECT_EQ(takeHeard(), (std::vector<Heard>{{"206#2024-03-02 12:00:05", 206, 0, false, ""}}));
    EXPECT_TRUE(silenceRows().empty());
    EXPECT_EQ(activeIds(), (std::vector<int>{206}));
}

TEST_F(EventLoggerTest, SilencingTwiceAddsTwoRowsAndAnInactiveEventIsHeardOfNot) {
    ASSERT_TRUE(logger.silenceEvent(206));
    logger.setTime(at(12, 30, 0));
    ASSERT_TRUE(logger.silenceEvent(206));
    // A second silence does not extend the first; each has a row with its own expiry, 24 hours
    // after it was asked for.
    EXPECT_EQ(silenceRows(), (Rows{{"206", "2024-03-02 12:00:05"}, {"206", "2024-03-02 12:30:00"}}));
    EXPECT_TRUE(takeHeard().empty());
    EXPECT_TRUE(rows().empty());
}

TEST(EventLoggerOpenTest, OpeningAnOpenDatabaseEndsTheProcess) {
    // In this style GoogleTest runs the death test in a newly executed process instead of
    // continuing from a fork, which matters once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TemporaryDirectory directory;
    EXPECT_DEATH(
        {
            EventLogger logger;
            logger.open(directory.path() / "Events.db", 0, 0, 0);
            logger.open(directory.path() / "Events.db", 0, 0, 0);
        },
        "");
}

TEST(EventLoggerNoDatabaseTest, WorksInMemoryOnlyAsFarAsItCan) {
    EventLogger logger;
    int heard = 0;
    logger.setListener([&heard](const Event&) { ++heard; });
    logger.setTime(at(12, 0, 5));
    logger.setEventState(202, true);
    logger.setEventState(311, true);
    EXPECT_FALSE(logger.silenceEvent(206));
    logger.clearAllEvents();
    logger.runMaintenance();
    EXPECT_TRUE(logger.getEvents(10, false).empty());
    EXPECT_EQ(heard, 0);
}

TEST_F(EventLoggerTest, SilencesOfTheTableApplyOnceTheEventsAreListed) {
    logger.setEventState(202, true);
    logger.setTime(at(12, 0, 6));
    logger.setEventState(204, true);
    // Another run silenced 202 and 204; 204's silence has expired.
    RawDatabase(file).execute(
        "INSERT INTO SilencedEvents VALUES(202, '2024-03-01 20:00:00'), (204, '2024-03-01 12:00:06')");
    // Listing the events makes the logger take in the silences of the table. 202 is silenced until
    // 20:00 and vanishes from the active ones; 204's expiry equals the current time 12:00:06, so
    // it has ended and its row is deleted.
    EXPECT_EQ(activeIds(), (std::vector<int>{204}));
    EXPECT_EQ(silenceRows(), (Rows{{"202", "2024-03-01 20:00:00"}}));
    takeHeard();
    logger.setEventState(202, false, true);  // silenced: dropped
    EXPECT_TRUE(takeHeard().empty());
}

TEST_F(EventLoggerTest, ActiveEventsComeFirstByRaiseTimeThenHistoryUpToTheCount) {
    // Seven resolved occurrences, one minute apart, then three active events raised later but not in id order.
    const int resolvedIds[] = {202, 205, 311, 2001, 204, 107, 1001};
    for (int i = 0; i < 7; ++i) {
        logger.setTime(at(11, i, 0));
        logger.setEventState(resolvedIds[i], true);
        logger.setEventState(resolvedIds[i], false, true);
    }
    logger.setTime(at(11, 30, 0));
    logger.setEventState(2003, true, false, 5);  // resolved but of another severity
    logger.setEventState(2003, false, true);
    const int activeInRaiseOrder[] = {292, 206, 255};
    for (int i = 0; i < 3; ++i) {
        // Raised at 12:00, 12:01 and 12:02 in an order that differs from the id order, so the
        // lists below show which one is used.
        logger.setTime(at(12, i, 0));
        logger.setEventState(activeInRaiseOrder[i], true);
    }
    RawDatabase(file).execute(
        "INSERT INTO Events VALUES('103#2024-03-01 11:40:00', 103, 0, '2024-03-01 11:40:00', "
        "'2024-03-01 11:41:00', 'false')");

    const auto ids = [](const std::vector<Event>& events) {
        std::vector<int> result;
        for (const auto& event : events) result.push_back(event.getEventID());
        return result;
    };
    EXPECT_EQ(ids(logger.getEvents(0, true)), (std::vector<int>{292, 206, 255}));
    EXPECT_EQ(ids(logger.getEvents(100, true)), (std::vector<int>{292, 206, 255}));
    // The ignored 103 reads back as the unknown event.
    EXPECT_EQ(ids(logger.getEvents(10, false)),
              (std::vector<int>{205, 311, 2001, 204, 107, 1001, 9999, 292, 206, 255}));
    // The active events use up the count first: 5 less 3 active leaves room for the 2 newest
    // history entries. These stand before the active ones, oldest first. With 10 there is room for
    // 7 of the 8, so 202 from 11:00 fell out above.
    EXPECT_EQ(ids(logger.getEvents(5, false)), (std::vector<int>{1001, 9999, 292, 206, 255}));
    // A count below the number of active events does not cut them; it just leaves no room for
    // history.
    EXPECT_EQ(ids(logger.getEvents(2, false)), (std::vector<int>{292, 206, 255}));

    logger.setTime(at(11, 2, 0));
    logger.clearNotifications();
    EXPECT_EQ(logger.getClearTime(), at(11, 2, 0));
    // History starts strictly after the clear time: 311 was raised at 11:02 and is hidden, 2001 at
    // 11:03 is shown.
    EXPECT_EQ(ids(logger.getEvents(10, false)), (std::vector<int>{2001, 204, 107, 1001, 9999, 292, 206, 255}));
    logger.setClearTime(std::nullopt);
    EXPECT_EQ(logger.getClearTime(), at(11, 2, 0));
    logger.setClearTime(at(11, 5, 0));
    const auto events = logger.getEvents(10, false);
    EXPECT_EQ(ids(events), (std::vector<int>{1001, 9999, 292, 206, 255}));
    EXPECT_EQ(events[0], Event("1001#2024-03-01 11:06:00", 1001, 0, at(11, 6, 0), at(11, 6, 0), false));
    EXPECT_EQ(events[2], Event("292#2024-03-01 12:00:00", 292, 0, at(12, 0, 0), unresolvedTime(), false));
}

TEST_F(EventLoggerTest, AFailingHistoryQueryStillReturnsTheActiveEvents) {
    logger.setEventState(311, true);
    logger.setTime(at(12, 1, 0));
    logger.setEventState(206, true);
    // The time goes back here: 202 is raised last but has the earlier raise time, so it comes
    // before 206 in the list.
    logger.setTime(at(12, 0, 30));
    logger.setEventState(202, true);
    // The row lookup still works; the history query names a column that is gone.
    RawDatabase(file).execute("ALTER TABLE Events RENAME COLUMN Severity TO Level");
    // The failed history query costs the entry for 311 but not the active events, which do not
    // depend on it.
    const auto events = logger.getEvents(10, false);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].getEventID(), 202);
    EXPECT_EQ(events[1].getEventID(), 206);
}

TEST_F(EventLoggerTest, ClearAllClearsEveryActiveEventInIdOrder) {
    logger.setEventState(292, true);
    logger.setEventState(202, true);
    logger.setEventState(205, true);
    logger.setEventState(311, true);
    takeHeard();
    logger.setTime(at(12, 5, 0));
    logger.clearAllEvents();
    // 292 was raised first but is cleared last. 311 is momentary, so it was not active and gets no
    // clear.
    EXPECT_EQ(takeHeard(),
              (std::vector<Heard>{
                  {"202#" + t0, 202, 0, true, ""}, {"205#" + t0, 205, 1, true, ""}, {"292#" + t0, 292, 0, true, ""}}));
    EXPECT_EQ(RawDatabase(file).scalar("SELECT COUNT(*) FROM Events WHERE Resolved = '2024-03-01 12:05:00'"), "3");
    EXPECT_TRUE(activeIds().empty());
    logger.setEventState(202, true);
    EXPECT_EQ(activeIds(), (std::vector<int>{202}));
}

TEST_F(EventLoggerTest, ShutdownClosesActiveRowsAndStopsEverything) {
    logger.setEventState(202, true);
    logger.setEventState(311, true);
    logger.setTime(at(12, 10, 0));
    logger.shutdown();
    // The active row gets the real shutdown time and OnShutdown true, whereas 311's was closed
    // when it was raised and stays as it is.
    EXPECT_EQ(rows(), (Rows{{"202#" + t0, "202", "0", t0, "2024-03-01 12:10:00", "true"},
                            {"311#" + t0, "311", "0", t0, t0, "false"}}));
    takeHeard();
    logger.setEventState(204, true);
    logger.setEventState(202, false, true);
    EXPECT_FALSE(logger.silenceEvent(204));
    EXPECT_TRUE(logger.getEvents(10, false).empty());
    logger.shutdown();
    EXPECT_TRUE(takeHeard().empty());
    EXPECT_EQ(rows().size(), 2u);
}

TEST_F(EventLoggerTest, EventsLeftActiveByAKilledRunAreClosedAtTheNextOpen) {
    logger.setEventState(202, true);
    logger.setEventState(205, true);
    logger.setEventState(205, false, true);
    std::filesystem::path copy = directory.path() / "Copy.db";
    // VACUUM INTO goes through SQLite and so includes what is still in the write-ahead log; a copy
    // of the main file alone could miss it.
    RawDatabase(file).execute("VACUUM INTO '" + copy.string() + "'");  // the file as a killed run leaves it

    EventLogger next;
    next.open(copy, 0, 0, 0);
    EXPECT_EQ(RawDatabase(copy).query("SELECT UniqueID, Resolved, OnShutdown FROM Events ORDER BY rowid"),
              (Rows{{"202#" + t0, "UNKNOWN", "true"}, {"205#" + t0, t0, "false"}}));
    next.setTime(at(12, 1, 0));
    const auto events = next.getEvents(10, false);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].getEventID(), 205);
}

TEST_F(EventLoggerTest, MaintenanceAgesOutRowsButKeepsActiveOnes) {
    logger.setTime(at(10, 0, 0));
    logger.setEventState(202, true);  // old and still active
    logger.runMaintenance();
    ASSERT_EQ(rows().size(), 1u);

    // A day of momentary events, one an hour, then maintenance with a maximum age of 744 hours keeps them all.
    for (int hour = 0; hour < 24; ++hour) {
        logger.setTime(DateTime(2024, 3, 2, hour, 0, 0));
        logger.setEventState(311, true);
    }
    logger.runMaintenance();
    EXPECT_EQ(rows().size(), 25u);

    // 744 hours after the last of them everything resolved has aged out; the active event's row and its clear
    // remain.
    logger.setTime(DateTime(2024, 4, 3, 0, 0, 0));
    // The cutoff lies 744 hours, or 31 days, back at 2024-03-03 00:00:00, an hour after the last
    // momentary row from 23:00. The row of 202 is older still but active.
    logger.runMaintenance();
    EXPECT_EQ(rows(), (Rows{{"202#2024-03-01 10:00:00", "202", "0", "2024-03-01 10:00:00", "", ""}}));
    takeHeard();
    logger.setEventState(202, false, true);
    EXPECT_EQ(takeHeard(), (std::vector<Heard>{{"202#2024-03-01 10:00:00", 202, 0, true, ""}}));
}

TEST_F(EventLoggerTest, MaintenanceTimerKeepsTheNewestRowsAndActiveOnes) {
    // SetUp() has opened the logger, and a second open without a shutdown ends the process. The
    // new arguments give a timer of 1 ms, a maximum age of 744 hours and a limit of 3 rows.
    logger.shutdown();
    logger.open(file, 1, 744, 3);
    logger.setTime(at(12, 0, 0));
    logger.setEventState(202, true);
    // Makes six rows in all. The limit keeps the three newest, from 12:00:03 on, and the active
    // 202 comes on top, hence the wait for four.
    for (int second = 1; second <= 5; ++second) {
        logger.setTime(at(12, 0, second));
        logger.setEventState(311, true);
    }
    // The timer runs every millisecond; wait for it to have trimmed, bounded by the test's own time limit.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         rows().size() > 4 && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::yield();
    }
    EXPECT_EQ(RawDatabase(file).query("SELECT UniqueID FROM Events ORDER BY Raised"),
              (Rows{{"202#2024-03-01 12:00:00"},
                    {"311#2024-03-01 12:00:03"},
                    {"311#2024-03-01 12:00:04"},
                    {"311#2024-03-01 12:00:05"}}));
}

// A monitoring greeting holds its client-list lock while it asks for the events; the listener takes that lock
// to pass a raise on. Neither may wait for the other.
TEST_F(EventLoggerTest, ListenerRunsOutsideTheLoggersLock) {
    std::mutex clientList;
    std::atomic<bool> listenerEntered{false};
    std::vector<int> sent;
    logger.setListener([&](const Event& event) {
        // Set before the lock is taken, which tells the test that the listener has been reached
        // even though it then blocks.
        listenerEntered = true;
        std::lock_guard lock(clientList);
        sent.push_back(event.getEventID());
    });

    std::thread greeting;
    {
        // Held before the raise starts, so the listener cannot get past its own lock.
        std::unique_lock lock(clientList);
        std::thread raising([this] { logger.setEventState(202, true); });
        while (!listenerEntered) std::this_thread::yield();
        // The raising thread now waits for the client list; the logger must still answer.
        EXPECT_EQ(activeIds(), (std::vector<int>{202}));
        // Has to come before the join: the raising thread ends only after its listener gets this
        // lock.
        lock.unlock();
        raising.join();
    }
    EXPECT_EQ(sent, (std::vector<int>{202}));
}

TEST_F(EventLoggerTest, ListenerMayReportAndItsReportsAreDeliveredInOrder) {
    std::vector<std::pair<int, bool>> delivered;
    logger.setListener([&](const Event& event) {
        const bool resolved = event.getResolved() != unresolvedTime();
        delivered.emplace_back(event.getEventID(), resolved);
        if (event.getEventID() == 202 && !resolved) {
            // These calls re-enter the logger from inside a delivery. Both are heard before 206,
            // which is raised after the outer call has returned.
            logger.setEventState(204, true);
            logger.setEventState(202, false, true);
        }
    });
    logger.setEventState(202, true);
    logger.setEventState(206, true);
    EXPECT_EQ(delivered, (std::vector<std::pair<int, bool>>{{202, false}, {204, false}, {202, true}, {206, false}}));
}

TEST_F(EventLoggerTest, AThrowingListenerFailsTheReportButNotTheNextOnes) {
    int calls = 0;
    logger.setListener([&calls](const Event&) {
        if (++calls == 1) throw std::runtime_error("listener failed");
    });
    // The exception passes through to the reporter, but the event is already active and later
    // reports are delivered as usual.
    EXPECT_THROW(logger.setEventState(202, true), std::runtime_error);
    EXPECT_EQ(activeIds(), (std::vector<int>{202}));
    logger.setEventState(204, true);
    logger.setEventState(202, false, true);
    EXPECT_EQ(calls, 3);
}

TEST_F(EventLoggerTest, ClearListenerWaitsForADeliveryInFlight) {
    std::mutex gate;
    std::condition_variable changed;
    bool entered = false, release = false, finished = false;
    logger.setListener([&](const Event&) {
        std::unique_lock lock(gate);
        entered = true;
        changed.notify_all();
        // The wait gives up the gate but keeps the delivery open until the test sets release.
        changed.wait(lock, [&] { return release; });
        finished = true;
    });
    std::thread raising([this] { logger.setEventState(202, true); });
    {
        std::unique_lock lock(gate);
        // Goes on only when the listener is inside its delivery; before that, clearListener()
        // would have nothing to wait for.
        changed.wait(lock, [&] { return entered; });
    }
    std::atomic<bool> clearing{false};
    bool finishedWhenCleared = false;
    std::thread clearer([&] {
        clearing = true;
        logger.clearListener();
        std::lock_guard lock(gate);
        // Copied after clearListener() has returned: it is true only if the delivery had run to
        // its end by then.
        finishedWhenCleared = finished;
    });
    while (!clearing) std::this_thread::yield();
    {
        std::lock_guard lock(gate);
        release = true;
    }
    changed.notify_all();
    raising.join();
    clearer.join();
    EXPECT_TRUE(finishedWhenCleared);

    logger.setEventState(204, true);
    EXPECT_TRUE(takeHeard().empty());
}

TEST_F(EventLoggerTest, ListenerMayRemoveItself) {
    int calls = 0;
    logger.setListener([&](const Event&) {
        ++calls;
        // Called from within a delivery, so it must not wait for that delivery to end, which could
        // never happen.
        logger.clearListener();
    });
    logger.setEventState(202, true);
    logger.setEventState(204, true);
    EXPECT_EQ(calls, 1);
}

}  // namespace EventLoggerTestFile

/*
 * Checks the SQLite store for event rows and silences by writing through EventDatabase and reading
 * the file back with plain SQL through RawDatabase, so that the stored text is compared and not
 * the object's own view. Rows come from small helpers, and an empty Resolved column marks an
 * occurrence as active. A database has to be opened before it takes statements, and the number
 * given to open() caps the rows that trim() leaves, with 0 for no cap. Opening also closes the
 * rows an earlier run left active.
 */
#include "events/EventDatabase.h"

#include <Poco/Data/DataException.h>
#include <gtest/gtest.h>

#include <string>

#include "core/TemporaryDirectory.h"
#include "events/RawDatabase.h"

namespace EventDatabaseTestFile {

using Halvorn::Events::EventDatabase;
using Halvorn::Events::EventRow;
using Halvorn::Events::SilenceRow;
using Rows = RawDatabase::Rows;

namespace {

// Zero-pads minute and second, so that text order equals time order; the sorting by Raised and the
// cutoffs in these tests rest on that. timeText(1, 30) gives "2024-03-01 12:01:30". Minutes have
// to stay within 0 to 59, as nothing carries over into the hour.
std::string timeText(int minute, int second = 0) {
    char text[32];
    std::snprintf(text, sizeof text, "2024-03-01 12:%02d:%02d", minute, second);
    return text;
}

// A resolved occurrence of a latching event raised at the minute.
EventRow resolvedRow(int eventId, int minute, int severity = 0) {
    const auto raised = timeText(minute);
    return {std::to_string(eventId) + "#" + raised, eventId, severity, raised, timeText(minute, 30), "false"};
}

EventRow activeRow(int eventId, int minute) {
    const auto raised = timeText(minute);
    return {std::to_string(eventId) + "#" + raised, eventId, 0, raised, "", ""};
}

class EventDatabaseTest : public testing::Test {
protected:
    Rows storedUniqueIds() { return RawDatabase(file).query("SELECT UniqueID FROM Events ORDER BY Raised"); }

    TemporaryDirectory directory;
    std::filesystem::path file = directory.path() / "Events.db";
};

}  // namespace

TEST_F(EventDatabaseTest, CreatesExactlyTheTwoTablesInWriteAheadMode) {
    EventDatabase database(file);
    ASSERT_TRUE(database.open(100));
    RawDatabase raw(file);
    // sqlite_master lists indexes as well as tables, so an additional index or a changed column
    // type fails this comparison.
    EXPECT_EQ(raw.query("SELECT name, sql FROM sqlite_master ORDER BY name"),
              (Rows{{"Events",
                     "CREATE TABLE Events(UniqueID VARCHAR(30),EventID INTEGER(4),Severity INTEGER(4),Raised "
                     "TEXT,Resolved TEXT,OnShutdown TEXT)"},
                    {"SilencedEvents", "CREATE TABLE SilencedEvents(EventID INTEGER(4),ExpiryTime TEXT)"}}));
    EXPECT_EQ(raw.scalar("PRAGMA journal_mode"), "wal");
}

TEST_F(EventDatabaseTest, OpeningAgainKeepsRowsAndClosesTheOnesLeftActive) {
    {
        // The inner scope destroys this database without a resolve for 204, which leaves its row
        // active in the file for the second open to close.
        EventDatabase database(file);
        ASSERT_TRUE(database.open(0));
        database.insert(resolvedRow(202, 1));
        database.insert(activeRow(204, 2));
    }
    EventDatabase database(file);
    ASSERT_TRUE(database.open(0));
    EXPECT_EQ(RawDatabase(file).query("SELECT * FROM Events ORDER BY Raised"),
              (Rows{{"202#2024-03-01 12:01:00", "202", "0", timeText(1), timeText(1, 30), "false"},
                    {"204#2024-03-01 12:02:00", "204", "0", timeText(2), "UNKNOWN", "true"}}));
    // Both rows are closed by now, but one with Resolved UNKNOWN is left out of the history, so
    // just 202 counts.
    EXPECT_TRUE(database.history(10, std::nullopt).size() == 1);
}

TEST_F(EventDatabaseTest, SelectFindsTheFirstRowOfAnOccurrenceEachTime) {
    EventDatabase database(file);
    ASSERT_TRUE(database.open(0));
    // Two raises within one second share their unique id.
    auto first = activeRow(202, 1);
    database.insert(first);
    auto second = first;
    // The two rows differ in Resolved alone, which tells a lookup that returns the first from one
    // that returns the second.
    second.resolved = "UNKNOWN";
    database.insert(second);
    const auto other = resolvedRow(206, 3, 1);
    database.insert(other);

    EXPECT_EQ(database.select(first.uniqueId), first);
    EXPECT_EQ(database.select(other.uniqueId), other);
    EXPECT_EQ(database.select("311#2024-03-01 12:00:00"), std::nullopt);
    EXPECT_EQ(database.select(first.uniqueId), first);
}

TEST_F(EventDatabaseTest, ResolveClosesOnlyTheActiveRowsOfTheOccurrence) {
    EventDatabase database(file);
    ASSERT_TRUE(database.open(0));
    const auto active = activeRow(202, 1);
    database.insert(active);
    database.insert(activeRow(204, 1));
    // Shares the event id with the active row but not the unique id; resolving by unique id has to
    // leave its 12:00:30 in place.
    database.insert(resolvedRow(202, 0));
    database.resolve(active.uniqueId, timeText(3));
    database.resolve(active.uniqueId, timeText(4));  // already closed: no change
    EXPECT_EQ(RawDatabase(file).query("SELECT UniqueID, Resolved, OnShutdown FROM Events ORDER BY rowid"),
              (Rows{{active.uniqueId, timeText(3), "false"},
                    {"204#2024-03-01 12:01:00", "", ""},
                    {"202#2024-03-01 12:00:00", timeText(0, 30), "false"}}));
}

TEST_F(EventDatabaseTest, TrimKeepsTheNewestRowsAndEveryActiveOne) {
    EventDatabase database(file);
    ASSERT_TRUE(database.open(100));
    database.insert(activeRow(204, 0));  // the oldest row, still active
    for (int i = 0; i < 150; ++i) {
        // One row a minute from 13:00, padded by hand to keep the text sortable: i = 50 gives
        // 13:50:00 and i = 149 gives 15:29:00.
        const auto raised = "2024-03-01 " + std::to_string(13 + i / 60) + ":" + (i % 60 < 10 ? "0" : "") +
                            std::to_string(i % 60) + ":00";
        database.insert({"311#" + raised, 311, 0, raised, raised, "false"});
    }
    database.trim();
    const auto rows = storedUniqueIds();
    // Of 151 rows the newest 100 stay, i = 50 to 149, and the active row from 12:00 stays on top
    // of the limit, which makes 101.
    ASSERT_EQ(rows.size(), 101u);
    EXPECT_EQ(rows.front()[0], "204#2024-03-01 12:00:00");
    EXPECT_EQ(rows[1][0], "311#2024-03-01 13:50:00");
    EXPECT_EQ(rows.back()[0], "311#2024-03-01 15:29:00");
}

TEST_F(EventDatabaseTest, WithoutAMaximumRowCountTrimDeletesNothing) {
    EventDatabase database(file);
    ASSERT_TRUE(database.open(0));
    for (int minute = 0; minute < 5; ++minute) database.insert(resolvedRow(202, minute));
    database.trim();
    EXPECT_EQ(storedUniqueIds().size(), 5u);
}

TEST_F(EventDatabaseTest, AgeDeleteKeepsActiveRowsAndRowsAtTheCutoff) {
    EventDatabase database(file);
    ASSERT_TRUE(database.open(0));
    database.insert(resolvedRow(202, 1));
    database.insert(activeRow(204, 1));
    database.insert(resolvedRow(206, 5));
    database.insert(resolvedRow(292, 9));
    // The comparison is strict: 12:01 goes, 12:05 equals the cutoff and stays. The active 204 is
    // as old as the deleted 202 but is kept.
    database.deleteRaisedBefore(timeText(5));
    EXPECT_EQ(storedUniqueIds(),
              (Rows{{"204#2024-03-01 12:01:00"}, {"206#2024-03-01 12:05:00"}, {"292#2024-03-01 12:09:00"}}));
}

TEST_F(EventDatabaseTest, HistoryHoldsResolvedRowsOfSeverityZeroOrOneNewestFirst) {
    EventDatabase database(file);
    ASSERT_TRUE(database.open(0));
    database.insert(resolvedRow(202, 1));
    database.insert(resolvedRow(205, 2, 1));
    database.insert(resolvedRow(4242, 3, 11));  // unknown event
    database.insert(resolvedRow(202, 4, 5));    // severity given by the reporter
    database.insert(activeRow(204, 5));
    auto closedAtOpen = activeRow(206, 6);
    closedAtOpen.resolved = "UNKNOWN";
    closedAtOpen.onShutdown = "true";
    database.insert(closedAtOpen);
    // A row closed by an orderly shutdown has a real time in Resolved, so unlike the UNKNOWN one
    // it belongs to the history.
    auto shutDown = resolvedRow(292, 7);
    shutDown.onShutdown = "true";
    database.insert(shutDown);
    database.insert(resolvedRow(2001, 8));

    const auto ids = [](const std::vector<EventRow>& rows) {
        std::vector<int> result;
        for (const auto& row : rows) result.push_back(row.eventId);
        return result;
    };
    EXPECT_EQ(ids(database.history(10, std::nullopt)), (std::vector<int>{2001, 292, 205, 202}));
    EXPECT_EQ(ids(database.history(2, std::nullopt)), (std::vector<int>{2001, 292}));
    // The bound applies to Raised and excludes equality: 205 was raised at 12:02:00 exactly and
    // drops out, although it was resolved at 12:02:30.
    EXPECT_EQ(ids(database.history(10, timeText(2))), (std::vector<int>{2001, 292}));
    EXPECT_EQ(database.history(10, std::nullopt).back(), resolvedRow(202, 1));
}

TEST_F(EventDatabaseTest, SilencesAddRowsAndExpireByTimeText) {
    EventDatabase database(file);
    ASSERT_TRUE(database.open(0));
    database.addSilence(206, timeText(10));
    database.addSilence(206, timeText(20));
    database.addSilence(292, timeText(15));
    EXPECT_EQ(database.silences(),
              (std::vector<SilenceRow>{{206, timeText(10)}, {206, timeText(20)}, {292, timeText(15)}}));
    // An expiry equal to the given time counts as expired, so 12:10 and 12:15 go and 12:20 stays.
    database.deleteExpiredSilences(timeText(15));
    EXPECT_EQ(database.silences(), (std::vector<SilenceRow>{{206, timeText(20)}}));
}

TEST_F(EventDatabaseTest, ClosedDatabaseRefusesStatements) {
    EventDatabase database(file);
    EXPECT_FALSE(database.isOpen());
    EXPECT_THROW(database.insert(activeRow(202, 1)), std::logic_error);
    ASSERT_TRUE(database.open(0));
    database.close();
    EXPECT_FALSE(database.isOpen());
    EXPECT_THROW(database.select("202#2024-03-01 12:01:00"), std::logic_error);
}

TEST_F(EventDatabaseTest, AFileThatCannotBeOpenedLeavesItClosed) {
    // SQLite creates a missing file but not a missing directory, so this open has to fail.
    EventDatabase database(directory.path() / "missing" / "Events.db", 1);
    EXPECT_THROW(database.open(0), Poco::Data::ConnectionFailedException);
    EXPECT_FALSE(database.isOpen());
    EXPECT_THROW(database.insert(activeRow(202, 1)), std::logic_error);
}

}  // namespace EventDatabaseTestFile

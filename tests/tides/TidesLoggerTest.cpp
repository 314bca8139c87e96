/*
 * Drives a TidesLogger on a database file in a temporary directory and checks the outcome from
 * outside: rows go in through the logger, and the sqlite3 command-line tool, a separate process,
 * reads them back as text. One fixture holds just the file, for tests that prepare it first or
 * open a logger in their own way. A second, built on it, opens the logger before the test body
 * with the timed purge off. The tool also drops tables and adds triggers behind the open logger,
 * to show which failures it absorbs and which it passes on.
 */
#include "tides/TidesLogger.h"

#include <gtest/gtest.h>

#include <Poco/Exception.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/TemporaryDirectory.h"
#include "tides/SqliteTool.h"
#include "tides/TidesTestSupport.h"

namespace TidesLoggerTestFile {

namespace {

using Halvorn::Core::DateTime;
using Halvorn::Encoders::TidesInitialInformation;
using Trelmar::Tides::TidesLogger;
using Trelmar::Tides::Testing::hoursAfter;
using Trelmar::Tides::Testing::sqlite3;

DateTime hour(int day, int hourOfDay, int month = 1) { return DateTime(2024, month, day, hourOfDay, 0, 0); }

// One record serves both tables: minimum 5.25, maximum 5.75 and mean 5.5 end up in Heights, the
// geoid tide 3.5 and the MSS tide in Tides.
TidesInitialInformation row(const std::string& date, const std::string& time, std::optional<double> mss = 0.3) {
    return {date, time, 600, 5.25, 5.75, 5.5, 3.5, mss};
}

// Waits for what the purge thread does, up to a generous limit.
bool eventually(const std::function<bool()>& condition) {
    // The steady clock keeps the limit independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        // The limit is looked at after the condition has failed, so a condition that already holds
        // returns true at once, without a sleep.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A Tides.db in a fresh directory, read by the sqlite3 tool.
class TidesFileTest : public testing::Test {
protected:
    std::string query(const std::string& sql) { return sqlite3(file, sql); }
    // The result is the tool's raw output, so a count of two compares equal to "2\n", newline
    // included.
    std::string count(const std::string& table) { return query("SELECT COUNT(*) FROM " + table); }

    // Must stay declared before file: members are initialized in declaration order, and file is
    // built from directory.path().
    TemporaryDirectory directory;
    std::filesystem::path file = directory.path() / "Tides.db";
};

// The logger open on it, without its purge task.
class TidesLoggerTest : public TidesFileTest {
protected:
    // The 744 is how many hours hourly means are kept, 31 days. A failed assertion in SetUp keeps
    // the test body from running on a closed logger.
    void SetUp() override { ASSERT_TRUE(logger.open(file, 0, 744)); }

    TidesLogger logger;
};

TEST_F(TidesLoggerTest, CreatesTheThreeTables) {
    // The tool prints the CREATE statements as they were given, so spacing, column order and type
    // names are all part of the expectation.
    EXPECT_EQ(query(".schema"),
              "CREATE TABLE Doodson(CentreTime TEXT,AveHeight DOUBLE);\n"
              "CREATE TABLE Heights(Date TEXT,Time TEXT,AvgInterval INTEGER,MinHeight DOUBLE,MaxHeight DOUBLE,"
              "MeanHeight DOUBLE);\n"
              "CREATE TABLE Tides(Date TEXT,Time TEXT,AvgInterval INTEGER,GeoidTide DOUBLE,MSSTide DOUBLE);\n");
}

// The declared column types turn the bound texts back into numbers: "5.200000" in a DOUBLE column
// is stored as the real 5.2, and AvgInterval becomes an integer.
TEST_F(TidesLoggerTest, StoresNumbersAsTheirSixDecimalTexts) {
    logger.insertDoodson(hour(31, 12), 5.2);
    logger.insertHeights(row("31/01/2024", "12:00:00"));
    logger.insertTides(row("31/01/2024", "12:00:00"));
    EXPECT_EQ(query("SELECT CentreTime, AveHeight, typeof(AveHeight) FROM Doodson"), "2024-01-31 12:00:00|5.2|real\n");
    EXPECT_EQ(query("SELECT *, typeof(AvgInterval) FROM Heights"), "31/01/2024|12:00:00|600|5.25|5.75|5.5|integer\n");
    EXPECT_EQ(query("SELECT * FROM Tides"), "31/01/2024|12:00:00|600|3.5|0.3\n");
}

TEST_F(TidesFileTest, BindsTheTextsThemselves) {
    // Columns without a type keep the bound texts as they are.
    query(
        "CREATE TABLE Doodson(CentreTime, AveHeight); CREATE TABLE Heights(Date, Time, AvgInterval, MinHeight, "
        "MaxHeight, MeanHeight);");
    // The logger is opened only now, because the untyped tables have to be there first; opening
    // must accept them as they are instead of replacing them.
    TidesLogger logger;
    ASSERT_TRUE(logger.open(file, 0, 744));
    logger.insertDoodson(hour(31, 12), 5.2);
    // The minimum shows that a value too small for six decimals keeps its sign (-0.0000004 gives
    // -0.000000), the maximum that large values get no exponent.
    logger.insertHeights({"31/01/2024", "12:00:00", 600, -0.0000004, 1234567.25, 5.5, 0, std::nullopt});
    EXPECT_EQ(query("SELECT *, typeof(AveHeight) FROM Doodson"), "2024-01-31 12:00:00|5.200000|text\n");
    EXPECT_EQ(query("SELECT * FROM Heights"), "31/01/2024|12:00:00|600|-0.000000|1234567.250000|5.500000\n");
}

TEST_F(TidesLoggerTest, RepeatsOfTheLastInsertAreNotStored) {
    logger.insertDoodson(hour(31, 12), 5.0);
    // The value plays no part in the comparison: 5.1 for the same hour is dropped and the 5.0
    // stored first stays.
    logger.insertDoodson(hour(31, 12), 5.1);
    logger.insertDoodson(hour(31, 13), 5.2);
    // Only the last insert is compared: an older hour is stored again.
    logger.insertDoodson(hour(31, 12), 5.3);
    EXPECT_EQ(query("SELECT * FROM Doodson ORDER BY rowid"),
              "2024-01-31 12:00:00|5.0\n2024-01-31 13:00:00|5.2\n2024-01-31 12:00:00|5.3\n");

    logger.insertHeights(row("31/01/2024", "12:00:00"));
    logger.insertHeights(row("31/01/2024", "12:00:00"));
    logger.insertHeights(row("31/01/2024", "12:10:00"));
    logger.insertTides(row("31/01/2024", "12:00:00"));
    logger.insertTides(row("31/01/2024", "12:00:00"));
    // Same time of day as the row before but another date, so it is no repeat; the Heights row at
    // 12:10:00 above is the opposite case, with the same date and another time.
    logger.insertTides(row("01/02/2024", "12:00:00"));
    EXPECT_EQ(query("SELECT Date, Time FROM Heights ORDER BY rowid"), "31/01/2024|12:00:00\n31/01/2024|12:10:00\n");
    EXPECT_EQ(query("SELECT Date, Time FROM Tides ORDER BY rowid"), "31/01/2024|12:00:00\n01/02/2024|12:00:00\n");
}

TEST_F(TidesLoggerTest, AMissingMSSTideIsStoredAsNull) {
    logger.insertTides(row("31/01/2024", "12:00:00", std::nullopt));
    logger.insertTides(row("31/01/2024", "12:10:00", -0.25));
    EXPECT_EQ(query("SELECT Time, MSSTide IS NULL FROM Tides ORDER BY rowid"), "12:00:00|1\n12:10:00|0\n");
    // The Tides table has no height columns, so the loaded rows carry 0 for minimum, maximum and
    // mean, and a NULL MSSTide comes back as an empty optional rather than as 0.
    const auto rows = logger.loadTides();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (TidesInitialInformation{"31/01/2024", "12:00:00", 600, 0, 0, 0, 3.5, std::nullopt}));
    EXPECT_EQ(rows[1], (TidesInitialInformation{"31/01/2024", "12:10:00", 600, 0, 0, 0, 3.5, -0.25}));
}

TEST_F(TidesLoggerTest, LoadsTheNewestFortyHourlyMeansOldestFirst) {
    const DateTime first = hour(29, 19);
    // Stored out of order: the newest rows are chosen by their time, not by when they were stored.
    for (int k = 0; k < 45; k += 2) logger.insertDoodson(hoursAfter(first, k), 5.0 + 0.01 * k);
    for (int k = 1; k < 45; k += 2) logger.insertDoodson(hoursAfter(first, k), 5.0 + 0.01 * k);
    const auto means = logger.loadDoodson();
    ASSERT_EQ(means.size(), 40u);
    // Of the hours k = 0 to 44 the newest forty are k = 5 to 44, so means[0] is k = 5: 5.05 at
    // 2024-01-30 00:00:00.
    for (int k = 5; k < 45; ++k) {
        EXPECT_EQ(means[static_cast<std::size_t>(k - 5)].first, hoursAfter(first, k)) << k;
        EXPECT_DOUBLE_EQ(means[static_cast<std::size_t>(k - 5)].second, 5.0 + 0.01 * k) << k;
    }
}

// Runs each test once per table. The parameter is the table's name: it selects the logger's
// methods and is also pasted into the SQL of the tests.
class HistoryLoadTest : public TidesLoggerTest, public testing::WithParamInterface<std::string> {
protected:
    std::vector<TidesInitialInformation> load() {
        return GetParam() == "Heights" ? logger.loadHeights() : logger.loadTides();
    }
    void insert(const TidesInitialInformation& value) {
        GetParam() == "Heights" ? logger.insertHeights(value) : logger.insertTides(value);
    }
    static std::vector<std::string> keys(const std::vector<TidesInitialInformation>& rows) {
        std::vector<std::string> result;
        result.reserve(rows.size());
        for (const auto& value : rows) result.push_back(value.date + " " + value.time);
        return result;
    }
};

// Dates are stored day first, so sorting them as text would put 01/02/2024 before 31/01/2024 and
// 31/12/2023 last. The expected order follows year, month and day, then the time.
TEST_P(HistoryLoadTest, OrdersByCalendarDate) {
    insert(row("01/02/2024", "00:10:00"));
    insert(row("31/01/2024", "23:50:00"));
    insert(row("01/02/2024", "00:00:00"));
    insert(row("31/12/2023", "12:00:00"));
    EXPECT_EQ(keys(load()), (std::vector<std::string>{"31/12/2023 12:00:00", "31/01/2024 23:50:00",
                                                      "01/02/2024 00:00:00", "01/02/2024 00:10:00"}));
}

TEST_P(HistoryLoadTest, LoadsTheNewest432Rows) {
    // The 433rd row, one second before the others begin. By text both its date and its time sort
    // after theirs, so it drops out only if the newest rows are chosen by calendar time.
    insert(row("31/01/2024", "23:59:59"));
    // 432 rows of 01/02/2024, 200 s apart.
    query("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 431) INSERT INTO " + GetParam() +
          " (Date, Time, AvgInterval) SELECT '01/02/2024', time(i * 200, 'unixepoch'), 200 FROM n");
    const auto rows = load();
    ASSERT_EQ(rows.size(), 432u);
    EXPECT_EQ(rows.front().date + " " + rows.front().time, "01/02/2024 00:00:00");
    // The last row is i = 431: 431 * 200 = 86200 s after midnight, which is 23:56:40.
    EXPECT_EQ(rows.back().date + " " + rows.back().time, "01/02/2024 23:56:40");
    EXPECT_EQ(rows.back().avgInterval, 200u);
}

TEST_P(HistoryLoadTest, ARejectedQueryLoadsNothing) {
    insert(row("31/01/2024", "12:00:00"));
    // The table vanishes through another process while the logger has the file open; the load must
    // then give an empty list and not throw.
    query("DROP TABLE " + GetParam());
    EXPECT_TRUE(load().empty());
}

INSTANTIATE_TEST_SUITE_P(Tables, HistoryLoadTest, testing::Values("Heights", "Tides"));

// The row goes in with a geoid tide of 3.5 and an MSS tide of 0.3, but Heights has no columns for
// them, so they load as 0 and empty.
TEST_F(TidesLoggerTest, HeightsRowsCarryNoTides) {
    logger.insertHeights(row("31/01/2024", "12:00:00"));
    EXPECT_EQ(
        logger.loadHeights(),
        (std::vector<TidesInitialInformation>{{"31/01/2024", "12:00:00", 600, 5.25, 5.75, 5.5, 0, std::nullopt}}));
}

TEST_F(TidesLoggerTest, ARejectedDoodsonQueryLoadsNothing) {
    logger.insertDoodson(hour(31, 12), 5.2);
    query("DROP TABLE Doodson");
    EXPECT_TRUE(logger.loadDoodson().empty());
}

TEST_F(TidesLoggerTest, PurgesOldHourlyMeansAndTheDayFourDaysBack) {
    // These two straddle the limit used below: 2024-02-05 10:00:00 less 744 hours is 2024-01-05
    // 10:00:00. A mean exactly at the limit stays, one a second older goes.
    logger.insertDoodson(DateTime(2024, 1, 5, 9, 59, 59), 5.0);
    logger.insertDoodson(DateTime(2024, 1, 5, 10, 0, 0), 5.1);
    for (const char* date : {"01/02/2024", "02/02/2024"}) {
        logger.insertHeights(row(date, "12:00:00"));
        logger.insertTides(row(date, "12:00:00"));
    }
    // Nothing before the first epoch time.
    logger.purgeOldRows();
    EXPECT_EQ(count("Doodson"), "2\n");

    // Purging goes by the time handed in here, not by the system clock. Four days before
    // 05/02/2024 is 01/02/2024, whose Heights and Tides rows go while those of 02/02/2024 stay.
    logger.setCurrentTime(DateTime(2024, 2, 5, 10, 0, 0));
    logger.purgeOldRows();
    EXPECT_EQ(query("SELECT CentreTime FROM Doodson"), "2024-01-05 10:00:00\n");
    EXPECT_EQ(query("SELECT Date FROM Heights"), "02/02/2024\n");
    EXPECT_EQ(query("SELECT Date FROM Tides"), "02/02/2024\n");
}

TEST_F(TidesFileTest, PurgeRunsOnItsTimer) {
    TidesLogger logger;
    ASSERT_TRUE(logger.open(file, 10, 744));
    // A second open changes nothing (and starts no second timer).
    EXPECT_TRUE(logger.open(file, 10, 744));
    logger.insertDoodson(DateTime(2024, 1, 1, 0, 0, 0), 5.0);
    logger.insertDoodson(DateTime(2024, 2, 5, 0, 0, 0), 5.1);
    logger.setCurrentTime(DateTime(2024, 2, 5, 10, 0, 0));
    // The 1 January mean is past the 744 hours and the one of 5 February is not, so a count of one
    // means that a timed pass has run.
    EXPECT_TRUE(eventually([&] { return count("Doodson") == "1\n"; }));
}

TEST_F(TidesLoggerTest, ClearAllEmptiesTheThreeTables) {
    logger.insertDoodson(hour(31, 12), 5.0);
    logger.insertHeights(row("31/01/2024", "12:00:00"));
    logger.insertTides(row("31/01/2024", "12:00:00"));
    logger.clearAll();
    EXPECT_EQ(count("Doodson") + count("Heights") + count("Tides"), "0\n0\n0\n");

    // A logger that was never opened must take these calls quietly and load nothing.
    TidesLogger closed;
    closed.clearAll();
    closed.purgeOldRows();
    EXPECT_TRUE(closed.loadDoodson().empty());
}

TEST_F(TidesLoggerTest, AFailedInsertPassesItsErrorAndTheNextOneIsStored) {
    // The trigger lets a single insert fail inside SQLite, so the row after it shows that the
    // logger can go on inserting after an error.
    query(
        "CREATE TRIGGER refuse BEFORE INSERT ON Heights WHEN NEW.Time = '10:20:00' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_THROW(logger.insertHeights(row("31/01/2024", "10:20:00")), Poco::Exception);
    logger.insertHeights(row("31/01/2024", "10:30:00"));
    EXPECT_EQ(query("SELECT Time FROM Heights"), "10:30:00\n");
}

struct UnopenableCase {
    std::string name;
    // Lets GoogleTest print the case by its name.
    friend void PrintTo(const UnopenableCase& c, std::ostream* out) { *out << c.name; }
    // Receives the test's fresh directory, puts there whatever the case needs and returns the path
    // to open.
    std::function<std::filesystem::path(const std::filesystem::path&)> prepare;
};

class UnopenableDatabaseTest : public TidesFileTest, public testing::WithParamInterface<UnopenableCase> {};

TEST_P(UnopenableDatabaseTest, LeavesTheLoggerClosed) {
    TidesLogger logger(1);
    bool opened = true;
    // Returning false and throwing both count as a refusal; what matters is the state afterwards.
    try {
        opened = logger.open(GetParam().prepare(directory.path()), 10, 744);
    } catch (const std::exception&) {
        opened = false;
    }
    EXPECT_FALSE(opened);
    // From here on every call meets a logger whose open failed: inserts and purges must do
    // nothing, without throwing, and loads must be empty.
    logger.insertDoodson(hour(31, 12), 5.0);
    logger.insertHeights(row("31/01/2024", "12:00:00"));
    logger.insertTides(row("31/01/2024", "12:00:00"));
    logger.setCurrentTime(hour(31, 12));
    logger.purgeOldRows();
    logger.clearAll();
    EXPECT_TRUE(logger.loadDoodson().empty());
    EXPECT_TRUE(logger.loadHeights().empty());
    EXPECT_TRUE(logger.loadTides().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnopenableDatabaseTest,
    testing::Values(UnopenableCase{"MissingDirectory", [](const auto& folder) { return folder / "none" / "Tides.db"; }},
                    UnopenableCase{"NotADatabase",
                                   [](const auto& folder) {
                                       // The temporary stream is closed at the end of this
                                       // statement, so the 100 bytes are in the file before its
                                       // path is returned.
                                       std::ofstream(folder / "Tides.db") << std::string(100, 'x');
                                       return folder / "Tides.db";
                                   }}),
    [](const auto& info) { return info.param.name; });

// Inserts on one thread while the purge runs every 10 ms on the timer's, then the logger goes while a pass may be
// running: under ThreadSanitizer this shows the lock covers both and the destructor stops the purge first.
TEST_F(TidesFileTest, PurgeInsertsAndDestructionRunTogether) {
    // Held by pointer so that the logger can be destroyed at a chosen point while the file stays
    // for the last query.
    auto logger = std::make_unique<TidesLogger>();
    ASSERT_TRUE(logger->open(file, 10, 744));
    logger->setCurrentTime(DateTime(2024, 2, 5, 10, 0, 0));
    std::atomic<int> inserted{0};
    std::thread inserter([&] {
        for (int i = 0; i < 400; ++i) {
            // Alternately an hour the purge removes and one it keeps.
            DateTime end = i % 2 == 0 ? DateTime(2023, 12, 1, 0, 0, 0) : DateTime(2024, 2, 4, 0, 0, 0);
            // Gives each mean its own time; otherwise the logger could take it for a repeat of the
            // last insert.
            end.addSeconds(i);
            logger->insertDoodson(end, 5.0);
            logger->insertHeights(row("01/02/2024", std::to_string(i)));
            inserted = i + 1;
        }
    });
    inserter.join();
    EXPECT_EQ(inserted, 400);
    // The 200 means of even i, in December 2023, are past the 744 hours; the 200 of odd i, on 4
    // February, remain.
    EXPECT_TRUE(eventually([&] { return count("Doodson") == "200\n"; }));
    logger.reset();
    EXPECT_EQ(count("Heights"), "0\n");
}

}  // namespace

}  // namespace TidesLoggerTestFile

/*
 * Feeds made-up signal levels to ScintillationMonitor and checks what comes out in three places: a
 * fake output, an SQLite file and the trace files. Each feed hands an epoch to the fake and then
 * to the monitor; the thirtieth epoch of a batch makes the monitor compute Z4, vote on a status,
 * store a row under the fake's calendar time and hand over the history. The first epoch also
 * starts a purge timer on another thread, which is why some tests poll. Tests that need a separate
 * row per batch must move the calendar time first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>

#include "core/TemporaryDirectory.h"
#include "core/TraceLogger.h"
#include "events/RawDatabase.h"
#include "gnssdata/FakeScintillationOutput.h"
#include "gnssdata/GNSSDataTestSupport.h"
#include "gnssdata/ScintillationMonitor.h"

namespace ScintillationMonitorTestFile {

namespace {

using Halvorn::Core::DateTime;
using Halvorn::Encoders::ScintillationInitialInformation;
using Trelmar::GNSSData::SatelliteList;
using Trelmar::GNSSData::SatelliteListEntry;
using Trelmar::GNSSData::ScintillationMonitor;
using Trelmar::GNSSData::SignalTable;
using Trelmar::GNSSData::SignalValues;
using Trelmar::GNSSData::Testing::FakeScintillationOutput;
using Trelmar::GNSSData::Testing::gps;

// A missing file gives an empty text rather than an error, so a trace channel that was not written
// to reads as zero lines.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Waits for what another thread does (the purge timer's work), up to a generous limit.
bool eventually(const std::function<bool()>& condition) {
    // The steady clock keeps the limit independent of changes to the system time. The condition is
    // tried before the limit, so one that already holds returns at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class ScintillationMonitorTest : public testing::Test {
protected:
    void SetUp() override {
        // The logger is one shared instance, so each test points it at its own directory before a
        // monitor can write a trace; otherwise the line counts could take in other tests' faults.
        Halvorn::Logging::TraceLogger::instance().setDirectories(directory.path() / "Trace" / "",
                                                                 directory.path() / "Archive" / "");
        satellites.add(SatelliteListEntry(gps(5), 1.0, 1.2, true));
        satellites.add(SatelliteListEntry(gps(12), 2.0, 0.9, true));
    }

    std::unique_ptr<ScintillationMonitor> makeMonitor() {
        // The monitor keeps a pointer to the fixture's output and must be destroyed before it; the
        // tests hold the monitor in a local variable, which ends with the test body.
        return std::make_unique<ScintillationMonitor>(databasePath, &output);
    }

    // One epoch with one C/N0 per satellite on L1; NaN leaves the satellite out.
    void feed(ScintillationMonitor& monitor, double first, double second = 35.0) {
        SignalTable levels;
        if (!std::isnan(first)) levels[gps(5)]["L1"] = first;
        if (!std::isnan(second)) levels[gps(12)]["L1"] = second;
        // The fake gets the epoch first, because a thirtieth addEpoch publishes into it before
        // returning.
        output.track(satellites, levels);
        monitor.addEpoch(satellites, levels);
    }

    // A batch of 30 epochs whose Z4 is the step: 15 epochs at 40, 15 at 40 + step (spread step / 2 over a
    // normalised mean of 0.5).
    void feedBatch(ScintillationMonitor& monitor, double step) {
        for (int i = 0; i < 30; ++i) feed(monitor, i < 15 ? 40.0 : 40.0 + step);
    }

    std::string trace(const char* channel) const {
        return readFile(Halvorn::Logging::TraceLogger::instance().logFilePath(channel));
    }

    TemporaryDirectory directory;
    std::filesystem::path databasePath = directory.path() / "SDZ4.db";
    FakeScintillationOutput output;
    SatelliteList satellites;
};

TEST_F(ScintillationMonitorTest, BatchesOfThirtyEpochsDoNotOverlap) {
    auto monitor = makeMonitor();
    // Fifteen epochs at 40 and, with the thirtieth below, fifteen at 44: a deviation of 2 over a
    // normalised mean of 0.5 gives 4.
    for (int i = 0; i < 29; ++i) feed(*monitor, i < 15 ? 40.0 : 44.0);
    EXPECT_TRUE(output.getStatuses().empty());
    EXPECT_TRUE(output.getScintillations().empty());
    EXPECT_EQ(output.getSignalValueCalls(), 0);

    feed(*monitor, 44.0);
    EXPECT_EQ(output.getStatuses(), std::vector<std::string>{"Warning"});
    ASSERT_EQ(output.getScintillations().size(), 1u);
    // The overall value is 4 and not 2, so gps(12), constant at 35, is left out of the mean
    // instead of counting as 0.
    EXPECT_DOUBLE_EQ(output.getScintillations()[0].first, 4.0);
    EXPECT_EQ(output.getScintillations()[0].second, "Warning");
    // The per-signal index reaches the satellite; the constant satellite has none.
    EXPECT_EQ(output.scintillationOf(gps(5)), (SignalValues{{"L1", 4.0}}));
    EXPECT_TRUE(output.scintillationOf(gps(12)).empty());
    ASSERT_EQ(output.getHistories().size(), 1u);
    // The history already holds the new row, so storing comes before reading back.
    EXPECT_EQ(output.getHistories()[0], (std::vector<ScintillationInitialInformation>{{"2024-03-01 12:00:00", 4.0}}));
    RawDatabase raw(databasePath);
    // The DOUBLE column has real affinity, so the value is held as a number even when it is handed
    // over as text.
    EXPECT_EQ(raw.query("SELECT CentreTime, typeof(Z4), Z4 FROM ScintillationZ4"),
              (RawDatabase::Rows{{"2024-03-01 12:00:00", "real", "4.0"}}));

    // Epoch 31 starts the next batch: nothing until epoch 60.
    output.setCalendarTime({2024, 3, 1, 12, 0, 30});
    for (int i = 0; i < 29; ++i) feed(*monitor, i < 15 ? 30.0 : 31.0);
    EXPECT_EQ(output.getStatuses().size(), 1u);
    feed(*monitor, 31.0);
    EXPECT_EQ(output.getStatuses().size(), 2u);
    EXPECT_EQ(output.getHistories().back().size(), 2u);
}

TEST_F(ScintillationMonitorTest, SpreadIsThePopulationDeviationOverTheNormalisedMean) {
    auto monitor = makeMonitor();
    feed(*monitor, 30.0);
    for (int i = 0; i < 29; ++i) feed(*monitor, 31.0);
    ASSERT_EQ(output.getScintillations().size(), 1u);
    // The mean is 30 + 29/30 and the range 1, so the normalised mean is 29/30. The population
    // deviation is sqrt(29)/30, and the quotient 1/sqrt(29), about 0.185695. Dividing by 29
    // instead of 30 in the variance would give about 0.1889.
    EXPECT_NEAR(output.getScintillations()[0].first, 0.18569533817705172, 1e-12);
    EXPECT_EQ(output.getScintillations()[0].second, "Good");
    // Stored as the six-decimal text.
    EXPECT_EQ(RawDatabase(databasePath).scalar("SELECT Z4 = 0.185695 FROM ScintillationZ4"), "1");
}

TEST_F(ScintillationMonitorTest, KeysAreEvaluatedFromTheEpochsThatHoldThem) {
    auto monitor = makeMonitor();
    // gps 5: 15 at 40, 15 at 44 (index 4); gps 12 in ten epochs only, 5 at 30 and 5 at 32 (index 2).
    for (int i = 0; i < 30; ++i) {
        const double second = i < 5 ? 30.0 : i < 10 ? 32.0 : std::numeric_limits<double>::quiet_NaN();
        feed(*monitor, i < 15 ? 40.0 : 44.0, second);
    }
    ASSERT_EQ(output.getScintillations().size(), 1u);
    // The mean of the two indexes, (4 + 2) / 2. For gps(12) the twenty epochs without a level are
    // ignored: 30 and 32 in equal parts give a deviation of 1 over 0.5.
    EXPECT_DOUBLE_EQ(output.getScintillations()[0].first, 3.0);
    EXPECT_EQ(output.scintillationOf(gps(12)), (SignalValues{{"L1", 2.0}}));
}

TEST_F(ScintillationMonitorTest, ConstantBatchPublishesNothing) {
    auto monitor = makeMonitor();
    feedBatch(*monitor, 2.0);
    ASSERT_EQ(output.getStatuses().size(), 1u);
    // A new time lets a wrongly stored row show in the count; under the old time it would be
    // dropped as a duplicate.
    output.setCalendarTime({2024, 3, 1, 12, 0, 30});
    for (int i = 0; i < 30; ++i) feed(*monitor, 40.0);
    EXPECT_EQ(output.getStatuses().size(), 1u);
    EXPECT_EQ(output.getScintillations().size(), 1u);
    EXPECT_EQ(output.getSignalValueCalls(), 1);
    // The earlier index stays in place: a batch that yields no index does not clear what was
    // published.
    EXPECT_EQ(output.scintillationOf(gps(5)), (SignalValues{{"L1", 2.0}}));
    EXPECT_EQ(RawDatabase(databasePath).scalar("SELECT COUNT(*) FROM ScintillationZ4"), "1");
}

struct ClassCase {
    std::string name;
    double z4;
    std::string expected;
};

class ClassifyTest : public ScintillationMonitorTest, public testing::WithParamInterface<ClassCase> {};

// Every case has a fresh monitor, so no earlier batch takes part in the vote.
TEST_P(ClassifyTest, GivesTheClassOfTheFirstBatch) {
    EXPECT_EQ(makeMonitor()->classify(GetParam().z4), GetParam().expected);
}

// 0.99 is still Good and 1 already Warning, so 0.995 falls between them; 5 still belongs to
// Warning. Negative values and NaN match no range.
INSTANTIATE_TEST_SUITE_P(Values, ClassifyTest,
                         testing::Values(ClassCase{"Zero", 0.0, "Good"}, ClassCase{"UpperGood", 0.99, "Good"},
                                         ClassCase{"BetweenGoodAndWarning", 0.995, ""},
                                         ClassCase{"One", 1.0, "Warning"}, ClassCase{"Five", 5.0, "Warning"},
                                         ClassCase{"AboveFive", 5.0001, "Bad"}, ClassCase{"Negative", -0.1, ""},
                                         ClassCase{"NotANumber", std::numeric_limits<double>::quiet_NaN(), ""}),
                         [](const auto& info) { return info.param.name; });

struct VoteCase {
    std::string name;
    std::vector<double> z4;
    std::vector<std::string> reported;
};

class VoteTest : public ScintillationMonitorTest, public testing::WithParamInterface<VoteCase> {};

TEST_P(VoteTest, ReportsThreeBatchVote) {
    auto monitor = makeMonitor();
    std::vector<std::string> reported;
    for (const double z4 : GetParam().z4) reported.push_back(monitor->classify(z4));
    EXPECT_EQ(reported, GetParam().reported);
}

constexpr double goodZ4 = 0.5;
constexpr double warningZ4 = 2.0;
constexpr double badZ4 = 6.0;
constexpr double noClassZ4 = 0.995;

// The first two batches report their own class; from the third on the last three decide. Three
// Good give Good, three Bad give Bad, any other three without a Good give Warning, and a mixture
// with a Good keeps the status. In the first sequence Good, Warning, Good and then Warning, Good,
// Good keep Warning, until three Good in a row end it.
INSTANTIATE_TEST_SUITE_P(
    Sequences, VoteTest,
    testing::Values(VoteCase{"GoodReturnsAfterThreeGood",
                             {goodZ4, warningZ4, goodZ4, goodZ4, goodZ4},
                             {"Good", "Warning", "Warning", "Warning", "Good"}},
                    VoteCase{"BadWarningBad", {badZ4, warningZ4, badZ4}, {"Bad", "Warning", "Warning"}},
                    VoteCase{"ThreeBad", {badZ4, badZ4, badZ4}, {"Bad", "Bad", "Bad"}},
                    VoteCase{"GoodAmongBadKeepsTheStatus", {badZ4, badZ4, goodZ4, badZ4}, {"Bad", "Bad", "Bad", "Bad"}},
                    // Three batches without a class count as none "Good".
                    VoteCase{"ThreeWithoutClass", {noClassZ4, noClassZ4, noClassZ4}, {"", "", "Warning"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(ScintillationMonitorTest, ResetClearsThePublishedValuesAndTheVote) {
    auto monitor = makeMonitor();
    for (int batch = 0; batch < 3; ++batch) {
        output.setCalendarTime({2024, 3, 1, 12, batch, 0});
        feedBatch(*monitor, 1.0);  // Z4 1: "Warning"
    }
    for (int i = 0; i < 10; ++i) feed(*monitor, 41.0);
    ASSERT_EQ(output.getStatuses().back(), "Warning");
    ASSERT_FALSE(output.scintillationOf(gps(5)).empty());
    EXPECT_TRUE(monitor->isPurging());

    monitor->reset();
    // The reset publishes a status of its own, the fourth after three batches, which the count
    // below relies on.
    EXPECT_EQ(output.getStatuses().back(), "");
    EXPECT_EQ(output.getScintillations().back(), (std::pair<double, std::string>{0.0, ""}));
    EXPECT_TRUE(output.scintillationOf(gps(5)).empty());
    EXPECT_FALSE(monitor->isPurging());

    // The ten epochs before the reset are gone: the batch ends 30 epochs after it. Its class is its own:
    // without the reset, Warning, Warning, Good would keep "Warning".
    output.setCalendarTime({2024, 3, 1, 13, 0, 0});
    // With the ten old epochs kept, the batch would end at the twentieth of these. A step of 0.2
    // gives Z4 0.2, which is Good.
    for (int i = 0; i < 29; ++i) feed(*monitor, i < 15 ? 40.0 : 40.2);
    EXPECT_TRUE(monitor->isPurging());
    EXPECT_EQ(output.getStatuses().size(), 4u);
    feed(*monitor, 40.2);
    EXPECT_EQ(output.getStatuses().back(), "Good");
    output.setCalendarTime({2024, 3, 1, 13, 1, 0});
    feedBatch(*monitor, 1.0);
    EXPECT_EQ(output.getStatuses().back(), "Warning");
}

TEST_F(ScintillationMonitorTest, Z4TextHasSixDecimals) {
    EXPECT_EQ(ScintillationMonitor::z4Text(4.0), "4.000000");
    EXPECT_EQ(ScintillationMonitor::z4Text(0.25), "0.250000");
    EXPECT_EQ(ScintillationMonitor::z4Text(0.18569533817705172), "0.185695");
    EXPECT_EQ(ScintillationMonitor::z4Text(-3.5), "-3.500000");
    // Default stream formatting would write 1e+06 here; the text must stay in fixed notation.
    EXPECT_EQ(ScintillationMonitor::z4Text(1e6), "1000000.000000");
}

// Runs a shell command and gathers its standard output. A line longer than the buffer arrives in
// pieces that are joined again. If the command cannot be run, the text is empty and the comparison
// in the test fails.
std::string commandOutput(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    ::pclose(pipe);
    return text;
}

TEST_F(ScintillationMonitorTest, CreatesTheTableAndKeepsTheRowsOfAnExistingFile) {
    // This is unique_ptr's reset, which destroys the monitor, and not ScintillationMonitor::reset.
    // What is left is the file it created.
    makeMonitor().reset();
    EXPECT_EQ(commandOutput("sqlite3 '" + databasePath.string() + "' .schema"),
              "CREATE TABLE ScintillationZ4(CentreTime TEXT,Z4 DOUBLE);\n");

    RawDatabase(databasePath).execute("INSERT INTO ScintillationZ4 VALUES('2024-02-29 23:59:30', 1.5)");
    EXPECT_EQ(makeMonitor()->getZ4History(),
              (std::vector<ScintillationInitialInformation>{{"2024-02-29 23:59:30", 1.5}}));
}

TEST_F(ScintillationMonitorTest, StoresOneRowPerSolutionTime) {
    auto monitor = makeMonitor();
    feedBatch(*monitor, 1.0);
    // Same calendar time as the batch before: the status is published all the same, but the stored
    // row keeps 1.0 and does not become 2.0.
    feedBatch(*monitor, 2.0);
    EXPECT_EQ(output.getStatuses().size(), 2u);
    output.setCalendarTime({2024, 3, 1, 12, 0, 30});
    feedBatch(*monitor, 0.1);
    EXPECT_EQ(monitor->getZ4History(), (std::vector<ScintillationInitialInformation>{{"2024-03-01 12:00:00", 1.0},
                                                                                     {"2024-03-01 12:00:30", 0.1}}));
}

TEST_F(ScintillationMonitorTest, PurgeKeepsSeventyTwoHoursBeforeTheLatestSolution) {
    { auto monitor = makeMonitor(); }
    RawDatabase raw(databasePath);
    // Seventy-two hours before 2024-03-04 12:00:00 is 2024-03-01 12:00:00. The row at exactly that
    // second stays and the one a second older goes.
    raw.execute(
        "INSERT INTO ScintillationZ4 VALUES('2024-03-01 11:59:59', 1.0), ('2024-03-01 12:00:00', 2.0), "
        "('2000-01-01 00:00:00', 3.0)");

    auto monitor = makeMonitor();
    // Before the first epoch nothing is purged, however old.
    monitor->onTimer();
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM ScintillationZ4"), "3");

    output.setCalendarTime({2024, 3, 4, 12, 0, 0});
    feed(*monitor, 40.0);
    monitor->onTimer();
    EXPECT_EQ(raw.query("SELECT CentreTime FROM ScintillationZ4"), (RawDatabase::Rows{{"2024-03-01 12:00:00"}}));
}

// The purge timer runs the purge by itself once an epoch has arrived, and again after a reset once the next
// epoch arrives.
TEST_F(ScintillationMonitorTest, PurgeTimerRunsAndRestartsWithTheNextEpochAfterAReset) {
    auto monitor = makeMonitor();
    RawDatabase raw(databasePath);
    const auto waitUntilEmpty = [&] {
        return eventually([&] { return raw.scalar("SELECT COUNT(*) FROM ScintillationZ4") == "0"; });
    };
    raw.execute("INSERT INTO ScintillationZ4 VALUES('2000-01-01 00:00:00', 3.0)");
    feed(*monitor, 40.0);
    EXPECT_TRUE(waitUntilEmpty());

    monitor->reset();
    raw.execute("INSERT INTO ScintillationZ4 VALUES('2000-01-01 00:00:00', 3.0)");
    monitor->onTimer();  // still purges when asked; the timer no longer asks
    // With the timer stopped, this row stays until the next feed starts the purge again.
    raw.execute("INSERT INTO ScintillationZ4 VALUES('2000-01-01 00:00:00', 3.0)");
    EXPECT_FALSE(monitor->isPurging());
    feed(*monitor, 40.0);
    EXPECT_TRUE(monitor->isPurging());
    EXPECT_TRUE(waitUntilEmpty());
}

// A purge that fails (here: refused by a trigger) is traced by the timer, which goes on purging.
TEST_F(ScintillationMonitorTest, FailedPurgeLeavesThePurgeRunning) {
    auto monitor = makeMonitor();
    RawDatabase raw(databasePath);
    raw.execute("INSERT INTO ScintillationZ4 VALUES('2000-01-01 00:00:00', 3.0)");
    // The trigger has to exist before the feed, since the first epoch starts the timer, which
    // would delete the row.
    raw.execute("CREATE TRIGGER Keep BEFORE DELETE ON ScintillationZ4 BEGIN SELECT RAISE(ABORT, 'locked'); END");
    feed(*monitor, 40.0);
    // Called directly, a failed purge throws to the caller; on the timer's own thread the
    // exception is caught and traced.
    EXPECT_THROW(monitor->onTimer(), std::exception);
    const std::string timerFault = "Exception in timer callback";
    eventually([&] { return trace("Timer").find(timerFault) != std::string::npos; });
    EXPECT_THAT(trace("Timer"), testing::HasSubstr(timerFault));

    raw.execute("DROP TRIGGER Keep");
    monitor->onTimer();
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM ScintillationZ4"), "0");
    EXPECT_TRUE(monitor->isPurging());
}

TEST_F(ScintillationMonitorTest, HistoryIsTheNewestRowsOldestFirst) {
    { auto monitor = makeMonitor(); }
    RawDatabase(databasePath)
        .execute(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 8999) "
            "INSERT INTO ScintillationZ4 SELECT datetime('2024-03-01 00:00:00', '+' || (i * 30) || ' seconds'), i "
            "FROM n");
    std::vector<std::string> times;
    for (DateTime time(2024, 3, 1, 0, 0, 0); times.size() < 9000; time.addSeconds(30))
        times.push_back(time.toString(0));

    // No epoch has been fed, so no purge has run: the limit of 8640 comes from the history read
    // itself. At 30 seconds a row that is 72 hours, and of rows 0 to 8999 it leaves 360 to 8999.
    const auto history = makeMonitor()->getZ4History();
    ASSERT_EQ(history.size(), 8640u);
    for (std::size_t i = 0; i < history.size(); ++i) {
        ASSERT_EQ(history[i], (ScintillationInitialInformation{times[360 + i], static_cast<double>(360 + i)}));
    }
}

TEST_F(ScintillationMonitorTest, FailingStoreStillPublishesAndIsTracedOnce) {
    auto monitor = makeMonitor();
    RawDatabase raw(databasePath);
    raw.execute("CREATE TRIGGER Refuse BEFORE INSERT ON ScintillationZ4 BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    for (int batch = 0; batch < 2; ++batch) {
        output.setCalendarTime({2024, 3, 1, 12, batch, 0});
        feedBatch(*monitor, 1.0);
    }
    EXPECT_EQ(output.getStatuses(), (std::vector<std::string>{"Warning", "Warning"}));
    EXPECT_EQ(output.getScintillations().size(), 2u);
    EXPECT_EQ(output.getHistories().size(), 2u);
    const std::string text = trace(ScintillationMonitor::traceChannel);
    // Two failed inserts leave one line: a repeated fault is not traced again.
    EXPECT_EQ(lineCount(text), 1u) << text;
    EXPECT_THAT(text, testing::HasSubstr("disk full"));

    // Once the fault is gone, rows are stored again.
    raw.execute("DROP TRIGGER Refuse");
    output.setCalendarTime({2024, 3, 1, 12, 2, 0});
    feedBatch(*monitor, 1.0);
    EXPECT_EQ(raw.query("SELECT CentreTime FROM ScintillationZ4"), (RawDatabase::Rows{{"2024-03-01 12:02:00"}}));
}

TEST_F(ScintillationMonitorTest, FailingHistoryReadHandsNothingOver) {
    auto monitor = makeMonitor();
    // Without the table both the insert and the history read fail, yet the trace below holds one
    // line.
    RawDatabase(databasePath).execute("DROP TABLE ScintillationZ4");
    feedBatch(*monitor, 1.0);
    EXPECT_EQ(output.getStatuses(), std::vector<std::string>{"Warning"});
    // Nothing is handed over at all, unlike with a database that could not be opened, where an
    // empty history is delivered.
    EXPECT_TRUE(output.getHistories().empty());
    EXPECT_EQ(lineCount(trace(ScintillationMonitor::traceChannel)), 1u);
}

struct UnopenableCase {
    std::string name;
    std::function<std::filesystem::path(const std::filesystem::path&)> prepare;
};

class UnopenableDatabaseTest : public ScintillationMonitorTest, public testing::WithParamInterface<UnopenableCase> {};

TEST_P(UnopenableDatabaseTest, MonitorWorksWithoutStorage) {
    ScintillationMonitor monitor(GetParam().prepare(directory.path()), &output, 1);
    EXPECT_FALSE(monitor.isPurging());
    feedBatch(monitor, 1.0);
    monitor.onTimer();
    EXPECT_EQ(output.getStatuses(), std::vector<std::string>{"Warning"});
    ASSERT_EQ(output.getHistories().size(), 1u);
    EXPECT_TRUE(output.getHistories()[0].empty());
    EXPECT_TRUE(monitor.getZ4History().empty());
    EXPECT_THAT(trace(ScintillationMonitor::traceChannel),
                testing::HasSubstr("Could not open the scintillation database"));
}

INSTANTIATE_TEST_SUITE_P(Files, UnopenableDatabaseTest,
                         testing::Values(UnopenableCase{"MissingDirectory",
                                                        [](const auto& folder) { return folder / "none" / "SDZ4.db"; }},
                                         UnopenableCase{"NotADatabase",
                                                        [](const auto& folder) {
                                                            // The temporary stream is closed at the end of the
                                                            // statement, so the bytes are written before the
                                                            // path is returned. SQLite reads the header only on
                                                            // first access, so this file fails later than a
                                                            // missing directory does.
                                                            std::ofstream(folder / "SDZ4.db") << std::string(4096, 'x');
                                                            return folder / "SDZ4.db";
                                                        }}),
                         [](const auto& info) { return info.param.name; });

// Epochs on one thread, the purge timer on its own, history reads and readers of the engine status on a third:
// run under ThreadSanitizer, this shows that the monitor's lock comes before the output manager's.
TEST_F(ScintillationMonitorTest, EpochsPurgeAndReadersRunTogether) {
    auto monitor = makeMonitor();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            monitor->onTimer();
            (void)output.scintillationOf(gps(5));
            (void)output.getHistories();
        }
    });
    for (int batch = 0; batch < 10; ++batch) {
        output.setCalendarTime({2024, 3, 1, 12, batch, 0});
        feedBatch(*monitor, 0.1 * batch + 0.1);
        (void)monitor->getZ4History();
    }
    monitor->reset();
    // The flag has to be set before join, or the reader would not leave its loop.
    done = true;
    reader.join();
    // Ten batches and the reset each published one status; the reset leaves the stored rows alone,
    // so the history still has ten.
    EXPECT_EQ(output.getStatuses().size(), 11u);
    EXPECT_EQ(monitor->getZ4History().size(), 10u);
}

}  // namespace

}  // namespace ScintillationMonitorTestFile

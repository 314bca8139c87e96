/*
 * Checks how a leap second table is read from text, looked up by GPS, MJD and GLONASS time, and
 * written back with a later expiry limit. Several tests load the same two-entry text with a fixed
 * current time, so the results do not depend on the clock. One rule runs through the lookups: a
 * count holds only strictly after the instant of its inserted second. At that instant the previous
 * count, if there is one, is still returned and isLeapSecondAt is true. The last test builds a
 * table from an independent list and compares counts and dates around each leap second in it.
 */
#include "core/LeapSecondManager.h"

#include "core/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace LeapSecondManagerTestFile {

using namespace Halvorn::Core;
namespace fs = std::filesystem;

namespace {

// Takes the current time as an argument because load compares it with the limit on the first line
// of the text.
bool loadText(LeapSecondManager& table, const std::string& text, const DateTime& now) {
    std::istringstream input(text);
    return table.load(input, now);
}

// Binary mode keeps CR LF as it is, so the tests can compare the file byte for byte.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the text is on disk before the
// caller goes on.
void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The GPS-scale instant of UTC day `day` at `utcSeconds`, given the count that applies.
GPSTime gpsAt(std::int32_t day, double utcSeconds, double leapSeconds) {
    // The count shifts the result: UTC midnight of day 57754 is second 17 of GPS week 1930 with
    // count 17, and second 18 with count 18.
    return MJDTime(day, utcSeconds, TimeFrame::UTC, leapSeconds).toGPSTime();
}

const DateTime now2024(2024, 6, 1, 0, 0, 0);
// The first line is the limit up to which the text may be loaded. Each later line is the MJD of
// the UTC day on which a count starts, then that count: 57204 is 2015-07-01 and 57754 is
// 2017-01-01.
const std::string twoLeaps = "2030-01-01 00:00:00\n57204,17\n57754,18\n";

}  // namespace

TEST(LeapSecondManagerTest, LookupAroundTheInsertedSecond) {
    LeapSecondManager table;
    ASSERT_TRUE(loadText(table, twoLeaps, now2024));

    const GPSTime leapSecond(1930, 17.0);  // 2017-01-01 00:00:17 GPS = 2016-12-31 23:59:60 UTC
    EXPECT_EQ(MJDTime(leapSecond), MJDTime(57754, 17.0));
    struct Case {
        double seconds;
        double leapSeconds;
        bool isLeapSecond;
    };
    // The count changes just after 17.0, not at it. The flag marks that exact instant only, so
    // 17.5 already has count 18 and is not flagged.
    const std::vector<Case> cases{
        {16.0, 17, false}, {16.999, 17, false}, {17.0, 17, true},
        {17.5, 18, false}, {18.0, 18, false},   {500000.0, 18, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(table.getLeapSeconds(GPSTime(1930, c.seconds)), c.leapSeconds);
        EXPECT_EQ(table.isLeapSecondAt(GPSTime(1930, c.seconds)), c.isLeapSecond);
    }

    // GLONASS times are UTC based: 03:00:00 Moscow time on 2017-01-01 is UTC midnight.
    EXPECT_EQ(table.getLeapSeconds(GLONASSTime{10800.0, 367, 6, true}), 17);
    // Day 367 of the four-year interval that starts in 2016, a leap year, is 2017-01-01. Half a
    // second either side of 10800 s shows the same strict boundary as with GPS time.
    EXPECT_EQ(table.getLeapSeconds(GLONASSTime{10800.5, 367, 6, true}), 18);
    EXPECT_EQ(table.getLeapSeconds(GLONASSTime{10799.5, 367, 6, true}), 17);
}

TEST(LeapSecondManagerTest, LookupErrors) {
    LeapSecondManager table;
    // An empty table throws runtime_error, while a time too early for a filled table throws
    // out_of_range, so callers can tell the two apart.
    EXPECT_TRUE(table.isEmpty());
    EXPECT_THAT([&] { table.getLeapSeconds(GPSTime(1930, 0)); },
                testing::ThrowsMessage<std::runtime_error>(testing::StrEq("Leap second manager is empty")));
    EXPECT_THAT(
        [&] {
            table.getLeapSeconds(GLONASSTime{0, 1, 6, true});
        },
        testing::ThrowsMessage<std::runtime_error>(testing::StrEq("Leap second manager is empty")));

    ASSERT_TRUE(loadText(table, twoLeaps, now2024));
    EXPECT_FALSE(table.isEmpty());
    // Count 17 starts at second 17 of day 57204 on the GPS scale, so its inserted second is at
    // 16.0. That instant still belongs to the count before, which this table does not have, so the
    // lookup throws.
    const MJDTime firstKey(57204, 16.0);
    EXPECT_THAT([&] { table.getLeapSeconds(firstKey); },
                testing::ThrowsMessage<std::out_of_range>(testing::StrEq("No leap seconds for this time")));
    // Week 1800 starts on MJD 44244 + 1800 * 7 = 56844, which is before the first entry on day
    // 57204.
    EXPECT_THAT([&] { table.getLeapSeconds(GPSTime(1800, 0)); },
                testing::ThrowsMessage<std::out_of_range>(testing::StrEq("No leap seconds for this time")));
    EXPECT_THAT(
        [&] {
            // Day 1000 of the interval that starts in 2012 falls in September 2014, also before
            // the first entry.
            table.getLeapSeconds(GLONASSTime{10800.0, 1000, 5, true});
        },
        testing::ThrowsMessage<std::out_of_range>(testing::StrEq("No leap seconds for this time")));
    // The smallest step past the key used here is enough to get the entry's own count.
    EXPECT_EQ(table.getLeapSeconds(firstKey + 1e-3), 17);
}

// add takes the instant at which UTC midnight falls with the new count, here second 18, and the
// inserted second lies one second earlier, at 17. A second add for the same instant is ignored and
// does not replace the count.
TEST(LeapSecondManagerTest, AddKeepsTheFirstCountForAnInstant) {
    LeapSecondManager table;
    table.add(MJDTime(57754, 18.0), 18);
    table.add(MJDTime(57754, 18.0), 19);
    EXPECT_EQ(table.getLeapSeconds(MJDTime(57754, 18.0)), 18);
    EXPECT_TRUE(table.isLeapSecondAt(GPSTime(1930, 17.0)));
    EXPECT_THAT([&] { table.getLeapSeconds(MJDTime(57754, 17.0)); },
                testing::ThrowsMessage<std::out_of_range>(testing::StrEq("No leap seconds for this time")));
}

TEST(LeapSecondManagerTest, LoadAcceptsOnlyAValidUnexpiredFile) {
    struct Case {
        const char* name;
        std::string text;
        bool loaded;
    };
    // One bad record refuses the whole text, even when the records before it are good. Empty lines
    // are skipped, but a line holding only spaces counts as a bad record. The limit may equal the
    // current time, whereas one second earlier is expired. Numbers are read up to the first
    // character that does not fit, so 57204x gives 57204 and 17.0s gives 17.
    const std::vector<Case> cases{
        {"valid", twoLeaps, true},
        {"expired", "2024-05-31 23:59:59\n57204,17\n57754,18\n", false},
        {"limit equal to now", "2024-06-01 00:00:00\n57754,18\n", true},
        {"semicolon", "2030-01-01 00:00:00\n57204,17\n57754;18\n", false},
        {"three fields", "2030-01-01 00:00:00\n57204,17\n57754,18,0\n", false},
        {"day not a number", "2030-01-01 00:00:00\n57204,17\nx,18\n", false},
        {"count not a number", "2030-01-01 00:00:00\n57204,17\n57754,abc\n", false},
        {"empty count", "2030-01-01 00:00:00\n57204,17\n57754,\n", false},
        {"count not finite", "2030-01-01 00:00:00\n57204,17\n57754,nan\n", false},
        {"day out of range", "2030-01-01 00:00:00\n57204,17\n9999999999,18\n", false},
        {"blank record", "2030-01-01 00:00:00\n57204,17\n  \n", false},
        {"limit not a date", "soon\n57204,17\n", false},
        {"limit with five fields", "2030-01-01 00:00\n57204,17\n", false},
        {"only the limit", "2030-01-01 00:00:00\n", false},
        {"nothing", "", false},
        {"spaces and tabs around fields", "2030-01-01 00:00:00\n 57204 ,\t17\t\n\t57754\t, 18 \n", true},
        {"CR LF and empty lines", "\r\n2030-01-01 00:00:00\r\n\r\n57204,17\r\n\n57754,18\r\n", true},
        {"trailing text after numbers", "2030-01-01 00:00:00\n57204x,17.0s\n57754,18\n", true},
        {"any order", "2030-01-01 00:00:00\n57754,18\n57204,17", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LeapSecondManager table;
        EXPECT_EQ(loadText(table, c.text, now2024), c.loaded);
        // After a refused load the table must be empty, with no entries left from the lines read
        // before the bad one.
        EXPECT_EQ(table.isEmpty(), !c.loaded);
        // The text of that case has only the 57754 entry, so the lookup at 17.0 would throw for
        // want of an earlier count.
        if (c.loaded && std::string(c.name) != "limit equal to now") {
            EXPECT_EQ(table.getLeapSeconds(GPSTime(1930, 17.5)), 18);
            // Getting 17 here also shows that the entries are sorted on loading, since one case
            // lists the later day first.
            EXPECT_EQ(table.getLeapSeconds(GPSTime(1930, 17.0)), 17);
        }
    }
}

TEST(LeapSecondManagerTest, UpdateFileMovesTheLimitForward) {
    TemporaryDirectory dir;
    const fs::path file = dir.path() / "LeapSeconds.lsf";
    LeapSecondManager table;
    ASSERT_TRUE(loadText(table, twoLeaps, now2024));

    table.updateFile(now2024);  // no path yet
    EXPECT_FALSE(fs::exists(file));

    table.setFilePath(file.wstring());
    // A limit that would not move leaves the file as it is, even its line ends.
    writeFile(file, "2024-07-01 00:00:00\r\n57754,18\r\n");
    // The new limit would be 2024-06-15, 14 days after the current time. The file already reaches
    // 2024-07-01, so it is not rewritten.
    table.updateFile(now2024);
    EXPECT_EQ(readFile(file), "2024-07-01 00:00:00\r\n57754,18\r\n");

    writeFile(file, "2024-06-10 00:00:00\r\n57754,18\r\n");
    table.updateFile(now2024);
    // The limit moves from 06-10 to 06-15. The records come from the table and not from the old
    // file, so the 57204 line appears although the file lacked it, and the line ends become plain
    // LF.
    EXPECT_EQ(readFile(file), "2024-06-15 00:00:00\n57204,17\n57754,18\n");

    // A missing or unreadable file counts as expiring now.
    fs::remove(file);
    table.updateFile(now2024);
    EXPECT_EQ(readFile(file), "2024-06-15 00:00:00\n57204,17\n57754,18\n");
    writeFile(file, "garbage\n");
    table.updateFile(now2024);
    EXPECT_EQ(readFile(file), "2024-06-15 00:00:00\n57204,17\n57754,18\n");

    // Soon after a leap second the file stays valid until 120 days after it.
    table.updateFile(DateTime(2017, 1, 5, 0, 0, 0));
    // The limit never moves back: a current time in 2017 gives an earlier limit than the one in
    // the file, so nothing is written.
    EXPECT_EQ(readFile(file), "2024-06-15 00:00:00\n57204,17\n57754,18\n");
    fs::remove(file);
    table.updateFile(DateTime(2017, 1, 5, 0, 0, 0));
    // 120 days are counted from 2016-12-31 23:59:59, which gives 2017-04-30 23:59:59. That is
    // later than the 2017-01-19 that 14 days from the current time would give, and the later one
    // is used.
    EXPECT_EQ(readFile(file), "2017-04-30 23:59:59\n57204,17\n57754,18\n");

    // What was written loads again to the same table.
    LeapSecondManager reloaded;
    std::ifstream input(file);
    // The current time passed here has to lie before the limit just written. With now2024 the text
    // would be refused as expired.
    ASSERT_TRUE(reloaded.load(input, DateTime(2017, 2, 1, 0, 0, 0)));
    EXPECT_EQ(reloaded.getLeapSeconds(GPSTime(1930, 17.0)), 17);
    EXPECT_EQ(reloaded.getLeapSeconds(GPSTime(1930, 17.5)), 18);
    EXPECT_TRUE(reloaded.isLeapSecondAt(GPSTime(1930, 17.0)));

    // No stray temporary files are left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(LeapSecondManagerTest, UpdateFileWithoutEntriesOrWritableDirectoryChangesNothing) {
    TemporaryDirectory dir;
    LeapSecondManager empty;
    empty.setFilePath(dir.path() / "LeapSeconds.lsf");
    // Without entries there is nothing worth saving, so no file is created even though a path is
    // set.
    empty.updateFile(now2024);
    EXPECT_FALSE(fs::exists(dir.path() / "LeapSeconds.lsf"));

    LeapSecondManager table;
    ASSERT_TRUE(loadText(table, twoLeaps, now2024));
    table.setFilePath(dir.path() / "missing" / "LeapSeconds.lsf");
    // A failed write is not reported by an exception, and the missing parent directory is not
    // created.
    EXPECT_NO_THROW(table.updateFile(now2024));
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

// The table Debian's tzdata ships (IERS leap-seconds.list) is an independent reference: a file built from
// it must give the right count before, at and after every leap second since the GPS epoch, and show the
// inserted second as 23:59:60 of the right UTC day.
TEST(LeapSecondManagerTest, AgreesWithTheIersTable) {
    std::ifstream list("/usr/share/zoneinfo/leap-seconds.list");
    // Stops the test when the list is absent, so that it cannot pass without having compared
    // anything.
    ASSERT_TRUE(list) << "tzdata's leap-seconds.list is needed";

    struct Leap {
        std::int64_t ntpSeconds;
        std::int32_t mjd;
        int gpsMinusUtc;
    };
    std::vector<Leap> leaps;
    std::string file = "2100-01-01 00:00:00\n";  // the list's own expiry has passed
    std::string line;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::int64_t ntp = 0;
        int taiMinusUtc = 0;
        ASSERT_TRUE(fields >> ntp >> taiMinusUtc) << line;
        // TAI was 19 seconds ahead of UTC when GPS time began, so the first entry that matters has
        // 20.
        if (taiMinusUtc < 20) continue;  // before GPS time began
        ASSERT_EQ(ntp % 86400, 0);
        // NTP seconds count from 1900-01-01, which is MJD 15020, and GPS time stays 19 seconds
        // behind TAI. For 2017, 3692217600 / 86400 + 15020 = 57754 and 37 - 19 = 18.
        const Leap leap{ntp, static_cast<std::int32_t>(ntp / 86400 + 15020), taiMinusUtc - 19};
        leaps.push_back(leap);
        file += std::to_string(leap.mjd) + "," + std::to_string(leap.gpsMinusUtc) + "\n";
    }
    // Stops here on any other number of entries, which also keeps front() and back() below from
    // being called on an empty vector.
    ASSERT_EQ(leaps.size(), 18u);
    EXPECT_EQ(leaps.front().mjd, 44786);  // 1981-07-01
    EXPECT_EQ(leaps.front().gpsMinusUtc, 1);
    EXPECT_EQ(leaps.back().mjd, 57754);  // 2017-01-01
    EXPECT_EQ(leaps.back().gpsMinusUtc, 18);

    LeapSecondManager table;
    ASSERT_TRUE(loadText(table, file, now2024));

    for (const auto& leap : leaps) {
        const int count = leap.gpsMinusUtc;
        // The UTC date of the inserted second, from the NTP time stamp through the standard calendar.
        using namespace std::chrono;
        // 2208988800 is the number of seconds from 1900 to 1970, so the subtraction turns NTP time
        // into Unix time.
        const sys_days midnight{floor<days>(sys_seconds{seconds{leap.ntpSeconds - 2'208'988'800}})};
        const year_month_day dayBefore{midnight - days{1}};
        char expected[32];
        std::snprintf(expected, sizeof expected, "%04d-%02u-%02u 23:59:60", static_cast<int>(dayBefore.year()),
                      static_cast<unsigned>(dayBefore.month()), static_cast<unsigned>(dayBefore.day()));
        SCOPED_TRACE(expected);

        // With the old count, UTC midnight falls on the inserted second 23:59:60.
        const GPSTime inserted = gpsAt(leap.mjd, 0.0, count - 1);
        const GPSTime secondBefore = gpsAt(leap.mjd, -1.0, count - 1);  // 23:59:59 UTC
        const GPSTime midnightGps = gpsAt(leap.mjd, 0.0, count);        // 00:00:00 UTC
        ASSERT_TRUE(inserted.valid && secondBefore.valid && midnightGps.valid);
        // For 2017 the three instants are seconds 16, 17 and 18 of the GPS week: GPS time runs on
        // evenly through the inserted second.
        EXPECT_EQ(GPSTime::secondsSince(midnightGps, inserted), 1.0);
        EXPECT_EQ(GPSTime::secondsSince(inserted, secondBefore), 1.0);

        // Before the first leap second the table has no entry to answer from, so the lookup throws
        // instead of returning 0.
        if (count == 1) {
            EXPECT_THAT([&] { table.getLeapSeconds(secondBefore); },
                        testing::ThrowsMessage<std::out_of_range>(testing::StrEq("No leap seconds for this time")));
        } else {
            EXPECT_EQ(table.getLeapSeconds(secondBefore), count - 1);
        }
        EXPECT_FALSE(table.isLeapSecondAt(secondBefore));
        EXPECT_TRUE(table.isLeapSecondAt(inserted));
        EXPECT_FALSE(table.isLeapSecondAt(midnightGps));
        EXPECT_EQ(table.getLeapSeconds(midnightGps), count);

        // The flag makes the conversion show second 60. It is taken from the table here, so lookup
        // and date conversion are tested together.
        EXPECT_EQ(DateTime::fromGPSTime(inserted, count - 1, table.isLeapSecondAt(inserted)).toString(0), expected);
        // Position 17 is where the seconds start in a text such as 2016-12-31 23:59:60.
        EXPECT_EQ(DateTime::fromGPSTime(secondBefore, count - 1, false).toString(0),
                  std::string(expected).replace(17, 2, "59"));
        const DateTime utcMidnight = DateTime::fromGPSTime(midnightGps, table.getLeapSeconds(midnightGps), false);
        EXPECT_EQ(utcMidnight.toString(0).substr(11), "00:00:00");
        // Ticks are 100 ns long and count from 1970, so dividing by ten million gives Unix
        // seconds.
        EXPECT_EQ(utcMidnight.toTicks() / 10'000'000, leap.ntpSeconds - 2'208'988'800);

        // GLONASS dates count from this epoch, so earlier leap seconds have no valid day and
        // interval number.
        if (leap.mjd > glonassEpochMJD) {
            const std::int32_t sinceEpoch = leap.mjd - glonassEpochMJD;
            // 1461 days make a four-year interval, and both day and interval are numbered from 1.
            // For 2017, 7671 days are 5 intervals and 366 days, which gives day 367 of interval 6.
            const GLONASSTime moscowOneSecondAfter{10801.0, sinceEpoch % 1461 + 1, sinceEpoch / 1461 + 1, true};
            EXPECT_EQ(table.getLeapSeconds(moscowOneSecondAfter), count);
            const GLONASSTime moscowOneSecondBefore{10799.0, sinceEpoch % 1461 + 1, sinceEpoch / 1461 + 1, true};
            EXPECT_EQ(table.getLeapSeconds(moscowOneSecondBefore), count - 1);
        }
    }
}

}  // namespace LeapSecondManagerTestFile

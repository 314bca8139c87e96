/*
 * Checks the tide encoder at two levels: static functions that turn a record into text, and an
 * encoder instance that decides when a line goes out and from which record. The text tests pin
 * down exact sentences, checksums, rounding and the key read back from a line. The instance tests
 * feed records second by second to an encoder with a recording client and look at what arrived.
 * Between records the encoder keeps a stored record, the last sent time, a date text and a
 * backlog, so the order of configuring, connecting and feeding records matters. Scenario records
 * are numbered in seconds after 10:00:00 on 2024-01-31.
 */
#include "encoders/TidesEncoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "EncoderTestSupport.h"
#include "support/TideRecords.h"

namespace TidesEncoderTestFile {

using EncoderTesting::RecordingConnection;
using Halvorn::Core::DateTime;
using Halvorn::Core::GPSTime;
using Halvorn::Encoders::TideInformation;
using Halvorn::Encoders::TidesConfiguration;
using Halvorn::Encoders::TidesEncoder;
using Halvorn::Encoders::TidesOutputFormat;
using testing::ElementsAre;
using testing::IsEmpty;
using TrelmarTesting::exampleTideRecord;
using TrelmarTesting::scenarioTideRecord;
using TrelmarTesting::tidesOutput;

namespace {

// The builders take the time as an argument of its own, so this value, not the record's time, sets
// the date and time in the expected lines.
const DateTime exampleTime(2024, 1, 31, 12, 30, 0);

// Two fields can be checked against others in the sentence: 0.21 is 25.31 - 25.10, and -5.05 is
// 20.00 - 25.10 + 0.05.
TEST(TidesSentenceTest, ExampleRecordGivesTheTideInfoSentence) {
    EXPECT_EQ(TidesEncoder::buildTideSentence(exampleTime, exampleTideRecord()),
              "$VrelTide,20240131,12:30:00,57,600,598,5130.1234,N,00012.3456,W,25.31,0.05,0.10,25.20,25.45,25.10,0.21,"
              "5.31,20.00,46.50,0.05,-5.05,EGM08*51\r\n");
}

// The fields are hour, minute, day, month, year and the tide with its sign turned, so a tide of
// 0.21 is written as -0.21. The last argument says whether the line goes to a file, which leaves
// out the checksum but keeps the line end.
TEST(TidesSentenceTest, SprintLineCarriesTheNegatedMssTideAndAChecksumUnlessOnAFile) {
    const TideInformation record = exampleTideRecord();
    EXPECT_EQ(TidesEncoder::buildSprintLine(exampleTime, record, false), "12,30,31,01,2024,-0.21*2A\r\n");
    EXPECT_EQ(TidesEncoder::buildSprintLine(exampleTime, record, true), "12,30,31,01,2024,-0.21\r\n");

    // The reset takes away both the valid interval and the Doodson height, so 99999.99 stands in
    // for the tide. The date and time remain because they come from the argument.
    TideInformation withoutDoodson = record;
    withoutDoodson.reset();
    EXPECT_EQ(TidesEncoder::buildSprintLine(exampleTime, withoutDoodson, false), "12,30,31,01,2024,99999.99*0D\r\n");
    // A valid interval without the Doodson value has no MSS tide either.
    TideInformation noDoodsonValue;
    noDoodsonValue.setIntervalStatistics({}, 25.31, 0.05, 0.10, 25.20, 25.45, 5.31, 20.00, 46.50);
    EXPECT_EQ(TidesEncoder::buildSprintLine(exampleTime, noDoodsonValue, false), "12,30,31,01,2024,99999.99*0D\r\n");
}

TEST(TidesSentenceTest, InvalidIntervalGivesTheFillerWithAsManyFieldsAsAValidOne) {
    struct Case {
        std::uint32_t solutionType;
        std::string expected;
    };
    // Type 2 alone among these cases changes the header, and the differing checksum follows from
    // that. The sample count is written as 0 although the example record has 598.
    const std::vector<Case> cases{
        {1, "$VrelTide,20240131,12:30:00,57,600,0,,,,,,,,,,,,,,,,,*12\r\n"},
        {2, "$KastoTide,20240131,12:30:00,57,600,0,,,,,,,,,,,,,,,,,*7D\r\n"},
        {11, "$VrelTide,20240131,12:30:00,57,600,0,,,,,,,,,,,,,,,,,*12\r\n"},
        {5, "$VrelTide,20240131,12:30:00,57,600,0,,,,,,,,,,,,,,,,,*12\r\n"},
    };
    for (const Case& c : cases) {
        TideInformation record = exampleTideRecord();
        record.setIntervalValid(false);
        record.setSolutionType(c.solutionType);
        const std::string sentence = TidesEncoder::buildTideSentence(exampleTime, record);
        EXPECT_EQ(sentence, c.expected) << "type " << c.solutionType;
        const std::string valid = TidesEncoder::buildTideSentence(exampleTime, exampleTideRecord());
        EXPECT_EQ(std::count(sentence.begin(), sentence.end(), ','), std::count(valid.begin(), valid.end(), ','));
        // 22 commas make 23 fields, so a reader that splits by position finds the same layout with
        // or without a valid interval.
        EXPECT_EQ(std::count(sentence.begin(), sentence.end(), ','), 22);
    }
}

// A small negative number that rounds to zero must lose its sign, so -0.004 gives 0.00 while
// -0.006 still gives -0.01.
TEST(TidesSentenceTest, NumbersAndPositions) {
    EXPECT_EQ(TidesEncoder::formatTwoDecimals(-0.004), "0.00");
    EXPECT_EQ(TidesEncoder::formatTwoDecimals(0.004), "0.00");
    EXPECT_EQ(TidesEncoder::formatTwoDecimals(-0.006), "-0.01");
    EXPECT_EQ(TidesEncoder::formatTwoDecimals(1234.5), "1234.50");

    struct Case {
        double degrees;
        bool latitude;
        std::string expected;
    };
    // Degrees and minutes are joined, with two degree digits for latitude and three for longitude:
    // -33.5 is 33 degrees 30 minutes south. Minutes that round up to 60 must carry into the
    // degrees: 51.9999999 has 59.999994 minutes and becomes 5200.0000, not 5160.0000. The
    // hemisphere comes from the sign of the whole value, so -0.5 is west although its degrees are
    // 000.
    const std::vector<Case> cases{
        {-33.5, true, "3330.0000,S"},
        {151.25, false, "15115.0000,E"},
        {-0.5, false, "00030.0000,W"},
        {51.9999999, true, "5200.0000,N"},
        {-179.99999999, false, "18000.0000,W"},
        {0.0, true, "0000.0000,N"},
        {0.1, true, "0006.0000,N"},
        {51.5, true, "5130.0000,N"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.latitude ? TidesEncoder::formatLatitude(c.degrees) : TidesEncoder::formatLongitude(c.degrees),
                  c.expected)
            << c.degrees;
    }
}

// The checksum is appended to the given string itself. With one character after the first, the
// result is that character's code: A is 41 in hexadecimal. The second string shows that a small
// value is padded to two digits and that the skipped character need not be a dollar sign.
TEST(TidesSentenceTest, ChecksumIsTheXorAfterTheFirstCharacter) {
    std::string line = "$A";
    TidesEncoder::appendChecksum(line);
    EXPECT_EQ(line, "$A*41");
    std::string sprint = "1\x0f";
    TidesEncoder::appendChecksum(sprint);
    EXPECT_EQ(sprint, "1\x0f*0F");
}

// An encoder with one recording client.
class TidesEncoderTest : public testing::Test {
protected:
    void connect() { encoder.onClientConnect(client); }
    std::vector<std::string> lines() { return client.received(); }

    // The encoder is declared before the client because the client is constructed with a reference
    // to it. It starts in the tide sentence format with sending on change switched off.
    TidesEncoder encoder{tidesOutput(TidesOutputFormat::TideInfo, false)};
    RecordingConnection client{encoder};
};

TEST_F(TidesEncoderTest, TenHertzEveryEpochGivesOneLineASecond) {
    connect();
    for (int tenth = 0; tenth < 30; ++tenth) {
        TideInformation record = scenarioTideRecord(1000);
        // Only the solution time moves, from 10:16:40.0 to 10:16:42.9 in tenths. Thirty epochs
        // therefore cover three different whole seconds, which gives the three lines.
        record.setSolutionTime(
            GPSTime(2299, TrelmarTesting::gpsTimeOf(DateTime(2024, 1, 31, 10, 16, 40)).seconds + tenth / 10.0));
        encoder.onTideInformation(record);
    }
    EXPECT_EQ(lines().size(), 3U);
}

TEST_F(TidesEncoderTest, CountdownSendsNothingWhileTheDateFollows) {
    connect();
    TideInformation record = scenarioTideRecord(10);
    encoder.onTideInformation(record);
    EXPECT_EQ(encoder.getDateText(), "31/01/2024");
    // The UTC time and the solution time are moved together so that the record stays consistent
    // across midnight and the month's end.
    record.setUTCTime(DateTime(2024, 2, 1, 0, 0, 5));
    record.setSolutionTime(TrelmarTesting::gpsTimeOf(record.getUTCTime()));
    encoder.onTideInformation(record);
    EXPECT_EQ(encoder.getDateText(), "01/02/2024");
    EXPECT_THAT(lines(), IsEmpty());
}

// The last sent time advances even with nobody listening. The line sent at second 1201 shows
// 10:20:00 and counter 2, so it comes from the record stored at second 1200 and a late client
// still gets the latest interval's result.
TEST_F(TidesEncoderTest, WithoutClientNothingIsSentButTheRecordAndTimeFollow) {
    encoder.onTideInformation(scenarioTideRecord(950));
    encoder.onTideInformation(scenarioTideRecord(1200));
    EXPECT_EQ(encoder.getLastSentTime(), scenarioTideRecord(1200).getSolutionTime());
    ASSERT_TRUE(encoder.getStoredRecord());
    EXPECT_EQ(encoder.getStoredRecord()->getUpdateCounter(), 2U);
    EXPECT_EQ(encoder.getDateText(), "");

    connect();
    encoder.onTideInformation(scenarioTideRecord(1201));
    EXPECT_THAT(lines(), ElementsAre("$VrelTide,20240131,10:20:00,2,600,300,5130.0000,N,00115.0000,W,5.50,0.05,0.00,"
                                     "5.50,5.50,5.20,0.30,3.50,2.00,40.00,0.00,-3.20,USER*05\r\n"));
}

// Second 901 is 10:15:01, inside the 600 s interval that ends at 10:20:00. The stored record
// itself takes that end as its UTC time, as the check after the lines shows.
TEST_F(TidesEncoderTest, FirstRecordIsStampedWithTheRunningIntervalsEnd) {
    connect();
    encoder.onTideInformation(scenarioTideRecord(901));
    encoder.onTideInformation(scenarioTideRecord(902));
    // Both lines come from the first record, which carries the end of the interval it arrived in.
    EXPECT_THAT(lines(), ElementsAre(testing::StartsWith("$VrelTide,20240131,10:20:00,1,600,0,"),
                                     testing::StartsWith("$VrelTide,20240131,10:20:00,1,600,0,")));
    EXPECT_EQ(encoder.getStoredRecord()->getUTCTime(), DateTime(2024, 1, 31, 10, 20, 0));

    // With the epoch's own time stamp every line carries its epoch.
    TidesConfiguration stamped = tidesOutput(TidesOutputFormat::TideInfo, false);
    stamped.setUpdateTimestamp(true);
    TidesEncoder encoderWithStamp(stamped);
    RecordingConnection other(encoderWithStamp);
    encoderWithStamp.onClientConnect(other);
    encoderWithStamp.onTideInformation(scenarioTideRecord(901));
    encoderWithStamp.onTideInformation(scenarioTideRecord(902));
    const auto stampedLines = other.received();
    ASSERT_EQ(stampedLines.size(), 2U);
    EXPECT_TRUE(stampedLines[0].starts_with("$VrelTide,20240131,10:15:01,1,600,0,")) << stampedLines[0];
    EXPECT_TRUE(stampedLines[1].starts_with("$VrelTide,20240131,10:15:02,1,600,0,")) << stampedLines[1];
}

// On change, the first record is an interval end with that interval's statistics: its line keeps its own time.
TEST_F(TidesEncoderTest, FirstRecordAtAnIntervalEndKeepsItsOwnTime) {
    // Sending on change is switched on before the client connects and before any record arrives,
    // so the record at second 1200 is the first one this encoder handles.
    encoder.configure(tidesOutput(TidesOutputFormat::TideInfo, true));
    connect();
    encoder.onTideInformation(scenarioTideRecord(1200));
    EXPECT_THAT(lines(), ElementsAre(testing::StartsWith("$VrelTide,20240131,10:20:00,2,600,300,")));
}

TEST(TidesSentenceTest, IntervalKeyIsTheSentencesDateAndTime) {
    struct Case {
        std::string line;
        std::string key;
    };
    // The first case has far fewer fields than a full sentence and still yields a key, so the key
    // depends on the leading fields alone. Both headers are accepted. The later cases break the
    // expected shape in turn: a line in the other format, a date of seven digits, dashes in the
    // time, a letter O in the date, and missing fields.
    const std::vector<Case> cases = {
        {"$VrelTide,20240131,12:30:00,57,600,598,5130.1234,N,00012.3456,W,25.31*51", "20240131 12:30:00"},
        {"$KastoTide,20240201,00:00:00,57,600,0,,,,,,,,,,,,,,,,,*7D", "20240201 00:00:00"},
        {"12,30,31,01,2024,-0.21*2A", ""},
        {"$VrelTide,2024013,12:30:00,57", ""},
        {"$VrelTide,20240131,12-30-00,57", ""},
        {"$VrelTide,2024O131,12:30:00,57", ""},
        {"$VrelTide", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(TidesEncoder::intervalKey(c.line), c.key) << c.line;
}

TEST_F(TidesEncoderTest, BacklogAtSixHundredSecondsKeepsFortyHours) {
    encoder.configure(tidesOutput(TidesOutputFormat::TideInfo, true, true));
    connect();
    const DateTime start(2024, 1, 31, 10, 0, 0);
    TideInformation record = scenarioTideRecord(1000);
    record.setAtIntervalEnd(true);
    // Forty hours hold 144000 / 600 = 240 intervals. The loop delivers 241 interval ends, from
    // 10:10:00 onwards, so exactly one has to be dropped.
    for (std::uint32_t k = 1; k <= 241; ++k) {
        const DateTime end = DateTime(start).addSeconds(static_cast<std::int64_t>(k) * 600);
        record.setUTCTime(end);
        record.setSolutionTime(TrelmarTesting::gpsTimeOf(end));
        record.setUpdateCounter(k);
        encoder.onTideInformation(record);
    }
    EXPECT_EQ(encoder.getBacklogSize(), 240U);
    // Forgetting what has arrived so far leaves the flush as the whole content of the later
    // checks.
    client.forget();

    // This record has a Doodson height, unlike those in the backlog, and its arrival triggers the
    // flush. It ends 242 * 600 s after the start, at 02:20:00 on 2 February, one interval after
    // the last one held.
    TideInformation withDoodson = scenarioTideRecord(1200);
    const DateTime last = DateTime(start).addSeconds(242 * 600);
    withDoodson.setUTCTime(last);
    withDoodson.setSolutionTime(TrelmarTesting::gpsTimeOf(last));
    encoder.onTideInformation(withDoodson);
    // One send per date of the backlog (31 January, 1 and 2 February), then the new record's.
    ASSERT_EQ(lines().size(), 4U);
    std::vector<std::string> sent;
    for (const std::string& text : lines()) {
        // One send can carry many lines, so each text is cut after its line ends, which stay part
        // of the pieces. The result is 240 held lines plus the new one.
        for (std::size_t start = 0, end = 0; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
            sent.push_back(text.substr(start, end + 2 - start));
        }
    }
    ASSERT_EQ(sent.size(), 241U);
    // The oldest record went; the flush begins with the second, each at its own time, then the new record.
    EXPECT_TRUE(sent.front().starts_with("$VrelTide,20240131,10:20:00,2,600,0,")) << sent.front();
    // Counter 1 was dropped, so the line at index i carries counter i + 2, and index 239 is the
    // last held record. The new record follows with its own counter, 2.
    EXPECT_TRUE(sent[239].starts_with("$VrelTide,20240202,02:10:00,241,600,0,")) << sent[239];
    EXPECT_TRUE(sent.back().starts_with("$VrelTide,20240202,02:20:00,2,600,300,")) << sent.back();
    EXPECT_EQ(encoder.getBacklogSize(), 0U);
    EXPECT_FALSE(encoder.isFlushingBacklog());
}

TEST_F(TidesEncoderTest, OnChangeSwitchedOnTakesEffectAtTheNextRecord) {
    connect();
    encoder.onTideInformation(scenarioTideRecord(1100));
    ASSERT_EQ(lines().size(), 1U);
    // The client stays connected while both the format and the sending rule change. Of the hundred
    // records that follow, only the one at second 1200 ends an interval, so a single line in the
    // new format is added.
    encoder.configure(tidesOutput(TidesOutputFormat::Sprint, true));
    for (int second = 1101; second <= 1200; ++second) {
        encoder.onTideInformation(scenarioTideRecord(second));
    }
    EXPECT_THAT(lines(),
                ElementsAre(testing::StartsWith("$VrelTide,20240131,10:20:00,1,"), "10,20,31,01,2024,-0.30*29\r\n"));
}

}  // namespace

}  // namespace TidesEncoderTestFile

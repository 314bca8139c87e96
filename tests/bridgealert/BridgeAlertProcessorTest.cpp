/*
 * Pins the texts that BridgeAlertProcessor writes and reads, with no serial line or manager
 * involved. The outgoing half passes in fixed times and alert states and compares complete
 * sentences, checksum included. The incoming half parses command sentences and compares the fields
 * that come back, also for sentences that cannot be used. Two tables of cases drive the larger
 * suites, and single tests cover the alert list, the refusal, the checksum helper, the trace line
 * and the field offsets. The calls are static and take what they need as arguments; the shared
 * state touched here is the process-wide trace logger.
 */
#include "bridgealert/BridgeAlertProcessor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/TemporaryDirectory.h"
#include "core/TraceLogger.h"

namespace BridgeAlertProcessorTestFile {

using namespace Trelmar::BridgeAlert;
using Halvorn::Core::DateTime;

namespace {

// The constructor takes whole seconds, so the milliseconds are filled in afterwards. at(250) is
// 10:30:15.250, which the sentences show as 103015.25.
DateTime at(int millisecond) {
    DateTime time(2024, 6, 15, 10, 30, 15);
    time.millisecond = millisecond;
    return time;
}

// Ties one alert state to its exact sentence. The three values of the state are active,
// acknowledged and a counter, which is printed after the empty field that follows the identifier.
struct AlfCase {
    const char* name;
    std::uint32_t identifier;
    AlertState state;
    int millisecond;
    const char* expected;
};

class AlfTest : public testing::TestWithParam<AlfCase> {};

TEST_P(AlfTest, WritesTheSentence) {
    const auto& row = GetParam();
    EXPECT_EQ(BridgeAlertProcessor::createALF(at(row.millisecond), row.identifier, row.state), row.expected);
}

// The checksum is the XOR of the characters between '$' and '*', so the rows can be checked
// against one another. From the first row to the second, V becomes A (a change of 17 hex) and 1
// becomes 2 (a change of 3), which turns 52 into 46. An inactive alert is written as N whatever
// its acknowledged flag says. 999 ms gives .99, as rounding up would carry into the next second.
INSTANTIATE_TEST_SUITE_P(
    Sentences, AlfTest,
    testing::Values(
        AlfCase{"Unacknowledged",
                100001,
                {true, false, 1},
                250,
                "$GNALF,1,1,,103015.25,B,W,V,QVT,100001,,1,0,SPOOFINGDETECT*52"},
        AlfCase{"Acknowledged",
                100001,
                {true, true, 2},
                250,
                "$GNALF,1,1,,103015.25,B,W,A,QVT,100001,,2,0,SPOOFINGDETECT*46"},
        AlfCase{
            "Normal", 100001, {false, false, 2}, 250, "$GNALF,1,1,,103015.25,B,W,N,QVT,100001,,2,0,SPOOFINGDETECT*49"},
        AlfCase{"NormalEvenIfAcknowledged",
                100001,
                {false, true, 3},
                250,
                "$GNALF,1,1,,103015.25,B,W,N,QVT,100001,,3,0,SPOOFINGDETECT*48"},
        AlfCase{
            "Jamming", 100002, {true, false, 1}, 250, "$GNALF,1,1,,103015.25,B,W,V,QVT,100002,,1,0,JAMMINGDETECT*1F"},
        AlfCase{"AnyOtherIdentifierIsJamming",
                7,
                {true, false, 1},
                250,
                "$GNALF,1,1,,103015.25,B,W,V,QVT,7,,1,0,JAMMINGDETECT*2B"},
        AlfCase{"HundredthsTruncated",
                100001,
                {true, false, 1},
                999,
                "$GNALF,1,1,,103015.99,B,W,V,QVT,100001,,1,0,SPOOFINGDETECT*55"}),
    [](const auto& info) { return info.param.name; });

// The count field holds the number of active alerts, not the size of the table. 100002 is entered
// first and is therefore listed ahead of 100001, which a table sorted by identifier would get
// wrong.
TEST(AlcTest, ListsActiveAlertsInTheOrderFirstEntered) {
    AlertTable table;
    EXPECT_EQ(BridgeAlertProcessor::createALC(table), "$GNALC,01,01,,0*77");

    // Both entries are inactive, so the sentence equals that of an empty table, yet 100002 has
    // already taken the first place.
    table[100002] = {false, false, 1};
    table[100001] = {false, true, 2};
    EXPECT_EQ(BridgeAlertProcessor::createALC(table), "$GNALC,01,01,,0*77");

    // Assigning to an identifier that is already in the table changes its state but not its place.
    table[100001] = {true, false, 1};
    AlertTable spoofingOnly;
    spoofingOnly[100001] = {true, false, 1};
    EXPECT_EQ(BridgeAlertProcessor::createALC(spoofingOnly), "$GNALC,01,01,,1,QVT,100001,,1*14");

    table[100002] = {true, false, 1};
    EXPECT_EQ(BridgeAlertProcessor::createALC(table), "$GNALC,01,01,,2,QVT,100002,,1,QVT,100001,,1*76");

    // Clearing the flag is enough to take the alert out of the sentence; the entry itself stays in
    // the table.
    table[100001].active = false;
    EXPECT_EQ(BridgeAlertProcessor::createALC(table), "$GNALC,01,01,,1,QVT,100002,,1*17");
}

// createARC has no argument for the command: the S is a fixed part of the sentence it writes.
TEST(ArcTest, RefusesASilenceCommand) {
    EXPECT_EQ(BridgeAlertProcessor::createARC(at(250), 100002), "$GNARC,103015.25,QVT,100002,,S*59");
}

TEST(AddChecksumTest, RefusesATextThatIsNotOneSentence) {
    using testing::ThrowsMessage;
    const auto refused = ThrowsMessage<std::invalid_argument>(
        testing::StrEq("Bridge Alert Processor: Message must start with '$' and end with '*'"));
    EXPECT_THAT([] { BridgeAlertProcessor::addChecksum("GNALC*"); }, refused);
    EXPECT_THAT([] { BridgeAlertProcessor::addChecksum("$GNALC"); }, refused);
    EXPECT_THAT([] { BridgeAlertProcessor::addChecksum(""); }, refused);
    // The two results are equal as a whole, so carriage returns and line feeds are left out of the
    // text as well as out of the checksum. With nothing between '$' and '*' the XOR stays 0 and is
    // written as 00.
    EXPECT_EQ(BridgeAlertProcessor::addChecksum("$GN\r\nALC*"), BridgeAlertProcessor::addChecksum("$GNALC*"));
    EXPECT_EQ(BridgeAlertProcessor::addChecksum("$*"), "$*00");
}

struct AcnCase {
    const char* name;
    const char* text;
    AlertCommand expected;
};

class ParseAcnTest : public testing::TestWithParam<AcnCase> {};

TEST_P(ParseAcnTest, ReadsTheCommand) {
    const auto& row = GetParam();
    const AlertCommand parsed = BridgeAlertProcessor::parseACN(row.text);
    EXPECT_EQ(parsed.manufacturer, row.expected.manufacturer);
    EXPECT_EQ(parsed.identifier, row.expected.identifier);
    EXPECT_EQ(parsed.command, row.expected.command);
    EXPECT_EQ(parsed.status, row.expected.status);
}

// The result for a sentence that is refused as a whole, marked by the command 'I'; an empty
// identifier field belongs here too. An identifier field with text but no usable number gives '\0'
// as the command instead, so the two failures can be told apart.
const AlertCommand unusable{"", 0, 'I', std::nullopt};

// In EmptyIdentifier the checksum stays 3B because the characters of 100001 cancel out in the XOR
// (four 0s, two 1s), so the empty field is what gets refused. Identifier 0 is accepted from other
// manufacturers as well, and the manufacturer then comes back empty. Spaces before the number and
// text after it are ignored: 100001x is read as 100001. 4294967295 is the largest 32-bit value;
// one more does not fit and ends like x1.
INSTANTIATE_TEST_SUITE_P(
    Commands, ParseAcnTest,
    testing::Values(
        AcnCase{"Acknowledge", "$GNACN,103015.25,QVT,100001,,A,C*3B", {"QVT", 100001, 'A', 'C'}},
        AcnCase{"LowerCaseChecksum", "$GNACN,103015.25,QVT,100001,,A,C*3b", {"QVT", 100001, 'A', 'C'}},
        AcnCase{"WithLineEnd", "$GNACN,103015.25,QVT,100001,,A,C*3B\r\n", {"QVT", 100001, 'A', 'C'}},
        AcnCase{"OneChecksumDigit", "$GNACN,103015.25,QVT,100001,,A,C*3", unusable},
        AcnCase{"AllAlertsAnyManufacturer", "$GNACN,103015.25,XYZ,0,,Q,C*13", {"", 0, 'Q', 'C'}},
        AcnCase{"OtherManufacturer", "$GNACN,103015.25,XYZ,100001,,A,C*33", unusable},
        AcnCase{"EmptyIdentifier", "$GNACN,103015.25,QVT,,,A,C*3B", unusable},
        AcnCase{"CommandNotOneLetter", "$GNACN,103015.25,QVT,100001,,AA,C*7A", unusable},
        AcnCase{"TwoSentences", "$GNACN,103015.25,QVT,100001,,A,C*3B\r\n$GNACN,103015.25,QVT,100001,,A,C*3B", unusable},
        AcnCase{"HalfASentence", "$GNACN,103015.25,QVT,1000", unusable},
        AcnCase{"ExtraField", "$GNACN,103015.25,QVT,100001,,A,C,X*4F", unusable},
        AcnCase{"WrongChecksum", "$GNACN,103015.25,QVT,100001,,A,C*3C", unusable},
        AcnCase{"NotAnAcn", "$GNACK,103015.25,QVT,100001,,A,C*35", unusable},
        AcnCase{"SpacesAroundIdentifier", "$GNACN,103015.25,QVT, 100001 ,,A,C*3B", {"QVT", 100001, 'A', 'C'}},
        AcnCase{"TrailingLetters", "$GNACN,103015.25,QVT,100001x,,A,C*43", {"QVT", 100001, 'A', 'C'}},
        AcnCase{"NoDigits", "$GNACN,103015.25,QVT,x1,,A,C*72", {"", 0, '\0', std::nullopt}},
        AcnCase{"Above32Bits", "$GNACN,103015.25,QVT,4294967296,,A,C*35", {"", 0, '\0', std::nullopt}},
        AcnCase{"Largest", "$GNACN,103015.25,QVT,4294967295,,S,C*24", {"QVT", 4294967295u, 'S', 'C'}},
        AcnCase{"StatusNotC", "$GNACN,103015.25,QVT,100001,,A,CX*63", {"QVT", 100001, 'A', std::nullopt}},
        // The command is the command field: an 'A' elsewhere is not an acknowledgement.
        AcnCase{"InstanceA", "$GNACN,103015.25,QVT,100001,A,S,C*68", {"QVT", 100001, 'S', 'C'}},
        AcnCase{"ManufacturerA", "$GNACN,103015.25,A,0,,Q,C*09", {"", 0, 'Q', 'C'}}),
    [](const auto& info) { return info.param.name; });

TEST(ParseAcnTest, TracesAnIdentifierItCannotRead) {
    TemporaryDirectory directory;
    auto& trace = Halvorn::Logging::TraceLogger::instance();
    // The logger is a single shared instance, so its folders must be moved before the parse that
    // writes the trace. Joining an empty path adds the trailing separator.
    trace.setDirectories(directory.path() / "", directory.path() / "Archive" / "");
    BridgeAlertProcessor::parseACN("$GNACN,103015.25,QVT,x1,,A,C*72");

    std::ifstream file(trace.logFilePath("Bridge Alert Processor: "));
    std::stringstream stream;
    stream << file.rdbuf();
    const std::string text = stream.str();
    EXPECT_THAT(text, testing::HasSubstr("Bridge Alert Processor: Invalid identifier format"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

// start and end form a half-open range, so their difference is the length: the identifier runs
// from offset 21 up to 27, and substr(21, 6) is 100001. Both are optional values, which is why
// valid is asserted before they are read.
TEST(LocateIdentifierTest, GivesTheOffsetsOfTheIdentifierField) {
    const std::string_view text = "$GNACN,103015.25,QVT,100001,,A,C*3B";
    const auto location = BridgeAlertProcessor::locateIdentifier(text);
    ASSERT_TRUE(location.valid);
    EXPECT_EQ(text.substr(*location.start, *location.end - *location.start), "100001");
    EXPECT_FALSE(BridgeAlertProcessor::locateIdentifier("$GNACN,1").valid);
}

}  // namespace

}  // namespace BridgeAlertProcessorTestFile

// The KR760 client's resource and notify tables against the hand-written tables of
// tests/data/kr760/dispatch-tables.txt, and every notify member of those tables sent once through the fake KR760's
// notify hub (127.0.0.249).

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "RestClientTestSupport.h"

namespace KR760DispatchTablesTestFile {

using namespace RestClientTest;
using Halvorn::TestPeers::FakeKR760;
using InputTest::RecordingOutputManager;
using Trelmar::Input::NotifyAction;
using Trelmar::Input::ResourceParser;

namespace {

// Every parser by its name, written out here rather than taken from the tables under test.
const std::map<std::string, ResourceParser, std::less<>>& parsersByName() {
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid.
    static const std::map<std::string, ResourceParser, std::less<>> parsers{
        {"parseDisplayStatus", &Client::parseDisplayStatus},
        {"parseRxInfo", &Client::parseRxInfo},
        {"parseOEMInfo", &Client::parseOEMInfo},
        {"parseRTKCorrections", &Client::parseRTKCorrections},
        {"parseLBandBeams", &Client::parseLBandBeams},
        {"parseUserBeams", &Client::parseUserBeams},
        {"parseMFTune", &Client::parseMFTune},
        {"parseUHFParams", &Client::parseUHFParams},
        {"parseUHFChannels", &Client::parseUHFChannels},
        {"parseUHFTune", &Client::parseUHFTune},
        {"parseMFInstalled", &Client::parseMFInstalled},
        {"parseUHFInstalled", &Client::parseUHFInstalled},
        {"parseSBAS", &Client::parseSBAS},
        {"parseNTRIP", &Client::parseNTRIP},
        {"parseNTRIPStatus", &Client::parseNTRIPStatus},
        {"parseHDRMode", &Client::parseHDRMode},
        {"parsePPS", &Client::parsePPS},
        {"parseElevationMask", &Client::parseElevationMask},
        {"parseSpoofing", &Client::parseSpoofing},
        {"parseSpoofingStatus", &Client::parseSpoofingStatus},
        {"parseInterferenceConfig", &Client::parseInterferenceConfig},
        {"parseInterferenceStatus", &Client::parseInterferenceStatus},
        {"parseTimeSource", &Client::parseTimeSource},
        {"parseInterferenceFilters", &Client::parseInterferenceFilters},
        {"parseTrackingSignals", &Client::parseTrackingSignals},
        {"parsePPPMode", &Client::parsePPPMode},
        {"parseHeadingState", &Client::parseHeadingState},
        {"parseHeadingOffset", &Client::parseHeadingOffset},
        {"parseRAIMMode", &Client::parseRAIMMode},
        {"parseSecondaryStatus", &Client::parseSecondaryStatus},
        {"parseINSOffset", &Client::parseINSOffset},
        {"parseINSRotation", &Client::parseINSRotation},
        {"parseHeaveFilter", &Client::parseHeaveFilter},
        {"parseNetworkPorts", &Client::parseNetworkPorts},
        {"parsePTPStatus", &Client::parsePTPStatus},
        {"parsePTPEnabled", &Client::parsePTPEnabled},
        {"parsePTPProfile", &Client::parsePTPProfile},
        {"parsePTPTimescale", &Client::parsePTPTimescale},
        {"parseSerialPorts", &Client::parseSerialPorts},
        {"parseStreams", &Client::parseStreams},
        {"parseNMEAPrecision", &Client::parseNMEAPrecision},
        {"parseNMEADQI", &Client::parseNMEADQI},
        {"parseNMEATalker", &Client::parseNMEATalker},
        {"parseNMEASource", &Client::parseNMEASource},
        {"parseSorkel", &Client::parseSorkel},
        {"parseLAN1", &Client::parseLAN1},
        {"parseLAN1Status", &Client::parseLAN1Status},
        {"parseLAN2", &Client::parseLAN2},
        {"parseWiFi", &Client::parseWiFi},
        {"parseAntennaPower", &Client::parseAntennaPower},
        {"parseSystemErrors", &Client::parseSystemErrors},
        {"parseFirmwareUpdateNotice", &Client::parseFirmwareUpdateNotice},
    };
    return parsers;
}

// The parser's name in the list above; "-" for none.
std::string parserName(ResourceParser parser) {
    if (parser == nullptr) return "-";
    // A linear search, because the map is keyed by name and member function pointers can be
    // compared for equality but not ordered.
    for (const auto& [name, named] : parsersByName()) {
        if (named == parser) return name;
    }
    // Equal to no name in the expected tables, so a parser that was added to the client but not to
    // the list fails the comparison with a readable text.
    return "a parser missing from the list";
}

std::string actionName(NotifyAction action) {
    // Without a default label, compilers that check switches over enumerations can warn when an
    // action is added. The return after the switch covers values outside the enumeration.
    switch (action) {
        case NotifyAction::Reread:
            return "reread";
        case NotifyAction::RTKCheck:
            return "rtk-check";
        case NotifyAction::StartupRead:
            return "startup-read";
        case NotifyAction::FirmwareNotice:
            return "firmware-notice";
    }
    return "unknown";
}

// The expected tables write "-" for a row without a path, so an empty path is turned into the same
// text before the comparison.
std::string pathText(std::string_view path) { return path.empty() ? "-" : std::string(path); }

TEST(KR760DispatchTablesTest, ResourceTableHoldsTheExpectedRowsInTheirOrder) {
    const auto& expected = expectedTables().resources;
    // Stops the test on a difference in size, since the loop indexes the client's table with
    // positions of the expected one.
    ASSERT_EQ(Trelmar::Input::resourceTable.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        const auto& row = Trelmar::Input::resourceTable[i];
        // The orders in the text file count from 1, the index from 0: the row at index 0 must
        // carry order 1. A line lost or moved in the file shows up here.
        EXPECT_EQ(expected[i].order, static_cast<int>(i) + 1) << "the expected table's own order";
        EXPECT_EQ(row.path, expected[i].path);
        EXPECT_EQ(parserName(row.parser), expected[i].parser);
        // The re-read after a change finds the row by its exact path.
        const auto* found = Trelmar::Input::findResource(expected[i].path);
        // Ends the test before the next line dereferences a null row.
        ASSERT_NE(found, nullptr);
        // If a path stood in the table twice with different parsers, the lookup would return the
        // same row for both and this comparison would fail for one of them.
        EXPECT_EQ(parserName(found->parser), expected[i].parser);
    }
}

TEST(KR760DispatchTablesTest, NotifyTableHoldsTheExpectedMembersInTheirOrder) {
    const auto& expected = expectedTables().notifyTargets;
    ASSERT_EQ(Trelmar::Input::notifyTargetTable.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].member);
        const auto& row = Trelmar::Input::notifyTargetTable[i];
        EXPECT_EQ(expected[i].order, static_cast<int>(i) + 1) << "the expected table's own order";
        // Compared with its letter case, like the path below. Rows without a path or a parser read
        // "-" on both sides.
        EXPECT_EQ(row.member, expected[i].member);
        EXPECT_EQ(actionName(row.action), expected[i].action);
        EXPECT_EQ(pathText(row.path), expected[i].path);
        EXPECT_EQ(parserName(row.parser), expected[i].parser);
    }
}

// What one notification of the member makes the client ask the fake's default unit, as the expected table says.
std::vector<std::string> expectedRequests(const ExpectedNotifyTarget& row) {
    // A repeated start-up read asks whether the receiver is ready and then reads the paths of the
    // resource table in order.
    if (row.action == "startup-read") {
        std::vector<std::string> requests{"GET /api/system/ready"};
        const auto table = tablePaths();
        requests.insert(requests.end(), table.begin(), table.end());
        return requests;
    }
    // The notice is handled without asking the receiver, so in the test the marker's request is
    // the only one expected.
    if (row.action == "firmware-notice") return {};
    std::vector<std::string> requests{"GET " + row.path};
    // Some resources cause further reads, as the UHF channel list does with the tuned channel.
    // These are expected for a re-read but not for the RTK check, which asks for its own path
    // alone.
    if (row.action == "reread") {
        for (auto& nested : nestedPaths(row.path)) requests.push_back(std::move(nested));
    }
    return requests;
}

// Sends each member followed by a marker notification whose request is known. The marker's request
// closes the row: once it has arrived, the requests before it can be compared, even where the
// member itself causes none.
TEST(KR760DispatchTablesTest, EveryNotifyMemberSentThroughTheFakeAsksForItsExpectedPathAsWritten) {
    const std::string address = "127.0.0.249";
    FakeKR760 receiver(address, quietScenario());
    RecordingOutputManager output;
    auto client = makeClient(output, address);
    client->start();
    ASSERT_TRUE(client->takeErrors().empty());

    for (const ExpectedNotifyTarget& row : expectedTables().notifyTargets) {
        SCOPED_TRACE(row.member);
        // Taken before the notification, because the client answers it on another thread and its
        // request could arrive before a later count.
        const std::size_t before = resourceRequests(receiver.http().requests()).size();
        receiver.notify(row.member);
        // The marker's own row reads the marker's path as well: count every request.
        receiver.notify("TrackingSignals");
        std::vector<std::string> expected = expectedRequests(row);
        // The marker was notified second, so its request belongs last. A firmware notice thus
        // expects one request, and a re-read without nested paths two.
        expected.push_back(marker);
        // Ends the test if the requests do not arrive: late ones would be counted in the next row
        // and make it fail as well.
        ASSERT_TRUE(waitForResourceRequests(receiver, before + expected.size()));
        // The fake answers any letter case; the targets are compared as they were sent.
        EXPECT_EQ(paths(since(receiver, before)), expected);
    }
    // Taken once after the loop, so an error from any of the notifications fails the test here.
    EXPECT_TRUE(client->takeErrors().empty());
}

}  // namespace

}  // namespace KR760DispatchTablesTestFile

// The stream configuration of the KR760 client against a fake KR760 (127.0.0.88): each port usage gives its one
// stream request or its refusal text, and the port lists follow the unit's expansion and secondary flags.

#include <gtest/gtest.h>

#include <stdexcept>

#include "KR760PortsTestSupport.h"

namespace KR760StreamsTestFile {

using namespace RestClientTest;
using namespace KR760PortsTest;
using Halvorn::TestPeers::FakeKR760;
using InputTest::RecordingOutputManager;
using namespace Trelmar::Configuration;

namespace {

// One case of the first test. An empty body means that neither the POST nor the GET that follows
// it may be seen.
struct StreamRow {
    const char* name;
    Unit unit;
    std::string port;
    PortUsage usage;
    // The stream body sent, none for a refusal.
    std::string body;
    // Compared whole and in order with what takeErrors() returns. It can be empty together with
    // body: INHDT in an NMEA list on COM6, and an INS input on a span unit, send nothing and
    // report nothing.
    std::vector<std::string> errors;
};

const std::string hdtRefused =
    "HDT output cannot be configured with the current model. Please upgrade the model and try again";

// The rows share one fake, whose request log keeps growing, but each row makes its own client and
// output manager, so errors and port usages cannot carry over from one row to the next.
TEST(KR760StreamsTest, EachUsageSendsItsOneStreamRequestOrItsRefusal) {
    const std::string address = "127.0.0.88";
    FakeKR760 receiver(address, quietScenario());
    const Unit plain{};
    // Heading is set along with span, so that neither model check can refuse a row meant to pass.
    // The PASHR row has heading without span instead, which ties its refusal to the missing span
    // flag.
    const Unit span{.span = true, .heading = true};
    const std::vector<PortOutputString> ggaAndInhdt{{"GGA", 1}, {"INHDT", 10}};
    // Compared as text, so member order and the absence of spaces count. The same list serves
    // types 9 and 21, which shows that the usage alone picks the type.
    const std::string ggaAndInhdtBody = R"({"Sentences":[{"Sentence":"GGA","Rate":1},{"Sentence":"INHDT","Rate":10}]})";
    // COM ports are sent as their own digit and ICOM1 to ICOM3 as 10 to 12, so ICOM3 gives
    // "Port":12. A cleared port is still sent, with type -1. A rate may be changed on the way:
    // HEAVE asked for at 20 goes out at 10. An INS input on P2 without span breaks two rules and
    // reports both, the model text first.
    const std::vector<StreamRow> rows{
        {"novatelxInput", plain, "COM2", InputUsage{InputType::NOVATELX}, R"({"Port":2,"Type":17,"Options":null})", {}},
        {"cmrInputOnCOM1", plain, "COM1", InputUsage{InputType::CMR}, R"({"Port":1,"Type":7,"Options":null})", {}},
        {"otherRTCMIsExternal",
         plain,
         "COM1",
         InputUsage{InputType::RTCM},
         R"({"Port":1,"Type":2,"Options":null})",
         {}},
        {"nmeaOnICOM3",
         span,
         "ICOM3",
         OutputUsage{OutputType::NMEA, ggaAndInhdt},
         R"({"Port":12,"Type":9,"Options":)" + ggaAndInhdtBody + "}",
         {}},
        {"inhdtNeverOnCOM6", span, "COM6", OutputUsage{OutputType::NMEA, ggaAndInhdt}, "", {}},
        {"secondaryNMEAOnCOM6",
         span,
         "COM6",
         OutputUsage{OutputType::SecNMEA, ggaAndInhdt},
         R"({"Port":6,"Type":21,"Options":)" + ggaAndInhdtBody + "}",
         {}},
        {"noUsage", plain, "ICOM2", NoUsage{}, R"({"Port":11,"Type":-1,"Options":null})", {}},
        {"configInput", plain, "COM1", InputUsage{InputType::CONFIG}, "", {"Unrecognised input on COM1"}},
        {"rtcmv3Output",
         Unit{.moxa = true},
         "P3",
         OutputUsage{OutputType::RTCMv3, std::nullopt},
         "",
         {"Unrecognised output on P3"}},
        {"insInputOnExpansionWithoutSpan",
         Unit{.moxa = true},
         "P2",
         InputUsage{InputType::INS},
         "",
         {"INS input cannot be configured with the current model. Please upgrade the model and try again",
          "INS input cannot be configured over Moxa expansion ports; please change the setting to COM1, COM2, or "
          "COM3"}},
        {"insInputWithSpan", span, "COM1", InputUsage{InputType::INS}, "", {}},
        {"secondaryNMEAWithoutList",
         plain,
         "COM1",
         OutputUsage{OutputType::SecNMEA, std::nullopt},
         "",
         {"Secondary NMEA selected but not configuration found"}},
        {"insOutputWithoutSpan",
         plain,
         "COM1",
         OutputUsage{OutputType::INSOut, std::vector<PortOutputString>{}},
         "",
         {"INS output cannot be configured with the current model. Please upgrade the model and try again"}},
        {"insOutputHeaveAtTen",
         span,
         "COM3",
         OutputUsage{OutputType::INSOut, {{{"HEAVE", 20}}}},
         R"({"Port":3,"Type":15,"Options":{"Sentences":[{"Sentence":"HEAVE","Rate":10}]}})",
         {}},
        {"hdtWithoutHeadingModel",
         plain,
         "COM1",
         OutputUsage{OutputType::NMEA, {{{"GGA", 1}, {"HDT", 1}}}},
         "",
         {hdtRefused}},
        // Names compare byte for byte: a lower-case sentence is not the refused one.
        {"lowerCaseHdtIsNotRefused",
         plain,
         "COM1",
         OutputUsage{OutputType::NMEA, {{{"hdt", 1}}}},
         R"({"Port":1,"Type":9,"Options":{"Sentences":[{"Sentence":"hdt","Rate":1}]}})",
         {}},
        {"pashrWithoutSpan",
         Unit{.heading = true},
         "COM1",
         OutputUsage{OutputType::NMEA, {{{"PASHR", 1}}}},
         "",
         {"PASHR output cannot be configured with the current model. Please upgrade the model and try again"}},
        {"othersWithoutList",
         plain,
         "COM2",
         OutputUsage{OutputType::OTHERS, std::nullopt},
         "",
         {"Unrecognised output on COM2"}},
        {"hrtcmOutput",
         plain,
         "ICOM1",
         OutputUsage{OutputType::HRTCM, std::nullopt},
         R"({"Port":10,"Type":1,"Options":null})",
         {}},
    };
    for (const StreamRow& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingOutputManager output;
        auto client = makeUnitClient(output, address, row.unit);
        // Taken after the client is made and just before the call, so that only this row's
        // exchange is compared.
        const std::size_t before = resourceRequests(receiver.http().requests()).size();
        client->configureStreams(row.port, row.usage);
        std::vector<std::string> expected;
        // An accepted usage is posted and the stream list is then read back, in that order. For a
        // refusal the vector stays empty, so a lone GET would fail the row too.
        if (!row.body.empty()) expected = {"POST /api/com/stream " + row.body, "GET /api/com/stream"};
        EXPECT_EQ(exchanges(since(receiver, before)), expected);
        EXPECT_EQ(client->takeErrors(), row.errors);
    }
    // A name outside the port maps throws before anything is sent.
    RecordingOutputManager output;
    auto client = makeUnitClient(output, address, Unit{});
    const std::size_t before = resourceRequests(receiver.http().requests()).size();
    // A plain try block instead of EXPECT_THROW, because the message is checked as well as the
    // type.
    try {
        client->configureStreams("COM7", NoUsage{});
        // FAIL() returns from the test body, so the check that nothing was sent is not reached
        // when the call does not throw.
        FAIL() << "no throw";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Could not find key in map");
    }
    EXPECT_TRUE(since(receiver, before).empty());
}

// The two flags act independently. Secondary puts COM5 between COM4 and COM6; moxa appends P1 to
// P7 and takes away all the ICOM ports. With both set there are 6 + 7 = 13 serial ports and no
// network port.
TEST(KR760StreamsTest, PortListsFollowTheExpansionAndSecondaryFlags) {
    RecordingOutputManager output;
    struct Row {
        Unit unit;
        std::vector<std::string> serial;
        std::size_t networkPorts;
    };
    const std::vector<Row> rows{
        {Unit{}, {"COM1", "COM2", "COM3", "COM4", "COM6"}, 7},
        {Unit{.secondary = true}, {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"}, 7},
        {Unit{.moxa = true}, {"COM1", "COM2", "COM3", "COM4", "COM6", "P1", "P2", "P3", "P4", "P5", "P6", "P7"}, 0},
        {Unit{.moxa = true, .secondary = true},
         {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "P1", "P2", "P3", "P4", "P5", "P6", "P7"},
         0},
    };
    for (const Row& row : rows) {
        // No request is made: the address is never contacted.
        auto client = makeUnitClient(output, "127.0.0.88", row.unit);
        // The test neither calls start() nor configures a port, so the baud rate and usage checked
        // below are the ones a client begins with, on the expansion ports as well.
        const KR760Settings settings = client->getKR760Settings();
        std::vector<std::string> names;
        for (const auto& port : settings.serialPorts) {
            names.push_back(port.name);
            EXPECT_EQ(port.baudRate, 115200);
            EXPECT_EQ(port.usage, PortUsage{NoUsage{}});
        }
        // A vector comparison, so the order of the ports is fixed along with their names.
        EXPECT_EQ(names, row.serial);
        // Fatal on a mismatch, because back() below must not be called on an empty list; the rows
        // that expect no network port skip it for the same reason.
        ASSERT_EQ(settings.icomPorts.size(), row.networkPorts);
        if (row.networkPorts > 0) {
            EXPECT_EQ(settings.icomPorts.back().name, "ICOM7");
        }
    }
}

}  // namespace

}  // namespace KR760StreamsTestFile

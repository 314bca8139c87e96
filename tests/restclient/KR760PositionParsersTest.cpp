// The position and INS parsers of the KR760 client against a fake KR760: the resource rows (127.0.0.209), the PPP
// service of a real GNSS data connector (127.0.0.210), and the port lists following secondary positioning
// (127.0.0.211).

#include <gtest/gtest.h>

#include "KR760ParserTestSupport.h"

namespace KR760PositionParsersTestFile {

using namespace KR760ParserTest;
using Halvorn::Core::GeodeticVector;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR760;
using namespace Trelmar::Configuration;

namespace {

// These paths serve twice: as keys of the resources the fake serves and as the text given to
// findResource, so one spelling has to suit both.
const std::string ppp = "/api/position/ppp";
const std::string insOffset = "/api/ins/offset";
const std::string secondary = "/api/position/secondary/status";

// Puts the three components and the validity flag into one tuple, so a single EXPECT_EQ compares
// them exactly and an unset vector differs from one received as zeros and marked valid.
std::tuple<double, double, double, bool> parts(const GeodeticVector& vector) {
    return {vector.getFirst(), vector.getSecond(), vector.getThird(), vector.isValid()};
}

TEST(KR760PositionParsersTest, ResourcesReadIntoTheRecords) {
    FakeKR760 receiver("127.0.0.209", RestClientTest::quietScenario());
    const std::vector<ParserRow> rows{
        {"secondTierOnThePrimaryCard",
         {{ppp, R"([{"CardType":0,"Mode":1}])"}},
         [](const Client& client, RecordingOutputManager&) {
             // CardType 0 writes pppMode and Mode 1 reads as KASTO.
             EXPECT_EQ(client.getKR760Settings().position.pppMode, "KASTO");
         }},
        {"unlistedModeIsAutomaticWithTwoTraceLines",
         {{ppp, R"([{"CardType":0,"Mode":5},{"CardType":2,"Mode":0},{"Mode":0}])"}},
         [](const Client& client, RecordingOutputManager&) {
             // The first element's Mode 5 falls back to AUTO. The two elements after it carry Mode
             // 0, which would read as VREL, but one has CardType 2 and the other no CardType, so
             // neither the primary nor the secondary text takes it.
             EXPECT_EQ(client.getKR760Settings().position.pppMode, "AUTO");
             EXPECT_EQ(client.getKR760Settings().position.secondaryPPPMode, KR760Settings().position.secondaryPPPMode);
         },
         {},
         {"Unknown PPP Mode: 5", "Unknown Calculation Type: 5"}},
        {"secondaryCardSetsOnlyItsText",
         {{ppp, R"([{"CardType":1,"Mode":0}])"}},
         [](const Client& client, RecordingOutputManager&) {
             // The untouched primary text is compared with a freshly built KR760Settings instead
             // of a literal, so this check follows the default if that changes.
             const PositionSettings position = client.getKR760Settings().position;
             EXPECT_EQ(position.secondaryPPPMode, "VREL");
             EXPECT_EQ(position.pppMode, KR760Settings().position.pppMode);
         }},
        {"headingRAIMAndHeave",
         {{"/api/position/headingState", "false"},
          {"/api/position/headingOffset", "1.0"},
          {"/api/position/raimmode", "true"},
          {"/api/ins/heave/filter", "45"}},
         [](const Client& client, RecordingOutputManager&) {
             // The heading offset arrives in degrees and is held in radians: 1.0 becomes pi / 180,
             // about 0.01745.
             const KR760Settings settings = client.getKR760Settings();
             EXPECT_EQ(settings.position.heading, false);
             EXPECT_EQ(settings.position.headingOffset, 0.017453292519943295);
             EXPECT_TRUE(settings.position.raimMode);
             EXPECT_EQ(settings.ins.heaveFilterPeriod, 45);
         }},
        {"urpOffsetOnly",
         {{insOffset, R"([{"Translation":1,"Offset":{"XOffset":0.1,"YOffset":-0.2,"ZOffset":1.5}},)"
                      R"({"Translation":2,"Offset":{"XOffset":9,"YOffset":9,"ZOffset":9}}])"}},
         [](const Client& client, RecordingOutputManager&) {
             // Translation 1 goes to the URP offset. The element with Translation 2 belongs to
             // neither vector; its nines would show up here if it were taken for the lever arm.
             const INSSettings ins = client.getKR760Settings().ins;
             EXPECT_EQ(parts(ins.urpTranslation), std::make_tuple(0.1, -0.2, 1.5, true));
             EXPECT_EQ(parts(ins.leverArmTranslation), parts(GeodeticVector()));
         }},
        {"offsetsStopAtTheFirstIncompleteElement",
         {{insOffset, R"([{"Offset":{"XOffset":1,"YOffset":2,"ZOffset":3}},)"
                      R"({"Translation":0,"Offset":{"XOffset":1,"YOffset":2,"ZOffset":3}}])"}},
         [](const Client& client, RecordingOutputManager&) {
             // The first element has no Translation, and reading ends there. The complete second
             // element would otherwise set the lever arm to (1, 2, 3), so both vectors keep their
             // default, validity flag included.
             const INSSettings ins = client.getKR760Settings().ins;
             EXPECT_EQ(parts(ins.leverArmTranslation), parts(GeodeticVector()));
             EXPECT_EQ(parts(ins.urpTranslation), parts(GeodeticVector()));
         }},
        {"leverArmAndRotationAsReceived",
         {{insOffset, R"([{"Translation":0,"Offset":{"XOffset":1,"YOffset":2,"ZOffset":3}}])"},
          {"/api/ins/rotation", R"({"XRotation":90,"YRotation":-1.5,"ZRotation":180})"}},
         [](const Client& client, RecordingOutputManager&) {
             // Translation 0 is the lever arm. Rotations stay in the unit received, so 90 remains
             // 90.0, unlike the heading offset, which is converted to radians.
             const INSSettings ins = client.getKR760Settings().ins;
             EXPECT_EQ(parts(ins.leverArmTranslation), std::make_tuple(1.0, 2.0, 3.0, true));
             EXPECT_EQ(parts(ins.leverArmRotation), std::make_tuple(90.0, -1.5, 180.0, true));
         }},
        {"secondaryStatusAsHeldChangesNothing",
         {{secondary, "false"}},
         [](const Client& client, RecordingOutputManager& output) {
             // The client is already without secondary positioning, so reading false is no change:
             // nothing is sent to the output manager and the list keeps its five serial ports.
             EXPECT_TRUE(output.calls().empty());
             EXPECT_EQ(client.getKR760Settings().serialPorts.size(), 5U);
         }},
    };
    runRows(receiver, rows);
}

// Checks that a parsed mode travels past the settings into the data connector handed to the
// client. The effect is seen from outside, in the order of the record types an epoch produces.
TEST(KR760PositionParsersTest, ThePrimaryCardsModeSelectsTheConnectorsPPPService) {
    FakeKR760 receiver("127.0.0.210", RestClientTest::quietScenario());
    RecordingOutputManager output;
    DataConnector data(output);
    auto client = KR760PortsTest::makeUnitClient(output, receiver.address(), {}, &data.connector);
    const auto* row = Trelmar::Input::findResource(ppp);
    // An epoch with a second-tier (raw 8) and a first-tier (raw 7) solution: the selected tier's record goes first.
    auto epochTypes = [&](double seconds) { return data.epochTypes(seconds, {8, 7}); };

    receiver.setResource(ppp, JSON::parse(R"([{"CardType":0,"Mode":1}])"));
    ASSERT_TRUE(client->readResource(*row));
    // Mode 1 selects the second tier, so the record of the raw 8 solution, type 2, comes before
    // type 1.
    EXPECT_EQ(epochTypes(100.0), (std::vector<std::int32_t>{2, 1}));
    // The second read has to replace the selection left by the first. With Mode 5 the first tier
    // leads although raw 7 is passed second, so the order comes from the selection and not from
    // the input.
    receiver.setResource(ppp, JSON::parse(R"([{"CardType":0,"Mode":5}])"));
    ASSERT_TRUE(client->readResource(*row));
    EXPECT_EQ(epochTypes(101.0), (std::vector<std::int32_t>{1, 2})) << "no tier: automatic selection";
}

// Looks a port up by name because COM6 moves within the list when COM5 comes or goes. A missing
// name throws instead of yielding a default port that might compare equal. The result refers into
// the settings passed in, so these must outlive it.
const SerialPortSettings& serial(const KR760Settings& settings, const std::string& name) {
    for (const auto& port : settings.serialPorts) {
        if (port.name == name) return port;
    }
    throw std::out_of_range(name);
}

// Keeps the list order, so comparing the names also checks where a port was inserted.
std::vector<std::string> serialNames(const KR760Settings& settings) {
    std::vector<std::string> names;
    for (const auto& port : settings.serialPorts) names.push_back(port.name);
    return names;
}

TEST(KR760PositionParsersTest, SecondaryPositioningRebuildsThePortListsKeepingEachPortsSettings) {
    FakeKR760 receiver("127.0.0.211", RestClientTest::quietScenario());
    RecordingOutputManager output;
    auto client = KR760PortsTest::makeUnitClient(output, receiver.address(), {});
    // Baud rates of 9600 and 4800 differ from the 115200 of a newly added port, so settings
    // carried through a rebuild can be told from fresh ones.
    receiver.setResource(
        "/api/com/serial",
        JSON::parse(R"([{"Port":1,"Baudrate":9600,"Databits":7,"Parity":2,"Stopbits":2,"Protocol":1},)"
                    R"({"Port":6,"Baudrate":4800,"Databits":8,"Parity":0,"Stopbits":1,"Protocol":0}])"));
    ASSERT_TRUE(client->readResource(*Trelmar::Input::findResource("/api/com/serial")));
    // A copy, so the later reads that rebuild the client's lists leave it as the reference for
    // both directions.
    const KR760Settings before = client->getKR760Settings();
    const auto* row = Trelmar::Input::findResource(secondary);

    receiver.setResource(secondary, JSON(true));
    ASSERT_TRUE(client->readResource(*row));
    KR760Settings after = client->getKR760Settings();
    // Turning the status on inserts COM5 between COM4 and COM6 with fresh settings, while COM1 and
    // COM6 keep what was read earlier.
    EXPECT_EQ(serialNames(after), (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"}));
    EXPECT_EQ(serial(after, "COM5").baudRate, 115200);
    EXPECT_EQ(serial(after, "COM5").protocol, SerialProtocol::RS232);
    EXPECT_EQ(serial(after, "COM1"), serial(before, "COM1"));
    EXPECT_EQ(serial(after, "COM6"), serial(before, "COM6"));
    // The ASSERT ends the test on a wrong count before the loop compares entries. Index 0 is ICOM1
    // and index 6 is ICOM7, each otherwise equal to a default port.
    ASSERT_EQ(after.icomPorts.size(), 7U);
    for (std::size_t i = 0; i < after.icomPorts.size(); ++i) {
        ICOMPortSettings fresh;
        fresh.name = "ICOM" + std::to_string(i + 1);
        EXPECT_EQ(after.icomPorts[i], fresh);
    }
    EXPECT_TRUE(client->getReceiverInformation().model->secondaryPositioning);

    // The way back removes COM5 again. COM6 then takes another place in the list and must still
    // keep its own settings.
    receiver.setResource(secondary, JSON(false));
    ASSERT_TRUE(client->readResource(*row));
    after = client->getKR760Settings();
    EXPECT_EQ(serialNames(after), serialNames(before));
    EXPECT_EQ(serial(after, "COM1"), serial(before, "COM1"));
    EXPECT_EQ(serial(after, "COM6"), serial(before, "COM6"));
    EXPECT_FALSE(client->getReceiverInformation().model->secondaryPositioning);
    // One notification for each change, in order; reading the serial ports beforehand added none.
    EXPECT_EQ(features(output), (std::vector<std::pair<std::string, bool>>{{"SecondaryPositioning", true},
                                                                           {"SecondaryPositioning", false}}));
}

}  // namespace

}  // namespace KR760PositionParsersTestFile

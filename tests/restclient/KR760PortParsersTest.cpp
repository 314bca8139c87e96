// The port, stream and network parsers of the KR760 client against a fake KR760 (127.0.0.89, 225, 226: one per
// test): each row sets the fake's resources, reads them through their table rows on a fresh client for a unit of its
// own, and checks the records, the requests, and what a real output manager holds and sent to tools/monitor-client
// on its monitoring output.

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "KR760PortsTestSupport.h"
#include "MonitoredOutputManager.h"
#include "input/NovAtelInputTestSupport.h"
#include "input/TessarynCombinedNovAtel.h"

namespace KR760PortParsersTestFile {

using namespace RestClientTest;
using namespace KR760PortsTest;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR760;
using namespace Trelmar::Configuration;

namespace {

// One case of the table below. The rows run in order against one shared fake, so a resource set by
// one row stays set for the rows after it unless they set it again. The expected INS notifications
// carry over in the same way, so moving a row can change what its neighbours must expect.
struct ParserRow {
    // Shown through SCOPED_TRACE, so a failure inside a shared helper still names its row.
    const char* name;
    // The unit decides which port names exist: stream port 12 lands on ICOM3 for a plain unit but
    // on P3 for one with the expansion.
    Unit unit;
    // Resources set on the fake before the reads.
    std::vector<std::pair<std::string, std::string>> resources;
    // The rows read, in order.
    std::vector<std::string> reads;
    // Method and path of the requests expected from the reads. An empty list means that the
    // requests are not compared, not that none are expected.
    std::vector<std::string> requests;
    // Runs after the reads and before the monitoring messages are compared. A row may leave it
    // unset, and the loop then skips it.
    std::function<void(const KR760Settings&, MonitoredOutputManager&)> check;
    // The feature notifications and alerts the monitoring client reads. One output manager serves every row: a
    // feature state is notified only when it changes.
    std::vector<std::string> monitoring = {};
};

// Returns a reference into the settings passed in, so those settings must outlive its use. A name
// that is not there throws, which fails the test with the name instead of comparing a made-up
// record.
const SerialPortSettings& serial(const KR760Settings& settings, const std::string& name) {
    for (const auto& port : settings.serialPorts) {
        if (port.name == name) return port;
    }
    throw std::out_of_range(name);
}

// The same lookup for the ICOM ports. A unit with the expansion has an empty ICOM list, where any
// name would throw, so the expansion rows check for emptiness instead.
const ICOMPortSettings& icom(const KR760Settings& settings, const std::string& name) {
    for (const auto& port : settings.icomPorts) {
        if (port.name == name) return port;
    }
    throw std::out_of_range(name);
}

// The complete message as the monitoring client reads it. It is compared as text, so key order and
// spacing have to match exactly.
std::string feature(const std::string& name, bool enabled) {
    return R"({"UINotification":{"FeatureName":")" + name + R"(","Enabled":)" + (enabled ? "true" : "false") + "}}";
}

// Only the yes or no leaves the callback, so nothing refers to the engine status after
// withEngineStatus returns.
bool insHeld(MonitoredOutputManager& output) {
    bool held = false;
    output.withEngineStatus(
        [&](const Halvorn::Encoders::EngineStatus& status) { held = status.insRecord.has_value(); });
    return held;
}

// The text is put between the quotes as it stands, without escaping, so it suits only texts that
// hold no quote or backslash.
std::string alert(std::string_view text) { return R"({"Alert":")" + std::string(text) + R"("})"; }

// What a row's reads made the output manager send to its monitoring clients: feature notifications and alerts.
std::vector<std::string> notified(MonitoredOutputManager& output) {
    // The messages are read only after the drain, since one still on its way would be missing here
    // and could be counted for the next row. Features come first in the result and alerts after
    // them, whatever order they were sent in.
    EXPECT_TRUE(output.drain());
    std::vector<std::string> found = output.sectionMessages(R"({"UINotification")");
    for (std::string& text : output.sectionMessages(R"({"Alert")")) found.push_back(std::move(text));
    return found;
}

// What stream type 0 is read as. Rows give a port type 0 when they only need to see that the
// parser reached it.
const PortUsage rtcmIn = InputUsage{InputType::RTCMHalvorn};
// The usage of a port that no stream entry has filled.
const PortUsage none = NoUsage{};
const std::string streams = "/api/com/stream";
const std::string network = "/api/com/network";

// The rows differ mainly in malformed or unit-dependent input. The parsers are expected to keep
// what they can use and to report no error text, and each read is still expected to return true.
TEST(KR760PortParsersTest, ResourcesReadIntoTheRecords) {
    const std::string address = "127.0.0.89";
    FakeKR760 receiver(address, quietScenario());
    // Follow the INS feature down the table when adding a row: the first row switches it off, the
    // second leaves it off, the model 52 row switches it on, the row without a model leaves it on,
    // and the row with sentences switches it off again. A row expects a message only where the
    // state flips.
    const std::vector<ParserRow> rows{
        {"plainUnitSkipsPort5AndReadsCOM6",
         Unit{},
         {{streams, R"([{"Port":5,"Type":0},{"Port":6,"Type":0},{"Port":12,"Type":0}])"}},
         {streams},
         {"GET " + streams},
         [](const KR760Settings& s, MonitoredOutputManager& output) {
             // Port 6 is COM6 on both kinds of unit. That it is filled also shows that the skipped
             // entry for port 5 does not end the list.
             EXPECT_EQ(serial(s, "COM6").usage, rtcmIn);
             EXPECT_EQ(icom(s, "ICOM3").usage, rtcmIn);
             // The loop stores an INS record before the reads. This stream list has no INS input,
             // so the connector is switched off and the record goes with it.
             EXPECT_FALSE(insHeld(output)) << "the data connector's INS monitoring was switched off";
         },
         {feature("INS", false)}},
        {"expansionWithoutSecondaryReadsCOM6AndP3",
         Unit{.moxa = true},
         {{streams, R"([{"Port":5,"Type":0},{"Port":6,"Type":0},{"Port":12,"Type":0}])"}},
         {streams},
         {"GET " + streams},
         [](const KR760Settings& s, MonitoredOutputManager&) {
             // Port 5 is in the list here too, and port 6 after it is still read.
             EXPECT_EQ(serial(s, "COM6").usage, rtcmIn);
             // P1 is port 10, so port 12 is P3.
             EXPECT_EQ(serial(s, "P3").usage, rtcmIn);
             EXPECT_TRUE(s.icomPorts.empty());
         }},
        {"insModel52",
         Unit{},
         {{streams, R"([{"Port":2,"Type":6,"Options":{"Model":52}}])"}},
         {streams},
         {"GET " + streams},
         [](const KR760Settings& s, MonitoredOutputManager& output) {
             // Type 6 is the INS input. Its model number picks the INS model, here 52 for uIMU,
             // and the port it came on is noted in the INS settings.
             EXPECT_EQ(serial(s, "COM2").usage, PortUsage{InputUsage{InputType::INS}});
             EXPECT_EQ(s.ins.port, "COM2");
             EXPECT_EQ(s.ins.model, INSModel::uIMU);
             // The record stored before the reads survives, because monitoring stays on when the
             // list has a usable INS input.
             EXPECT_TRUE(insHeld(output));
         },
         {feature("INS", true)}},
        {"insStreamWithoutModelEndsTheParser",
         Unit{},
         {{streams, R"([{"Port":1,"Type":0},{"Port":2,"Type":6,"Options":{}},{"Port":3,"Type":0}])"}},
         {streams},
         {"GET " + streams},
         [](const KR760Settings& s, MonitoredOutputManager& output) {
             // The entry before the faulty one is kept and the one after it is not read: port 1 is
             // stored, port 2 has no model and stops the parser, and port 3 keeps its empty usage.
             EXPECT_EQ(serial(s, "COM1").usage, rtcmIn);
             EXPECT_EQ(serial(s, "COM3").usage, none);
             // The parser stopped before the step that switches the connector, so the record
             // stored by the loop is still there, although no INS input was accepted.
             EXPECT_TRUE(insHeld(output)) << "the data connector was not told";
         },
         {}},  // "INS" stays on: the row before switched it on
        {"streamsWithSentencesAndWithout",
         Unit{},
         {{streams, R"([{"Port":1,"Type":9,"Options":{"Sentences":[{"Sentence":"GGA","Rate":1},{"Sentence":5},)"
                    R"({"Sentence":"ZDA","Rate":2}]}},{"Port":2,"Type":21,"Options":{"Sentences":[]}},)"
                    R"({"Port":3,"Type":11},{"Port":4,"Type":1,"Options":[1]}])"}},
         {streams},
         {"GET " + streams},
         [](const KR760Settings& s, MonitoredOutputManager&) {
             // The middle sentence has a number for its name and no rate. It is dropped alone, and
             // GGA at 1 and ZDA at 2 on either side of it stay in order.
             EXPECT_EQ(serial(s, "COM1").usage, PortUsage(OutputUsage{OutputType::NMEA, {{{"GGA", 1}, {"ZDA", 2}}}}));
             // Type 21 gives no usage, even though its options are well formed.
             EXPECT_EQ(serial(s, "COM2").usage, none);
             // An output type that carries sentences but came without options gets an empty list.
             // That is not equal to the absent list which COM4 expects below.
             EXPECT_EQ(serial(s, "COM3").usage,
                       PortUsage(OutputUsage{OutputType::SORKEL, std::vector<PortOutputString>{}}));
             // This output type has no sentence list at all. Its options are an array instead of
             // an object, and that does not stop the entry from being read.
             EXPECT_EQ(serial(s, "COM4").usage, PortUsage(OutputUsage{OutputType::HRTCM, std::nullopt}));
         },
         {feature("INS", false)}},
        {"unlistedTypeOnICOM3MarksItWithoutProtocol",
         Unit{},
         {{streams, R"([{"Port":12,"Type":99},{"Port":13,"Type":0}])"}},
         {streams},
         {"GET " + streams},
         [](const KR760Settings& s, MonitoredOutputManager&) {
             // The value lies outside the named transports, so it is compared as a number. Type 99
             // sets it, and the next entry, for port 13, is still handled.
             EXPECT_EQ(static_cast<int>(icom(s, "ICOM3").transport), -1);
             EXPECT_EQ(icom(s, "ICOM4").transport, ICOMTransport::TCP);
         }},
        {"networkPortsThenTheirStreams",
         Unit{},
         {{network, R"([{"Port":10,"Protocol":2,"Socket":" 3001x","Endpoint":"10.0.0.1:9"},)"
                    R"({"Port":11,"Protocol":1,"Socket":"abc"},{"Port":12,"Protocol":-1,"Socket":"3003",)"
                    R"("Endpoint":"x"},{"Port":13,"Protocol":0},{"Port":99,"Protocol":1,"Socket":"1"}])"},
          {streams, "[]"}},
         {network},
         {"GET " + network, "GET " + streams},
         [](const KR760Settings& s, MonitoredOutputManager&) {
             // The socket is text and is read as a leading number: the blank in front is skipped
             // and reading stops at the x, so " 3001x" gives 3001.
             EXPECT_EQ(icom(s, "ICOM1").port, 3001);
             // Protocol 2 is read as TCP, whereas protocol 1 on the next port is UDP.
             EXPECT_EQ(icom(s, "ICOM1").transport, ICOMTransport::TCP);
             EXPECT_EQ(icom(s, "ICOM1").endpoint, "10.0.0.1:9");
             // Text without a leading number gives port 0 and no error, and the protocol of the
             // same entry is still taken.
             EXPECT_EQ(icom(s, "ICOM2").port, 0);
             EXPECT_EQ(icom(s, "ICOM2").transport, ICOMTransport::UDP);
             // A protocol of -1 is kept as it is and ends the reading of this entry, so the socket
             // "3003" and the endpoint "x" that came with it leave no mark.
             EXPECT_EQ(static_cast<int>(icom(s, "ICOM3").transport), -1);
             EXPECT_EQ(icom(s, "ICOM3").port, 0) << "socket not read";
             EXPECT_EQ(icom(s, "ICOM3").endpoint, "");
         }},
        {"expansionReadsNoStreamsAfterTheNetworkPorts",
         Unit{.moxa = true},
         {{network, R"([{"Port":10,"Protocol":1,"Socket":"1"}])"}},
         {network},
         {"GET " + network},
         [](const KR760Settings& s, MonitoredOutputManager&) { EXPECT_TRUE(s.icomPorts.empty()); }},
        {"serialLines",
         Unit{},
         {{"/api/com/serial", R"([{"Port":1,"Baudrate":9600,"Databits":7,"Parity":2,"Stopbits":2,"Protocol":1},)"
                              R"({"Port":2,"Baudrate":4800,"Databits":8,"Parity":7,"Stopbits":1,"Protocol":5},)"
                              R"({"Port":5,"Baudrate":1,"Databits":1,"Parity":1,"Stopbits":1,"Protocol":1}])"}},
         {"/api/com/serial"},
         {"GET /api/com/serial"},
         [](const KR760Settings& s, MonitoredOutputManager&) {
             // The helper returns a reference, which stays good here because the settings live
             // until the check has returned.
             const auto& com1 = serial(s, "COM1");
             EXPECT_EQ(com1.baudRate, 9600);
             EXPECT_EQ(com1.dataBits, 7);
             EXPECT_EQ(com1.stopBits, 2);
             // Parity arrives as a number and is kept as a word, 2 being "Odd".
             EXPECT_EQ(com1.parity, "Odd");
             EXPECT_EQ(com1.protocol, SerialProtocol::RS422);
             EXPECT_EQ(serial(s, "COM2").parity, "") << "unlisted parity keeps the text";
             // Protocol 5 is not a listed one and ends up as RS232, while the baud rate of the
             // same entry is still taken.
             EXPECT_EQ(serial(s, "COM2").protocol, SerialProtocol::RS232);
             EXPECT_EQ(serial(s, "COM2").baudRate, 4800);
         }},
        {"ptpAndNMEA",
         Unit{},
         {{"/api/com/ptp/profile", "7"},
          {"/api/com/ptp/timescale", "2"},
          {"/api/com/ptp/status", "2"},
          {"/api/com/ptp", "true"},
          {"/api/com/nmea/talker", "5"},
          {"/api/com/nmea/source", "0"},
          {"/api/com/sorkel", R"({"Version":1,"NavPoint":7})"}},
         {"/api/com/ptp/profile", "/api/com/ptp/timescale", "/api/com/ptp/status", "/api/com/ptp",
          "/api/com/nmea/talker", "/api/com/nmea/source", "/api/com/sorkel"},
         {},
         [](const KR760Settings& s, MonitoredOutputManager& output) {
             // Profile 7 has no text of its own, so the field stays empty. The timescale read next
             // is not affected.
             EXPECT_EQ(s.ptp.profile, "");
             EXPECT_EQ(s.ptp.timescale, "UTC");
             // Two status texts are kept apart. After status 2 and a true from the PTP switch, the
             // settings say "Enabled" while the engine status below says "Initialising".
             EXPECT_EQ(s.ptp.status, "Enabled");
             output.withEngineStatus([](const Halvorn::Encoders::EngineStatus& status) {
                 EXPECT_EQ(status.ptpStatus, "Initialising");
                 EXPECT_EQ(status.ptpSource, "");
             });
             // Talker 5 is read as Auto.
             EXPECT_EQ(s.nmea.talker, NMEATalker::Auto);
             EXPECT_EQ(s.nmea.source, NMEASource::Antenna);
             // The version is translated and the nav point is not: Version 1 becomes 4, while
             // NavPoint 7 stays 7.
             EXPECT_EQ(s.nmea.sorkelVersion, 4);
             EXPECT_EQ(s.nmea.sorkelNavPoint, 7);
         },
         {feature("PTP", true)}},
        {"lan2ReadOnceThenOnlyAlerts",
         Unit{},
         {{"/api/system/lan", R"({"Dhcp":false,"IpAddress":"192.168.2.10","Subnet":"255.255.255.0",)"
                              R"("Gateway":"192.168.2.1"})"}},
         {"/api/system/lan", "/api/system/lan"},
         {},
         [](const KR760Settings& s, MonitoredOutputManager&) {
             // The LAN2 record is index 1. The first read fills it and the second, of the same
             // resource, raises the alert, which is why two reads expect a single message.
             EXPECT_EQ(s.lanPorts[1].mode, "Static");
             EXPECT_EQ(s.lanPorts[1].address, "192.168.2.10");
         },
         {alert(Client::lan2Alert)}},
        {"lan1OnReadsItsAddresses",
         Unit{},
         {{"/api/com/lan", R"({"Dhcp":true,"IpAddress":"10.1.1.1","Subnet":"255.0.0.0","Gateway":"10.0.0.1",)"
                           R"("Dns":"10.0.0.2"})"}},
         {"/api/com/lan/status"},
         {"GET /api/com/lan/status", "GET /api/com/lan"},
         [](const KR760Settings& s, MonitoredOutputManager&) {
             // Only the status was asked for. Because LAN1 is on, the client goes on to read its
             // addresses, which is the second request this row expects.
             EXPECT_EQ(s.lanPorts[0].mode, "DHCP");
             EXPECT_EQ(s.lanPorts[0].dns, "10.0.0.2");
         }},
        {"wifiWithoutPassword",
         Unit{},
         {{"/api/system/wifi", R"({"WifiMode":true,"ApName":"Deck"})"}},
         {"/api/system/wifi"},
         {},
         [](const KR760Settings& s, MonitoredOutputManager&) {
             EXPECT_TRUE(s.wifi.enabled);
             EXPECT_EQ(s.wifi.accessPoint, "Deck");
             // With no password in the answer the field is empty, not the mask that stands for a
             // stored one.
             EXPECT_EQ(s.wifi.password, "");
         }},
    };
    // One output manager and one connector serve all the rows, while the client is made anew for
    // each. They are declared before the loop so that they outlive every client using them.
    MonitoredOutputManager output;
    // The GNSS data connector: switching its INS monitoring off clears the output manager's INS record, which
    // each row begins with.
    Trelmar::Input::TessarynCombinedNovAtel connector(&output.manager(), nullptr,
                                                      Trelmar::Input::TessarynCombinedNovAtel::kr760GNSSKind, 1);
    for (const ParserRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Gives each row a record to lose. Without it, a row expecting the record to be cleared
        // would pass even if the connector had not been told.
        output.manager().setINSData(Halvorn::Encoders::INSRecord{});
        output.startSection();
        auto client = makeUnitClient(output.manager(), address, row.unit, &connector);
        for (const auto& [path, value] : row.resources) receiver.setResource(path, JSON::parse(value));
        // Counted after the client is made, so that only the requests caused by the reads are
        // compared.
        const std::size_t before = resourceRequests(receiver.http().requests()).size();
        for (const std::string& path : row.reads) {
            const auto* resource = Trelmar::Input::findResource(path);
            // An unknown path ends the whole test here, because the pointer is used on the next
            // line.
            ASSERT_NE(resource, nullptr) << path;
            EXPECT_TRUE(client->readResource(*resource));
        }
        if (!row.requests.empty()) {
            EXPECT_EQ(paths(since(receiver, before)), row.requests);
        }
        if (row.check) row.check(client->getKR760Settings(), output);
        EXPECT_EQ(notified(output), row.monitoring);
        // Holds for the rows with malformed entries as well: these parsers skip or stop without
        // leaving an error text.
        EXPECT_TRUE(client->takeErrors().empty());
    }
}

// One client reads four stream lists in turn, and the INS input has to follow the latest list each
// time: on with model 52, off with model 13, on with model 26, off with an empty list.
TEST(KR760PortParsersTest, LaterStreamListsRecomputeTheINSInput) {
    const std::string address = "127.0.0.225";
    FakeKR760 receiver(address, quietScenario());
    MonitoredOutputManager output;
    // The GNSS data connector: switching its INS monitoring off clears the output manager's INS record.
    Trelmar::Input::TessarynCombinedNovAtel connector(&output.manager(), nullptr,
                                                      Trelmar::Input::TessarynCombinedNovAtel::kr760GNSSKind, 1);
    auto client = makeUnitClient(output.manager(), address, Unit{}, &connector);
    // Whether an INS attitude log reaching the connector now reaches the output manager.
    auto insMonitored = [&] {
        // Clears the record first, so that a record found afterwards can only have come from the
        // log fed on the next line.
        output.manager().clearINS();
        InputTest::feed(connector, InputTest::logAt(Halvorn::TestPeers::INSAttitudeBody{.insStatus = 3}, 2300, 100.0));
        return insHeld(output);
    };
    const auto* row = Trelmar::Input::findResource(streams);
    receiver.setResource(streams, JSON::parse(R"([{"Port":2,"Type":6,"Options":{"Model":52}}])"));
    ASSERT_TRUE(client->readResource(*row));
    EXPECT_TRUE(insMonitored());
    // The same port and type, but a model that is not accepted. It has to undo the INS input of
    // the list before, not just leave it alone.
    receiver.setResource(streams, JSON::parse(R"([{"Port":2,"Type":6,"Options":{"Model":13}}])"));
    ASSERT_TRUE(client->readResource(*row));
    // The check before this read left a record behind, so finding none now shows that the switch
    // itself cleared it. The order matters, since insMonitored() clears the record on its own
    // account.
    EXPECT_FALSE(insHeld(output)) << "switching the monitoring off clears the record";
    EXPECT_FALSE(insMonitored());
    KR760Settings settings = client->getKR760Settings();
    EXPECT_EQ(serial(settings, "COM2").usage, none);
    EXPECT_EQ(settings.ins.model, INSModel::None);
    EXPECT_EQ(settings.ins.port, "");
    // A different port, so the INS port has to be set afresh after it was emptied.
    receiver.setResource(streams, JSON::parse(R"([{"Port":3,"Type":6,"Options":{"Model":26}}])"));
    ASSERT_TRUE(client->readResource(*row));
    EXPECT_TRUE(insMonitored());
    // An empty list names no port at all, yet the INS port and model are still worked out again
    // from it and come out empty.
    receiver.setResource(streams, JSON::parse("[]"));
    ASSERT_TRUE(client->readResource(*row));
    EXPECT_FALSE(insHeld(output));
    EXPECT_FALSE(insMonitored());
    settings = client->getKR760Settings();
    EXPECT_EQ(settings.ins.port, "");
    EXPECT_EQ(settings.ins.model, INSModel::None);
    EXPECT_EQ(serial(settings, "COM3").usage, PortUsage{InputUsage{InputType::INS}}) << "unmentioned ports keep theirs";
    // Four messages for four changes of state. The logs fed in between must not add any.
    EXPECT_EQ(notified(output), (std::vector<std::string>{feature("INS", true), feature("INS", false),
                                                          feature("INS", true), feature("INS", false)}));
}

// Two reads of the LAN1 status, first on and then off. The first one is needed to fill the
// addresses that the second must leave alone.
TEST(KR760PortParsersTest, LAN1SwitchedOffKeepsItsAddresses) {
    const std::string address = "127.0.0.226";
    FakeKR760 receiver(address, quietScenario());
    InputTest::RecordingOutputManager output;
    auto client = makeUnitClient(output, address, Unit{});
    const auto* row = Trelmar::Input::findResource("/api/com/lan/status");
    ASSERT_TRUE(client->readResource(*row));
    receiver.setResource("/api/com/lan/status", JSON(false));
    const std::size_t before = resourceRequests(receiver.http().requests()).size();
    ASSERT_TRUE(client->readResource(*row));
    // With LAN1 off the client does not go on to its addresses, so a single request is seen.
    EXPECT_EQ(paths(since(receiver, before)), std::vector<std::string>{"GET /api/com/lan/status"});
    const LANSettings lan1 = client->getKR760Settings().lanPorts[0];
    EXPECT_EQ(lan1.mode, "Disabled");
    // The fake's addresses were not changed, so the stored one must still equal what the first
    // read brought.
    EXPECT_EQ(lan1.address, receiver.resource("/api/com/lan").at("IpAddress").get<std::string>());
}

}  // namespace

}  // namespace KR760PortParsersTestFile

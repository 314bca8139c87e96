// The port, network, LAN and Wi-Fi writers of the KR760 client against a fake KR760 (127.0.0.90, 92, 227-229:
// one per test), and a LAN2 change announced on the notify hub (127.0.0.91). What reaches the output manager (the
// INS feature, the data connector's INS monitoring, the LAN2 alert) is read from a real one through
// tools/monitor-client.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "KR760PortsTestSupport.h"
#include "MonitoredOutputManager.h"
#include "core/TemporaryDirectory.h"
#include "core/TraceLogger.h"
#include "input/TessarynCombinedNovAtel.h"

namespace KR760PortWritersTestFile {

using namespace RestClientTest;
using namespace KR760PortsTest;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR760;
using InputTest::RecordingOutputManager;
using namespace Trelmar::Configuration;

namespace {

// Fills the client's settings from one resource before a test changes them. The assertions leave
// this helper only, so a test goes on after a failed read and later failures may stem from it.
void read(Client& client, std::string_view path) {
    const auto* row = Trelmar::Input::findResource(path);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(client.readResource(*row));
}

// Returns a reference into the caller's list, so that a test can change one port in place. It is
// good only as long as the list is not resized.
template <typename Port>
Port& named(std::vector<Port>& ports, const std::string& name) {
    for (auto& port : ports) {
        if (port.name == name) return port;
    }
    throw std::out_of_range(name);
}

TEST(KR760PortWritersTest, SerialLineChangesAndTheEntriesOfTheSecondAntenna) {
    {
        // Both blocks use the same address. The scope takes the first fake down before the second
        // is made.
        const std::string address = "127.0.0.90";
        FakeKR760 receiver(address, quietScenario());
        RecordingOutputManager output;
        auto client = makeUnitClient(output, address, Unit{});
        read(*client, "/api/com/serial");
        // A copy of what the client holds. The client finds the changes by comparing the list it
        // is given with its own record, so the read above has to come first.
        auto ports = client->getKR760Settings().serialPorts;
        named(ports, "COM2").baudRate = 9600;

        std::size_t before = resourceRequests(receiver.http().requests()).size();
        client->setSerialPorts(ports);
        // The whole list is handed over, but only the changed port is sent, with all its line
        // values, and one re-read follows.
        EXPECT_EQ(
            exchanges(since(receiver, before)),
            (std::vector<std::string>{
                R"(POST /api/com/serial {"Port":2,"Baudrate":9600,"Databits":8,"Parity":"None","Stopbits":1,"Protocol":0})",
                "GET /api/com/serial"}));
        auto stored = client->getKR760Settings().serialPorts;
        EXPECT_EQ(named(stored, "COM2").baudRate, 9600);

        before = resourceRequests(receiver.http().requests()).size();
        // The re-read has stored 9600, so the same list now shows no difference and nothing goes
        // out.
        client->setSerialPorts(ports);
        EXPECT_TRUE(since(receiver, before).empty());
        EXPECT_TRUE(client->takeErrors().empty());
    }
    {
        const std::string address = "127.0.0.90";
        FakeKR760 receiver(address, quietScenario());
        RecordingOutputManager output;
        // With a second antenna COM5 is treated specially, which the first two rows show.
        auto client = makeUnitClient(output, address, Unit{.secondary = true});
        read(*client, "/api/com/serial");
        // Read once for all the rows, so each row starts from these values and not from what the
        // row before it has stored.
        auto stored = client->getKR760Settings().serialPorts;
        // The change is made to a copy of the named port, and the requests and error texts must
        // match completely, empty lists included.
        struct Row {
            const char* name;
            std::function<void(SerialPortSettings&)> change;
            std::string port;
            std::vector<std::string> requests;
            std::vector<std::string> errors;
        };
        const std::vector<Row> rows{
            {"inputOnCOM5Skipped",
             [](SerialPortSettings& p) {
                 // An input usage on COM5 makes the client skip the port altogether, so the new
                 // baud rate is not sent either. The next row makes the same baud change without a
                 // usage, and it goes through.
                 p.usage = InputUsage{InputType::RTCMv3};
                 p.baudRate = 9600;
             },
             "COM5",
             {},
             {}},
            {"noUsageOnCOM5Handled",
             [](SerialPortSettings& p) { p.baudRate = 9600; },
             "COM5",
             {R"(POST /api/com/serial {"Port":5,"Baudrate":9600,"Databits":8,"Parity":"None","Stopbits":1,"Protocol":0})",
              "GET /api/com/serial"},
             {}},
            // The receiver takes only its own parity words.
            {"rs422WithAParityItRefuses",
             [](SerialPortSettings& p) {
                 // The refused change is still followed by a re-read, so the client ends with what
                 // the receiver really holds, and one error text is left.
                 p.protocol = SerialProtocol::RS422;
                 p.parity = "N";
             },
             "COM2",
             {R"(POST /api/com/serial {"Port":2,"Baudrate":115200,"Databits":8,"Parity":"N","Stopbits":1,"Protocol":1})",
              "GET /api/com/serial"},
             {std::string(Client::changeFailedText)}},
            {"streamThenLine",
             [](SerialPortSettings& p) {
                 // Both the stream and the line change. The stream goes first with its own re-read
                 // and the line after it, so four requests are expected in this order.
                 p.usage = InputUsage{InputType::RTCMv3};
                 p.stopBits = 2;
             },
             "COM1",
             {R"(POST /api/com/stream {"Port":1,"Type":4,"Options":null})", "GET /api/com/stream",
              R"(POST /api/com/serial {"Port":1,"Baudrate":115200,"Databits":8,"Parity":"None","Stopbits":2,"Protocol":0})",
              "GET /api/com/serial"},
             {}},
            {"nameNotStored",
             [](SerialPortSettings& p) {
                 // No stored port is called P1 on this unit, so there is nothing to compare with
                 // and the entry is passed over without a request or an error.
                 p.name = "P1";
                 p.baudRate = 1;
             },
             "COM1",
             {},
             {}},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            SerialPortSettings port = named(stored, row.port);
            row.change(port);
            const std::size_t before = resourceRequests(receiver.http().requests()).size();
            // A list of one port is enough. Ports it does not mention cause no requests.
            client->setSerialPorts(std::vector<SerialPortSettings>{port});
            EXPECT_EQ(exchanges(since(receiver, before)), row.requests);
            EXPECT_EQ(client->takeErrors(), row.errors);
        }
    }
}

// The first block covers changes made to single ports, and the second covers setNetwork(), which
// sends the stored ports again although nothing has changed.
TEST(KR760PortWritersTest, NetworkPortsAndSetNetwork) {
    {
        const std::string address = "127.0.0.227";
        FakeKR760 receiver(address, quietScenario());
        RecordingOutputManager output;
        auto client = makeUnitClient(output, address, Unit{});
        read(*client, "/api/com/network");
        auto ports = client->getKR760Settings().icomPorts;
        // A reference into the list, so the three assignments below change the entry that is
        // handed over afterwards.
        auto& icom3 = named(ports, "ICOM3");
        icom3.usage = OutputUsage{OutputType::NMEA, {{{"GGA", 1}}}};
        icom3.transport = ICOMTransport::TCP;
        icom3.port = 3003;

        std::size_t before = resourceRequests(receiver.http().requests()).size();
        client->setNetworkPorts(ports);
        // ICOM3 is port 12. The stream goes out and is re-read before the network line. Reading
        // the network ports always brings a read of the streams on this unit, hence the last
        // request.
        EXPECT_EQ(
            exchanges(since(receiver, before)),
            (std::vector<std::string>{
                R"(POST /api/com/stream {"Port":12,"Type":9,"Options":{"Sentences":[{"Sentence":"GGA","Rate":1}]}})",
                "GET /api/com/stream",
                R"(POST /api/com/network {"Port":12,"Protocol":0,"Socket":"3003","Endpoint":""})",
                "GET /api/com/network", "GET /api/com/stream"}));
        before = resourceRequests(receiver.http().requests()).size();
        client->setNetworkPorts(ports);
        EXPECT_TRUE(since(receiver, before).empty());

        // Without a protocol the socket and endpoint go empty; with no usage nothing is sent at all.
        ICOMPortSettings icom4 = named(ports, "ICOM4");
        // The transport is set outside its named values, as the parser does for an unknown
        // protocol. The port number is there to show that it is dropped.
        icom4.transport = ICOMTransport{-1};
        icom4.port = 4004;
        before = resourceRequests(receiver.http().requests()).size();
        client->setNetworkPorts(std::vector<ICOMPortSettings>{icom4});
        EXPECT_TRUE(since(receiver, before).empty());
        icom4.usage = InputUsage{InputType::RTCMv3};
        // The count taken above still serves, because the call before this one sent nothing. The
        // body has an empty socket although the port was set to 4004.
        client->setNetworkPorts(std::vector<ICOMPortSettings>{icom4});
        EXPECT_EQ(exchanges(since(receiver, before)),
                  (std::vector<std::string>{
                      R"(POST /api/com/stream {"Port":13,"Type":4,"Options":null})", "GET /api/com/stream",
                      R"(POST /api/com/network {"Port":13,"Protocol":-1,"Socket":"","Endpoint":""})",
                      "GET /api/com/network", "GET /api/com/stream"}));
        EXPECT_TRUE(client->takeErrors().empty());
    }
    {
        const std::string address = "127.0.0.227";
        FakeKR760 receiver(address, quietScenario());
        // Port 11 has a stream but no protocol, and port 12 has both, so the two differ in what
        // setNetwork() can send for them.
        receiver.setResource("/api/com/network",
                             JSON::parse(R"([{"Port":11,"Protocol":-1,"Socket":"","Endpoint":""},)"
                                         R"({"Port":12,"Protocol":1,"Socket":"3003","Endpoint":"h"}])"));
        receiver.setResource("/api/com/stream", JSON::parse(R"([{"Port":11,"Type":1},{"Port":12,"Type":0}])"));
        RecordingOutputManager output;
        auto client = makeUnitClient(output, address, Unit{});
        // One read is enough for both resources, since the network read is followed by the stream
        // read.
        read(*client, "/api/com/network");
        const std::size_t before = resourceRequests(receiver.http().requests()).size();
        client->setNetwork();
        // Both streams are sent again, each with its re-read, but only port 12 gets a network
        // line. This differs from setNetworkPorts(), which sends a line with protocol -1 when the
        // port's usage changes.
        EXPECT_EQ(exchanges(since(receiver, before)),
                  (std::vector<std::string>{
                      R"(POST /api/com/stream {"Port":11,"Type":1,"Options":null})", "GET /api/com/stream",
                      R"(POST /api/com/stream {"Port":12,"Type":0,"Options":null})", "GET /api/com/stream",
                      R"(POST /api/com/network {"Port":12,"Protocol":1,"Socket":"3003","Endpoint":"h"})",
                      "GET /api/com/network", "GET /api/com/stream"}));
        EXPECT_TRUE(client->takeErrors().empty());
    }
}

// One LAN case: the state the fake starts from, the change made to the settings and what the
// client must send.
struct LANRow {
    const char* name;
    // With LAN1 off the client does not read its addresses, so it starts the row as "Disabled"
    // whatever the next field says.
    bool lan1On;
    bool dhcp;
    // Gets LAN1 first and LAN2 second, both from the copy that is then handed to setLAN().
    std::function<void(LANSettings&, LANSettings&)> change;
    std::vector<std::string> requests;
    std::vector<std::string> errors;
};

TEST(KR760PortWritersTest, LANChangesFollowTheModeOfLAN1AndNeverWriteLAN2) {
    const std::string address = "127.0.0.229";
    FakeKR760 receiver(address, quietScenario());
    Client::Timing timing = shortTiming();
    // Long enough to show up clearly between the request times compared at the end of the loop.
    timing.lanSettle = 300ms;
    // The row leaves its addresses empty, and they go out as all-zero addresses, except for the
    // subnet, which gets a usual mask.
    const std::string dhcpBody =
        R"(POST /api/com/lan {"Dhcp":true,"IpAddress":"0.0.0.0","Subnet":"255.255.255.0","Gateway":"0.0.0.0","Dns":"0.0.0.0"})";
    const std::string staticBody =
        R"(POST /api/com/lan {"Dhcp":false,"IpAddress":"192.168.1.20","Subnet":"255.255.255.0","Gateway":"192.168.1.1","Dns":"192.168.1.1"})";
    // An unchanged static LAN1 sends nothing, while an unchanged DHCP one is sent again. Switching
    // LAN1 on takes five requests: the status, its re-read, the addresses that read brings along,
    // the new addresses and their re-read. Switching it off takes two, because a status of false
    // brings no address read.
    const std::vector<LANRow> rows{
        {"disabledToDHCP",
         false,
         false,
         [](LANSettings& lan1, LANSettings&) { lan1 = LANSettings{"LAN1", "DHCP", "", "", "", ""}; },
         {"POST /api/com/lan/status true", "GET /api/com/lan/status", "GET /api/com/lan", dhcpBody, "GET /api/com/lan"},
         {}},
        {"staticUnchanged", true, false, [](LANSettings&, LANSettings&) {}, {}, {}},
        {"dhcpUnchangedIsSentAgain",
         true,
         true,
         [](LANSettings&, LANSettings&) {},
         {R"(POST /api/com/lan {"Dhcp":true,"IpAddress":"192.168.1.10","Subnet":"255.255.255.0","Gateway":"192.168.1.1","Dns":"192.168.1.1"})",
          "GET /api/com/lan"},
         {}},
        {"staticToDisabled",
         true,
         false,
         [](LANSettings& lan1, LANSettings&) { lan1.mode = "Disabled"; },
         {"POST /api/com/lan/status false", "GET /api/com/lan/status"},
         {}},
        {"staticAddressChanged",
         true,
         false,
         [](LANSettings& lan1, LANSettings&) { lan1.address = "192.168.1.20"; },
         {staticBody, "GET /api/com/lan"},
         {}},
        {"lan2Changed",
         true,
         false,
         [](LANSettings&, LANSettings& lan2) { lan2.address = "192.168.2.99"; },
         {},
         {std::string(Client::lan2ReadOnlyText)}},
    };
    // Kept from before the first row. The rows write to the fake, so each one starts again from
    // this copy.
    const JSON storedLAN1 = receiver.resource("/api/com/lan");
    for (const LANRow& row : rows) {
        SCOPED_TRACE(row.name);
        receiver.setResource("/api/com/lan/status", JSON(row.lan1On));
        JSON lan = storedLAN1;
        lan["Dhcp"] = JSON(row.dhcp);
        receiver.setResource("/api/com/lan", lan);
        RecordingOutputManager output;
        auto client = makeUnitClient(output, address, Unit{}, nullptr, timing);
        // Both LAN records have to be read before the change, since setLAN() compares against
        // them.
        read(*client, "/api/com/lan/status");
        read(*client, "/api/system/lan");
        auto lans = client->getKR760Settings().lanPorts;
        row.change(lans[0], lans[1]);
        const std::size_t before = resourceRequests(receiver.http().requests()).size();
        client->setLAN(lans);
        const auto requests = since(receiver, before);
        EXPECT_EQ(exchanges(requests), row.requests);
        EXPECT_EQ(client->takeErrors(), row.errors);
        // Only the row that switches LAN1 on has five requests. Index 3 is then the POST of the
        // addresses and index 4 the re-read, which must come at least 300 ms later.
        if (row.requests.size() == 5) {
            EXPECT_GE(requests[4].timeMs - requests[3].timeMs, timing.lanSettle.count()) << "settle before re-read";
        }
    }
}

// The client hands out a mask in place of the password, so a mask that comes back must mean
// "unchanged" and not become the new password.
TEST(KR760PortWritersTest, WiFiPasswordIsMaskedAndTheMaskSendsTheReceiversOwn) {
    const std::string address = "127.0.0.228";
    TemporaryDirectory trace;
    // The logger is one object for the whole process. It is pointed at a temporary directory
    // before the client is made, so that the files searched at the end hold this test's trace
    // lines.
    Halvorn::Logging::TraceLogger::instance().setDirectories(trace.path() / "", trace.path() / "Archive" / "");
    FakeKR760 receiver(address, quietScenario());
    RecordingOutputManager output;
    auto client = makeUnitClient(output, address, Unit{});
    read(*client, "/api/system/wifi");
    WiFiSettings wifi = client->getKR760Settings().wifi;
    EXPECT_EQ(wifi.password, "********");

    std::size_t before = resourceRequests(receiver.http().requests()).size();
    wifi.password = "n3w";
    client->setWiFi(wifi);
    // Wi-Fi settings go out only when the mode changes, so a new password alone causes no request.
    EXPECT_TRUE(since(receiver, before).empty()) << "mode unchanged";

    wifi.enabled = false;
    wifi.password = "********";
    client->setWiFi(wifi);
    // The mode has changed, so the settings go out, and the mask is replaced by the password the
    // receiver itself reported. The count from before the first call still fits, as that call sent
    // nothing.
    EXPECT_EQ(exchanges(since(receiver, before)),
              (std::vector<std::string>{
                  R"(POST /api/system/wifi {"WifiMode":false,"ApName":"KR760-AP","ApPassword":"secret"})",
                  "GET /api/system/wifi"}));
    EXPECT_EQ(receiver.resource("/api/system/wifi").at("ApPassword").get<std::string>(), "secret");

    before = resourceRequests(receiver.http().requests()).size();
    wifi.enabled = true;
    // Anything other than the mask is sent as it was typed.
    wifi.password = "n3w";
    client->setWiFi(wifi);
    EXPECT_EQ(
        exchanges(since(receiver, before)),
        (std::vector<std::string>{R"(POST /api/system/wifi {"WifiMode":true,"ApName":"KR760-AP","ApPassword":"n3w"})",
                                  "GET /api/system/wifi"}));
    EXPECT_TRUE(client->takeErrors().empty());

    // A refused change and a re-read that does not come leave their texts and trace lines, without the password.
    wifi.enabled = false;
    wifi.password = "********";
    receiver.http().answerOnce("POST", "/api/system/wifi",
                               Halvorn::TestPeers::ScriptedResponse::sized(500, "Error", {}, ""));
    // Set for one request each: the POST is answered with an error, and the re-read that follows
    // gets no answer. The two texts are expected in that same order.
    receiver.http().answerOnce("GET", "/api/system/wifi", Halvorn::TestPeers::ScriptedResponse::hanging());
    client->setWiFi(wifi);
    EXPECT_EQ(client->takeErrors(), (std::vector<std::string>{std::string(Client::changeFailedText),
                                                              std::string(Client::noRereadResponseText)}));
    // Goes through the subdirectories too, so archived trace files are searched along with the
    // current ones.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(trace.path())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path());
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("secret"), std::string::npos) << entry.path();
    }
}

// Two clients are used: one whose streams hold an INS input that must be removed, and one that
// finds none.
TEST(KR760PortWritersTest, ClearINSStreamRemovesTheINSInputAndAlwaysLeavesNoModel) {
    const std::string address = "127.0.0.92";
    FakeKR760 receiver(address, quietScenario());
    receiver.setResource("/api/com/stream", JSON::parse(R"([{"Port":2,"Type":6,"Options":{"Model":52}}])"));
    MonitoredOutputManager output;
    Trelmar::Input::TessarynCombinedNovAtel connector(&output.manager(), nullptr,
                                                      Trelmar::Input::TessarynCombinedNovAtel::kr760GNSSKind, 1);
    auto client = makeUnitClient(output.manager(), address, Unit{.span = true}, &connector);
    read(*client, "/api/com/stream");
    ASSERT_EQ(client->getKR760Settings().ins.model, INSModel::uIMU);
    // Gives the output manager a record, so that its absence further down shows the monitoring was
    // really switched off.
    output.manager().setINSData(Halvorn::Encoders::INSRecord{});

    std::size_t before = resourceRequests(receiver.http().requests()).size();
    client->clearINSStream();
    // Type -1 with null options takes the stream off port 2. The port comes from the INS settings
    // the read has filled.
    EXPECT_EQ(exchanges(since(receiver, before)),
              (std::vector<std::string>{R"(POST /api/com/stream {"Port":2,"Type":-1,"Options":null})",
                                        "GET /api/com/stream"}));
    EXPECT_EQ(client->getKR760Settings().ins.model, INSModel::None);
    // The re-read found no INS input: the monitoring clients hear so, and the connector stopped monitoring.
    ASSERT_TRUE(output.drain());
    // The first message comes from the read at the start and the second from the re-read after the
    // removal.
    EXPECT_EQ(output.sectionMessages(R"({"UINotification")"),
              (std::vector<std::string>{R"({"UINotification":{"FeatureName":"INS","Enabled":true}})",
                                        R"({"UINotification":{"FeatureName":"INS","Enabled":false}})"}));
    output.withEngineStatus([](const Halvorn::Encoders::EngineStatus& status) { EXPECT_FALSE(status.insRecord); });

    // A unit whose streams carry no INS input.
    auto fresh = makeUnitClient(output.manager(), address, Unit{.span = true});
    read(*fresh, "/api/com/stream");
    before = resourceRequests(receiver.http().requests()).size();
    fresh->clearINSStream();
    // With no INS port known there is nothing to remove, so nothing is sent. The model must be
    // None all the same.
    EXPECT_TRUE(since(receiver, before).empty());
    EXPECT_EQ(fresh->getKR760Settings().ins.model, INSModel::None);
    EXPECT_TRUE(client->takeErrors().empty());
}

TEST(KR760PortWritersTest, SentenceListBodiesAndPortNumbers) {
    const std::vector<PortOutputString> sentences{{"GGA", 1}, {"HEAVE", 20}};
    // The two list bodies differ in the HEAVE rate: here 20 goes out as 10, while GGA keeps its 1.
    // The plain body below sends 20 unchanged.
    EXPECT_EQ(Client::heaveSentenceListBody(sentences).toString(),
              R"({"Sentences":[{"Sentence":"GGA","Rate":1},{"Sentence":"HEAVE","Rate":10}]})");
    EXPECT_EQ(Client::sentenceListBody(sentences).toString(),
              R"({"Sentences":[{"Sentence":"GGA","Rate":1},{"Sentence":"HEAVE","Rate":20}]})");
    // No sentences give an empty array, so the key is still there for the receiver to read.
    EXPECT_EQ(Client::sentenceListBody({}).toString(), R"({"Sentences":[]})");
    // P and ICOM names share one range of numbers: P1 is 10, and ICOM7 is 16 because ICOM1 is 10
    // too. The number alone therefore does not tell which kind of port is meant.
    EXPECT_EQ(Client::portNumberOf("P1"), 10);
    EXPECT_EQ(Client::portNumberOf("ICOM7"), 16);
    // Names are matched with their case, and an unknown one throws instead of giving a number that
    // could reach the receiver.
    EXPECT_THROW(Client::portNumberOf("com1"), std::out_of_range);
    std::vector<SerialPortSettings> ports(1);
    ports[0].name = "COM2";
    ports[0].baudRate = 9600;
    EXPECT_EQ(Client::serialPortFor(ports, "COM2").baudRate, 9600);
    // A name that is not in the list gives a new record with default line values, 115200 baud and
    // no parity text, where the named() helper above would throw.
    const SerialPortSettings fresh = Client::serialPortFor(ports, "COM3");
    EXPECT_EQ(fresh.baudRate, 115200);
    EXPECT_EQ(fresh.parity, "");
}

// The other tests use the quiet scenario. This one starts the client and lets the fake announce a
// change.
TEST(KR760PortWritersTest, Lan2NotificationAlertsAndKeepsTheValuesReadAtStart) {
    const std::string notifying = "127.0.0.91";
    FakeKR760 receiver(notifying);
    MonitoredOutputManager output;
    auto client = makeUnitClient(output.manager(), notifying, Unit{});
    client->start();
    // Makes sure the start has read LAN2, since the first read fills the record and a later one
    // only alerts.
    ASSERT_EQ(client->getKR760Settings().lanPorts[1].address, "192.168.2.10");
    JSON lan2 = receiver.resource("/api/system/lan");
    lan2["IpAddress"] = JSON("192.168.2.77");
    // The new address has to be in place before the announcement, so that a client reading it
    // again would see the difference.
    receiver.setResource("/api/system/lan", lan2);
    receiver.notify("Lan2");
    // monitor-client reports a "message" only for one JSON object ended by CR LF.
    ASSERT_TRUE(output.monitor().waitForMessage(
        R"({"Alert":"Receiver LAN2 has been modified. Please check the IP address on the Display UI and update the )"
        R"(configuration."})"));
    // Waits until the announcement has been dealt with. Checking sooner could pass merely because
    // the client had not yet got round to changing the address.
    ASSERT_TRUE(awaitHandled(receiver));
    EXPECT_EQ(client->getKR760Settings().lanPorts[1].address, "192.168.2.10");
    ASSERT_TRUE(output.drain());
    // Counted after the drain, so that a second alert sent late would be noticed.
    EXPECT_EQ(output.messagesStartingWith(R"({"Alert":"Receiver LAN2)"), 1u);
}

}  // namespace

}  // namespace KR760PortWritersTestFile

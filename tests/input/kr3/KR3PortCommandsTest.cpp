// The KR3 command connector's port operations against the fake KR3 on 127.0.0.34 (35 is where a LAN change moves
// it): the current ports are those the fake reports after start.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "input/kr3/KR3ConnectorTestSupport.h"

namespace KR3PortCommandsTestFile {

using namespace KR3Test;
using Halvorn::TestPeers::KR3Scenario;
using Trelmar::Configuration::ICOMPortSettings;
using Trelmar::Configuration::ICOMTransport;
using Trelmar::Configuration::InputType;
using Trelmar::Configuration::InputUsage;
using Trelmar::Configuration::KR3Settings;
using Trelmar::Configuration::OutputType;
using Trelmar::Configuration::OutputUsage;
using Trelmar::Configuration::PortOutputString;
using Trelmar::Configuration::SerialPortSettings;
using Trelmar::Configuration::SerialProtocol;
using Trelmar::Input::KR3CommandTimings;
using Trelmar::Input::KR3NovAtelConfiguration;

namespace {

// Compares the exact command lines the fake receiver logs with those each port or LAN change
// should send. The port rows each name a starting scenario, a call, the expected commands and the
// expected errors; one test runs them all, then repeats each call with the same old settings to
// show that nothing but the refresh goes out again. The LAN tests call applyLAN directly, since
// its closing commands depend on what changed. Settings are read after start and altered as
// copies, so each request differs from the receiver's state only in the members a case touches.
const std::string address = "127.0.0.34";
// The two lines that close each port operation in the table, including a refused change and an
// empty port list. Rows leave them out of `expected` and the test appends them.
const std::vector<std::string> refresh{"LOG ICOM7 LOGLISTB", "SAVECONFIG"};

// The LAN pause is short but not zero, because the test of the cleared DNS server compares it with
// the gap between two logged commands.
KR3CommandTimings timings() { return {.replyWait = 5s, .spacing = 0ms, .logWait = 5s, .lanPause = 200ms}; }

struct Started : StartedChannel {
    explicit Started(KR3Scenario scenario = {}) : StartedChannel(address, std::move(scenario), timings()) {}
    // Take the mark before the call under test. It counts entries of commandLog() while
    // linesSince() indexes commandLines(), so the two must run entry for entry.
    std::size_t mark() const { return channel.receiver.commandLog().size(); }
    std::vector<std::string> linesSince(std::size_t from) const {
        auto all = channel.commandLines();
        // With a mark of 12 and 14 lines now logged, this returns the last two. The mark must come
        // from this same object, or the start could lie past the end.
        return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
    }
};

// Each pair is a sentence and its rate per second, not its period: a rate of 10 is sent as ONTIME
// 0.100000.
OutputUsage nmea(std::vector<PortOutputString> strings) { return {OutputType::NMEA, std::move(strings)}; }

// Returns a copy, so a row can alter the port while the settings it came from stay as they were
// for the second call.
SerialPortSettings serialPort(const KR3Settings& settings, const std::string& name) {
    for (const auto& port : settings.serialPorts)
        if (port.name == name) return port;
    // A non-fatal failure, because the fatal macros cannot be used in a function that returns a
    // value. The row then goes on with a default port.
    ADD_FAILURE() << "no " << name;
    return {};
}

ICOMPortSettings icomPort(const KR3Settings& settings, const std::string& name) {
    for (const auto& port : settings.icomPorts)
        if (port.name == name) return port;
    ADD_FAILURE() << "no " << name;
    return {};
}

// Puts COM1 in the output mode with GGA running before start. Rows built on it therefore expect no
// INTERFACEMODE line, unlike those that begin with an empty scenario.
const std::vector<std::string> com1GGA{"INTERFACEMODE COM1 NONE NOVATEL OFF", "LOG COM1 GPGGA ONTIME 1"};

// Each row makes its list from the current settings; `expected` is what comes before the log list refresh.
std::vector<CommandRow> rows() {
    // Turns a change to one named port into a row's call. The inner lambda captures by copy
    // because it is run after this function has returned.
    const auto serial = [](std::string name, std::function<void(SerialPortSettings&)> change) {
        return [name, change](KR3NovAtelConfiguration& c, const KR3Settings& s) {
            auto port = serialPort(s, name);
            // The change runs once for each call of the row, so an expectation inside it is
            // checked twice, both times against the same starting settings.
            change(port);
            c.applySerialPorts({port});
        };
    };
    // The same for network ports, fixed to ICOM1.
    const auto icom = [](std::function<void(ICOMPortSettings&)> change) {
        return [change](KR3NovAtelConfiguration& c, const KR3Settings& s) {
            auto port = icomPort(s, "ICOM1");
            change(port);
            c.applyICOMPorts({port});
        };
    };
    auto withZDA = com1GGA;
    withZDA.push_back("LOG COM1 GPZDA ONTIME 1");
    return {
        {"a sentence added",
         scenarioWith(com1GGA),
         serial("COM1",
                [](auto& p) {
                    // GGA already runs at this rate, so only RMC is logged and the port is not
                    // cleared.
                    p.usage = nmea({{"GGA", 1}, {"RMC", 1}});
                }),
         {"LOG COM1 GPRMC ONTIME 1.000000"},
         {}},
        {"a rate changed",
         scenarioWith(com1GGA),
         serial("COM1",
                [](auto& p) {
                    // From 1 to 10 per second, the period becomes 1/10 = 0.100000. A changed rate
                    // clears the port and logs the list anew, where an added sentence does not.
                    p.usage = nmea({{"GGA", 10}});
                }),
         {"UNLOGALL COM1", "LOG COM1 GPGGA ONTIME 0.100000"},
         {}},
        {"a sentence removed",
         scenarioWith(withZDA),
         serial("COM1",
                [](auto& p) {
                    // ZDA is missing from the new list, so it alone is unlogged and GGA keeps
                    // running.
                    p.usage = nmea({{"GGA", 1}});
                }),
         {"UNLOG COM1 GPZDA"},
         {}},
        {"an output turned into an input",
         scenarioWith({"INTERFACEMODE COM2 NONE NOVATEL OFF", "LOG COM2 GPGGA ONTIME 1"}),
         serial("COM2", [](auto& p) { p.usage = InputUsage{InputType::RTCMExternal}; }),
         {"UNLOGALL COM2 TRUE", "INTERFACEMODE COM2 RTCM NONE OFF"},
         {}},
        {"an input the receiver cannot take leaves the port alone",
         {},
         serial("COM1",
                [](auto& p) {
                    p.usage = InputUsage{InputType::INS};
                    // Shows that the refusal covers the whole port: this new baud rate brings no
                    // SERIALCONFIG line.
                    p.baudRate = 115200;
                }),
         {},
         {"INS input is not supported on KR3"}},
        {"line settings and protocol",
         scenarioWith({"SERIALPROTOCOL COM1 RS232"}),
         serial("COM1",
                [](auto& p) {
                    // Confirms that the scenario's protocol reached the settings, so that RS422
                    // below is a real change.
                    EXPECT_EQ(p.protocol, SerialProtocol::RS232);
                    p.baudRate = 115200;
                    // The command takes a letter for the word: Even is sent as E.
                    p.parity = "Even";
                    p.dataBits = 8;
                    p.stopBits = 1;
                    // Set last here but sent first: the protocol command precedes the line
                    // settings.
                    p.protocol = SerialProtocol::RS422;
                }),
         {"SERIALPROTOCOL COM1 RS422", "SERIALCONFIG COM1 115200 E 8 1 N OFF"},
         {}},
        {"no protocol command on COM3",
         {},
         serial("COM3",
                [](auto& p) {
                    // Picks whichever protocol the port does not have, so the silence comes from
                    // the port being COM3 and not from equal settings.
                    p.protocol = p.protocol == SerialProtocol::RS232 ? SerialProtocol::RS422 : SerialProtocol::RS232;
                }),
         {},
         {}},
        {"entries that cannot be requested are left out",
         {},
         serial("COM1",
                [](auto& p) {
                    // GGK is unknown and a rate of 0 has no period, so each gives an error in list
                    // order. ZDA is still sent, with 1/2 = 0.500000.
                    p.usage = nmea({{"GGK", 1}, {"GGA", 0}, {"ZDA", 2}});
                }),
         {"UNLOGALL COM1 TRUE", "INTERFACEMODE COM1 NONE NOVATEL OFF", "LOG COM1 GPZDA ONTIME 0.500000"},
         {"Unknown NMEA identifier: GGK", "Invalid output rate for GGA"}},
        {"a log name that would change the command",
         {},
         serial("COM1",
                [](auto& p) {
                    // The blank in the first name would add a word to the LOG line. Only that
                    // entry is dropped; the second goes out as BESTPOSA.
                    p.usage = OutputUsage{OutputType::OTHERS,
                                          std::vector<PortOutputString>{{"BESTPOS ONCE", 1}, {"BESTPOS", 1}}};
                }),
         {"UNLOGALL COM1 TRUE", "INTERFACEMODE COM1 NONE NOVATEL OFF", "LOG COM1 BESTPOSA ONTIME 1.000000"},
         {"Invalid log name not sent to the receiver"}},
        {"a port the receiver does not have",
         {},
         [](auto& c, const KR3Settings&) { c.applySerialPorts({SerialPortSettings{.name = "COM9"}}); },
         {},
         {"Unknown port: COM9"}},
        {"external logging on a network port",
         {},
         icom([](auto& p) {
             // No list of strings, so no LOG line follows the interface mode.
             p.usage = OutputUsage{OutputType::ExtLog, std::nullopt};
             // With external logging, an empty endpoint still gives plain TCP and the text
             // ":3001".
             p.endpoint = "";
             p.transport = ICOMTransport::TCP;
             p.port = 3001;
         }),
         {"UNLOGALL ICOM1 TRUE", "INTERFACEMODE ICOM1 NOVATEL NOVATEL ON", "ICOMCONFIG ICOM1 TCP :3001 ALL"},
         {}},
        {"a network port listening",
         {},
         icom([](auto& p) {
             p.usage = nmea({{"GGA", 1}});
             // The same endpoint, transport and port as in the row above, but with sentence output
             // the empty endpoint gives TCP_SERVER. ICOMCONFIG comes after the logs are set.
             p.endpoint = "";
             p.transport = ICOMTransport::TCP;
             p.port = 3001;
         }),
         {"UNLOGALL ICOM1 TRUE", "INTERFACEMODE ICOM1 NONE NOVATEL OFF", "LOG ICOM1 GPGGA ONTIME 1.000000",
          "ICOMCONFIG ICOM1 TCP_SERVER :3001 ALL"},
         {}},
        {"a network port switched off",
         scenarioWith({"ICOMCONFIG ICOM1 TCP :3001 ALL"}),
         icom([](auto& p) { p.transport = ICOMTransport{-1}; }),
         {"ICOMCONFIG ICOM1 DISABLED"},
         {}},
        {"an endpoint that would change the command",
         {},
         icom([](auto& p) {
             // The blank would split the endpoint into two fields, so no ICOMCONFIG is sent at
             // all.
             p.endpoint = "a b";
             p.transport = ICOMTransport::TCP;
             p.port = 3001;
         }),
         {},
         {"Invalid ICOM endpoint not sent to the receiver"}},
        {"no network ports", {}, [](auto& c, const KR3Settings&) { c.applyICOMPorts({}); }, {}, {}},
    };
}

TEST(KR3PortCommandsTest, EachChangeSendsItsCommandsThenRefreshesTheLogList) {
    for (auto& row : rows()) {
        SCOPED_TRACE(row.name);
        // A fresh fake and connector for each row on one shared address; the loop's scope ends the
        // previous pair before the next one starts.
        Started started(row.scenario);
        auto& connector = started.channel.connector;
        const auto settings = connector.getSettings();
        row.apply(connector, settings);
        auto expected = row.expected;
        expected.insert(expected.end(), refresh.begin(), refresh.end());
        EXPECT_EQ(started.lines(), expected);
        EXPECT_EQ(connector.takeErrors(), row.errors);

        // The receiver's logs now hold the change: the same call only asks for the log list.
        const auto mark = started.mark();
        // Passes the old snapshot on purpose: the connector has to compare with what it holds now,
        // not with what the caller last read. A refused row reports its errors again, and those
        // are discarded.
        row.apply(connector, settings);
        EXPECT_EQ(started.linesSince(mark), refresh);
        (void)connector.takeErrors();
    }
}

// A static address moves the receiver away from the address the link uses, so neither a status
// request nor a save is expected after IPCONFIG.
TEST(KR3PortCommandsTest, ANewStaticAddressIsTheLastCommand) {
    Started started;
    auto& connector = started.channel.connector;
    auto lan = connector.getSettings().lan;
    // The new address must differ from the one the fake reports, or there would be no change to
    // send.
    ASSERT_EQ(lan.address, address);
    lan.mode = "Static";
    lan.address = "127.0.0.35";
    lan.subnetMask = "255.255.255.0";
    lan.gateway = "127.0.0.1";
    connector.applyLAN(lan);
    EXPECT_EQ(started.lines(), (std::vector<std::string>{"IPCONFIG STATIC 127.0.0.35 255.255.255.0 127.0.0.1"}));
    EXPECT_TRUE(connector.takeErrors().empty());
}

TEST(KR3PortCommandsTest, AClearedDNSServerIsSavedAfterThePause) {
    Started started;
    auto& connector = started.channel.connector;
    auto lan = connector.getSettings().lan;
    lan.dns = "127.0.0.53";
    connector.applyLAN(lan);
    EXPECT_EQ(connector.getSettings().lan.dns, "127.0.0.53");
    // Taken after the first applyLAN, so the commands that set the server stay out of the
    // comparison.
    const auto mark = started.mark();
    // An empty server is sent as DNSCONFIG 0.
    lan.dns.clear();
    connector.applyLAN(lan);
    EXPECT_EQ(started.linesSince(mark),
              (std::vector<std::string>{"DNSCONFIG 0", "LOG ICOM7 DNSCONFIGB", "LOG ICOM7 IPSTATUSB", "SAVECONFIG",
                                        "SAVEETHERNETDATA"}));
    const auto log = started.channel.receiver.commandLog();
    // Counted from the end, these entries are SAVECONFIG and the IPSTATUSB request before it; the
    // pause of at least 200 ms lies between them.
    EXPECT_GE(log[log.size() - 2].timeMs - log[log.size() - 3].timeMs, timings().lanPause.count());
    EXPECT_EQ(connector.getSettings().lan.dns, "");
    EXPECT_TRUE(connector.takeErrors().empty());
}

TEST(KR3PortCommandsTest, AnAddressTheResolverWouldReadOtherwiseIsNotSent) {
    Started started;
    auto& connector = started.channel.connector;
    auto lan = connector.getSettings().lan;
    lan.mode = "Static";
    // Some address parsers read a part with a leading zero as octal, so "01" is refused instead of
    // being passed on.
    lan.address = "192.168.01.5";
    // The line break would end the DNS command and start a second one.
    lan.dns = "8.8.8.8\r\nFRESET";
    connector.applyLAN(lan);
    // With both values refused there is no IPCONFIG and no DNSCONFIG, but the requests and saves
    // still follow, as the link keeps its address.
    EXPECT_EQ(started.lines(), (std::vector<std::string>{"LOG ICOM7 DNSCONFIGB", "LOG ICOM7 IPSTATUSB", "SAVECONFIG",
                                                         "SAVEETHERNETDATA"}));
    EXPECT_EQ(connector.takeErrors(), (std::vector<std::string>{"Invalid IP address not sent to the receiver",
                                                                "Invalid DNS server not sent to the receiver"}));
}

TEST(KR3PortCommandsTest, DHCPSendsOnlyItsCommand) {
    Started started;
    auto& connector = started.channel.connector;
    auto lan = connector.getSettings().lan;
    // The fake must start in another mode, or asking for DHCP would change nothing.
    ASSERT_NE(lan.mode, "DHCP");
    lan.mode = "DHCP";
    connector.applyLAN(lan);
    EXPECT_EQ(started.lines(), (std::vector<std::string>{"IPCONFIG DHCP"}));
}

}  // namespace

}  // namespace KR3PortCommandsTestFile

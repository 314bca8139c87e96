/*
 * Checks the parsers that turn JSON members of a receiver update into settings records. Port usage
 * is tried by itself first, then through the serial and ICOM parsers, followed by NMEA, LAN and
 * Wi-Fi. Those later parsers also take the current record, and a member they refuse gives that
 * record back whole, so the tests compare complete records rather than single fields. The last
 * test sends records through toJSON and back, which ties the parsers to the words the writer uses.
 */
#include "configuration/ReceiverPortParsers.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "receivers/settings/ReceiverSection.h"

namespace ReceiverPortParsersTestFile {

namespace {

using Halvorn::String::JSON;
using namespace Trelmar::Configuration;

// The direction and the type are matched without regard to case, while the receiver type decides
// whether INS and INSOut are known at all: the KR760 accepts both and the KR3 refuses both.
TEST(ParsePortUsage, DirectionsAndTypes) {
    using Strings = std::vector<PortOutputString>;
    const struct {
        const char* name;
        const char* port;
        ReceiverType receiver;
        // An empty optional means the usage was refused. That differs from NoUsage, which is a
        // valid result for a port that is switched off.
        std::optional<PortUsage> usage;
    } cases[] = {
        {"nmea output, empty list", R"({"Direction":"OUTPUT","Type":"nmea","Strings":[]})", ReceiverType::KR3,
         OutputUsage{OutputType::NMEA, Strings{}}},
        {"nmea output without a list", R"({"Direction":"Output","Type":"NMEA"})", ReceiverType::KR3, std::nullopt},
        {"any direction but input is output", R"({"Direction":"Both","Type":"ukooa"})", ReceiverType::KR3,
         OutputUsage{OutputType::UKOOA, std::nullopt}},
        {"sentences and rates",
         R"({"Direction":"Output","Type":"OTHERS","Strings":[{"String":"GGA","Rate":5},{"Rate":2},
             {"String":"ZDA","Rate":"fast"}]})",
         ReceiverType::KR760, OutputUsage{OutputType::OTHERS, Strings{{"GGA", 5}, {"ZDA", 1}}}},
        {"INSOut on the KR760", R"({"Direction":"Output","Type":"INSOut","Strings":[]})", ReceiverType::KR760,
         OutputUsage{OutputType::INSOut, Strings{}}},
        {"INSOut on the KR3", R"({"Direction":"Output","Type":"INSOut","Strings":[]})", ReceiverType::KR3,
         std::nullopt},
        {"unknown output", R"({"Direction":"Output","Type":"RTCMv3"})", ReceiverType::KR3, std::nullopt},
        {"rtcm from the service", R"({"Direction":"input","Type":"rtcm","Source":"HALVORN"})", ReceiverType::KR3,
         InputUsage{InputType::RTCMHalvorn}},
        {"rtcm external", R"({"Direction":"Input","Type":"RTCM","Source":"external"})", ReceiverType::KR3,
         InputUsage{InputType::RTCMExternal}},
        {"rtcm without source", R"({"Direction":"Input","Type":"RTCM"})", ReceiverType::KR3, std::nullopt},
        {"iolan is secure", R"({"Direction":"Input","Type":"IOLAN"})", ReceiverType::KR3,
         InputUsage{InputType::SECURE}},
        {"config", R"({"Direction":"Input","Type":"Config"})", ReceiverType::KR3, InputUsage{InputType::CONFIG}},
        {"INS on the KR3", R"({"Direction":"Input","Type":"INS"})", ReceiverType::KR3, std::nullopt},
        {"INS on the KR760", R"({"Direction":"Input","Type":"INS"})", ReceiverType::KR760, InputUsage{InputType::INS}},
        {"no direction", R"({"Type":"CMR"})", ReceiverType::KR3, std::nullopt},
    };
    // The row's name goes into the failure text, as the loop reports the same source line for each
    // row.
    for (const auto& c : cases) {
        EXPECT_EQ(parsePortUsage(JSON::parse(c.port), c.receiver), c.usage) << c.name;
    }
    // An entry that names its sentence but has no "Rate" throws out of the parser. The table shows
    // the milder cases: a rate that is no number becomes 1, as for ZDA, and an entry without
    // "String" is dropped.
    EXPECT_THROW(parsePortUsage(JSON::parse(R"({"Direction":"Output","Type":"NMEA","Strings":[{"String":"GGA"}]})"),
                                ReceiverType::KR3),
                 std::out_of_range);
}

TEST(ParseSerialPortSettings, LineSettings) {
    // The baseline for the whole test. Its line values match those of most refused lines below, so
    // the usage, NoUsage here, is what tells a refused line from an accepted one.
    const SerialPortSettings com2{"COM2", SerialProtocol::RS232, 9600, 1, 8, "None", NoUsage{}};
    SerialPortSettings com3 = com2;
    com3.name = "COM3";
    const std::string usage = R"("Direction":"Output","Type":"SORKEL")";
    // Puts the line settings under test beside a usage that is valid, so that only the line
    // settings can cause a refusal.
    const auto port = [&](const std::string& line) { return JSON::parse("{" + usage + "," + line + "}"); };
    const std::string rs422 = R"("Protocol":"rs422","BaudRate":38400,"StopBits":2,"DataBits":7,"ParityBits":"Even")";

    // The name comes from the current record and everything else from the JSON. The protocol is
    // matched in lower case too, and SORKEL may come without "Strings", where an NMEA output would
    // be refused.
    const SerialPortSettings accepted = parseSerialPortSettings(port(rs422), com2, ReceiverType::KR3);
    EXPECT_EQ(accepted, (SerialPortSettings{"COM2", SerialProtocol::RS422, 38400, 2, 7, "Even",
                                            OutputUsage{OutputType::SORKEL, std::nullopt}}));
    // COM3 of a KR3 does not take RS422, and the refusal covers the whole member: neither the
    // 38400 baud nor the SORKEL output gets through. The same JSON is accepted for COM3 of a
    // KR760.
    EXPECT_EQ(parseSerialPortSettings(port(rs422), com3, ReceiverType::KR3), com3);
    EXPECT_EQ(parseSerialPortSettings(port(rs422), com3, ReceiverType::KR760).protocol, SerialProtocol::RS422);

    // Each line has one fault: 14400 baud, "none" in lower case, 3 stop bits, 6 data bits, RS485,
    // or no baud rate. Parity is matched exactly, unlike the protocol. One bad value keeps the old
    // usage as well.
    for (const char* refused : {
             R"("Protocol":"RS232","BaudRate":14400,"StopBits":1,"DataBits":8,"ParityBits":"None")",
             R"("Protocol":"RS232","BaudRate":9600,"StopBits":1,"DataBits":8,"ParityBits":"none")",
             R"("Protocol":"RS232","BaudRate":9600,"StopBits":3,"DataBits":8,"ParityBits":"None")",
             R"("Protocol":"RS232","BaudRate":9600,"StopBits":1,"DataBits":6,"ParityBits":"None")",
             R"("Protocol":"RS485","BaudRate":9600,"StopBits":1,"DataBits":8,"ParityBits":"None")",
             R"("Protocol":"RS232","StopBits":1,"DataBits":8,"ParityBits":"None")",
         }) {
        EXPECT_EQ(parseSerialPortSettings(port(refused), com2, ReceiverType::KR3), com2) << refused;
    }

    // Starts from a port in use, so that clearing the usage and keeping it give different results.
    SerialPortSettings used = com2;
    used.usage = InputUsage{InputType::CMR};
    // An empty member switches the port off: the CMR input becomes NoUsage while name and line
    // settings stay.
    EXPECT_EQ(parseSerialPortSettings(JSON::parse("{}"), used, ReceiverType::KR3), com2);
    SerialPortSettings ins = used;
    ins.usage = InputUsage{InputType::INS};
    // An INS input needs no line settings. Only the usage changes, and the line keeps its current
    // values.
    EXPECT_EQ(parseSerialPortSettings(JSON::parse(R"({"Direction":"Input","Type":"INS"})"), used, ReceiverType::KR760),
              ins);
    // RTCM without a source cannot be read, so the CMR input stays. Were this treated like the
    // empty member, a faulty update would switch the port off.
    EXPECT_EQ(parseSerialPortSettings(JSON::parse(R"({"Direction":"Input","Type":"RTCM"})"), used, ReceiverType::KR760),
              used);
}

TEST(FindSerialPortSettings, ByExactName) {
    const std::vector<SerialPortSettings> ports{{"COM1", SerialProtocol::RS232, 9600, 1, 8, "None", NoUsage{}},
                                                {"COM2", SerialProtocol::RS422, 4800, 1, 8, "Odd", NoUsage{}}};
    EXPECT_EQ(findSerialPortSettings(ports, "COM2"), ports[1]);
    // One name is absent and the other differs only in case; both must throw. The message is
    // checked because a receiver update passes it on unchanged.
    for (const char* name : {"COM9", "com1"}) {
        try {
            findSerialPortSettings(ports, name);
            FAIL() << name;
        } catch (const std::out_of_range& error) {
            EXPECT_EQ(std::string(error.what()), std::string(name) + " does not exist in serial configuration");
        }
    }
}

TEST(ParseICOMPortSettings, TransportAndEndpoint) {
    // Port, transport and endpoint all differ from what the cases below send, so a kept value
    // cannot be mistaken for a parsed one.
    const ICOMPortSettings current{"ICOM1", 3001, ICOMTransport::TCP, "10.0.0.1:3000", InputUsage{InputType::RTCMv3}};
    const auto parse = [&](const char* port) {
        return parseICOMPortSettings(JSON::parse(port), current, ReceiverType::KR3);
    };
    // The transport is matched exactly, unlike the direction, so "tcp" refuses the member and port
    // 3005 is not taken either.
    EXPECT_EQ(parse(R"({"Direction":"Input","Type":"CMR","Port":3005,"Transport":"tcp"})"), current);
    EXPECT_EQ(parse(R"({"Direction":"Input","Type":"CMR","Transport":"TCP"})"), current);
    // An empty member disables the port but keeps its number 3001 and its endpoint; only transport
    // and usage are reset.
    EXPECT_EQ(parse("{}"), (ICOMPortSettings{"ICOM1", 3001, disabledICOMTransport, "10.0.0.1:3000", NoUsage{}}));

    const struct {
        const char* name;
        const char* port;
        const char* endpoint;
    } endpoints[] = {
        {"tcp input keeps it", R"({"Direction":"Input","Type":"CMR","Port":3005,"Transport":"TCP",
            "Endpoint":"10.0.0.9:2101"})",
         "10.0.0.9:2101"},
        {"tcp output loses it", R"({"Direction":"Output","Type":"HRTCM","Port":3005,"Transport":"TCP",
            "Endpoint":"10.0.0.9:2101"})",
         ""},
        {"udp output keeps it", R"({"Direction":"Output","Type":"HRTCM","Port":3005,"Transport":"UDP",
            "Endpoint":"10.0.0.9:2101"})",
         "10.0.0.9:2101"},
        {"udp input loses it", R"({"Direction":"Input","Type":"CMR","Port":3005,"Transport":"UDP",
            "Endpoint":"10.0.0.9:2101"})",
         ""},
        {"tcp input without one", R"({"Direction":"Input","Type":"CMR","Port":3005,"Transport":"TCP"})", ""},
    };
    for (const auto& c : endpoints) {
        const ICOMPortSettings parsed = parse(c.port);
        EXPECT_EQ(parsed.endpoint, c.endpoint) << c.name;
        // Port 3005 proves that the member was accepted, so an empty endpoint comes from the
        // pairing and not from a refusal.
        EXPECT_EQ(parsed.port, 3005) << c.name;
        EXPECT_EQ(parsed.name, "ICOM1") << c.name;
    }
}

TEST(ParseNMEASettings, TalkerAndSource) {
    const NMEASettings current{NMEATalker::GP, NMEASource::Antenna, 4, 2, 1, 1};
    // "gp" is accepted in lower case. Further down, the talker GN reads as Auto and the source IMU
    // as INS.
    EXPECT_EQ(parseNMEASettings(JSON::parse(R"({"NMEA":{"Precision":6,"DQI":5,"Talker":"gp","Source":"Antenna"},
                                               "SORKEL":{"Version":3,"NavPoint":2}})"),
                                current),
              (NMEASettings{NMEATalker::GP, NMEASource::Antenna, 6, 5, 3, 2}));
    EXPECT_EQ(parseNMEASettings(JSON::parse(R"({"NMEA":{"Precision":6,"DQI":5,"Talker":"GN","Source":"IMU"},
                                               "SORKEL":{"Version":3,"NavPoint":2}})"),
                                current),
              (NMEASettings{NMEATalker::Auto, NMEASource::INS, 6, 5, 3, 2}));
    // Without the "SORKEL" part nothing is taken: the precision stays 4 although the "NMEA" part
    // sends 6.
    EXPECT_EQ(
        parseNMEASettings(JSON::parse(R"({"NMEA":{"Precision":6,"DQI":5,"Talker":"GP","Source":"Antenna"}})"), current),
        current);
}

TEST(ParseLANSettings, Modes) {
    const LANSettings current{"LAN", "Static", "10.0.0.2", "255.0.0.0", "10.0.0.1", ""};
    // DHCP empties the address even when the update sends one.
    EXPECT_EQ(parseLANSettings(JSON::parse(R"({"Mode":"dhcp","Address":"10.0.0.3"})"), current).address, "");
    // The mode is stored as "Static" whatever its case in the JSON, and "DNS" may be left out.
    const LANSettings fixed = parseLANSettings(
        JSON::parse(R"({"Mode":"STATIC","Address":"10.0.0.3","SubnetMask":"255.255.0.0","Gateway":"10.0.0.254"})"),
        current);
    EXPECT_EQ(fixed.mode, "Static");
    EXPECT_EQ(fixed.address, "10.0.0.3");
    EXPECT_EQ(fixed.dns, "");
    EXPECT_EQ(parseLANSettings(JSON::parse(R"({"Mode":"Static","Address":"10.0.0.3"})"), current).address, "10.0.0.2");
}

TEST(ParseLANSettingsList, Interfaces) {
    const std::vector<LANSettings> one{{"LAN1", "Static", "10.0.0.2", "255.0.0.0", "10.0.0.1", "10.0.0.53"}};
    const JSON ip = JSON::parse(R"({"LAN1":{"Mode":"DHCP","Address":"10.0.0.3"},
                                   "LAN2":{"Mode":"Static","Address":"10.1.0.3","SubnetMask":"255.0.0.0",
                                           "Gateway":"10.1.0.1"}})");
    // The result follows the current list, not the JSON: "LAN2" is sent but not known here, so the
    // list keeps its single entry. DHCP also clears the DNS server 10.0.0.53.
    const auto parsed = parseLANSettingsList(ip, one);
    ASSERT_EQ(parsed.size(), 1U);
    EXPECT_EQ(parsed[0].name, "LAN1");
    EXPECT_EQ(parsed[0].mode, "DHCP");
    EXPECT_EQ(parsed[0].address, "");
    EXPECT_EQ(parsed[0].dns, "");

    const std::vector<LANSettings> two{one[0], {"LAN2", "DHCP", "", "", "", ""}};
    const auto both = parseLANSettingsList(ip, two);
    EXPECT_EQ(both[1].mode, "Static");
    EXPECT_EQ(both[1].address, "10.1.0.3");
    EXPECT_EQ(both[1].name, "LAN2");
    // Disabling empties the address as DHCP does, and LAN2, which the JSON leaves out, is returned
    // as it was.
    const auto disabled = parseLANSettingsList(JSON::parse(R"({"LAN1":{"Mode":"Disabled","Address":"1.2.3.4"}})"), two);
    EXPECT_EQ(disabled[0].mode, "Disabled");
    EXPECT_EQ(disabled[0].address, "");
    EXPECT_EQ(disabled[1], two[1]);
    EXPECT_EQ(parseLANSettingsList(JSON::parse(R"({"LAN2":{"Mode":"DHCP"}})"), two), two);
    EXPECT_EQ(parseLANSettingsList(JSON::parse(R"({"LAN1":{"Mode":"Automatic"}})"), two), two)
        << "an unknown mode keeps the interface";
}

TEST(ParseWiFiSettings, State) {
    const WiFiSettings current{false, "Bridge", "secret"};
    // Only the state is sent, so access point and password come from the current record.
    EXPECT_EQ(parseWiFiSettings(JSON::parse(R"({"WiFi":{"State":"On"}})"), current),
              (WiFiSettings{true, "Bridge", "secret"}));
    // The state has to be a text inside "WiFi": neither a boolean nor a "State" at the top level
    // switches anything on.
    EXPECT_EQ(parseWiFiSettings(JSON::parse(R"({"WiFi":{"State":true}})"), current), current);
    EXPECT_EQ(parseWiFiSettings(JSON::parse(R"({"State":"On"})"), current), current);
}

// Ports written from a record read back as the same record.
TEST(ReceiverPortParsers, ReadBackWhatTheWriterWrites) {
    // Protocol, baud rate, parity and usage differ from the record given as current below, so a
    // refusal by the parser could not pass for a match.
    const SerialPortSettings serial{
        "COM1",
        SerialProtocol::RS422,
        115200,
        1,
        8,
        "Odd",
        OutputUsage{OutputType::NMEA, std::vector<PortOutputString>{{"GGA", 1}, {"HDT", 10}}}};
    EXPECT_EQ(parseSerialPortSettings(JSON::parse(toJSON(serial).toString()),
                                      SerialPortSettings{"COM1", SerialProtocol::RS232, 9600, 1, 8, "None", NoUsage{}},
                                      ReceiverType::KR760),
              serial);
    // A TCP input keeps its endpoint when parsed; a TCP output with an endpoint would not come
    // back as the same record.
    const ICOMPortSettings icom{"ICOM2", 3002, ICOMTransport::TCP, "10.0.0.5:4000", InputUsage{InputType::RTCMHalvorn}};
    EXPECT_EQ(
        parseICOMPortSettings(JSON::parse(toJSON(icom).toString()),
                              ICOMPortSettings{"ICOM2", 0, disabledICOMTransport, "", NoUsage{}}, ReceiverType::KR3),
        icom);
    // Auto and INS have to be written in words that the parser maps back to them, as it does with
    // GN and IMU.
    const NMEASettings nmea{NMEATalker::Auto, NMEASource::INS, 7, 9, 2, 3};
    EXPECT_EQ(parseNMEASettings(JSON::parse(toJSON(nmea).toString()), NMEASettings{}), nmea);
}

}  // namespace

}  // namespace ReceiverPortParsersTestFile

/*
 * Tests the parsers that turn entries of a configuration's output section into typed settings for
 * transports, serial lines, sockets, tides, bridge alerts and geoid models. They share one
 * distinction: an unusable value mostly gives an empty result, while a missing key that decides
 * how to read the entry throws. Most tests work on JSON text alone; those for file output also
 * touch the disk and run in a temporary current directory.
 */
#include "configuration/OutputSectionParsers.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/TemporaryDirectory.h"

namespace OutputSectionParsersTestFile {

namespace {

using Halvorn::Encoders::TidesOutputFormat;
using Halvorn::Encoders::TransportType;
using Halvorn::String::JSON;
using Halvorn::String::JSONException;
using namespace Trelmar::Configuration;

// Method names match in any letter case. The port must be an integer from 1 to 65535: cut to 16
// bits, 70000 would turn into 4464 and -5000 into 60536, both plausible ports, so the range has to
// be checked on the full number.
TEST(ParseTransportConfiguration, MethodsAndPorts) {
    const struct {
        const char* name;
        const char* element;
        // No value means that the parser must refuse the element.
        std::optional<TransportType> type;
        // Compared for TCP and WebSocket only. The UDP row therefore holds 0 although its element
        // says 1.
        std::uint16_t port;
    } cases[] = {
        {"tcp, method in lower case", R"({"OutputMethod":"tcpsocket","Port":5000})", TransportType::TCPSocket, 5000},
        {"websocket", R"({"OutputMethod":"WebSocket","Port":65535})", TransportType::WebSocket, 65535},
        {"udp", R"({"OutputMethod":"UDPSocket","Port":1})", TransportType::UDPSocket, 0},
        {"port 0", R"({"OutputMethod":"TCPSocket","Port":0})", std::nullopt, 0},
        {"port 70000", R"({"OutputMethod":"TCPSocket","Port":70000})", std::nullopt, 0},
        {"negative port", R"({"OutputMethod":"TCPSocket","Port":-5000})", std::nullopt, 0},
        {"port as text", R"({"OutputMethod":"TCPSocket","Port":"5000"})", std::nullopt, 0},
        {"no port", R"({"OutputMethod":"WebSocket"})", std::nullopt, 0},
        {"unknown method", R"({"OutputMethod":"Pigeon","Port":5000})", std::nullopt, 0},
        {"serial with an integer port", R"({"OutputMethod":"Serial","Port":3,"BaudRate":9600,"DataBits":8,
            "StopBits":1,"ParityBits":"None"})",
         std::nullopt, 0},
        {"serial", R"({"OutputMethod":"serial","Port":"COM2","BaudRate":4800,"DataBits":7,"StopBits":2,
            "ParityBits":"even"})",
         TransportType::Serial, 0},
    };
    for (const auto& c : cases) {
        const auto transport = parseTransportConfiguration(JSON::parse(c.element));
        // Asserted, because the lines below read both optionals once this one has shown that they
        // agree.
        ASSERT_EQ(transport.has_value(), c.type.has_value()) << c.name;
        if (!transport) continue;
        EXPECT_EQ(transport->getType(), *c.type) << c.name;
        if (c.type == TransportType::TCPSocket || c.type == TransportType::WebSocket) {
            EXPECT_EQ(transport->getPort(), c.port) << c.name;
        }
        // Only one row is an accepted serial line, so its values are written out here instead of
        // in the table. The parity text "even" becomes 2.
        if (c.type == TransportType::Serial) {
            EXPECT_EQ(transport->getSerialPortName(), "COM2");
            EXPECT_EQ(transport->getBaudRate(), 4800);
            EXPECT_EQ(transport->getDataBits(), 7);
            EXPECT_EQ(transport->getStopBits(), 2);
            EXPECT_EQ(transport->getParity(), 2);
        }
    }
    // Without OutputMethod there is nothing to choose a parser by, so this throws instead of
    // giving an empty result, and so does a method that is not text.
    EXPECT_THROW(parseTransportConfiguration(JSON::parse(R"({"Port":5000})")), std::out_of_range);
    EXPECT_THROW(parseTransportConfiguration(JSON::parse(R"({"OutputMethod":1,"Port":5000})")), JSONException);
}

TEST(ParseSerialConfiguration, KeysAndParity) {
    const auto serial = parseSerialConfiguration(
        JSON::parse(R"({"Port":"COM4","BaudRate":115200,"DataBits":8,"StopBits":1,"ParityBits":"ODD"})"));
    ASSERT_TRUE(serial);
    // "ODD" becomes parity 1. The last three values do not occur in the input, so the parser has
    // to supply them.
    EXPECT_EQ(*serial, (Halvorn::SocketComms::SerialConfiguration{"COM4", 115200, 8, 1, 1, 3, 1024, 1000}));
    EXPECT_EQ(parseSerialConfiguration(
                  JSON::parse(R"({"Port":"COM4","BaudRate":14400,"DataBits":8,"StopBits":1,"ParityBits":"None"})"))
                  ->baudRate,
              14400U)
        << "no list of baud rates here";
    // In order: an unknown parity name, an empty port name, a baud rate written as a fraction,
    // missing stop bits, and parity given as a number.
    for (const char* refused : {
             R"({"Port":"COM4","BaudRate":9600,"DataBits":8,"StopBits":1,"ParityBits":"Mark"})",
             R"({"Port":"","BaudRate":9600,"DataBits":8,"StopBits":1,"ParityBits":"None"})",
             R"({"Port":"COM4","BaudRate":9600.0,"DataBits":8,"StopBits":1,"ParityBits":"None"})",
             R"({"Port":"COM4","BaudRate":9600,"DataBits":8,"ParityBits":"None"})",
             R"({"Port":"COM4","BaudRate":9600,"DataBits":8,"StopBits":1,"ParityBits":0})",
         }) {
        EXPECT_FALSE(parseSerialConfiguration(JSON::parse(refused))) << refused;
    }
}

TEST(ParseSocketConfiguration, AddressMustBeIPv4Text) {
    const auto socket = parseSocketConfiguration(JSON::parse(R"({"IP":"192.168.0.10","Port":4001})"));
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->address, "192.168.0.10");
    EXPECT_EQ(socket->port, 4001);
    // A host name is not resolved, and an octet with a leading zero such as 010 is refused, as are
    // port 0 and a missing member.
    for (const char* refused : {R"({"IP":"localhost","Port":4001})", R"({"IP":"192.168.0.010","Port":4001})",
                                R"({"IP":"192.168.0.10","Port":0})", R"({"IP":"192.168.0.10"})", R"({"Port":4001})"}) {
        EXPECT_FALSE(parseSocketConfiguration(JSON::parse(refused))) << refused;
    }
}

TEST(ParseTidesConfiguration, FormatsAndFileFlags) {
    const auto tideInfo =
        parseTidesConfiguration(JSON::parse(R"({"OnChange":true,"TidesOutput":"tideinfo"})"), TransportType::File);
    ASSERT_TRUE(tideInfo);
    EXPECT_EQ(tideInfo->getFormat(), TidesOutputFormat::TideInfo);
    // TideInfo does not set the file flag even when the transport is a file, though it does take
    // over OnChange. Sprint below sets the flag.
    EXPECT_FALSE(tideInfo->isFileTransport());
    EXPECT_TRUE(tideInfo->isFileOnChange());
    // UpdateTimestamp may be left out and then counts as false, whereas OnChange is required, as
    // the last check of this test shows.
    EXPECT_FALSE(tideInfo->isUpdateTimestamp());

    const auto sprint = parseTidesConfiguration(
        JSON::parse(R"({"OnChange":false,"TidesOutput":"SPRINT","UpdateTimestamp":true})"), TransportType::File);
    ASSERT_TRUE(sprint);
    EXPECT_EQ(sprint->getFormat(), TidesOutputFormat::Sprint);
    EXPECT_TRUE(sprint->isFileTransport());
    EXPECT_FALSE(sprint->isFileOnChange());
    EXPECT_TRUE(sprint->isUpdateTimestamp());

    const auto network =
        parseTidesConfiguration(JSON::parse(R"({"OnChange":true,"TidesOutput":"Sprint"})"), TransportType::TCPSocket);
    ASSERT_TRUE(network);
    EXPECT_FALSE(network->isFileTransport());
    // OnChange is true in the input but has no effect away from a file transport.
    EXPECT_FALSE(network->isFileOnChange());

    // An unknown format, a number in place of a boolean and a missing OnChange each give an empty
    // result.
    EXPECT_FALSE(
        parseTidesConfiguration(JSON::parse(R"({"OnChange":true,"TidesOutput":"NMEA"})"), TransportType::File));
    EXPECT_FALSE(parseTidesConfiguration(JSON::parse(R"({"OnChange":1,"TidesOutput":"Sprint"})"), TransportType::File));
    EXPECT_FALSE(parseTidesConfiguration(JSON::parse(R"({"TidesOutput":"Sprint"})"), TransportType::File));
}

TEST(ParseBridgeAlertOutput, SerialLineAndLog) {
    const std::filesystem::path logs = "/var/log/trelmar";
    const auto parse = [&](const char* outputs) {
        return parseBridgeAlertOutput(JSON::parse(outputs).asArray(), logs);
    };
    const char* const line = R"({"Type":"BridgeAlert","OutputMethod":"Serial","Port":"COM3","BaudRate":38400,
        "DataBits":8,"StopBits":1,"ParityBits":"None"})";

    // The serial entry supplies the line and the File entry only switches on the log. The VMS
    // entry in front must be skipped without disturbing either.
    const auto withLog = parse((std::string(R"([{"Type":"VMS","OutputMethod":"WebSocket","Port":9000},)") + line +
                                R"(,{"Type":"BridgeAlert","OutputMethod":"File"}])")
                                   .c_str());
    ASSERT_TRUE(withLog);
    EXPECT_TRUE(withLog->enabled);
    // Parity "None" becomes 0; the last three values are the same fixed ones as for any other
    // serial line tested here.
    EXPECT_EQ(withLog->serialConfiguration,
              (Halvorn::SocketComms::SerialConfiguration{"COM3", 38400, 8, 1, 0, 3, 1024, 1000}));
    EXPECT_EQ(withLog->logDirectory, logs);

    const auto withoutLog = parse((std::string("[") + line + "]").c_str());
    ASSERT_TRUE(withoutLog);
    EXPECT_FALSE(withoutLog->logDirectory.has_value());

    // A log alone is not enough: without a serial entry there is no bridge alert output.
    EXPECT_FALSE(parse(R"([{"Type":"BridgeAlert","OutputMethod":"File"}])"));
    // The method name is matched exactly here, so "serial" is refused although
    // parseTransportConfiguration accepts it.
    EXPECT_FALSE(parse(R"([{"Type":"BridgeAlert","OutputMethod":"serial","Port":"COM3","BaudRate":38400,
        "DataBits":8,"StopBits":1,"ParityBits":"None"}])"));
    EXPECT_FALSE(parse(R"([{"Type":"BridgeAlert","OutputMethod":"Serial","Port":"COM3"}])"));
    // An entry without Type throws even though a complete serial entry follows it.
    EXPECT_THROW(parse((std::string(R"([{"OutputMethod":"File"},)") + line + "]").c_str()), std::out_of_range);
}

TEST(DecodeGeoidModel, Names) {
    EXPECT_EQ(decodeGeoidModel("egm08"), GeoidModel::EGM08);
    EXPECT_EQ(decodeGeoidModel("EGM96"), GeoidModel::EGM96);
    EXPECT_EQ(decodeGeoidModel("Nato"), GeoidModel::NATO);
    EXPECT_EQ(decodeGeoidModel("user"), GeoidModel::USER);
    // Unknown names, the empty one included, throw, and the message must end with the text exactly
    // as given.
    for (const char* text : {"EGM2008", "None", ""}) {
        try {
            decodeGeoidModel(text);
            FAIL() << text;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), std::string("Could not decode geoid model: ") + text);
        }
    }
}

// Relative names resolve against the current directory, so each test runs inside its own.
class FileTransport : public ::testing::Test {
protected:
    // The current directory belongs to the whole process. It is saved first and restored in
    // TearDown, which runs before the directory member is destroyed, so the process never stands
    // in a removed folder.
    void SetUp() override {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(directory.path());
    }
    void TearDown() override { std::filesystem::current_path(previous); }

    TemporaryDirectory directory;
    std::filesystem::path previous;
};

// Parsing has effects on disk: neither tides/harbour nor t.txt exists beforehand, and both must
// exist afterwards, with the file under the absolute path that the transport reports.
TEST_F(FileTransport, RelativeNameBecomesAbsoluteWithItsDirectory) {
    const auto transport =
        parseTransportConfiguration(JSON::parse(R"({"OutputMethod":"File","FileName":"tides/harbour/t.txt"})"));
    ASSERT_TRUE(transport);
    ASSERT_EQ(transport->getType(), TransportType::File);
    const std::filesystem::path expected = directory.path() / "tides" / "harbour" / "t.txt";
    EXPECT_EQ(transport->getFilePath(), expected);
    EXPECT_TRUE(std::filesystem::is_directory(expected.parent_path()));
    EXPECT_TRUE(std::filesystem::is_regular_file(expected));
}

TEST_F(FileTransport, ExistingFileKeepsItsContent) {
    const std::filesystem::path file = directory.path() / "t.txt";
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the parser opens the file.
    std::ofstream(file, std::ios::binary) << "$PTIDE,1\r\n";
    const auto transport = parseFileTransport(JSON::parse(R"({"FileName":"t.txt"})"));
    ASSERT_TRUE(transport);
    EXPECT_EQ(transport->getFilePath(), file);
    std::ifstream in(file, std::ios::binary);
    // The parser may create a missing file but must not truncate one that is already there.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "$PTIDE,1\r\n");
}

TEST_F(FileTransport, FailuresAndMissingName) {
    EXPECT_FALSE(parseFileTransport(JSON::parse(R"({"FileName":7})")));
    // A regular file stands where the parser needs a directory, so creating the parent fails. That
    // error is thrown, unlike the name of the wrong kind above, which gives an empty result.
    std::ofstream(directory.path() / "blocker") << "x";
    EXPECT_THROW(parseFileTransport(JSON::parse(R"({"FileName":"blocker/t.txt"})")), std::filesystem::filesystem_error);
}

}  // namespace

}  // namespace OutputSectionParsersTestFile

/*
 * Checks the MoxaPc section that defaultMoxaPCConfiguration writes into a JSON document. One test
 * has it read pseudo-terminals through a port map; the other passes a reader that answers from a
 * table, which also covers parity and 7 data bits. Both start with an M9 entry in the section and
 * compare the full text, so leftovers, extra entries and order all count.
 */
#include <gtest/gtest.h>
#include <termios.h>

#include <string_view>
#include <vector>

#include "core/JSON.h"
#include "input/MoxaFunctions.h"
#include "input/MoxaTestSupport.h"
#include "socketcomms/SerialConfiguration.h"

namespace MoxaDefaultsTestFile {

using Halvorn::SocketComms::SerialConfiguration;
using Halvorn::String::JSON;
using MoxaTest::PortMap;
using MoxaTest::PseudoTerminal;
using Trelmar::Input::defaultMoxaPCConfiguration;

namespace {

TEST(MoxaDefaultsTest, TheSectionHoldsBothModePortsAndTheReadableBridgedPorts) {
    PortMap map;
    // COM3 as a fresh line is; COM5 at 9600 bit/s with 2 stop bits (a pseudo-terminal keeps 8 data bits and no
    // parity whatever it is told, so the reader below shows the other values).
    PseudoTerminal com3;
    termios settings{};
    ::cfmakeraw(&settings);
    // CSTOPB asks for the second stop bit that M5 must show; without it the line would have one.
    settings.c_cflag |= CSTOPB | CREAD | CLOCAL;
    ::cfsetspeed(&settings, B9600);
    PseudoTerminal com5(&settings);
    // COM4 names no device; COM6 is not mapped at all.
    map.write({{"COM3", com3.path()}, {"COM4", "/dev/no-such-tty"}, {"COM5", com5.path()}});

    // M9 must be gone afterwards, while the neighbouring sections keep their content and place.
    JSON pelidor = JSON::parse(R"({"Logging":{"Age":3},"MoxaPc":{"M9":{}},"Vessel":{}})");
    defaultMoxaPCConfiguration(pelidor);

    EXPECT_EQ(pelidor.toString(),
              R"({"Logging":{"Age":3},"MoxaPc":{"M1":{"Protocol":"RS232"},"M2":{"Protocol":"RS232"},)"
              R"("M3":{"BaudRate":38400,"StopBits":1,"DataBits":8,"ParityBits":"None"},)"
              R"("M5":{"BaudRate":9600,"StopBits":2,"DataBits":8,"ParityBits":"None"}},"Vessel":{}})");
}

TEST(MoxaDefaultsTest, EachReadableBridgedPortIsWrittenWithItsLineSettings) {
    struct Case {
        const char* name;
        std::vector<SerialConfiguration> ports;  // what the reader finds; any other port is unreadable
        const char* section;
    };
    // The numbers after the port name are baud rate, data bits, stop bits and parity. So 9600, 7,
    // 2, 2 becomes StopBits 2, DataBits 7 and Even; parity 0 is None, 1 is Odd, and 3 gives an
    // empty name.
    const Case cases[] = {
        {"COM3 and COM5",
         {{"COM3", 38400, 8, 1, 0}, {"COM5", 9600, 7, 2, 2}},
         R"({"M1":{"Protocol":"RS232"},"M2":{"Protocol":"RS232"},)"
         R"("M3":{"BaudRate":38400,"StopBits":1,"DataBits":8,"ParityBits":"None"},)"
         R"("M5":{"BaudRate":9600,"StopBits":2,"DataBits":7,"ParityBits":"Even"}})"},
        {"odd parity and a parity without a name",
         {{"COM4", 4800, 8, 1, 3}, {"COM6", 115200, 8, 2, 1}},
         R"({"M1":{"Protocol":"RS232"},"M2":{"Protocol":"RS232"},)"
         R"("M4":{"BaudRate":4800,"StopBits":1,"DataBits":8,"ParityBits":""},)"
         R"("M6":{"BaudRate":115200,"StopBits":2,"DataBits":8,"ParityBits":"Odd"}})"},
        {"no port", {}, R"({"M1":{"Protocol":"RS232"},"M2":{"Protocol":"RS232"}})"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const auto reader = [&](std::string_view port) {
            for (const SerialConfiguration& settings : row.ports) {
                if (settings.portName == port) return settings;
            }
            // A default configuration tells the function that the port is unreadable, so in the
            // first case COM4 and COM6 leave no M4 or M6.
            return SerialConfiguration{};
        };
        JSON pelidor = JSON::parse(R"({"MoxaPc":{"M9":{}}})");
        defaultMoxaPCConfiguration(pelidor, reader);
        EXPECT_EQ(pelidor.at("MoxaPc").toString(), row.section);
    }
}

}  // namespace

}  // namespace MoxaDefaultsTestFile

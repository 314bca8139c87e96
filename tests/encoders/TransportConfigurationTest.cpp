/*
 * Checks the settings of an output's transport: which kind a setter selects, how two settings
 * compare, and what happens when a getter does not fit the kind. Small builders make one value per
 * kind, and two parameterized suites run tables of cases over them. The comparison looks at the
 * kind first and then at the settings that belong to it, but a value with no kind differs from
 * everything, itself included. Getters have a strict precondition: reading a setting the current
 * kind does not offer ends the process.
 */
#include "encoders/TransportConfiguration.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace TransportConfigurationTestFile {

using Halvorn::Encoders::TransportConfiguration;
using Halvorn::Encoders::TransportType;

namespace {

// This builder and the four after it return a finished value from one expression, so the case
// tables can be written without named variables.
TransportConfiguration tcp(std::uint16_t port) {
    TransportConfiguration c;
    c.setTCPSocket(port);
    return c;
}
TransportConfiguration webSocket(std::uint16_t port) {
    TransportConfiguration c;
    c.setWebSocket(port);
    return c;
}
TransportConfiguration udp(std::uint16_t port) {
    TransportConfiguration c;
    c.setUDPSocket(port);
    return c;
}
TransportConfiguration serial(std::string name, int baud, int data, int stop, int parity) {
    TransportConfiguration c;
    c.setSerial(std::move(name), baud, data, stop, parity);
    return c;
}
TransportConfiguration file(std::string path) {
    TransportConfiguration c;
    c.setFile(std::move(path));
    return c;
}

struct DifferenceCase {
    // The name becomes part of the test's name, so it has to be unique within the suite and made
    // of characters that GoogleTest accepts there, which rules out spaces.
    std::string name;
    TransportConfiguration a;
    TransportConfiguration b;
    bool differ;
};

class TransportDifference : public testing::TestWithParam<DifferenceCase> {};

TEST_P(TransportDifference, ComparesTheSettingsOfItsKind) {
    const DifferenceCase& c = GetParam();
    // The operator is called in both directions because a comparison that read the settings of one
    // side only could give different answers.
    EXPECT_EQ(c.a != c.b, c.differ);
    EXPECT_EQ(c.b != c.a, c.differ);
}

// Each differing serial case changes a single field, so a field left out of the comparison fails
// under its own name. Port names are compared exactly, which makes COM3 and com3 different. TCP
// and WebSocket on port 5000 differ by kind alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransportDifference,
    testing::Values(
        DifferenceCase{"SameTCPPort", tcp(5000), tcp(5000), false},
        DifferenceCase{"OtherTCPPort", tcp(5000), tcp(5001), true},
        DifferenceCase{"TCPAndWebSocketOnOnePort", tcp(5000), webSocket(5000), true},
        DifferenceCase{"SameWebSocketPort", webSocket(9950), webSocket(9950), false},
        DifferenceCase{"SameUDPPort", udp(7000), udp(7000), false},
        DifferenceCase{"SerialEqualInEveryField", serial("COM3", 9600, 8, 1, 0), serial("COM3", 9600, 8, 1, 0), false},
        DifferenceCase{"SerialParityOnly", serial("COM3", 9600, 8, 1, 0), serial("COM3", 9600, 8, 1, 2), true},
        DifferenceCase{"SerialName", serial("COM3", 9600, 8, 1, 0), serial("COM4", 9600, 8, 1, 0), true},
        DifferenceCase{"SerialNameLetterCase", serial("COM3", 9600, 8, 1, 0), serial("com3", 9600, 8, 1, 0), true},
        DifferenceCase{"SerialBaud", serial("COM3", 9600, 8, 1, 0), serial("COM3", 19200, 8, 1, 0), true},
        DifferenceCase{"SerialDataBits", serial("COM3", 9600, 8, 1, 0), serial("COM3", 9600, 7, 1, 0), true},
        DifferenceCase{"SerialStopBits", serial("COM3", 9600, 8, 1, 0), serial("COM3", 9600, 8, 2, 0), true},
        DifferenceCase{"SameFilePath", file("/data/vms/status.txt"), file("/data/vms/status.txt"), false},
        DifferenceCase{"OtherFilePath", file("/data/vms/status.txt"), file("/data/vms/other.txt"), true},
        DifferenceCase{"TwoNone", TransportConfiguration(), TransportConfiguration(), true},
        DifferenceCase{"NoneAndTCP", TransportConfiguration(), tcp(5000), true}),
    [](const testing::TestParamInfo<DifferenceCase>& info) { return info.param.name; });

TEST(TransportConfigurationTest, NoneDiffersEvenFromItself) {
    const TransportConfiguration none;
    // Both operands are the same object, so a shortcut that treated one address as equal would
    // break this rule. Code that uses the operator to detect a change will see one whenever no
    // transport is set.
    EXPECT_TRUE(none != none);
    EXPECT_EQ(none.getType(), TransportType::None);
}

TEST(TransportConfigurationTest, SettersChooseTheKindAndItsSettings) {
    EXPECT_EQ(tcp(5000).getType(), TransportType::TCPSocket);
    EXPECT_EQ(tcp(5000).getPort(), 5000);
    EXPECT_EQ(webSocket(9950).getType(), TransportType::WebSocket);
    // The UDP port is not read back here because getPort ends the process for that kind, as the
    // PortOfUDP case below shows.
    EXPECT_EQ(udp(1).getType(), TransportType::UDPSocket);
    // The four numbers differ from one another, so a setter or getter that mixed up two of them
    // would be caught.
    const TransportConfiguration line = serial("COM5", 38400, 7, 2, 1);
    EXPECT_EQ(line.getType(), TransportType::Serial);
    EXPECT_EQ(line.getSerialPortName(), "COM5");
    EXPECT_EQ(line.getBaudRate(), 38400);
    EXPECT_EQ(line.getDataBits(), 7);
    EXPECT_EQ(line.getStopBits(), 2);
    EXPECT_EQ(line.getParity(), 1);
    EXPECT_EQ(file("/data/vms/status.txt").getFilePath(), "/data/vms/status.txt");
    // A later setter replaces the kind.
    TransportConfiguration changed = tcp(5000);
    changed.setFile("/data/out.txt");
    EXPECT_EQ(changed.getType(), TransportType::File);
}

struct WrongGetterCase {
    std::string name;
    // The value is made by a function, so it is created inside the death test's child process
    // together with the read that ends it.
    std::function<TransportConfiguration()> make;
    std::function<void(const TransportConfiguration&)> read;
};

class TransportWrongGetter : public testing::TestWithParam<WrongGetterCase> {};

TEST_P(TransportWrongGetter, EndsTheProcess) {
    // The threadsafe style starts the test program anew for the child instead of continuing from a
    // fork, which matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const WrongGetterCase& c = GetParam();
    // The process must end in the read. If the getter returned normally, the check would fail.
    EXPECT_DEATH(c.read(c.make()), "");
}

// The cases pair a kind with a getter that belongs to another one. UDP has a port of its own and
// is still refused by getPort. The results are cast to void because only the call matters.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransportWrongGetter,
    testing::Values(WrongGetterCase{"PortOfAFile", [] { return file("/x"); }, [](const auto& c) { (void)c.getPort(); }},
                    WrongGetterCase{"PortOfUDP", [] { return udp(7000); }, [](const auto& c) { (void)c.getPort(); }},
                    WrongGetterCase{"PathOfTCP", [] { return tcp(1); }, [](const auto& c) { (void)c.getFilePath(); }},
                    WrongGetterCase{"SerialNameOfNone", [] { return TransportConfiguration(); },
                                    [](const auto& c) { (void)c.getSerialPortName(); }},
                    WrongGetterCase{"ParityOfWebSocket", [] { return webSocket(1); },
                                    [](const auto& c) { (void)c.getParity(); }}),
    [](const testing::TestParamInfo<WrongGetterCase>& info) { return info.param.name; });

}  // namespace

}  // namespace TransportConfigurationTestFile

/*
 * Checks which address, port and type a SocketConfiguration makes of a host text and a port, and
 * when it counts as loopback. Each refused input must give the same result: an empty address, port
 * 0 and the type Invalid. The cases with "localhost" need a machine that resolves that name to
 * 127.0.0.1.
 */
#include "socketcomms/SocketConfiguration.h"

#include <gtest/gtest.h>

#include <string>

namespace SocketConfigurationTestFile {

using namespace Halvorn::SocketComms;

namespace {

// The host and port go in; the address, expectedPort and type must come out. The two ports differ
// when the host is refused: 80 goes in and 0 comes out.
struct EndpointCase {
    const char* label;
    std::string host;
    std::uint16_t port;
    std::string address;
    std::uint16_t expectedPort;
    AddressType type;
};

void PrintTo(const EndpointCase& c, std::ostream* os) { *os << c.label; }

class SocketConfigurationTest : public testing::TestWithParam<EndpointCase> {};

TEST_P(SocketConfigurationTest, BuildsTheEndpoint) {
    const EndpointCase& param = GetParam();
    const SocketConfiguration configuration(param.host, param.port);
    EXPECT_EQ(configuration.address, param.address);
    EXPECT_EQ(configuration.getPort(), param.expectedPort);
    EXPECT_EQ(configuration.type, param.type);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SocketConfigurationTest,
    testing::Values(EndpointCase{"IPv4Literal", "192.168.1.10", 5001, "192.168.1.10", 5001, AddressType::IPv4},
                    EndpointCase{"IPv6Literal", "::1", 80, "::1", 80, AddressType::IPv6},
                    EndpointCase{"IPv6LiteralKeptAsWritten", "FE80:0::1", 80, "FE80:0::1", 80, AddressType::IPv6},
                    EndpointCase{"PortZero", "127.0.0.1", 0, "", 0, AddressType::Invalid},
                    EndpointCase{"NamePortZero", "localhost", 0, "", 0, AddressType::Invalid},
                    EndpointCase{"NameResolvedToIPv4", "localhost", 8081, "127.0.0.1", 8081, AddressType::IPv4},
                    EndpointCase{"UnknownName", "no-such-host.invalid", 80, "", 0, AddressType::Invalid},
                    EndpointCase{"Empty", "", 80, "", 0, AddressType::Invalid},
                    // Texts the resolver would read as other addresses than the ones written.
                    EndpointCase{"LeadingZerosAreNotOctal", "192.168.001.010", 80, "", 0, AddressType::Invalid},
                    EndpointCase{"ShortForm", "127.1", 80, "", 0, AddressType::Invalid},
                    EndpointCase{"HexForm", "0x7f.0.0.1", 80, "", 0, AddressType::Invalid},
                    EndpointCase{"LineEndsCannotReachAHeader", "10.0.0.1\r\nX: y", 80, "", 0, AddressType::Invalid},
                    EndpointCase{"TrailingWhiteSpace", "127.0.0.1 ", 80, "", 0, AddressType::Invalid}),
    [](const testing::TestParamInfo<EndpointCase>& info) { return std::string(info.param.label); });

TEST(SocketConfigurationLoopbackTest, LoopbackAddressesOnly) {
    EXPECT_TRUE(SocketConfiguration("127.0.0.1", 1).isLoopback());
    EXPECT_TRUE(SocketConfiguration("::1", 1).isLoopback());
    EXPECT_TRUE(SocketConfiguration("localhost", 1).isLoopback());
    EXPECT_FALSE(SocketConfiguration("192.168.1.10", 1).isLoopback());
    EXPECT_FALSE(SocketConfiguration("127.0.0.1", 0).isLoopback());
}

}  // namespace

}  // namespace SocketConfigurationTestFile

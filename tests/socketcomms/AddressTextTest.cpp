/*
 * Pins down which address texts and ports the socket helpers accept and how they expand, format
 * and resolve addresses. The validators and the formatter run over value tables, one test per
 * entry, while expansion, ports and name lookup have plain tests. Many refused entries are one
 * small edit away from an accepted one, such as an added space, line break or leading zero, so a
 * looser parser fails here. The tests share no state and can run in any order.
 */
#include "socketcomms/AddressText.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace AddressTextTestFile {

using namespace Halvorn::SocketComms;

namespace {

// The text is a std::string, not a char pointer, so that an entry can hold a NUL character.
struct TextCase {
    std::string text;
    bool expected;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// TextCase. PrintToString quotes the text and escapes control characters, which keeps entries
// ending in \r\n readable in a failure report.
void PrintTo(const TextCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class IPv4AddressTest : public testing::TestWithParam<TextCase> {};
TEST_P(IPv4AddressTest, StrictDottedQuad) { EXPECT_EQ(isIPv4Address(GetParam().text), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(
    Table, IPv4AddressTest,
    testing::Values(TextCase{"10.0.0.1", true}, TextCase{"0.0.0.0", true}, TextCase{"255.255.255.255", true},
                    TextCase{"192.168.1.10", true}, TextCase{"127.0.0.1", true}, TextCase{"10.0.0.256", false},
                    TextCase{" 10.0.0.1", false}, TextCase{"10.0.0.1 ", false}, TextCase{"10.0.0.1x", false},
                    TextCase{"10.0.0", false}, TextCase{"127.0.0.1.5", false}, TextCase{"192.168.001.010", false},
                    TextCase{"10.0.0.01", false}, TextCase{"10.0.0.1\r\n", false}, TextCase{"10.0.0.1\n", false},
                    TextCase{"10.0\r\n.0.1", false}, TextCase{"", false}, TextCase{"1..2.3", false},
                    TextCase{"-0.0.0.0", false}, TextCase{"+1.2.3.4", false}, TextCase{"1.2.3.4.", false},
                    TextCase{"0x7f.0.0.1", false}, TextCase{"1000.0.0.1", false},
                    TextCase{std::string("10.0.0.1\0", 9), false}));

class IPv4LoopbackTest : public testing::TestWithParam<TextCase> {};
TEST_P(IPv4LoopbackTest, SameGrammar) { EXPECT_EQ(isIPv4Loopback(GetParam().text), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(Table, IPv4LoopbackTest,
                         testing::Values(TextCase{"127.0.0.1", true}, TextCase{"127.0.0.255", true},
                                         TextCase{"127.0.0.0", true}, TextCase{"127.0.0.256", false},
                                         TextCase{"127.0.0.1.5", false}, TextCase{"127.0.0.01", false},
                                         TextCase{"127.0.0.1\r\n", false}, TextCase{"127.0.0.", false},
                                         TextCase{"127.0.1.1", false}, TextCase{"10.0.0.1", false}));

class IPv6AddressTest : public testing::TestWithParam<TextCase> {};
TEST_P(IPv6AddressTest, EightGroups) { EXPECT_EQ(isIPv6Address(GetParam().text), GetParam().expected); }
// Without a double colon exactly eight groups are needed, so seven and nine both fail. "1::2::3"
// is expected to pass, in line with the expansion test below. Zone suffixes (%eth0) and an
// embedded dotted quad are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, IPv6AddressTest,
    testing::Values(TextCase{"fe80::1", true}, TextCase{"0:0:0:0:0:0:0:1", true}, TextCase{"::1", true},
                    TextCase{"::", true}, TextCase{"1:2:3:4:5:6:7:8", true}, TextCase{"FE80::ABCD", true},
                    TextCase{"1::2::3", true}, TextCase{"1:2:3:4:5:6:7", false}, TextCase{"1:2:3:4:5:6:7:8:9", false},
                    TextCase{"12345::1", false}, TextCase{"g::1", false}, TextCase{"fe80::1\r\n", false},
                    TextCase{" fe80::1", false}, TextCase{"0x1::", false}, TextCase{"-1::", false},
                    TextCase{"fe80::1%eth0", false}, TextCase{"::ffff:1.2.3.4", false},
                    TextCase{"1:2:3:4:5:6:7:", false}, TextCase{"", false}, TextCase{"10.0.0.1", false}));

class IPv6LoopbackTest : public testing::TestWithParam<TextCase> {};
TEST_P(IPv6LoopbackTest, AnySpellingOfOne) { EXPECT_EQ(isIPv6Loopback(GetParam().text), GetParam().expected); }
// The value counts, not the spelling: short, full and zero-padded forms of one all pass. "1::"
// fails because its 1 stands in the first group, not the last.
INSTANTIATE_TEST_SUITE_P(Table, IPv6LoopbackTest,
                         testing::Values(TextCase{"::1", true}, TextCase{"0::1", true},
                                         TextCase{"0000:0:0:0:0:0:0:1", true}, TextCase{"0:0:0:0:0:0:0:1", true},
                                         TextCase{"::2", false}, TextCase{"::", false}, TextCase{"1::", false},
                                         TextCase{"::1\r\n", false}, TextCase{"127.0.0.1", false}));

// The gap receives as many zero groups as are missing from eight: "1:2:3::6:7:8" writes six, so
// two are added. With two gaps the first takes all the zeros: "1::2::3" writes three groups, gets
// five zeros after the 1, and the second gap adds none.
TEST(ExpandIPv6AddressTest, FillsTheGapWithZeroGroups) {
    EXPECT_EQ(expandIPv6Address("::"), "0:0:0:0:0:0:0:0");
    EXPECT_EQ(expandIPv6Address("fe80::1"), "fe80:0:0:0:0:0:0:1");
    EXPECT_EQ(expandIPv6Address("1::"), "1:0:0:0:0:0:0:0");
    EXPECT_EQ(expandIPv6Address("1:2:3::6:7:8"), "1:2:3:0:0:6:7:8");
    EXPECT_EQ(expandIPv6Address("1::2::3"), "1:0:0:0:0:0:2:3");
}

// The try block lets the test check the message as well as the type. ADD_FAILURE does not end the
// test, so the remaining texts are still tried when one fails to throw.
TEST(ExpandIPv6AddressTest, RefusesTextWithoutDoubleColon) {
    for (const char* text : {"1:2", ":", ""}) {
        try {
            expandIPv6Address(text);
            ADD_FAILURE() << "no exception for " << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Argument is not an abbreviated IPv6 address");
        }
    }
}

// Checks both sides of each limit.
TEST(IsValidPortTest, OneTo65535) {
    EXPECT_FALSE(isValidPort(0));
    EXPECT_TRUE(isValidPort(1));
    EXPECT_TRUE(isValidPort(65535));
    EXPECT_FALSE(isValidPort(65536));
}

struct FormatCase {
    const char* address;
    const char* expected;
};

class FormatIPv6Test : public testing::TestWithParam<FormatCase> {};
// inet_pton builds the binary address, so the formatter is tested without the parsing helpers of
// this library. The ASSERT stops a mistyped table entry from being compared as the all-zero
// address.
TEST_P(FormatIPv6Test, CompressesTheFirstZeroRun) {
    in6_addr address{};
    ASSERT_EQ(inet_pton(AF_INET6, GetParam().address, &address), 1);
    EXPECT_EQ(formatIPv6Address(address), GetParam().expected);
}
// The first run of zeros is shortened, not the longest: "1:0:0:2:0:0:0:3" becomes "1::2:0:0:0:3",
// where inet_ntop would usually pick the run of three. A single zero group stays as 0, and the
// output is lower case without leading zeros.
INSTANTIATE_TEST_SUITE_P(Table, FormatIPv6Test,
                         testing::Values(FormatCase{"::1", "::1"}, FormatCase{"::", "::"}, FormatCase{"1::", "1::"},
                                         FormatCase{"fe80::1", "fe80::1"},
                                         FormatCase{"1:0:0:2:0:0:0:3", "1::2:0:0:0:3"},
                                         FormatCase{"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
                                         FormatCase{"2001:DB8:0:0:8:800:200C:417A", "2001:db8::8:800:200c:417a"},
                                         FormatCase{"ffff:0fff:00ff:000f:1:2:3:4", "ffff:fff:ff:f:1:2:3:4"}));

// The .invalid domain is reserved and never names a real host. The lookup of localhost relies on
// the machine's own resolver setup.
TEST(ToAddrInfoTest, ResolvesNamesAndGivesNullForUnknownOnes) {
    EXPECT_NE(toAddrInfo("localhost"), nullptr);
    EXPECT_EQ(toAddrInfo("no-such-host.invalid"), nullptr);
}

}  // namespace

}  // namespace AddressTextTestFile

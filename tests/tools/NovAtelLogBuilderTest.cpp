/*
 * Checks the bytes of NovAtel logs from the smallest piece up to whole frames. Recorded frames are
 * taken apart and built again, which ties the header layout and the CRC to real data. The CRC, the
 * text and number writers and a packed time word are then held against fixed values. The last
 * tests put complete bodies through logFrame and read them back with NBFMessage or the engine's
 * decoders. When several tests fail together, begin with the CRC and writer tests, since the
 * frames are built from those.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "codecs/novatel/IdentityDecoders.h"
#include "codecs/novatel/NBFMessage.h"
#include "novatel-logs/NovAtelLogBodies.h"

namespace NovAtelLogBuilderTestFile {

using namespace Halvorn::TestPeers;
using Halvorn::NovAtel::NBFMessage;

namespace {

// Reads a whole recording unchanged. Binary mode and stream-buffer iterators keep line ends and
// whitespace bytes, and a file that cannot be opened throws, so the test does not go on with empty
// data.
Bytes capture(const std::string& name) {
    std::ifstream in(std::string(TRELMAR_TEST_DATA_DIR) + "/novatel/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + name);
    return bytesOf(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// Little-endian field of a captured header, read here so the check depends on neither side's code.
std::uint32_t field(const Bytes& frame, std::size_t offset, std::size_t width) {
    // The lowest byte comes first: 0x0C then 0x09 gives 0x090C = 2316. The width must be at most
    // 4, as a larger shift would run past the 32-bit value, and the frame must reach offset +
    // width because the index is not checked.
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value |= std::to_integer<std::uint32_t>(frame[offset + i]) << (8 * i);
    return value;
}

class CapturedFrameTest : public ::testing::TestWithParam<const char*> {};

// The header length is asserted first because the body is cut out from that offset. Every field
// set in the header comes from the recording; the body length and the CRC are left to buildFrame,
// so the comparison tests both.
TEST_P(CapturedFrameTest, HeaderFieldsAndBodyOfTheFirstFrameRebuildItByteForByte) {
    const Bytes recorded = capture(GetParam());
    ASSERT_EQ(field(recorded, 3, 1), logHeaderLength);
    LogHeader header;
    header.messageId = static_cast<std::uint16_t>(field(recorded, 4, 2));
    header.messageType = static_cast<std::uint8_t>(field(recorded, 6, 1));
    header.portAddress = static_cast<std::uint8_t>(field(recorded, 7, 1));
    header.sequence = static_cast<std::uint16_t>(field(recorded, 10, 2));
    header.idleTime = static_cast<std::uint8_t>(field(recorded, 12, 1));
    header.timeStatus = static_cast<std::uint8_t>(field(recorded, 13, 1));
    header.week = static_cast<std::uint16_t>(field(recorded, 14, 2));
    header.milliseconds = field(recorded, 16, 4);
    header.receiverStatus = field(recorded, 20, 4);
    header.reserved = static_cast<std::uint16_t>(field(recorded, 24, 2));
    header.softwareVersion = static_cast<std::uint16_t>(field(recorded, 26, 2));
    // The length has no place in the LogHeader filled above. It is needed here only to cut out the
    // body.
    const std::size_t bodyLength = field(recorded, 8, 2);
    const Bytes body(recorded.begin() + logHeaderLength, recorded.begin() + logHeaderLength + bodyLength);

    const Bytes rebuilt = buildFrame(header, body);

    // The recording may go on after its first frame, so only as many bytes as were rebuilt are
    // compared. The next check makes sure that this is a full frame, with its four CRC bytes.
    EXPECT_EQ(rebuilt, Bytes(recorded.begin(), recorded.begin() + static_cast<std::ptrdiff_t>(rebuilt.size())));
    EXPECT_EQ(rebuilt.size(), logHeaderLength + bodyLength + 4);
}

INSTANTIATE_TEST_SUITE_P(Captures, CapturedFrameTest, ::testing::Values("rxstatus.gps", "time.gps"));

// These digits are the usual check text for CRCs. The common CRC-32, with its inverted start value
// and result, gives 0xCBF43926 for them, so it cannot stand in for this one.
TEST(NovAtelLogBuilderTest, CRCOfTheCheckTextAndOfNothing) {
    EXPECT_EQ(novAtelCRC32(bytesOf("123456789")), 0x2DFD2D88U);
    EXPECT_EQ(novAtelCRC32({}), 0U);
}

// The limit itself is allowed, and one byte more must throw.
TEST(NovAtelLogBuilderTest, BodyTooLongForTheLengthFieldIsRefused) {
    EXPECT_NO_THROW(buildFrame({}, Bytes(maxLogBodySize)));
    EXPECT_THROW(buildFrame({}, Bytes(maxLogBodySize + 1)), std::invalid_argument);
}

// One row of the text table. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores. Texts with NUL bytes need an explicit length, or the string
// would end at the first NUL.
struct TextCase {
    const char* name;
    std::string text;
    std::size_t size;
    bool padded;  // string(n) rather than char[n]
    std::string expected;
};

class TextFieldTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextFieldTest, WritesTheTextWithItsPadding) {
    const auto& row = GetParam();
    PayloadWriter writer;
    if (row.padded) {
        writer.putString(row.text, row.size);
    } else {
        writer.putChars(row.text, row.size);
    }
    EXPECT_EQ(writer.bytes(), bytesOf(row.expected));
}

// putChars fills the whole field. putString writes up to the next multiple of four with at least
// one NUL, but never beyond the field: 3 characters take 4 bytes, 4 take 8, 29 in a field of 30
// take 30 rather than 32, and 16 in a field of 16 leave no room for a NUL.
INSTANTIATE_TEST_SUITE_P(
    Texts, TextFieldTest,
    ::testing::Values(TextCase{"charsPaddedWithNul", "AB", 8, false, std::string("AB\0\0\0\0\0\0", 8)},
                      TextCase{"charsFull", "ABCD", 4, false, "ABCD"},
                      TextCase{"stringEndsInItsGroupOfFour", "ABC", 16, true, std::string("ABC\0", 4)},
                      TextCase{"stringOfFourTakesEight", "ABCD", 16, true, std::string("ABCD\0\0\0\0", 8)},
                      TextCase{"emptyStringIsOneGroup", "", 16, true, std::string("\0\0\0\0", 4)},
                      TextCase{"fullStringHasNoNul", "0123456789ABCDEF", 16, true, "0123456789ABCDEF"},
                      TextCase{"paddingStopsAtTheFieldSize", std::string(29, 'x'), 30, true,
                               std::string(29, 'x') + std::string(1, '\0')}),
    [](const auto& info) { return info.param.name; });

TEST(NovAtelLogBuilderTest, TextsLongerThanTheirFieldAreRefused) {
    PayloadWriter writer;
    EXPECT_THROW(writer.putChars("ABCDE", 4), std::invalid_argument);
    EXPECT_THROW(writer.putString(std::string(17, 'x'), 16), std::invalid_argument);
}

TEST(NovAtelLogBuilderTest, NumbersAreLittleEndianIEEE) {
    PayloadWriter writer;
    writer.putUInt16(0x0102).putUInt32(0x03040506).putFloat(1.0F).putDouble(-2.0).putBool32(true).putBool32(false);
    // In order: two bytes, four bytes, 1.0F as 0x3F800000, -2.0 as 0xC000000000000000, then each
    // truth value as a four-byte 1 or 0. That makes 26 bytes.
    const Bytes expected = {std::byte{0x02}, std::byte{0x01}, std::byte{0x06}, std::byte{0x05}, std::byte{0x04},
                            std::byte{0x03}, std::byte{0x00}, std::byte{0x00}, std::byte{0x80}, std::byte{0x3F},
                            std::byte{0},    std::byte{0},    std::byte{0},    std::byte{0},    std::byte{0},
                            std::byte{0},    std::byte{0x00}, std::byte{0xC0}, std::byte{1},    std::byte{0},
                            std::byte{0},    std::byte{0},    std::byte{0},    std::byte{0},    std::byte{0},
                            std::byte{0}};
    EXPECT_EQ(writer.bytes(), expected);
}

// The reads follow the layout in order, so one wrong width shifts all that come after it. A count
// of 4 bytes precedes the entry of 4 + 2 + 1 + 1 + 4 + 8 + 8 + 4 = 32. The single zero byte after
// 0x40 is filler that the entry does not supply.
TEST(NovAtelLogBuilderTest, LogListEntryLayout) {
    const Bytes body = payload(LogListBody{{LogListEntry{32, 218, 0x40, 2, 1.0, 0.0, true}}});
    NBFMessage message(logFrame(LogListBody{{LogListEntry{32, 218, 0x40, 2, 1.0, 0.0, true}}}));
    message.rewind();
    EXPECT_EQ(body.size(), 4U + 32U);
    EXPECT_EQ(message.readUInt32(), 1U);
    EXPECT_EQ(message.readUInt32(), 32U);
    EXPECT_EQ(message.readUInt16(), 218U);
    EXPECT_EQ(message.readUInt8(), 0x40U);
    EXPECT_EQ(message.readUInt8(), 0U);
    EXPECT_EQ(message.readUInt32(), 2U);
    EXPECT_EQ(message.readDouble(), 1.0);
    EXPECT_EQ(message.readDouble(), 0.0);
    EXPECT_EQ(message.readUInt32(), 1U);
}

TEST(NovAtelLogBuilderTest, CalibrationTimeWordPacksStatusWeekAndEighthsOfSeconds) {
    // The status starts at bit 0, the week at bit 3 and the time at bit 15, counted in steps of
    // eight seconds. So 513 << 3 = 0x1008, and 8 s is one step, 0x8000, together 0x9008. In the
    // next case 1048568 / 8 = 131071 fills all 17 upper bits.
    EXPECT_EQ(calibrationTimeWord(0, 513, 8), 0x00009008U);
    EXPECT_EQ(calibrationTimeWord(0, 0, 1048568), 0xFFFF8000U);
    EXPECT_EQ(calibrationTimeWord(5, 0, 0), 5U);
}

TEST(NovAtelLogBuilderTest, EngineDecodersReadTheIdentityLogs) {
    const VersionBody version{{{1, "FFNRZNTBN", "SN1", "OEM7720-1.01", "OM7MR0810", "BOOT", "2023/Oct/05", "14:21"},
                               {0x3A7A000A, "KR3", "", "", "5.3.7", "", "", ""}}};
    NBFMessage versionLog(logFrame(version));
    const auto components = Halvorn::NovAtel::decodeVERSION(versionLog);
    ASSERT_EQ(components.size(), 2U);
    // The model keeps the NULs that fill its 16 characters, while the other texts checked here end
    // at their first NUL.
    EXPECT_EQ(components[0].model, std::string("FFNRZNTBN\0\0\0\0\0\0\0", 16));
    EXPECT_EQ(components[0].serialNumber, "SN1");
    EXPECT_EQ(components[0].compileTime, "14:21");
    EXPECT_EQ(components[1].type, 0x3A7A000AU);
    EXPECT_EQ(components[1].softwareVersion, "5.3.7");

    NBFMessage infoLog(
        logFrame(HalvornInfoBody{.serialNumber = 77, .operatingMode = 1, .serviceFlags = 0x313, .serviceCode = "AB"}));
    const auto info = Halvorn::NovAtel::decodeHALVORNINFO(infoLog);
    EXPECT_EQ(info.serialNumber, 77U);
    EXPECT_EQ(info.operatingMode, 1U);
    // Each set bit becomes its own mask, lowest first: 0x313 = 0x200 + 0x100 + 0x10 + 0x2 + 0x1.
    EXPECT_EQ(info.serviceBits, (std::vector<std::uint32_t>{0x1, 0x2, 0x10, 0x100, 0x200}));
    EXPECT_EQ(info.serviceCode, "AB");
}

TEST(NovAtelLogBuilderTest, RXConfigCarriesAWholeFrameThatTheEngineUnpacks) {
    LogHeader header;
    header.week = 2300;
    // Only the inner frame gets week 2300, so finding that week later shows that the embedded
    // header was read and not the outer one.
    const Bytes inner = logFrame(AntennaPowerBody{3}, header);
    // The outer frame ends with the embedded CRC and then its own, four bytes each, which is why
    // the last check looks eight bytes from the end.
    const Bytes outer = logFrame(RXConfigBody{inner});

    NBFMessage embedded = NBFMessage::fromRXCONFIG(NBFMessage(outer));

    EXPECT_EQ(embedded.getMessageId(), 98U);
    EXPECT_EQ(embedded.getWeek(), 2300U);
    embedded.rewind();
    EXPECT_EQ(embedded.readUInt32(), 3U);
    // The embedded CRC goes inverted, as a receiver writes it.
    EXPECT_EQ(field(outer, outer.size() - 8, 4), ~field(inner, inner.size() - 4, 4));
}

}  // namespace

}  // namespace NovAtelLogBuilderTestFile

/*
 * Builds RTCM messages of types 39, 49, 51 and 57 bit by bit, decodes them and checks the source
 * id and the list of satellite corrections. The writer calls in each test spell out the message
 * layout: a header, a satellite mask, then one sub-block for each set mask bit. Sub-blocks follow
 * the order of the satellites in the mask, so a wrong mask order would also pair corrections with
 * the wrong satellites. Malformed messages are checked by the exact text of the error.
 */
#include "codecs/rtcm/RTCMClockCorrections.h"

#include "RTCMTestEncoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace RTCMClockCorrectionsTestFile {

using namespace Halvorn::RTCM;
using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Halvorn::RTCM::Testing::DataWordWriter;

namespace {

std::string errorOf(const RTCMMessage& message) {
    return Halvorn::RTCM::Testing::invalidMessageText([&] { decodeClockCorrections(message); });
}

}  // namespace

TEST(RTCMClockCorrectionsTest, GPSType51) {
    DataWordWriter writer;
    // The fields are version, source id, four unused bits, the mask and two corrections. The first
    // mask bit sent is satellite 1, so 0x80000001 means 1 and 32. Corrections are unsigned counts
    // of 0.001: 65535 gives 65.535, not a negative value.
    writer.add(0, 2).add(3, 2).add(0, 4).add(0x80000001, 32).add(1000, 16).add(65535, 16);
    const auto [sourceId, blocks] = decodeClockCorrections(writer.message(51));
    EXPECT_EQ(sourceId, 3);
    ASSERT_EQ(blocks.size(), 2U);
    EXPECT_EQ(blocks[0].satellite, SVIdentifier(1, Constellation::GPS));
    EXPECT_DOUBLE_EQ(blocks[0].correction, 1.0);
    EXPECT_FALSE(blocks[0].issueOfData.has_value());
    EXPECT_EQ(blocks[1].satellite, SVIdentifier(32, Constellation::GPS));
    EXPECT_DOUBLE_EQ(blocks[1].correction, 65.535);
}

TEST(RTCMClockCorrectionsTest, EmptyMaskGivesTheSourceIdAlone) {
    DataWordWriter writer;
    // With no satellite in the mask no sub-block is needed, and the message is valid rather than
    // too short.
    writer.add(0, 2).add(2, 2).add(0, 4).add(0, 32);
    const auto [sourceId, blocks] = decodeClockCorrections(writer.message(51));
    EXPECT_EQ(sourceId, 2);
    EXPECT_TRUE(blocks.empty());
}

TEST(RTCMClockCorrectionsTest, GLONASSType49ScaleSelector) {
    // 0x1000 in 13 signed bits is -4096. Selector 1 scales it by 1/32 to -128, and selector 0 by
    // 1/128 to -32.
    for (const auto& [selector, expected] : {std::pair{1, -128.0}, std::pair{0, -32.0}}) {
        DataWordWriter writer;
        writer.add(0, 2).add(1, 2).add(0, 4).add(0x000001, 24);  // slot 24 only
        // A sub-block has 21 bits: the issue of data, the signed correction, and the selector
        // last, so the scale is known only after the correction has been read.
        writer.add(99, 7).add(0x1000, 13).add(selector, 1);
        const auto [sourceId, blocks] = decodeClockCorrections(writer.message(49));
        EXPECT_EQ(sourceId, 1);
        ASSERT_EQ(blocks.size(), 1U);
        EXPECT_EQ(blocks[0].satellite, SVIdentifier(24, Constellation::GLONASS));
        EXPECT_EQ(blocks[0].issueOfData, 99);
        EXPECT_DOUBLE_EQ(blocks[0].correction, expected) << "selector " << selector;
    }
}

TEST(RTCMClockCorrectionsTest, GLONASSType39) {
    DataWordWriter writer;
    // The 20 header bits after the source id are all ones to show that they have no effect. Mask
    // 0xC00000 selects slots 1 and 2. Corrections have 18 unsigned bits, so 262143, all ones, is
    // 262.143 and not -0.001.
    writer.add(0, 2).add(1, 2).add(0xFFFFF, 20).add(0xC00000, 24).add(262143, 18).add(1, 18);
    const auto [sourceId, blocks] = decodeClockCorrections(writer.message(39));
    EXPECT_EQ(sourceId, 1);
    ASSERT_EQ(blocks.size(), 2U);
    EXPECT_EQ(blocks[0].satellite, SVIdentifier(1, Constellation::GLONASS));
    EXPECT_DOUBLE_EQ(blocks[0].correction, 262.143);
    EXPECT_EQ(blocks[1].satellite, SVIdentifier(2, Constellation::GLONASS));
    EXPECT_DOUBLE_EQ(blocks[1].correction, 0.001);
}

// The mask runs the other way round than in type 51: its lowest bit, sent last, is the first
// satellite. Bit i stands for the first PRN plus i, so bit 9 of the wide QZSS mask is 193 + 9 =
// 202.
TEST(RTCMClockCorrectionsTest, MultiConstellationType57MaskStartsAtItsLastBit) {
    struct Case {
        const char* name;
        // Code and flag together choose the constellation, the mask width and the first PRN. Code
        // 2 means 32 bits from BeiDou PRN 6 with flag 0, but 37 bits from PRN 1 with flag 1.
        unsigned code;
        unsigned flag;
        std::uint64_t mask;
        unsigned maskBits;
        std::vector<SVIdentifier> expected;
    };
    const Case cases[] = {
        {"QZSS mask 0001", 4, 0, 0b0001, 4, {SVIdentifier(193, Constellation::QZSS)}},
        {"QZSS mask 1000", 4, 0, 0b1000, 4, {SVIdentifier(196, Constellation::QZSS)}},
        {"GPS first and last",
         0,
         0,
         0x80000001,
         32,
         {SVIdentifier(1, Constellation::GPS), SVIdentifier(32, Constellation::GPS)}},
        {"BeiDou from PRN 6",
         2,
         0,
         0b11,
         32,
         {SVIdentifier(6, Constellation::BeiDou), SVIdentifier(7, Constellation::BeiDou)}},
        {"BeiDou wide mask", 2, 1, 1ULL << 36, 37, {SVIdentifier(37, Constellation::BeiDou)}},
        {"Galileo from PRN 33", 5, 0, 0b1, 32, {SVIdentifier(33, Constellation::Galileo)}},
        // Galileo PRN 64 lies outside the identifier table: the invalid identifier stays in the list.
        {"Galileo 64-bit mask", 3, 1, 1ULL << 63, 64, {SVIdentifier()}},
        {"GLONASS", 1, 0, 1ULL << 23, 24, {SVIdentifier(24, Constellation::GLONASS)}},
        {"BeiDou 64-bit mask", 6, 0, 1ULL << 63, 64, {SVIdentifier(64, Constellation::BeiDou)}},
        {"QZSS wide mask", 4, 1, 1ULL << 9, 10, {SVIdentifier(202, Constellation::QZSS)}},
    };
    for (const Case& c : cases) {
        DataWordWriter writer;
        // Type 57 starts with the source id and has no version field before it. The cast turns a
        // mask with bit 63 set into a negative number with the same bit pattern.
        writer.add(2, 2).add(c.code, 3).add(c.flag, 1).add(static_cast<std::int64_t>(c.mask), c.maskBits);
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            // Gives satellite i the correction i + 1 after scaling by 0.001, so the check below
            // also proves that corrections are paired from the lowest mask bit upwards.
            writer.add(static_cast<std::int64_t>(1000 * (i + 1)), 16);
        }
        const auto [sourceId, blocks] = decodeClockCorrections(writer.message(57));
        EXPECT_EQ(sourceId, 2) << c.name;
        ASSERT_EQ(blocks.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].satellite, c.expected[i]) << c.name;
            EXPECT_DOUBLE_EQ(blocks[i].correction, static_cast<double>(i + 1)) << c.name;
        }
    }
}

// Any message that ends early is rejected as a whole: no list with the satellites read so far is
// returned. The length needed depends on the mask. Three satellites in type 51 need 40 + 3 * 16 =
// 88 bits and the case supplies 72, while one satellite in type 49 needs 32 + 21 = 53 and gets 48.
TEST(RTCMClockCorrectionsTest, MalformedMessagesThrow) {
    struct Case {
        const char* name;
        RTCMMessage message;
        std::string error;
    };
    // The cases with a wrong version are long enough for the header and an empty mask, so it is
    // the version that fails in them and not the length.
    const std::vector<Case> cases{
        {"type 57 code 5 with range flag", DataWordWriter().add(0, 2).add(5, 3).add(1, 1).add(0, 32).message(57),
         "Invalid constellation detected in Type 57 message"},
        {"type 57 code 7", DataWordWriter().add(0, 2).add(7, 3).add(0, 1).add(0, 32).message(57),
         "Invalid constellation detected in Type 57 message"},
        {"type 51 version 2", DataWordWriter().add(2, 2).add(0, 2).add(0, 36).message(51),
         "Unexpected version of Type 51 message: 2"},
        {"type 49 version 1", DataWordWriter().add(1, 2).add(0, 30).message(49),
         "Unexpected version of of Type 49 message: 1"},
        {"type 39 version 3", DataWordWriter().add(3, 2).add(0, 46).message(39),
         "Unexpected version of Type 39 message: 3"},
        {"type 51 mask of three, two sub-blocks",
         DataWordWriter().add(0, 2).add(0, 2).add(0, 4).add(0xE0000000, 32).add(1, 16).add(2, 16).message(51),
         "Not enough bits to process Type 51 message"},
        {"type 51 header short", DataWordWriter().add(0, 24).message(51), "Not enough bits to process Type 51 message"},
        {"type 49 header short", DataWordWriter().add(0, 24).message(49), "Not enough bits to process Type 49 message"},
        {"type 49 sub-block short", DataWordWriter().add(0, 8).add(1, 24).add(0, 16).message(49),
         "Not enough bits to process Type 49 message"},
        {"type 39 header short", DataWordWriter().add(0, 24).message(39), "Not enough bits to process Type 39 message"},
        {"type 39 sub-block short", DataWordWriter().add(0, 24).add(1, 24).message(39),
         "Not enough bits to process Type 39 message"},
        {"type 57 without data", DataWordWriter().message(57), "Not enough bits to process Type 57 message"},
        {"type 57 mask short", DataWordWriter().add(0, 2).add(3, 3).add(1, 1).add(0, 18).message(57),
         "Not enough bits to process Type 57 message"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf(c.message), c.error) << c.name;
    }
}

}  // namespace RTCMClockCorrectionsTestFile

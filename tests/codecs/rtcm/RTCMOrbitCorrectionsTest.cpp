/*
 * Checks decodeOrbitCorrections for message types 38, 48, 50 and 56, whose field widths, satellite
 * masks and units differ. DataWordWriter packs fields in transmission order and pads the last
 * 24-bit word with zeros; the decoder returns the source id and one OrbitSubBlock per satellite in
 * the mask. Tests for short input therefore choose bit counts that padding cannot make up.
 */
#include "codecs/rtcm/RTCMOrbitCorrections.h"

#include "RTCMTestEncoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace RTCMOrbitCorrectionsTestFile {

using namespace Halvorn::RTCM;
using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Halvorn::RTCM::Testing::DataWordWriter;

namespace {

// Gives "no error" when decoding succeeds, so a missing exception shows up as a text mismatch in
// the comparison.
std::string errorOf(const RTCMMessage& message) {
    return Halvorn::RTCM::Testing::invalidMessageText([&] { decodeOrbitCorrections(message); });
}

// The header takes 32 bits: version, source id 1, four zero bits and the satellite mask. The
// mask's top bit is slot 1, so 0x800000 selects slot 1 and 0x400000 slot 2.
DataWordWriter glonassHeader(unsigned version, std::uint32_t mask) {
    DataWordWriter writer;
    writer.add(version, 2).add(1, 2).add(0, 4).add(mask, 24);
    return writer;
}

}  // namespace

TEST(RTCMOrbitCorrectionsTest, GLONASSType38ReadsItsScaleFlagLast) {
    DataWordWriter writer = glonassHeader(1, 0x400000);  // slot 2
    // One satellite takes 7 + 3 * 13 + 3 * 6 + 1 = 65 bits. With the flag at 1 a correction step
    // is 0.03125, so -4096 becomes -128.0, and a rate step is 0.0001220703125, so 31 becomes
    // 0.0037841796875.
    writer.add(77, 7).add(-4096, 13).add(1, 13).add(4095, 13).add(-32, 6).add(31, 6).add(0, 6).add(1, 1);
    const auto [sourceId, blocks] = decodeOrbitCorrections(writer.message(38));
    EXPECT_EQ(sourceId, 1);
    ASSERT_EQ(blocks.size(), 1U);
    const OrbitSubBlock& block = blocks[0];
    EXPECT_EQ(block.satellite, SVIdentifier(2, Constellation::GLONASS));
    EXPECT_EQ(block.issueOfData, 77);
    EXPECT_EQ(block.scaleFlag, 1);
    EXPECT_DOUBLE_EQ(block.correction[0], -128.0);
    EXPECT_DOUBLE_EQ(block.correction[1], 0.03125);
    EXPECT_DOUBLE_EQ(block.correction[2], 4095 * 0.03125);
    EXPECT_TRUE(block.rate.isValid());
    EXPECT_DOUBLE_EQ(block.rate.getFirst(), -32 * 0.0001220703125);
    EXPECT_DOUBLE_EQ(block.rate.getSecond(), 0.0037841796875);
    EXPECT_DOUBLE_EQ(block.rate.getThird(), 0.0);
}

TEST(RTCMOrbitCorrectionsTest, GLONASSVersionDependsOnTheType) {
    DataWordWriter type48 = glonassHeader(0, 0);
    EXPECT_TRUE(decodeOrbitCorrections(type48.message(48)).second.empty());
    EXPECT_EQ(errorOf(glonassHeader(1, 0).message(48)), "Unexpected version of Type 48 message: 1");
    EXPECT_EQ(errorOf(glonassHeader(0, 0).message(38)), "Unexpected version of Type 38 message: 0");
    // One satellite in the mask but only 64 of its 65 bits.
    DataWordWriter shortBlock = glonassHeader(1, 0x800000);
    // 32 header bits and 64 more make 96, exactly four words, so no padding bit can stand in for
    // the missing one.
    shortBlock.add(0, 64);
    EXPECT_EQ(errorOf(shortBlock.message(38)), "Not enough bits to process Type 38 message");
    // One word holds 24 bits, less than the 32-bit header. Version 1 is also wrong for type 48, so
    // the expected text fixes the order: length is checked before version.
    EXPECT_EQ(errorOf(DataWordWriter().add(1, 2).message(48)), "Not enough bits to process Type 48 message");
}

TEST(RTCMOrbitCorrectionsTest, GPSType50) {
    DataWordWriter writer;
    // The header takes 48 bits, and its mask runs from PRN 1 at the top bit to PRN 32 at the
    // lowest.
    writer.add(1, 2).add(2, 2).add(0, 12).add(0x00000001, 32);  // PRN 32
    // Here the scale flag comes right after the issue of data, not at the end as in type 38. One
    // satellite takes 60 bits.
    writer.add(200, 8).add(1, 1).add(-1024, 11).add(1023, 11).add(0, 11).add(31, 6).add(-1, 6).add(0, 6);
    const auto [sourceId, blocks] = decodeOrbitCorrections(writer.message(50));
    EXPECT_EQ(sourceId, 2);
    ASSERT_EQ(blocks.size(), 1U);
    const OrbitSubBlock& block = blocks[0];
    EXPECT_EQ(block.satellite, SVIdentifier(32, Constellation::GPS));
    EXPECT_EQ(block.issueOfData, 200);
    EXPECT_EQ(block.scaleFlag, 1);
    EXPECT_DOUBLE_EQ(block.correction[0], -32.0);
    EXPECT_DOUBLE_EQ(block.correction[1], 1023 * 0.03125);
    EXPECT_DOUBLE_EQ(block.rate.getFirst(), 0.0037841796875);
    EXPECT_DOUBLE_EQ(block.rate.getSecond(), -0.0001220703125);

    EXPECT_EQ(errorOf(DataWordWriter().add(0, 48).message(50)), "Unexpected version of Type 50 message: 0");
    EXPECT_EQ(errorOf(DataWordWriter().add(1, 2).add(0, 22).message(50)), "Not enough bits to process Type 50 message");
    // The header is complete and selects PRN 32, but only 48 of that satellite's 60 bits follow.
    // The total of 96 bits fills four words without padding.
    EXPECT_EQ(errorOf(DataWordWriter().add(1, 2).add(0, 45).add(1, 1).add(0, 48).message(50)),
              "Not enough bits to process Type 50 message");
}

TEST(RTCMOrbitCorrectionsTest, MultiConstellationType56) {
    struct Case {
        const char* name;
        unsigned scaleFlag;
        double correctionUnit;
        double rateUnit;
    };
    const Case cases[] = {
        {"coarse", 1, 0.004, 0.00006103515625},
        {"fine", 0, 0.001, 0.0000152587890625},
    };
    for (const Case& c : cases) {
        DataWordWriter writer;
        // This mask runs the other way from type 50: its last bit is PRN 1. The header takes 38
        // bits.
        writer.add(3, 2).add(0, 3).add(0, 1).add(1, 32);  // GPS, last mask bit: PRN 1
        // One satellite takes 1 + 10 + 3 * 14 + 3 * 9 = 80 bits. Flag 1 makes both units four
        // times as large as flag 0.
        writer.add(c.scaleFlag, 1).add(1023, 10).add(1, 14).add(-8192, 14).add(0, 14).add(-1, 9).add(255, 9).add(0, 9);
        const auto [sourceId, blocks] = decodeOrbitCorrections(writer.message(56));
        EXPECT_EQ(sourceId, 3) << c.name;
        ASSERT_EQ(blocks.size(), 1U) << c.name;
        const OrbitSubBlock& block = blocks[0];
        EXPECT_EQ(block.satellite, SVIdentifier(1, Constellation::GPS)) << c.name;
        EXPECT_EQ(block.issueOfData, 1023) << c.name;
        EXPECT_EQ(block.scaleFlag, static_cast<int>(c.scaleFlag)) << c.name;
        EXPECT_DOUBLE_EQ(block.correction[0], c.correctionUnit) << c.name;
        EXPECT_DOUBLE_EQ(block.correction[1], -8192 * c.correctionUnit) << c.name;
        EXPECT_DOUBLE_EQ(block.rate.getFirst(), -c.rateUnit) << c.name;
        EXPECT_DOUBLE_EQ(block.rate.getSecond(), 255 * c.rateUnit) << c.name;
    }
    // The 30 bits written are padded to 48, enough for the 38-bit header, so the constellation is
    // refused and not the length.
    EXPECT_EQ(errorOf(DataWordWriter().add(0, 2).add(1, 3).add(1, 1).add(0, 24).message(56)),
              "Invalid constellation detected in Type 56 message");
    // 38 header bits and 58 of the satellite's 80 make 96, again four full words with no padding.
    EXPECT_EQ(errorOf(DataWordWriter().add(0, 2).add(0, 3).add(0, 1).add(1, 32).add(0, 58).message(56)),
              "Not enough bits to process Type 56 message");
}

}  // namespace RTCMOrbitCorrectionsTestFile

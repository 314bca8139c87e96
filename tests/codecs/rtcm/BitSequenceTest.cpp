/*
 * Checks how bytes, RTCM bytes and 24-bit words turn into a bit sequence, and how fields are then
 * taken off its front. Reading and skipping both consume bits, so the order of calls in a test is
 * part of what it checks. A call that fails has to leave the sequence as it was, which the tests
 * confirm by its size or by reading it again.
 */
#include "codecs/rtcm/BitSequence.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

namespace BitSequenceTestFile {

using namespace Halvorn::RTCM;

TEST(BitSequenceTest, BytesAreReadMostSignificantBitFirst) {
    // The bits are 1010 0000 0000 0001: the first four give 10, the other twelve give 1.
    const std::array<std::uint8_t, 2> bytes{0xA0, 0x01};
    BitSequence bits = bytesToBits(bytes);
    ASSERT_EQ(bits.size(), 16U);
    EXPECT_EQ(readBits(bits, 4), 10U);
    EXPECT_EQ(bits.size(), 12U);
    EXPECT_EQ(readBits(bits, 12), 1U);
    EXPECT_TRUE(bits.empty());
}

TEST(BitSequenceTest, RtcmBytesGiveSixBitsBitZeroFirst) {
    // 0x59 is 01011001. The upper two bits are dropped and the lower six, 011001, come out from
    // bit 0 upwards as 100110, which is 38.
    const std::array<std::uint8_t, 1> bytes{0x59};
    BitSequence bits = rtcmBytesToBits(bytes);
    ASSERT_EQ(bits.size(), 6U);
    const std::array<bool, 6> expected{true, false, false, true, true, false};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(bits[i], expected[i]) << i;
    }
    EXPECT_EQ(readBits(bits, 6), 38U);
}

TEST(BitSequenceTest, WordsGiveTheirLow24Bits) {
    // The top byte of both words is set to show that it is dropped: 0x800001 and 0x123456 remain.
    const std::array<std::int32_t, 2> words{0x7F800001, static_cast<std::int32_t>(0xFF123456)};
    BitSequence bits = wordsToBits(words);
    ASSERT_EQ(bits.size(), 48U);
    EXPECT_TRUE(bits[0]);
    for (std::size_t i = 1; i < 23; ++i) {
        EXPECT_FALSE(bits[i]) << i;
    }
    EXPECT_TRUE(bits[23]);
    skipBits(bits, 24);
    EXPECT_EQ(readBits(bits, 24), 0x123456U);
}

TEST(BitSequenceTest, ReadsAcrossBlockBoundariesUpTo64Bits) {
    const std::array<std::uint8_t, 10> bytes{0xFF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x80};
    BitSequence bits = bytesToBits(bytes);
    skipBits(bits, 3);
    EXPECT_EQ(readBits(bits, 5), 0x1FU);
    EXPECT_EQ(readBits(bits, 64), 0x0123456789ABCDEFULL);
    // A read of width zero gives 0 and consumes nothing, so the next read still gets the top bit
    // of 0x80.
    EXPECT_EQ(readBits(bits, 0), 0U);
    EXPECT_EQ(readBits(bits, 1), 1U);
    EXPECT_EQ(bits.size(), 7U);
}

TEST(BitSequenceTest, SignedFieldsAreTwosComplementOfTheirWidth) {
    struct Case {
        const char* name;
        // Shifting a 13-bit value by 11 fills bits 11 to 23, so it is read first.
        std::uint32_t word;  // the field in the top bits of a 24-bit word
        unsigned width;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"thirteen ones", 0x1FFFU << 11, 13, -1},     {"zero then twelve ones", 0x0FFFU << 11, 13, 4095},
        {"sign bit alone", 0x1000U << 11, 13, -4096}, {"one bit set", 0x800000U, 1, -1},
        {"24-bit minimum", 0x800000U, 24, -8388608},
    };
    for (const Case& c : cases) {
        const std::array<std::int32_t, 1> words{static_cast<std::int32_t>(c.word)};
        BitSequence bits = wordsToBits(words);
        EXPECT_EQ(readSignedBits(bits, c.width), c.expected) << c.name;
    }
}

TEST(BitSequenceTest, MoreThan64BitsThrowsAndRemovesNothing) {
    const std::array<std::uint8_t, 10> bytes{};
    BitSequence bits = bytesToBits(bytes);
    try {
        // 80 bits are available, so it is the width limit that fails here and not the end of the
        // data.
        readBits(bits, 65);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Exceeded maximum number of bits");
    }
    EXPECT_EQ(bits.size(), 80U);
}

TEST(BitSequenceTest, ReadingBeyondTheEndThrowsAndRemovesNothing) {
    const std::array<std::uint8_t, 1> bytes{0xFF};
    BitSequence bits = bytesToBits(bytes);
    EXPECT_THROW(readBits(bits, 9), std::out_of_range);
    EXPECT_THROW(skipBits(bits, 9), std::out_of_range);
    EXPECT_EQ(readBits(bits, 8), 0xFFU);
}

}  // namespace BitSequenceTestFile

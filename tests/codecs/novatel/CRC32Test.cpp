/*
 * Pins the CRC-32 functions down in three ways: against fixed values, through table entries for
 * several widths and polynomials, and against a slow bit-by-bit reference. The reference uses no
 * table, so a wrong table entry cannot hide by being wrong on both sides.
 */
#include "codecs/novatel/CRC32.h"

#include <gtest/gtest.h>

#include <random>

#include "codecs/novatel/NovAtelTestFrames.h"

namespace CRC32TestFile {

using namespace Halvorn::NovAtel;
using NovAtelTest::Bytes;
using NovAtelTest::bytesOf;

namespace {

// Reference: the reflected CRC-32 computed bit by bit, initial value 0, no final exclusive-or.
std::uint32_t bitwiseCRC(std::span<const std::byte> data) {
    std::uint32_t crc = 0;
    for (const std::byte b : data) {
        crc ^= std::to_integer<std::uint32_t>(b);
        for (int bit = 0; bit < 8; ++bit) {
            // A set low bit shifts out and folds the polynomial in. The byte 0x80 takes seven
            // plain shifts to reach 1, and the eighth gives 0xEDB88320, the entry expected at
            // index 128 below.
            crc = (crc >> 1) ^ ((crc & 1U) ? 0xEDB88320U : 0U);
        }
    }
    return crc;
}

TEST(CRC32Test, CheckValueAndTableEntries) {
    const Bytes check = bytesOf("123456789");
    // This check value belongs to a zero start and no final inversion. The common CRC-32 variant
    // gives 0xCBF43926 for the same text.
    EXPECT_EQ(crc32Bytewise(check), 0x2DFD2D88U);
    EXPECT_EQ(crc32(check), 0x2DFD2D88U);
    EXPECT_EQ(crc32Bytewise({}), 0U);
    EXPECT_EQ(crc32({}), 0U);
    EXPECT_EQ(crc32Table()[0], 0U);
    EXPECT_EQ(crc32Table()[1], 0x77073096U);
    EXPECT_EQ(crc32Table()[255], 0x2D02EF8DU);
}

TEST(CRC32Test, GenericTableBuilderMatchesKnownTables) {
    struct Case {
        const char* name;
        std::uint32_t width;
        std::uint32_t polynomial;
        bool reflect;
        std::size_t index;
        std::uint32_t entry;
    };
    const Case cases[] = {
        {"CRC32Reflected", 32, 0x04C11DB7, true, 128, 0xEDB88320},
        {"CRC32Plain", 32, 0x04C11DB7, false, 1, 0x04C11DB7},
        {"CRC32PlainLast", 32, 0x04C11DB7, false, 255, 0xB1F740B4},
        {"CRC16ARC", 16, 0x8005, true, 1, 0xC0C1},
        {"CRC16CCITT", 16, 0x1021, false, 1, 0x1021},
        {"CRC16CCITTLast", 16, 0x1021, false, 255, 0x1EF0},
        {"CRC8", 8, 0x07, false, 255, 0xF3},
        {"CRC5USBReflected", 5, 0x05, true, 128, 0x14},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(buildCRCTable(c.width, c.polynomial, c.reflect)[c.index], c.entry) << c.name;
    }
}

TEST(CRC32Test, SlicingByEightEqualsBytewiseAndBitwiseForEveryLengthAndContinuation) {
    // The fixed seed makes a failing length repeatable.
    std::mt19937 random(3);
    Bytes data(300);
    for (auto& b : data) {
        b = static_cast<std::byte>(random());
    }
    for (std::size_t length = 0; length <= data.size(); ++length) {
        const std::span<const std::byte> part(data.data(), length);
        const std::uint32_t expected = bitwiseCRC(part);
        ASSERT_EQ(crc32Bytewise(part), expected) << length;
        ASSERT_EQ(crc32(part), expected) << length;
        // Misaligned start and continuation over a split.
        ASSERT_EQ(crc32(part.subspan(length / 3), crc32(part.first(length / 3))), expected) << length;
    }
}

}  // namespace

}  // namespace CRC32TestFile

/*
 * Pins down how raw bytes move between standard streams and byte containers, and how a cursor over
 * a block of bytes decodes numbers, booleans and text. The two bytesOf overloads build the input,
 * which a ByteReader takes together with a byte-order number, 0 meaning lowest byte first. A
 * successful read moves the position by exactly the bytes it used, while one that runs short
 * throws std::out_of_range and moves nothing.
 */
#include "core/ByteReader.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <functional>
#include <sstream>

namespace ByteReaderTestFile {

using Halvorn::Core::ByteReader;
using Halvorn::Core::readBytes;
using Halvorn::Core::writeBytes;
using Halvorn::Core::Exceptions::InvalidMessage;

namespace {

// Taking unsigned values spares a cast at each literal; anything above 255 would keep only its low
// eight bits.
std::vector<std::byte> bytesOf(std::initializer_list<unsigned> values) {
    std::vector<std::byte> bytes;
    for (unsigned value : values) bytes.push_back(static_cast<std::byte>(value));
    return bytes;
}

std::vector<std::byte> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::byte*>(text.data()),
            reinterpret_cast<const std::byte*>(text.data()) + text.size()};
}

}  // namespace

TEST(ReadBytesTest, CountZeroGivesEmptyVector) {
    std::istringstream input("abc");
    EXPECT_TRUE(readBytes(input, 0).empty());
    // good() also rules out the end-of-file flag, so a read of zero bytes must leave the stream
    // ready for the next one.
    EXPECT_TRUE(input.good());
}

TEST(ReadBytesTest, ShortStreamKeepsSizeZeroFillsAndReportsEndOfFile) {
    std::istringstream input("wxyz");
    // The size alone does not tell how much arrived: bytes 0 to 3 hold the text, 4 to 9 stay zero,
    // and only the stream state reveals the short read.
    const auto bytes = readBytes(input, 10);
    ASSERT_EQ(bytes.size(), 10u);
    EXPECT_EQ(std::vector<std::byte>(bytes.begin(), bytes.begin() + 4), bytesOf("wxyz"));
    for (std::size_t i = 4; i < 10; ++i) EXPECT_EQ(bytes[i], std::byte{0}) << i;
    EXPECT_TRUE(input.eof());
    EXPECT_TRUE(input.fail());
}

TEST(ReadBytesTest, WriteThenReadIntoSpanRoundTripsBinaryBytes) {
    const auto original = bytesOf({0x00, 0xFF, 0x0A, 0x0D, 0x1A, 0x80});
    std::stringstream stream;
    EXPECT_TRUE(writeBytes(stream, original).good());
    std::array<std::byte, 6> buffer{};
    // The span is exactly as long as what was written, so the read never tries to go past the last
    // byte and good() stays true.
    EXPECT_TRUE(readBytes(stream, buffer).good());
    EXPECT_EQ(std::vector<std::byte>(buffer.begin(), buffer.end()), original);
}

TEST(ByteReaderTest, RemainingFollowsAdvance) {
    const auto bytes = bytesOf({1, 2, 3, 4, 5, 6});
    ByteReader reader(bytes, 0);
    EXPECT_EQ(reader.remaining(), 6u);
    reader.advance(4);
    EXPECT_EQ(reader.remaining(), 2u);
    // Bytes 5 and 6 are left, and order 0 takes the first as the low one: 5 + 6 * 256 = 0x0605.
    EXPECT_EQ(reader.readU16(), 0x0605);
    EXPECT_EQ(reader.remaining(), 0u);
}

TEST(ByteReaderTest, IntegersAndDoubleFollowTheByteOrder) {
    const auto bytes = bytesOf({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
    struct Case {
        std::int32_t byteOrder;
        std::uint16_t u16;
        std::uint32_t u32;
        std::uint64_t doubleBits;
    };
    // Order -7 gives the same results as 1, so high byte first is not tied to the value 1.
    for (const Case& c :
         {Case{0, 0x0201, 0x04030201, 0x0807060504030201}, Case{1, 0x0102, 0x01020304, 0x0102030405060708},
          Case{-7, 0x0102, 0x01020304, 0x0102030405060708}}) {
        SCOPED_TRACE(c.byteOrder);
        EXPECT_EQ(ByteReader(bytes, c.byteOrder).readU16(), c.u16);
        EXPECT_EQ(ByteReader(bytes, c.byteOrder).readU32(), c.u32);
        // Comparing bit patterns checks the place of all eight bytes without spelling out an
        // awkward decimal value.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(ByteReader(bytes, c.byteOrder).readDouble()), c.doubleBits);
    }
}

TEST(ByteReaderTest, LittleEndianDoubleReadsIeeeValue) {
    // 1.5 is 0x3FF8000000000000.
    const auto bytes = bytesOf({0, 0, 0, 0, 0, 0, 0xF8, 0x3F});
    EXPECT_EQ(ByteReader(bytes, 0).readDouble(), 1.5);
}

TEST(ByteReaderTest, MixedReadsAdvanceByWhatTheyRead) {
    const auto bytes = bytesOf({0x7F, 0x00, 0x02, 'G', 'P', 'S', 0x34, 0x12, 0xCD, 0xAB, 0xEE});
    ByteReader reader(bytes, 0);
    EXPECT_EQ(reader.readU8(), 0x7F);
    EXPECT_FALSE(reader.readBool());
    EXPECT_TRUE(reader.readBool());
    EXPECT_EQ(reader.readString(3), "GPS");
    EXPECT_EQ(reader.readU16List(2), (std::vector<std::uint16_t>{0x1234, 0xABCD}));
    // 1 byte, two booleans of 1 each, 3 characters and two 16-bit values make 1 + 2 + 3 + 4 = 10,
    // which leaves only 0xEE.
    EXPECT_EQ(reader.getPosition(), 10u);
    EXPECT_EQ(reader.readString(0), "");
    EXPECT_EQ(reader.remaining(), 1u);
}

TEST(ByteReaderTest, ShortReadThrowsAndLeavesThePositionAlone) {
    struct Case {
        const char* name;
        // Also the size of the block, so once one byte is skipped the read is exactly one short:
        // readU32 finds 3 of its 4 bytes.
        std::size_t needed;
        std::function<void(ByteReader&)> read;
    };
    // In the last case 2^63 elements of two bytes wrap to 0 in 64 bits, so a length check that
    // multiplies first would let it through.
    const std::vector<Case> cases{
        {"readU8", 1, [](ByteReader& r) { r.readU8(); }},
        {"readBool", 1, [](ByteReader& r) { r.readBool(); }},
        {"readU16", 2, [](ByteReader& r) { r.readU16(); }},
        {"readU32", 4, [](ByteReader& r) { r.readU32(); }},
        {"readDouble", 8, [](ByteReader& r) { r.readDouble(); }},
        {"readString", 5, [](ByteReader& r) { r.readString(5); }},
        {"readU16List", 6, [](ByteReader& r) { r.readU16List(3); }},
        {"readU16List huge", 2, [](ByteReader& r) { r.readU16List(std::uint64_t{1} << 63); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One byte is consumed first so that "unchanged" is not simply position 0.
        const std::vector<std::byte> bytes(c.needed, std::byte{0x55});
        ByteReader reader(bytes, 0);
        reader.advance(1);
        try {
            c.read(reader);
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& error) {
            EXPECT_STREQ(error.what(), "Not enough bytes");
        }
        EXPECT_EQ(reader.getPosition(), 1u);
    }
}

TEST(ByteReaderTest, ReadAfterAdvancingPastTheEndThrowsInsteadOfReadingOutside) {
    const auto bytes = bytesOf({1, 2, 3});
    ByteReader reader(bytes, 0);
    // Moving past the end does not throw by itself; the next read has to notice. An unsigned 3 - 5
    // would wrap to a huge remaining count.
    reader.advance(5);
    EXPECT_THROW(reader.readU8(), std::out_of_range);
    EXPECT_THROW(reader.readString(1), std::out_of_range);
}

TEST(InvalidMessageTest, WhatReturnsTheText) {
    const InvalidMessage error("Invalid number of fields detected in HDT/THS string");
    const std::exception& base = error;
    EXPECT_STREQ(base.what(), "Invalid number of fields detected in HDT/THS string");
}

}  // namespace ByteReaderTestFile

/*
 * Pins the byte layout of ALF recordings below the level of a whole file: the CRC, the record
 * header, metadata payloads, stream descriptors, length-prefixed text and the type paths that
 * identify streams. Many expected bytes, sizes and type numbers are spelled out as literals, so a
 * changed layout fails even when the writing and the reading side change together. Round trips
 * through ByteReader check the two sides against each other. The tests share no state beyond a
 * builder for one GPS receiver descriptor, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <set>

#include "logging/ALFConstants.h"
#include "logging/ALFCrc16.h"
#include "logging/ALFMetadata.h"
#include "logging/ALFPayloadWriter.h"
#include "logging/ALFRecordHeader.h"
#include "logging/ALFStreamDescriptor.h"
#include "logging/ALFTestSupport.h"

namespace ALFFormatTestFile {

using namespace Halvorn::Logging;
using ALFConstants::LiveStreams;
using ALFConstants::StaticStreams;
using ALFTest::bytesOf;
using Halvorn::Core::ByteReader;
using Halvorn::Core::DateTime;

TEST(ALFCrc16Test, CheckValueAndEmptyInput) {
    // "123456789" is the customary check input for CRCs, and 0x906E is the result of the reflected
    // X-25 variant. That variant starts at 0xFFFF and inverts at the end, so empty input gives
    // 0xFFFF ^ 0xFFFF = 0.
    EXPECT_EQ(alfCrc16("123456789"), 0x906E);
    EXPECT_EQ(alfCrc16(""), 0x0000);
}

TEST(ALFCrc16Test, TableAgreesWithBitwiseCrcOnEveryByteValue) {
    ALFTest::Bytes all;
    // With a fixed start value, the 256 one-byte inputs select 256 different entries of a
    // byte-indexed table, so a wrong entry is reported with the byte that reaches it.
    for (unsigned value = 0; value < 256; ++value) {
        const auto one = bytesOf({value});
        EXPECT_EQ(alfCrc16(one), ALFTest::bitwiseCrc(one)) << value;
        all.push_back(static_cast<std::byte>(value));
    }
    EXPECT_EQ(alfCrc16(all), ALFTest::bitwiseCrc(all));
}

// Eight bytes at a time with a byte-wise tail: every length around the step and every start alignment.
TEST(ALFCrc16Test, AgreesWithBitwiseCrcAtEveryLengthAndAlignment) {
    ALFTest::Bytes bytes;
    std::uint32_t state = 12345;
    for (int i = 0; i < 80; ++i) {
        // A linear congruential step that wraps modulo 2^32. The fixed seed makes a failure
        // repeatable, and the top byte is taken because the low bits of such a generator have
        // short periods.
        state = state * 1664525u + 1013904223u;
        bytes.push_back(static_cast<std::byte>(state >> 24));
    }
    for (std::size_t start = 0; start < 8; ++start) {
        // Length 0 and the piece that ends exactly at byte 80 are both included, 620 combinations
        // in all. The assertion stops at the first mismatch instead of reporting hundreds.
        for (std::size_t length = 0; start + length <= bytes.size(); ++length) {
            const auto piece = std::span<const std::byte>(bytes).subspan(start, length);
            ASSERT_EQ(alfCrc16(piece), ALFTest::bitwiseCrc(piece)) << "start " << start << " length " << length;
        }
    }
}

TEST(ALFRecordHeaderTest, EmptyRecordOfStreamOneAtMidnight) {
    const auto header = ALFRecordHeader{1, 0, 0}.encode();
    const auto crc = encodePayloadCrc({});
    ALFTest::Bytes record(header.begin(), header.end());
    record.insert(record.end(), crc.begin(), crc.end());
    // 14 bytes: the sync bytes 40 AE, stream id 1 with its low byte first, six zero bytes for a
    // four-byte time and a two-byte length, two more header bytes, and the CRC of the empty
    // payload, which is zero.
    EXPECT_EQ(record, bytesOf({0x40, 0xAE, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x87, 0x5B, 0x00, 0x00}));
}

TEST(ALFRecordHeaderTest, DecodeReadsFieldsAndRejectsWrongSync) {
    // 86399999 is the last millisecond of a day (86400000 - 1) and 32767 the longest payload that
    // a long chunk is split into. The two bytes of the id differ, so a disagreement about byte
    // order would show.
    const ALFRecordHeader original{0x1234, 86399999, 32767};
    auto bytes = original.encode();
    const auto decoded = ALFRecordHeader::decode(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->streamId, 0x1234);
    EXPECT_EQ(decoded->time, 86399999u);
    EXPECT_EQ(decoded->length, 32767);
    // One changed bit in the second sync byte is enough for decode to return nothing.
    bytes[1] = std::byte{0xAF};
    EXPECT_FALSE(ALFRecordHeader::decode(bytes));
}

namespace {

ALFStreamDescriptor gpsReceiverDescriptor() {
    return {1,
            ALFConstants::ioDataCode,
            std::string(ALFConstants::ioDataName),
            ALFConstants::ioDeviceCode,
            std::string(ALFConstants::ioDeviceName),
            ALFConstants::pathOf(LiveStreams::GPSReceiver),
            "GPS Receiver : IO"};
}

}  // namespace

TEST(ALFMetadataTest, PayloadSizes) {
    // The 57 bytes of this descriptor are 2 for the id, 4 for each of the two codes, 9 + 11 + 19
    // for three texts with two-byte length prefixes, and 8 for the path of three numbers.
    const ALFStreamDescriptor gps = gpsReceiverDescriptor();
    const ALFStreamDescriptor* streams[] = {&gps};
    struct Case {
        const char* name;
        std::vector<std::byte> payload;
        std::size_t size;
        std::uint16_t type;
    };
    // Sizes include the two-byte type. NextFile is 2 + 2 + 32, Summary 2 + 4 + 4 + 8, and a Header
    // without streams 2 + 4 + 8 + 2, to which each descriptor adds its encoded size.
    const Case cases[] = {
        {"NextFile", makeALFNextFile("240131_235959.alf"), 36, 2},
        {"StaticEnd", makeALFMarker(ALFMetadataType::StaticEnd), 2, 4},
        {"Summary", makeALFSummary(7, {60340, 1.5}), 18, 5},
        {"Product", makeALFProduct(), 40, 6},
        {"StaticBegin", makeALFMarker(ALFMetadataType::StaticBegin), 2, 7},
        {"Header without streams", makeALFHeader({60340, 0.0}, {}), 16, 1},
        {"Header with the GPS receiver", makeALFHeader({60340, 0.0}, streams), 16 + 57, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.payload.size(), c.size) << c.name;
        EXPECT_EQ(ALFTest::little(c.payload, 0, 2), c.type) << c.name;
    }
    EXPECT_EQ(gps.encodedSize(), 57u);
}

TEST(ALFMetadataTest, NextFileNameIsPaddedOrCutToThirtyTwoBytes) {
    const struct {
        std::string name;
        std::string stored;
    } cases[] = {
        {"240131_235959.alf", "240131_235959.alf" + std::string(15, ' ')},
        {std::string(40, 'x'), std::string(32, 'x')},
        {"", std::string(32, ' ')},
    };
    for (const auto& c : cases) {
        const auto payload = makeALFNextFile(c.name);
        ASSERT_EQ(payload.size(), 36u);
        // The length prefix says 32 even for a short or empty name, because the padding counts as
        // text. The fixed size lets the name be filled in later without moving the records behind
        // it.
        EXPECT_EQ(ALFTest::little(payload, 2, 2), 32u);
        EXPECT_EQ(ALFTest::textOf(std::span(payload).subspan(4)), c.stored) << c.name;
    }
}

TEST(ALFMetadataTest, ProductAndSummaryLayout) {
    const auto product = makeALFProduct();
    ByteReader reader(product);
    EXPECT_EQ(reader.readU16(), 6);
    EXPECT_EQ(readALFText(reader), "Trelmar Alpha");
    EXPECT_EQ(reader.readU32(), 0u);
    EXPECT_EQ(readALFText(reader), "Alpha");
    // Three more zero words end the payload, which makes 2 + 15 + 4 + 7 + 12 = 40 bytes.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(reader.readU32(), 0u);
    EXPECT_EQ(reader.remaining(), 0u);

    const auto summary = makeALFSummary(1234, {60340, 86399.999});
    ByteReader summaryReader(summary);
    EXPECT_EQ(summaryReader.readU16(), 5);
    EXPECT_EQ(summaryReader.readU32(), 1234u);
    EXPECT_EQ(summaryReader.readU32(), 60340u);
    EXPECT_EQ(summaryReader.readDouble(), 86399.999);
}

TEST(ALFMetadataTest, DayTimeAndFileStem) {
    // Day 0 of the Modified Julian Date is 1858-11-17, and the Unix epoch is day 40587. The last
    // two rows are one second apart across midnight: the day goes up by one and the milliseconds
    // fall back to 0. The stem keeps two digits of the year, so 1858 gives 58.
    const struct {
        DateTime time;
        std::uint32_t mjd;
        std::uint32_t milliseconds;
        const char* stem;
    } cases[] = {
        {DateTime(1858, 11, 17, 0, 0, 0), 0, 0, "581117_000000"},
        {DateTime(1970, 1, 1, 0, 0, 0), 40587, 0, "700101_000000"},
        {DateTime(2024, 1, 31, 23, 59, 59), 60340, 86399000, "240131_235959"},
        {DateTime(2024, 2, 1, 0, 0, 0), 60341, 0, "240201_000000"},
    };
    for (const auto& c : cases) {
        const auto dayTime = alfDayTime(c.time);
        EXPECT_EQ(dayTime.mjd, c.mjd) << c.stem;
        EXPECT_EQ(dayTime.secondsOfDay, c.milliseconds / 1000.0) << c.stem;
        EXPECT_EQ(alfMillisecondsOfDay(c.time), c.milliseconds) << c.stem;
        EXPECT_EQ(alfFileStem(c.time), c.stem);
    }
    auto withMilliseconds = DateTime(2024, 1, 31, 12, 0, 0);
    // Both functions cut to whole milliseconds: 123456 microseconds count as 123 ms, so noon
    // becomes 43200000 + 123 and 43200.123 s.
    withMilliseconds.addMicroseconds(123456);
    EXPECT_EQ(alfMillisecondsOfDay(withMilliseconds), 43200123u);
    EXPECT_EQ(alfDayTime(withMilliseconds).secondsOfDay, 43200.123);
}

TEST(ALFStreamDescriptorTest, WriteThenReadRoundTrips) {
    const ALFStreamDescriptor original{
        65535, 40000000, "Raw Static Data", 41000000, "Raw Static Device", {0, 150, 1}, "GNSS Raw Static Data"};
    ALFPayloadWriter writer;
    original.write(writer);
    // encodedSize must agree with what write produces, since the size is computed apart from the
    // writing. The id 65535 is the largest that two bytes hold.
    EXPECT_EQ(writer.bytes().size(), original.encodedSize());
    ByteReader reader(writer.bytes());
    EXPECT_EQ(ALFStreamDescriptor::read(reader), original);
    EXPECT_EQ(reader.remaining(), 0u);
}

TEST(ALFStreamDescriptorTest, ReadingPastThePayloadThrows) {
    ALFPayloadWriter writer;
    gpsReceiverDescriptor().write(writer);
    const auto& bytes = writer.bytes();
    // Each proper prefix is tried, from no bytes up to one byte short. The full length is left out
    // because it decodes.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        ByteReader reader(std::span<const std::byte>(bytes).first(cut));
        EXPECT_THROW(ALFStreamDescriptor::read(reader), std::out_of_range) << cut;
    }
}

TEST(ALFStreamDescriptorDeathTest, StreamIdBelowOneEndsTheProgram) {
    ALFPayloadWriter writer;
    auto descriptor = gpsReceiverDescriptor();
    // Ids start at 1 because stream 0 carries the metadata records. A descriptor with id 0 ends
    // the process instead of throwing.
    descriptor.streamId = 0;
    EXPECT_DEATH(descriptor.write(writer), "");
}

TEST(ALFPayloadWriterTest, TextLimit) {
    ALFPayloadWriter writer;
    // 32767 characters are the longest accepted text and take two more bytes for the prefix. One
    // character more throws std::length_error.
    writer.writeText(std::string(32767, 'a'));
    EXPECT_EQ(writer.bytes().size(), 2u + 32767u);
    EXPECT_THROW(writer.writeText(std::string(32768, 'a')), std::length_error);
}

TEST(ALFConstantsTest, LiveStreamPathsBothWays) {
    const struct {
        LiveStreams kind;
        ALFConstants::TypePath path;
    } cases[] = {
        {LiveStreams::GPSReceiver, {0, 105, 1}},       {LiveStreams::LBandSBF, {0, 109, 1}},
        {LiveStreams::HeadingInput, {0, 111, 1}},      {LiveStreams::Reserved3, {0, 113, 1}},
        {LiveStreams::IPCInput, {0, 115, 1}},          {LiveStreams::MFInput, {0, 117, 1}},
        {LiveStreams::RTCMInput1, {0, 107, 101, 1}},   {LiveStreams::RTCMInput10, {0, 107, 110, 1}},
        {LiveStreams::INSInput, {0, 119, 1}},          {LiveStreams::PositionInput, {0, 121, 1}},
        {LiveStreams::InterferenceInput, {0, 123, 1}}, {LiveStreams::SecondaryPositionInput, {0, 125, 1}},
    };
    // Both directions are compared with literal paths, because the loop over liveStreamPaths below
    // only shows that the two mappings agree with each other.
    for (const auto& c : cases) {
        EXPECT_EQ(ALFConstants::pathOf(c.kind), c.path) << static_cast<int>(c.kind);
        EXPECT_EQ(ALFConstants::liveStreamOf(c.path), c.kind) << static_cast<int>(c.kind);
    }
    EXPECT_EQ(ALFConstants::liveStreamPaths().size(), 20u);
    // Twenty distinct paths for twenty kinds means that no two kinds share one, which the lookup
    // from path to kind depends on.
    std::set<ALFConstants::TypePath> distinct;
    for (const auto& [kind, path] : ALFConstants::liveStreamPaths()) {
        distinct.insert(path);
        EXPECT_EQ(ALFConstants::liveStreamOf(path), kind);
    }
    EXPECT_EQ(distinct.size(), 20u);
}

TEST(ALFConstantsTest, StaticStreamPathsBothWays) {
    const struct {
        StaticStreams kind;
        ALFConstants::TypePath path;
    } cases[] = {
        {StaticStreams::AlmanacData, {0, 104}},       {StaticStreams::GPSEphemeris, {0, 103}},
        {StaticStreams::GLONASSEphemeris, {0, 120}},  {StaticStreams::GNSSRawStatic, {0, 150, 1}},
        {StaticStreams::LBandRawStatic, {0, 150, 2}}, {StaticStreams::IPCRawStatic, {0, 150, 3}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ALFConstants::pathOf(c.kind), c.path);
        EXPECT_EQ(ALFConstants::staticStreamOf(c.path), c.kind);
    }
    EXPECT_EQ(ALFConstants::staticStreamPaths().size(), 6u);
}

TEST(ALFConstantsTest, OnlyWholePathsMatch) {
    // Near misses: an empty path, a prefix, a path with an extra number, RTCM numbers on either
    // side of 101 to 110, a wrong first number, and a static path without its last number. A
    // lookup by prefix or by range would accept some of them.
    const ALFConstants::TypePath unknown[] = {{},          {0, 105}, {0, 105, 1, 0}, {0, 107, 111, 1}, {0, 107, 100, 1},
                                              {1, 105, 1}, {0, 150}};
    for (const auto& path : unknown) {
        EXPECT_EQ(ALFConstants::liveStreamOf(path), LiveStreams::Unknown);
        EXPECT_EQ(ALFConstants::staticStreamOf(path), StaticStreams::Unknown);
    }
}

}  // namespace ALFFormatTestFile

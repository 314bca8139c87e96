/*
 * Exercises the message class that the decoders read from: header fields, time, typed reads
 * through a cursor, and the extraction of a frame embedded in another. makeFrame supplies a
 * header, 28 bytes by default, followed by the payload and a 4-byte CRC. Reads are bounded by the
 * end of the frame and not of the payload, so the CRC bytes count as readable, and the sizes
 * chosen in the tests depend on that. Calling rewind puts the cursor at the first payload byte.
 */
#include "codecs/novatel/NBFMessage.h"

#include <gtest/gtest.h>

#include "codecs/novatel/NovAtelTestFrames.h"
#include "core/Exceptions.h"

namespace NBFMessageTestFile {

using Halvorn::Constellations::Constellation;
using Halvorn::Core::Exceptions::InvalidMessage;
using Halvorn::NovAtel::NBFMessage;
using Halvorn::NovAtel::toConstellation;
using namespace NovAtelTest;

namespace {

NBFMessage messageWith(const Bytes& payload, FrameSpec layout = {}) { return NBFMessage(makeFrame(layout, payload)); }

TEST(NBFMessageTest, DefaultMessageHoldsNothing) {
    NBFMessage message;
    EXPECT_EQ(message.getMessageId(), 0);
    EXPECT_FALSE(message.getTime().valid);
    EXPECT_TRUE(message.getBytes().empty());
    // Rewinding an empty message must not throw. The failure comes with the first read.
    message.rewind();
    EXPECT_THROW(message.readUInt8(), InvalidMessage);
}

TEST(NBFMessageTest, HeaderFieldsAndTimeCarriedIntoTheNextWeek) {
    // 604800500 ms is one week of 604800000 ms plus half a second. The raw header getters keep
    // week 2000 and the full count, and only getTime carries the excess over.
    const NBFMessage message =
        messageWith(bytesOf({1}), {.id = 1335, .week = 2000, .milliseconds = 604800500, .sequence = 7});
    EXPECT_EQ(message.getMessageId(), 1335);
    EXPECT_EQ(message.getSequence(), 7);
    EXPECT_EQ(message.getWeek(), 2000);
    EXPECT_EQ(message.getMilliseconds(), 604800500U);
    EXPECT_TRUE(message.getTime().valid);
    EXPECT_EQ(message.getTime().week, 2001);
    EXPECT_DOUBLE_EQ(message.getTime().seconds, 0.5);
    EXPECT_EQ(message.getBytes().size(), 28U + 1 + 4);
}

TEST(NBFMessageTest, LargestMillisecondsCarryWholeWeeks) {
    // The resulting week, 65542, no longer fits in 16 bits, so the week in the time must be wider
    // than the header field.
    const NBFMessage message = messageWith(bytesOf({1}), {.week = 65535, .milliseconds = 0xFFFFFFFF});
    // 4294967.295 s is 7 weeks and 61367.295 s.
    EXPECT_EQ(message.getTime().week, 65535 + 7);
    EXPECT_NEAR(message.getTime().seconds, 61367.295, 1e-6);
}

TEST(NBFMessageTest, TypedReadersAreLittleEndianAndStartAtTheHeaderLength) {
    // The last four bytes form 0x3FC00000, which is 1.5 in single precision.
    Bytes payload = bytesOf({0x01, 0x02, 0x03, 0x04, 0xAB, 0x34, 0x12, 0x00, 0x00, 0xC0, 0x3F});
    const double value = -2.5;
    // The double is copied in the byte order of the machine running the test, so the expected -2.5
    // presumes a little-endian host.
    const auto* raw = reinterpret_cast<const std::byte*>(&value);
    payload.insert(payload.end(), raw, raw + 8);
    // A header of 32 bytes instead of 28 shows that rewind follows the length stated in the frame
    // and not a constant.
    NBFMessage message = messageWith(payload, {.headerLength = 32});
    message.rewind();
    EXPECT_EQ(message.readUInt32(), 0x04030201U);
    EXPECT_EQ(message.readUInt8(), 0xAB);
    EXPECT_EQ(message.readUInt16(), 0x1234);
    EXPECT_EQ(message.readFloat(), 1.5F);
    EXPECT_EQ(message.readDouble(), -2.5);
    // Only the CRC is left, and it is readable.
    const auto& bytes = message.getBytes();
    const std::uint32_t crc = std::to_integer<std::uint32_t>(bytes[bytes.size() - 4]) |
                              std::to_integer<std::uint32_t>(bytes[bytes.size() - 3]) << 8 |
                              std::to_integer<std::uint32_t>(bytes[bytes.size() - 2]) << 16 |
                              std::to_integer<std::uint32_t>(bytes[bytes.size() - 1]) << 24;
    EXPECT_EQ(message.readUInt32(), crc);
    EXPECT_THROW(message.readUInt8(), InvalidMessage);
}

TEST(NBFMessageTest, ReadsPastTheEndAbandonWithoutMovingTheCursor) {
    NBFMessage message = messageWith(bytesOf({1, 2}));  // 2 payload bytes + 4 CRC bytes
    message.rewind();
    // Six bytes are readable, so seven is the smallest failing request. Had one of these failed
    // reads moved the cursor, the skip of exactly six below would throw.
    EXPECT_THROW(message.skip(7), InvalidMessage);
    EXPECT_THROW(message.readBytes(7), InvalidMessage);
    EXPECT_THROW(message.readChars(7, false), InvalidMessage);
    EXPECT_THROW(message.readDouble(), InvalidMessage);
    message.skip(6);
    EXPECT_THROW(message.readUInt8(), InvalidMessage);
    message.rewind();
    const auto view = message.readBytes(2);
    EXPECT_EQ(std::vector<std::byte>(view.begin(), view.end()), bytesOf({1, 2}));
}

TEST(NBFMessageTest, ReadStringStopsAtTheEndOfTheGroupHoldingTheNul) {
    struct Case {
        const char* name;
        Bytes field;
        std::string text;
        std::size_t advance;
    };
    // A string takes up whole groups of four bytes. "ABC" and its NUL fill one group, while the
    // NUL after "ABCD" opens a second one, so the cursor advances by 8. Without a NUL the full 16
    // bytes are text. The limit of 16 is a maximum: the first case has only 13 bytes left and
    // still succeeds.
    const Case cases[] = {
        {"ThreeCharacters", bytesOf({'A', 'B', 'C', 0, 0, 0, 0, 0, 1}), "ABC", 4},
        {"FourCharacters", bytesOf({'A', 'B', 'C', 'D', 0, 9, 9, 9, 1}), "ABCD", 8},
        {"NulFirst", bytesOf({0, 'X', 'Y', 'Z', 1}), "", 4},
        {"NoNul", bytesOf("ABCDEFGHIJKLMNOP"), "ABCDEFGHIJKLMNOP", 16},
    };
    for (const Case& c : cases) {
        NBFMessage message = messageWith(c.field);
        message.rewind();
        EXPECT_EQ(message.readString(16), c.text) << c.name;
        // The one-byte view points into the message's own buffer, so its address reveals the
        // cursor position. In the last case that byte already belongs to the CRC.
        EXPECT_EQ(message.readBytes(1).data(), message.getBytes().data() + 28 + c.advance) << c.name;
    }
}

TEST(NBFMessageTest, ReadStringWithoutEnoughBytesAbandons) {
    NBFMessage message = messageWith(bytesOf("AB"));  // 2 bytes, then the 4 CRC bytes
    message.rewind();
    EXPECT_THROW(message.readString(16), InvalidMessage);
}

TEST(NBFMessageTest, ReadCharsKeepsOrDropsNulBytes) {
    const Bytes field = bytesOf({'A', 'B', 0, 0, 0, 0, 0, 0, 'Z'});
    NBFMessage message = messageWith(field);
    message.rewind();
    // Dropping NUL bytes shortens the text but not the distance read. All eight bytes are
    // consumed, so the next read finds 'Z'.
    EXPECT_EQ(message.readChars(8, true), "AB");
    EXPECT_EQ(message.readChars(1, true), "Z");
    message.rewind();
    EXPECT_EQ(message.readChars(8, false), std::string("AB\0\0\0\0\0\0", 8));
    message.rewind();
    // The two reads may run in either order, but one of them yields an empty string, so the sum is
    // "AB" both ways.
    EXPECT_EQ(message.readChars(4, true) + message.readChars(4, true), "AB");
    NBFMessage inner = messageWith(bytesOf({'A', 0, 'B', 'C'}));
    inner.rewind();
    // NUL bytes are removed wherever they stand. The text does not end at the first one.
    EXPECT_EQ(inner.readChars(4, true), "ABC");
}

TEST(NBFMessageTest, SatelliteSystemCodes) {
    // Codes without a listed system, including 2 to 4 and the largest value, map to None instead
    // of throwing.
    const std::pair<std::uint32_t, Constellation> cases[] = {
        {0, Constellation::GPS},           {1, Constellation::GLONASS}, {2, Constellation::None},
        {3, Constellation::None},          {4, Constellation::None},    {5, Constellation::Galileo},
        {6, Constellation::BeiDou},        {7, Constellation::QZSS},    {8, Constellation::None},
        {0xFFFFFFFF, Constellation::None},
    };
    for (const auto& [code, constellation] : cases) {
        EXPECT_EQ(toConstellation(code), constellation) << code;
        Bytes payload(4);
        putLE(payload, 0, code, 4);
        NBFMessage message = messageWith(payload);
        message.rewind();
        EXPECT_EQ(message.readSatelliteSystem(), constellation) << code;
    }
}

TEST(NBFMessageTest, ReadCountRefusesCountsThatCannotFit) {
    Bytes payload(4 + 2 * 10);
    putLE(payload, 0, 2, 4);
    NBFMessage message = messageWith(payload);
    message.rewind();
    // The argument is the size of one entry. Two entries of 10 bytes fit in the 24 bytes left,
    // while three would need 30 and are refused below.
    EXPECT_EQ(message.readCount(10), 2U);  // 20 bytes of entries + 4 CRC bytes left

    putLE(payload, 0, 0xFFFFFFFF, 4);
    NBFMessage huge = messageWith(payload);
    huge.rewind();
    EXPECT_THROW(huge.readCount(108), InvalidMessage);
    putLE(payload, 0, 3, 4);
    NBFMessage oneTooMany = messageWith(payload);
    oneTooMany.rewind();
    EXPECT_THROW(oneTooMany.readCount(10), InvalidMessage);
}

TEST(NBFMessageTest, RXCONFIGYieldsTheEmbeddedMessage) {
    const Bytes antennaPowerPayload = bytesOf({1, 0, 0, 0});
    const Bytes embedded = makeFrame({.id = 98, .week = 2100, .milliseconds = 5000}, antennaPowerPayload);
    // The payload is itself a complete frame with its own header and CRC.
    const NBFMessage rxconfig = messageWith(embedded, {.id = 128});
    const NBFMessage inner = NBFMessage::fromRXCONFIG(rxconfig);
    EXPECT_EQ(inner.getMessageId(), 98);
    EXPECT_EQ(inner.getWeek(), 2100);
    // The embedded frame followed by the RXCONFIG frame's CRC.
    EXPECT_EQ(inner.getBytes().size(), embedded.size() + 4);
    // Reading moves the cursor, so the const message is copied first.
    NBFMessage reader = inner;
    reader.rewind();
    EXPECT_EQ(reader.readUInt32(), 1U);
}

TEST(NBFMessageTest, UnusableFramesAbandon) {
    const Bytes frame = makeFrame({}, Bytes(10));
    EXPECT_THROW(NBFMessage(std::span(frame).first(19)), InvalidMessage);
    // A bare header is enough for construction, although payload and CRC are cut off. The
    // constructor therefore does not prove that a frame is complete.
    EXPECT_NO_THROW(NBFMessage(std::span(frame).first(28)));
    // The payload holds a usable frame, so the outer id of 37 instead of 128 is what gets it
    // refused.
    EXPECT_THROW(NBFMessage::fromRXCONFIG(messageWith(makeFrame({.id = 98}, bytesOf({1})), {.id = 37})),
                 InvalidMessage);
    // Embedded frame too short: 12 payload bytes + 4 CRC bytes.
    EXPECT_THROW(NBFMessage::fromRXCONFIG(messageWith(Bytes(12), {.id = 128})), InvalidMessage);
    // Embedded header length beyond the embedded bytes.
    Bytes embedded = makeFrame({.id = 98}, bytesOf({1}));
    // Byte 3 of the header holds the header length, and 200 lies far beyond this frame of 28 + 1 +
    // 4 bytes.
    embedded[3] = std::byte{200};
    EXPECT_THROW(NBFMessage::fromRXCONFIG(messageWith(embedded, {.id = 128})), InvalidMessage);
}

}  // namespace

}  // namespace NBFMessageTestFile

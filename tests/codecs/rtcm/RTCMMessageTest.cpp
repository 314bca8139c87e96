/*
 * Checks how RTCMMessage takes its header and data from two forms: a packed buffer given to
 * fromBytes, and a list of 24-bit words given to the constructor or setWords. Both forms must
 * yield the same header values for the same fields. The remaining tests cover the limits on size,
 * what is left after a refused call, and the independence of copies.
 */
#include "codecs/rtcm/RTCMMessage.h"

#include "core/Exceptions.h"

#include <gtest/gtest.h>

#include <vector>

namespace RTCMMessageTestFile {

using namespace Halvorn::RTCM;
using Halvorn::Core::Exceptions::InvalidMessage;

TEST(RTCMMessageTest, PackedHeaderFields) {
    // The header takes five bytes. 0x8C7B splits into 6 bits of type (35) and 10 of station (123);
    // 0x0B2B into 13 bits of Z-count (357, times 0.6 is 214.2) and 3 of sequence (3); 0x11 into 5
    // bits of length (2) and 3 of health (1). Three bytes per data word follow.
    const std::vector<std::uint8_t> bytes{0x8C, 0x7B, 0x0B, 0x2B, 0x11, 0x12, 0x34, 0x56, 0xAB, 0xCD, 0xEF};
    const RTCMMessage message = RTCMMessage::fromBytes(bytes);
    EXPECT_EQ(message.getType(), 35);
    EXPECT_EQ(message.getStationId(), 123);
    EXPECT_DOUBLE_EQ(message.getModifiedZCount(), 214.2);
    EXPECT_EQ(message.getSequence(), 3);
    EXPECT_EQ(message.getLength(), 2);
    EXPECT_EQ(message.getHealth(), 1);
    // The packed form has no header words, so two zeros hold their places and the data words still
    // start at index 2.
    EXPECT_EQ(std::vector<std::int32_t>(message.getWords().begin(), message.getWords().end()),
              (std::vector<std::int32_t>{0, 0, 0x123456, 0xABCDEF}));
    const std::vector<std::int32_t> data(message.getDataWords().begin(), message.getDataWords().end());
    EXPECT_EQ(data, (std::vector<std::int32_t>{0x123456, 0xABCDEF}));
    EXPECT_TRUE(message.getRawBytes().empty());
}

// The size must be exactly 5 + 3 * length bytes. With length 2 that is 11, so 5, 10 and 12 bytes
// are refused; with length 0 only the bare five-byte header is accepted.
TEST(RTCMMessageTest, PackedBufferMustMatchItsLength) {
    const std::vector<std::vector<std::uint8_t>> refused{
        {},
        {0x8C, 0x7B, 0x0B, 0x2B},
        {0x8C, 0x7B, 0x0B, 0x2B, 0x11},                       // length 2, no data
        {0x8C, 0x7B, 0x0B, 0x2B, 0x11, 1, 2, 3, 4, 5},        // one byte short
        {0x8C, 0x7B, 0x0B, 0x2B, 0x11, 1, 2, 3, 4, 5, 6, 7},  // one byte over
        {0x8C, 0x7B, 0x0B, 0x2B, 0x01, 1, 2, 3},              // length 0 with data
    };
    for (const auto& bytes : refused) {
        EXPECT_THROW(RTCMMessage::fromBytes(bytes), InvalidMessage) << bytes.size();
    }
    const std::vector<std::uint8_t> empty{0x8C, 0x7B, 0x0B, 0x2B, 0x01};
    EXPECT_TRUE(RTCMMessage::fromBytes(empty).getDataWords().empty());
}

TEST(RTCMMessageTest, TypeFieldZeroMeansType64) {
    // The top six bits are 0 and the next ten are all ones, giving type 64 and station 1023. The
    // Z-count has all 13 bits set, which is 8191.
    const std::vector<std::uint8_t> packed{0x03, 0xFF, 0xFF, 0xFF, 0x07};
    const RTCMMessage fromPacked = RTCMMessage::fromBytes(packed);
    EXPECT_EQ(fromPacked.getType(), 64);
    EXPECT_EQ(fromPacked.getStationId(), 1023);
    EXPECT_DOUBLE_EQ(fromPacked.getModifiedZCount(), 8191 * 0.6);

    // In word form the preamble 0x66 fills the top 8 bits, and the same 16 bits of type and
    // station, 0x03FF, follow it.
    const std::vector<std::int32_t> words{0x6603FF, 0x000000};
    EXPECT_EQ(RTCMMessage(words).getType(), 64);
    EXPECT_EQ(RTCMMessage(words).getStationId(), 1023);
}

TEST(RTCMMessageTest, HeaderFromWords) {
    // Type 35, station 123; Z-count 357, sequence 3, length 2, health 1.
    const std::vector<std::int32_t> words{0x668C7B, 357 << 11 | 3 << 8 | 2 << 3 | 1, 0x111111, 0x222222};
    const RTCMMessage message(words);
    EXPECT_EQ(message.getType(), 35);
    EXPECT_EQ(message.getStationId(), 123);
    EXPECT_DOUBLE_EQ(message.getModifiedZCount(), 214.2);
    EXPECT_EQ(message.getSequence(), 3);
    EXPECT_EQ(message.getLength(), 2);
    EXPECT_EQ(message.getHealth(), 1);
    EXPECT_EQ(message.getDataWords().size(), 2U);
    EXPECT_EQ(message.getDataWords()[1], 0x222222);
}

TEST(RTCMMessageTest, FewerThanTwoWordsLeaveTheHeaderZero) {
    // This word alone carries type 35 and station 123, yet both must read as 0: the header is
    // decoded only when both of its words are present.
    const std::vector<std::int32_t> one{0x668C7B};
    const RTCMMessage message(one);
    EXPECT_EQ(message.getType(), 0);
    EXPECT_EQ(message.getStationId(), 0);
    EXPECT_TRUE(message.getDataWords().empty());
    const std::vector<std::int32_t> headerOnly{0x668C7B, 0};
    EXPECT_TRUE(RTCMMessage(headerOnly).getDataWords().empty());
}

// A message holds at most the 33 words and 165 bytes of the longest frame; more is refused, not cut.
TEST(RTCMMessageTest, HoldsTheLongestFrameAndRefusesMore) {
    std::vector<std::int32_t> words(RTCMMessage::maximumWords, 0x123456);
    // Length 31 is the largest value of the 5-bit field. With the two header words it gives 33
    // words, and at five raw bytes per word 165 bytes.
    words[1] = 31 << 3;
    RTCMMessage message(words);
    EXPECT_EQ(message.getLength(), 31);
    EXPECT_EQ(message.getDataWords().size(), 31U);
    const std::vector<std::uint8_t> frame(RTCMMessage::maximumRawBytes, 0x55);
    message.setRawBytes(frame);
    EXPECT_EQ(message.getRawBytes().size(), 165U);

    words.push_back(0);
    EXPECT_THROW(RTCMMessage{words}, InvalidMessage);
    EXPECT_THROW(message.setWords(words), InvalidMessage);
    EXPECT_THROW(message.setRawBytes(std::vector<std::uint8_t>(166, 0x55)), InvalidMessage);
    EXPECT_EQ(message.getWords().size(), 33U);  // a refused list leaves the message as it was

    // The packed form of 31 data words fills it.
    std::vector<std::uint8_t> packed{0x8C, 0x7B, 0x0B, 0x2B, 31 << 3};
    // The full packed size is 5 + 3 * 31 = 98 bytes; resize keeps the five header bytes and fills
    // only the added ones with 0xAB.
    packed.resize(5 + 3 * 31, 0xAB);
    EXPECT_EQ(RTCMMessage::fromBytes(packed).getDataWords().size(), 31U);
}

TEST(RTCMMessageTest, ACopyKeepsItsWordsWhenTheOriginalIsReused) {
    const std::vector<std::int32_t> first{0x668C7B, 1 << 3, 0x111111};
    const std::vector<std::uint8_t> firstBytes{0x66, 0x55, 0x44};
    RTCMMessage reused(first);
    reused.setRawBytes(firstBytes);
    const RTCMMessage kept = reused;
    // The header follows the new words: the second word was 1 << 3, length 1, and is now 0, length
    // 0, even though a third word is present. The copy taken before must keep the old values.
    reused.setWords(std::vector<std::int32_t>{0x668C7B, 0, 0x0});
    reused.setRawBytes(std::vector<std::uint8_t>{0x40});
    EXPECT_EQ(std::vector<std::int32_t>(kept.getWords().begin(), kept.getWords().end()), first);
    EXPECT_EQ(std::vector<std::uint8_t>(kept.getRawBytes().begin(), kept.getRawBytes().end()), firstBytes);
    EXPECT_EQ(kept.getLength(), 1);
    EXPECT_EQ(reused.getLength(), 0);
}

}  // namespace RTCMMessageTestFile

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace Halvorn::RTCM {

// One RTCM SC-104 version 2 message: its header fields and its words, each word holding its 24 data bits
// with the first data bit in bit 23. The first two entries of the word list are the header words.
// A message holds its words and received bytes in place (a frame has at most 33 words of 5 bytes), so a
// framer reuses one message for every frame and a copy never allocates.
class RTCMMessage {
public:
    // Two header words and the 31 data words that the 5-bit length field can announce.
    static constexpr std::size_t maximumWords = 33;
    static constexpr std::size_t maximumRawBytes = 5 * maximumWords;

    RTCMMessage() = default;
    // From the checked words of a frame, header words included. With fewer than two words the header stays 0.
    // Throws Halvorn::Core::Exceptions::InvalidMessage for more than maximumWords words.
    explicit RTCMMessage(std::span<const std::int32_t> words);

    // From the packed form of the receiver's raw RTCM log: a 5-byte header without preamble or parity, then three
    // bytes per data word. The data words follow two zero header words. Throws
    // Halvorn::Core::Exceptions::InvalidMessage unless the buffer is exactly 5 + 3 x length bytes.
    static RTCMMessage fromBytes(std::span<const std::uint8_t> bytes);

    // Replaces the words and the header read from them, as the constructor does (same limit, same exception).
    void setWords(std::span<const std::int32_t> words);
    // Throws Halvorn::Core::Exceptions::InvalidMessage for more than maximumRawBytes bytes.
    void setRawBytes(std::span<const std::uint8_t> bytes);

    std::uint16_t getType() const { return type; }
    std::uint16_t getStationId() const { return stationId; }
    // Seconds within the hour.
    double getModifiedZCount() const { return modifiedZCount; }
    std::uint16_t getSequence() const { return sequence; }
    // Number of data words.
    std::uint16_t getLength() const { return length; }
    std::uint16_t getHealth() const { return health; }
    // The received bytes of the frame (framed messages only).
    std::span<const std::uint8_t> getRawBytes() const { return {rawBytes.data(), rawByteCount}; }
    // All words, the two header words included.
    std::span<const std::int32_t> getWords() const { return {words.data(), wordCount}; }
    // The words after the two header words.
    std::span<const std::int32_t> getDataWords() const;

private:
    // The framer fills the word and byte arrays of its own message in place as a frame arrives, then sets the
    // counts and reads the header here: a frame costs no copy.
    friend class RTCMFrameDecoder;
    void takeFrame(std::size_t frameWords, std::size_t frameBytes);

    void setHeader(std::uint32_t typeField, std::uint32_t station, std::uint32_t zCount, std::uint32_t sequenceField,
                   std::uint32_t lengthField, std::uint32_t healthField);

    std::uint16_t type = 0;
    std::uint16_t stationId = 0;
    double modifiedZCount = 0.0;
    std::uint16_t sequence = 0;
    std::uint16_t length = 0;
    std::uint16_t health = 0;
    std::size_t wordCount = 0;
    std::size_t rawByteCount = 0;
    std::array<std::int32_t, maximumWords> words{};
    // Three bytes past the longest frame let the framer store each five-byte word as eight bytes.
    std::array<std::uint8_t, maximumRawBytes + 3> rawBytes{};
};

}  // namespace Halvorn::RTCM

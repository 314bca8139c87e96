#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace Halvorn::RTCM {

// One RTCM SC-104 version 2 message: its header fields and its words, each word holding its 24 data bits
// with the first data bit in bit 23. The first two entries of the word list are the header words.
class RTCMMessage {
public:
    RTCMMessage() = default;
    // From the checked words of a frame, header words included. With fewer than two words the header stays 0.
    explicit RTCMMessage(std::span<const std::int32_t> words);

    // From the packed form of the receiver's raw RTCM log: a 5-byte header without preamble or parity, then three
    // bytes per data word. The data words follow two zero header words. Throws
    // Halvorn::Core::Exceptions::InvalidMessage unless the buffer is exactly 5 + 3 x length bytes.
    static RTCMMessage fromBytes(std::span<const std::uint8_t> bytes);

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
    const std::vector<std::uint8_t>& getRawBytes() const { return rawBytes; }
    // All words, the two header words included.
    const std::vector<std::int32_t>& getWords() const { return words; }
    // The words after the two header words.
    std::span<const std::int32_t> getDataWords() const;

private:
    void setHeader(std::uint32_t typeField, std::uint32_t station, std::uint32_t zCount, std::uint32_t sequenceField,
                   std::uint32_t lengthField, std::uint32_t healthField);

    std::uint16_t type = 0;
    std::uint16_t stationId = 0;
    double modifiedZCount = 0.0;
    std::uint16_t sequence = 0;
    std::uint16_t length = 0;
    std::uint16_t health = 0;
    std::vector<std::uint8_t> rawBytes;
    std::vector<std::int32_t> words;
};

}  // namespace Halvorn::RTCM

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace Halvorn::Logging {

// The first 12 bytes of every ALF record: sync word, stream id, milliseconds of the UTC day, payload length and
// the CRC of the ten bytes before it. The payload and its 2-byte CRC follow.
struct ALFRecordHeader {
    static constexpr std::uint16_t syncWord = 0xAE40;
    static constexpr std::size_t size = 12;
    static constexpr std::size_t crcSize = 2;
    // The length field is read as a signed 16-bit number by other readers of the format.
    static constexpr std::size_t maximumPayloadLength = 32767;
    static constexpr std::size_t overhead = size + crcSize;

    std::uint16_t streamId = 0;
    std::uint32_t time = 0;  // milliseconds since UTC midnight
    std::uint16_t length = 0;

    // The 12 bytes with the sync word and the header CRC.
    std::array<std::byte, size> encode() const;
    // Empty when the first two bytes are not the sync word. Neither CRC is checked.
    static std::optional<ALFRecordHeader> decode(std::span<const std::byte, size> bytes);
};

// The 2 little-endian bytes that follow a payload.
std::array<std::byte, ALFRecordHeader::crcSize> encodePayloadCrc(std::span<const std::byte> payload);

}  // namespace Halvorn::Logging

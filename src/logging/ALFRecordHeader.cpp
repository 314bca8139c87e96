/*
 * Converts record headers between fields and their 12 bytes. Encoding lays every number out
 * little-endian through one helper, which also serves the CRC after a payload; decoding takes the
 * fields back in the same order.
 */
#include "logging/ALFRecordHeader.h"

#include "core/ByteReader.h"
#include "logging/ALFCrc16.h"

namespace Halvorn::Logging {

namespace {

template <typename Unsigned>
void put(std::byte* out, Unsigned value) {
    // Lowest byte first whatever the host's byte order: 0xAE40 is stored as 40 AE.
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) out[i] = static_cast<std::byte>(value >> (8 * i));
}

}  // namespace

std::array<std::byte, ALFRecordHeader::size> ALFRecordHeader::encode() const {
    std::array<std::byte, size> bytes{};
    put(bytes.data(), syncWord);
    put(bytes.data() + 2, streamId);
    put(bytes.data() + 4, time);
    put(bytes.data() + 8, length);
    // Must come last, since it covers the ten bytes written above.
    put(bytes.data() + 10, alfCrc16(std::span(bytes).first(10)));
    return bytes;
}

std::optional<ALFRecordHeader> ALFRecordHeader::decode(std::span<const std::byte, size> bytes) {
    Core::ByteReader reader(bytes);
    if (reader.readU16() != syncWord) return std::nullopt;
    ALFRecordHeader header;
    header.streamId = reader.readU16();
    header.time = reader.readU32();
    header.length = reader.readU16();
    return header;
}

std::array<std::byte, ALFRecordHeader::crcSize> encodePayloadCrc(std::span<const std::byte> payload) {
    std::array<std::byte, ALFRecordHeader::crcSize> bytes{};
    put(bytes.data(), alfCrc16(payload));
    return bytes;
}

}  // namespace Halvorn::Logging

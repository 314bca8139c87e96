#pragma once

// Builds NovAtel binary frames for test peers and tests, on its own: nothing here comes from the engine's
// NovAtel codec, so a fault in one cannot hide in the other.
//
// Usage:
//   PayloadWriter body;
//   body.putUInt32(1).putBool32(true).putDouble(1.0).putUInt32(1000);
//   LogHeader header;
//   header.messageId = 613;
//   header.week = 2300;
//   Bytes frame = buildFrame(header, body.bytes());   // AA 44 12 1C, header, body, CRC-32
//
// Every multi-byte value is little-endian. The header is always 28 bytes long.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace Halvorn::TestPeers {

using Bytes = std::vector<std::byte>;

inline constexpr std::uint8_t logHeaderLength = 28;
// The largest body the 16-bit length field can announce.
inline constexpr std::size_t maxLogBodySize = 0xFFFF;

// CRC-32 of a NovAtel frame, computed bit by bit: reflected polynomial 0xEDB88320, initial value 0, no final
// inversion ("123456789" gives 0x2DFD2D88).
std::uint32_t novAtelCRC32(std::span<const std::byte> bytes);

// Every field of the 28-byte header but the sync bytes, the header length and the body length, which the
// builder writes itself.
struct LogHeader {
    std::uint16_t messageId = 0;
    std::uint8_t messageType = 0;  // bits 5-6: format (0 binary), bit 7: response
    std::uint8_t portAddress = 0;
    std::uint16_t sequence = 0;
    std::uint8_t idleTime = 0;
    std::uint8_t timeStatus = 0;
    std::uint16_t week = 0;
    std::uint32_t milliseconds = 0;  // GPS milliseconds of the week
    std::uint32_t receiverStatus = 0;
    std::uint16_t reserved = 0;
    std::uint16_t softwareVersion = 0;
};

// Sync bytes, header, body and the CRC-32 of both. std::invalid_argument for a body over 65535 bytes.
Bytes buildFrame(const LogHeader& header, std::span<const std::byte> body);

// The wire types of NovAtel binary logs, appended in order.
class PayloadWriter {
public:
    PayloadWriter& putUInt8(std::uint8_t value);
    PayloadWriter& putUInt16(std::uint16_t value);
    PayloadWriter& putUInt32(std::uint32_t value);
    PayloadWriter& putFloat(float value);
    PayloadWriter& putDouble(double value);
    // char[n]: the text, then NUL bytes up to n. std::invalid_argument for a text longer than n.
    PayloadWriter& putChars(std::string_view text, std::size_t size);
    // string(n): the text, a NUL and NUL padding to a multiple of 4 bytes, never more than n bytes in all; a text
    // of exactly n bytes goes without its NUL. std::invalid_argument for a text longer than n.
    PayloadWriter& putString(std::string_view text, std::size_t maxSize);
    // Bool32: 1 for true, 0 for false.
    PayloadWriter& putBool32(bool value);
    PayloadWriter& putBytes(std::span<const std::byte> bytes);

    const Bytes& bytes() const { return data; }

private:
    void putLittleEndian(std::uint64_t value, std::size_t width);

    Bytes data;
};

// The bytes of a text, for tests that compare payloads.
Bytes bytesOf(std::string_view text);

}  // namespace Halvorn::TestPeers

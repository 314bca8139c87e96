/*
 * Frames are assembled by appending to one growing byte buffer. The integer and floating-point
 * writers all funnel into a single little-endian routine, while text and raw bytes are copied in
 * order. The frame builder runs header and body through that same writer, then checksums what has
 * accumulated and appends the result, so the order of calls is the wire layout.
 */
#include "novatel-logs/NovAtelFrameBuilder.h"

#include <bit>
#include <stdexcept>
#include <string>

namespace Halvorn::TestPeers {

std::uint32_t novAtelCRC32(std::span<const std::byte> bytes) {
    // Bit by bit on purpose: the engine uses a table, so the two agree only when both are right.
    std::uint32_t crc = 0;
    for (std::byte b : bytes) {
        // The reflected form takes bits lowest first, so each byte enters at the low end and the
        // register shifts right.
        crc ^= std::to_integer<std::uint32_t>(b);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1U) != 0 ? (crc >> 1) ^ 0xEDB88320U : crc >> 1;
        }
    }
    return crc;
}

Bytes buildFrame(const LogHeader& header, std::span<const std::byte> body) {
    // Checked before the size is narrowed to 16 bits below; 65536 would otherwise be announced as
    // 0.
    if (body.size() > maxLogBodySize) {
        throw std::invalid_argument("a log body holds at most 65535 bytes, not " + std::to_string(body.size()));
    }
    PayloadWriter frame;
    frame.putUInt8(0xAA).putUInt8(0x44).putUInt8(0x12).putUInt8(logHeaderLength);
    frame.putUInt16(header.messageId).putUInt8(header.messageType).putUInt8(header.portAddress);
    frame.putUInt16(static_cast<std::uint16_t>(body.size())).putUInt16(header.sequence);
    frame.putUInt8(header.idleTime).putUInt8(header.timeStatus).putUInt16(header.week);
    frame.putUInt32(header.milliseconds).putUInt32(header.receiverStatus);
    frame.putUInt16(header.reserved).putUInt16(header.softwareVersion);
    frame.putBytes(body);
    // The checksum is computed before its own four bytes are appended, so it covers the sync bytes
    // through the end of the body.
    frame.putUInt32(novAtelCRC32(frame.bytes()));
    return frame.bytes();
}

void PayloadWriter::putLittleEndian(std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        // Lowest byte first: 0x1234 with width 2 appends 34 12.
        data.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFF));
    }
}

PayloadWriter& PayloadWriter::putUInt8(std::uint8_t value) {
    putLittleEndian(value, 1);
    return *this;
}

PayloadWriter& PayloadWriter::putUInt16(std::uint16_t value) {
    putLittleEndian(value, 2);
    return *this;
}

PayloadWriter& PayloadWriter::putUInt32(std::uint32_t value) {
    putLittleEndian(value, 4);
    return *this;
}

PayloadWriter& PayloadWriter::putFloat(float value) {
    // The bit pattern is kept, not the numeric value converted: 1.0F goes out as 00 00 80 3F.
    putLittleEndian(std::bit_cast<std::uint32_t>(value), 4);
    return *this;
}

PayloadWriter& PayloadWriter::putDouble(double value) {
    putLittleEndian(std::bit_cast<std::uint64_t>(value), 8);
    return *this;
}

PayloadWriter& PayloadWriter::putChars(std::string_view text, std::size_t size) {
    if (text.size() > size) {
        throw std::invalid_argument("text \"" + std::string(text) + "\" does not fit char[" + std::to_string(size) +
                                    "]");
    }
    putBytes(bytesOf(text));
    data.resize(data.size() + (size - text.size()), std::byte{0});
    return *this;
}

PayloadWriter& PayloadWriter::putString(std::string_view text, std::size_t maxSize) {
    if (text.size() > maxSize) {
        throw std::invalid_argument("text \"" + std::string(text) + "\" does not fit string(" +
                                    std::to_string(maxSize) + ")");
    }
    putBytes(bytesOf(text));
    if (text.size() < maxSize) {
        // The + 1 guarantees at least one NUL: 3 characters fill 4 bytes, but 4 characters take 8.
        // With maxSize 6, 5 characters would round to 8 and are capped at 6.
        std::size_t padded = (text.size() / 4 + 1) * 4;
        if (padded > maxSize) padded = maxSize;
        data.resize(data.size() + (padded - text.size()), std::byte{0});
    }
    return *this;
}

PayloadWriter& PayloadWriter::putBool32(bool value) { return putUInt32(value ? 1U : 0U); }

PayloadWriter& PayloadWriter::putBytes(std::span<const std::byte> bytes) {
    // The span must not view this writer's own buffer, because the insertion may reallocate it.
    data.insert(data.end(), bytes.begin(), bytes.end());
    return *this;
}

Bytes bytesOf(std::string_view text) {
    const auto* first = reinterpret_cast<const std::byte*>(text.data());
    return Bytes(first, first + text.size());
}

}  // namespace Halvorn::TestPeers

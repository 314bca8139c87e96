/*
 * Holds one binary log as a copy of its frame and reads typed values from it through a cursor that
 * moves forward. Building a message checks the frame size and the header length, copies the bytes
 * and reads the header fields. This leaves the cursor at offset 20, so a decoder calls rewind
 * before it reads the payload. The readers share that cursor and check the bytes left before they
 * move it. A failed check throws InvalidMessage.
 */
#include "codecs/novatel/NBFMessage.h"

#include <cstring>
#include <string_view>

#include "core/Exceptions.h"

namespace Halvorn::NovAtel {

using Constellations::Constellation;
using Core::Exceptions::InvalidMessage;

namespace {

constexpr std::uint16_t rxconfigId = 128;

// Builds the value byte by byte, lowest first, so neither the byte order of the host nor the
// alignment of p matters. The bytes 0x39 0x30 give 0x3039, which is 12345. The caller must have
// checked that sizeof(Value) bytes are there.
template <typename Value>
Value loadLittleEndian(const std::byte* p) {
    std::uint64_t raw = 0;
    for (std::size_t i = 0; i < sizeof(Value); ++i) {
        raw |= std::uint64_t{std::to_integer<std::uint8_t>(p[i])} << (8 * i);
    }
    if constexpr (sizeof(Value) == 4 && !std::is_integral_v<Value>) {
        // Narrowed first so that memcpy takes the low four bytes on a host of either byte order. A
        // cast to float would convert the number instead of keeping its bit pattern.
        auto bits = static_cast<std::uint32_t>(raw);
        Value value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    } else if constexpr (sizeof(Value) == 8 && !std::is_integral_v<Value>) {
        Value value;
        std::memcpy(&value, &raw, sizeof value);
        return value;
    } else {
        return static_cast<Value>(raw);
    }
}

}  // namespace

Constellation toConstellation(std::uint32_t satelliteSystem) {
    switch (satelliteSystem) {
        case 0:
            return Constellation::GPS;
        case 1:
            return Constellation::GLONASS;
        case 5:
            return Constellation::Galileo;
        case 6:
            return Constellation::BeiDou;
        case 7:
            return Constellation::QZSS;
        default:
            return Constellation::None;
    }
}

NBFMessage::NBFMessage(std::span<const std::byte> frame) { assign(frame); }

void NBFMessage::assign(std::span<const std::byte> frame) {
    // Must come before the read of p[3] and covers the fixed offsets in readHeaderFields, the last
    // of which ends at byte 20.
    if (frame.size() < minimumFrameSize) {
        throw InvalidMessage("NovAtel frame of " + std::to_string(frame.size()) + " bytes is shorter than its header");
    }
    const std::byte* p = frame.data();
    const auto length = std::to_integer<std::uint8_t>(p[3]);
    // A length equal to the frame size passes and leaves no payload, so the first read after
    // rewind throws. Both checks run before the members change.
    if (length > frame.size()) {
        throw InvalidMessage("NovAtel header length " + std::to_string(length) + " exceeds the frame of " +
                             std::to_string(frame.size()) + " bytes");
    }
    bytes.assign(frame.begin(), frame.end());
    readHeaderFields();
}

void NBFMessage::readHeaderFields() {
    const std::byte* p = bytes.data();
    headerLength = std::to_integer<std::uint8_t>(p[3]);
    messageId = loadLittleEndian<std::uint16_t>(p + 4);
    sequence = loadLittleEndian<std::uint16_t>(p + 10);
    idleTime = std::to_integer<std::uint8_t>(p[12]);
    week = loadLittleEndian<std::uint16_t>(p + 14);
    milliseconds = loadLittleEndian<std::uint32_t>(p + 16);
    // The division is done in double and keeps the fraction: 345600250 ms become 345600.25 s.
    time = Core::GPSTime(week, milliseconds / 1000.0);
    cursor = minimumFrameSize;
}

NBFMessage NBFMessage::fromRXCONFIG(const NBFMessage& message) {
    // This check also turns away a message without a frame: its id is 0, and its default header
    // length of 28 would lie beyond its empty bytes in the subspan below.
    if (message.messageId != rxconfigId) {
        throw InvalidMessage("NovAtel message " + std::to_string(message.messageId) + " is not RXCONFIG");
    }
    // The new message copies the bytes, so it does not depend on the lifetime of the outer one.
    return NBFMessage(std::span<const std::byte>(message.bytes).subspan(message.headerLength));
}

void NBFMessage::rewind() { cursor = headerLength; }

void NBFMessage::throwTooShort(std::size_t count) const {
    throw InvalidMessage("NovAtel message " + std::to_string(messageId) + ": " + std::to_string(count) +
                         " bytes needed at offset " + std::to_string(cursor) + " of " + std::to_string(bytes.size()));
}

void NBFMessage::skip(std::size_t count) {
    // Checked before the move, so a failed skip leaves the cursor where it was.
    require(count);
    cursor += static_cast<std::uint32_t>(count);
}

template <typename Value>
Value NBFMessage::readValue() {
    require(sizeof(Value));
    const Value value = loadLittleEndian<Value>(bytes.data() + cursor);
    cursor += sizeof(Value);
    return value;
}

std::uint8_t NBFMessage::readUInt8() { return readValue<std::uint8_t>(); }
std::uint16_t NBFMessage::readUInt16() { return readValue<std::uint16_t>(); }
std::uint32_t NBFMessage::readUInt32() { return readValue<std::uint32_t>(); }
float NBFMessage::readFloat() { return readValue<float>(); }
double NBFMessage::readDouble() { return readValue<double>(); }

Constellation NBFMessage::readSatelliteSystem() { return toConstellation(readUInt32()); }

// The cursor moves by count even when NULs are dropped and the text comes out shorter: the bytes
// A, NUL, B, NUL give "AB" and use up four.
std::string NBFMessage::readChars(std::size_t count, bool dropNul) {
    const auto field = readBytes(count);
    std::string text;
    text.reserve(count);
    for (const std::byte b : field) {
        if (!dropNul || b != std::byte{0}) {
            text.push_back(static_cast<char>(b));
        }
    }
    return text;
}

// Groups of four count from the start of the field, not of the frame. "ABC" and its NUL use 4
// bytes; "ABCD" has its NUL at index 4 and uses 8. Bytes after the NUL are read but not kept.
// Without a NUL the text takes all maxBytes. Reading byte by byte lets a short text stand near the
// end of the frame, where maxBytes bytes would not fit.
std::string NBFMessage::readString(std::size_t maxBytes) {
    std::string text;
    text.reserve(maxBytes);
    bool terminated = false;
    for (std::size_t i = 0; i < maxBytes; ++i) {
        const std::uint8_t b = readUInt8();
        if (b == 0) {
            terminated = true;
        } else if (!terminated) {
            text.push_back(static_cast<char>(b));
        }
        // After the NUL only the padding up to the end of the 4-byte group belongs to the field.
        if (terminated && i % 4 == 3) {
            break;
        }
    }
    return text;
}

// The view points into the message's own bytes and copies nothing, so it must not outlive them.
std::span<const std::byte> NBFMessage::readBytes(std::size_t count) {
    require(count);
    const std::span<const std::byte> view(bytes.data() + cursor, count);
    cursor += static_cast<std::uint32_t>(count);
    return view;
}

// Dividing the bytes left avoids the overflow that count times entrySize could run into. With 220
// bytes left and entries of 108, two fit and a count of 3 throws. An entrySize of 0 skips the
// check, which avoids a division by zero but leaves the count unbounded. The cursor ends at the
// first entry.
std::uint32_t NBFMessage::readCount(std::size_t entrySize) {
    const std::uint32_t count = readUInt32();
    // readUInt32 succeeded, so the cursor lies within the bytes.
    if (entrySize != 0 && count > (bytes.size() - cursor) / entrySize) {
        throw InvalidMessage("NovAtel message " + std::to_string(messageId) + ": list of " + std::to_string(count) +
                             " entries of " + std::to_string(entrySize) + " bytes exceeds the " +
                             std::to_string(bytes.size() - cursor) + " bytes left");
    }
    return count;
}

}  // namespace Halvorn::NovAtel

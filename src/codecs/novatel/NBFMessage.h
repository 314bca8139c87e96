#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/GNSSTime.h"
#include "gnssdata/Constellation.h"

namespace Halvorn::NovAtel {

class NovAtelFrameDecoder;

// NovAtel satellite-system code to constellation: GPS 0, GLONASS 1, Galileo 5, BeiDou 6, QZSS 7; every
// other code (SBAS among them) gives None.
Constellations::Constellation toConstellation(std::uint32_t satelliteSystem);

// One checked NovAtel binary log: the whole frame (header, payload, 4 CRC bytes) with its header fields
// read, the normalised GPS time of the log, and a read cursor over the payload. Every reader checks the
// bytes left first; a read past the end throws InvalidMessage, which abandons the decode of that message.
class NBFMessage {
public:
    // Header length of a message that holds no frame yet.
    static constexpr std::uint8_t defaultHeaderLength = 28;
    // Every header field lies within the first 20 bytes.
    static constexpr std::size_t minimumFrameSize = 20;

    NBFMessage() = default;
    // Copies the frame and reads its header. InvalidMessage for a frame shorter than 20 bytes or one whose
    // header length lies beyond its bytes. The cursor is left at offset 20.
    explicit NBFMessage(std::span<const std::byte> frame);

    // The message embedded in an RXCONFIG log (id 128): built from the bytes after the RXCONFIG header, so
    // it ends with the RXCONFIG frame's CRC. The embedded CRC is not checked. InvalidMessage for another id
    // or an embedded frame that cannot be a message.
    static NBFMessage fromRXCONFIG(const NBFMessage& message);

    std::uint16_t getMessageId() const { return messageId; }
    std::uint16_t getSequence() const { return sequence; }
    std::uint8_t getIdleTime() const { return idleTime; }
    // The week as sent; getTime carries the normalised week.
    std::uint16_t getWeek() const { return week; }
    std::uint32_t getMilliseconds() const { return milliseconds; }
    const Core::GPSTime& getTime() const { return time; }
    const std::vector<std::byte>& getBytes() const { return bytes; }

    // Moves the cursor to the first payload byte.
    void rewind();
    void skip(std::size_t count);

    std::uint8_t readUInt8();
    std::uint16_t readUInt16();
    std::uint32_t readUInt32();
    float readFloat();
    double readDouble();
    Constellations::Constellation readSatelliteSystem();
    // Exactly `count` bytes; with `dropNul` every NUL byte is left out wherever it stands.
    std::string readChars(std::size_t count, bool dropNul);
    // A NUL-terminated text padded to a multiple of 4 bytes, in a field of at most `maxBytes` bytes.
    std::string readString(std::size_t maxBytes);
    // A view of the next `count` bytes, valid while the message lives.
    std::span<const std::byte> readBytes(std::size_t count);
    // A list count read from the log, checked against the bytes left: InvalidMessage unless `count` entries of
    // `entrySize` bytes fit, so that a damaged count never makes a decoder reserve memory it cannot fill.
    std::uint32_t readCount(std::size_t entrySize);

private:
    friend class NovAtelFrameDecoder;

    void assign(std::span<const std::byte> frame);
    // Reads the header fields of the frame held in `bytes`: at least 20 bytes and the header length within
    // them. The framer collects each frame straight into `bytes` and calls this once its CRC is good.
    void readHeaderFields();
    // InvalidMessage unless `count` bytes lie between the cursor and the end. Every read passes here, so the
    // check stays inline and the throw out of line.
    void require(std::size_t count) const {
        // rewind may place the cursor of a message without a frame beyond its (empty) bytes.
        if (cursor > bytes.size() || bytes.size() - cursor < count) [[unlikely]] {
            throwTooShort(count);
        }
    }
    [[noreturn]] void throwTooShort(std::size_t count) const;
    template <typename Value>
    Value readValue();

    std::uint8_t headerLength = defaultHeaderLength;
    std::uint16_t messageId = 0;
    std::uint16_t sequence = 0;
    std::uint8_t idleTime = 0;
    std::uint32_t milliseconds = 0;
    std::uint16_t week = 0;
    Core::GPSTime time;
    std::vector<std::byte> bytes;
    std::uint32_t cursor = 0;
};

}  // namespace Halvorn::NovAtel

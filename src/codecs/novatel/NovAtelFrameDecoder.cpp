/*
 * Turns a raw byte stream into CRC-checked messages with one state machine and two entry points.
 * addByte advances it one byte at a time, while feed copies whole runs and can take a frame
 * straight from the input block. Both share position, the header buffer and message.bytes, so a
 * frame may begin under one and end under the other. Header bytes gather in header until the
 * lengths are known, then move to message.bytes, where payload and CRC follow. The failure paths
 * go through restart, which keeps the dropped-byte count right.
 */
#include "codecs/novatel/NovAtelFrameDecoder.h"

#include <algorithm>
#include <cstring>

#include "codecs/novatel/CRC32.h"

namespace Halvorn::NovAtel {

namespace {

// Index of the header length byte, directly after the three sync bytes.
constexpr std::size_t lengthBytePosition = 3;
constexpr std::size_t crcSize = 4;

// Assembles the value least significant byte first, whatever the host's byte order: 78 56 34 12
// gives 0x12345678.
std::uint32_t loadUInt32(const std::byte* p) {
    return std::to_integer<std::uint32_t>(p[0]) | std::to_integer<std::uint32_t>(p[1]) << 8 |
           std::to_integer<std::uint32_t>(p[2]) << 16 | std::to_integer<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::optional<NBFMessage> NovAtelFrameDecoder::addByte(std::byte byte) {
    state = state == State::Body ? readBody(byte) : readHeader(byte);
    if (state != State::Complete) {
        return std::nullopt;
    }
    // Complete must not outlast this call, or the next byte would be handled in a state that has
    // no rule of its own.
    state = State::SeekingSync;
    return message;
}

void NovAtelFrameDecoder::reset() { state = restart(0); }

// position still holds the number of bytes collected, so it must be added to the count before it
// is cleared. A sync broken at its third byte has position 2 and extraDropped 1, which counts 3.
NovAtelFrameDecoder::State NovAtelFrameDecoder::restart(std::size_t extraDropped) {
    statistics.droppedBytes += position + extraDropped;
    position = 0;
    headerLength = 0;
    messageLength = 0;
    headerSize = 4;
    return State::SeekingSync;
}

NovAtelFrameDecoder::State NovAtelFrameDecoder::readHeader(std::byte byte) {
    if (position < syncBytes.size() && byte != syncBytes[position]) {
        // The breaking byte is dropped with the sync bytes before it.
        return restart(1);
    }
    header[position++] = byte;
    if (position == lengthBytePosition + 1) {
        // The length comes from one byte, so it is at most 255 and the header fits its 256-byte
        // buffer.
        headerLength = std::to_integer<std::uint32_t>(header[lengthBytePosition]);
        if (headerLength < minimumHeaderLength) {
            return restart(0);
        }
        headerSize = headerLength;
    }
    if (position < headerSize) {
        return State::Header;
    }
    return finishHeader();
}

// The message length is little-endian at offsets 8 and 9. A header of 28 bytes with 2C 00 there
// announces 44 payload bytes, so the frame buffer becomes 28 + 44 + 4 = 76 bytes and the body
// continues at index 28.
NovAtelFrameDecoder::State NovAtelFrameDecoder::finishHeader() {
    std::vector<std::byte>& frame = message.bytes;
    messageLength = static_cast<std::uint16_t>(std::to_integer<std::uint16_t>(header[8]) |
                                               std::to_integer<std::uint16_t>(header[9]) << 8);
    if (messageLength == 0) {
        return restart(0);
    }
    frame.resize(headerLength + messageLength + crcSize);
    std::memcpy(frame.data(), header.data(), headerLength);
    position = headerLength;
    return State::Body;
}

NovAtelFrameDecoder::State NovAtelFrameDecoder::readBody(std::byte byte) {
    std::vector<std::byte>& frame = message.bytes;
    frame[position++] = byte;
    if (position < frame.size()) {
        return State::Body;
    }
    return finishFrame();
}

NovAtelFrameDecoder::State NovAtelFrameDecoder::finishFrame() {
    // Cleared before the check, because checkFrame passes the whole size to restart; a position
    // left standing would count the frame's bytes twice.
    position = 0;
    if (!checkFrame(message.bytes)) {
        return State::SeekingSync;
    }
    message.readHeaderFields();
    ++statistics.goodFrames;
    return State::Complete;
}

// The CRC covers everything except its own four bytes at the end. Callers must have position at 0
// and pass more than crcSize bytes.
bool NovAtelFrameDecoder::checkFrame(std::span<const std::byte> whole) {
    const std::size_t checked = whole.size() - crcSize;
    if (crc32(whole.first(checked)) == loadUInt32(whole.data() + checked)) {
        return true;
    }
    ++statistics.crcFailures;
    restart(whole.size());
    return false;
}

std::size_t NovAtelFrameDecoder::wholeFrameAt(std::span<const std::byte> data) const {
    // Only the cases in which the byte rules would collect a frame to its end; all others (broken sync,
    // unusable lengths, a frame that runs past the block) go byte by byte.
    constexpr std::size_t fieldsEnd = 10;
    // Ten bytes are needed to reach both length fields. data[0] is not tested here, since feed has
    // already found it to be the first sync byte.
    if (position != 0 || data.size() < fieldsEnd || data[1] != syncBytes[1] || data[2] != syncBytes[2]) {
        return 0;
    }
    const auto length = std::to_integer<std::size_t>(data[lengthBytePosition]);
    const std::size_t payload = std::to_integer<std::size_t>(data[8]) | std::to_integer<std::size_t>(data[9]) << 8;
    if (length < minimumHeaderLength || payload == 0 || length + payload + crcSize > data.size()) {
        return 0;
    }
    return length + payload + crcSize;
}

void NovAtelFrameDecoder::feed(std::span<const std::byte> data, MessageSink sink) {
    std::vector<std::byte>& frame = message.bytes;
    const std::byte* next = data.data();
    const std::byte* const end = next + data.size();
    while (next != end) {
        const auto available = static_cast<std::size_t>(end - next);
        if (state == State::Body) {
            const std::size_t count = std::min(frame.size() - position, available);
            // In the Body state at least one byte is still wanted, so each pass moves forward.
            std::memcpy(frame.data() + position, next, count);
            position += count;
            next += count;
            if (position == frame.size()) {
                state = finishFrame();
                if (state == State::Complete) {
                    // State and position are settled before the handler runs, so an exception from
                    // it leaves nothing half done.
                    state = State::SeekingSync;
                    sink.call(sink.context, message);
                }
            }
            continue;
        }
        if (state == State::SeekingSync) {
            // Everything before the next first sync byte is noise.
            const auto* found = static_cast<const std::byte*>(std::memchr(next, 0xAA, available));
            const std::byte* start = found != nullptr ? found : end;
            statistics.droppedBytes += static_cast<std::size_t>(start - next);
            next = start;
            if (next == end) {
                break;
            }
            if (const std::size_t size = wholeFrameAt({next, static_cast<std::size_t>(end - next)}); size != 0) {
                // The whole frame lies in this block: check and take it in place, without collecting it.
                const std::span<const std::byte> whole(next, size);
                // Moves past the frame before the check, so a bad CRC skips the whole claimed
                // frame, as it does in addByte.
                next += size;
                if (checkFrame(whole)) {
                    frame.assign(whole.begin(), whole.end());
                    message.readHeaderFields();
                    ++statistics.goodFrames;
                    sink.call(sink.context, message);
                }
                continue;
            }
        }
        if (position <= lengthBytePosition) {
            // Sync bytes and the length byte decide byte by byte, exactly as addByte does.
            state = readHeader(*next++);
            continue;
        }
        // The length byte has been read by now, so headerSize is the real header length and the
        // rest can be copied in one run.
        const std::size_t count = std::min(headerSize - position, available);
        std::memcpy(header.data() + position, next, count);
        position += count;
        next += count;
        if (position == headerSize) {
            state = finishHeader();
        }
    }
}

}  // namespace Halvorn::NovAtel

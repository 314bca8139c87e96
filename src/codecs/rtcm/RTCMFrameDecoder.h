#pragma once

#include "codecs/rtcm/RTCMMessage.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace Halvorn::RTCM {

// Cuts an RTCM SC-104 version 2 byte stream into messages. Each byte carries six bits of the word stream,
// bit 0 first (the byte roll); five bytes make one 30-bit word of 24 data bits and 6 parity bits. The framer
// searches the preamble bit by bit, checks the parity of every word and emits a message once the length
// given by the second header word has arrived. Bad input is dropped and counted, never reported.
class RTCMFrameDecoder {
public:
    static constexpr std::size_t maximumFrameBytes = 165;
    static constexpr std::size_t maximumFrameWords = 33;
    static constexpr std::uint64_t wordBytes = 5;
    // Every byte of the stream carries 01 in its top two bits.
    static constexpr std::uint8_t markerMask = 0xC0;
    static constexpr std::uint8_t markerBits = 0x40;

    RTCMFrameDecoder();

    // Takes one byte; returns the message that this byte completes.
    std::optional<RTCMMessage> addByte(std::uint8_t byte);
    // Takes a block of bytes, handing each message to `onMessage` before the next byte is taken; the same
    // messages as addByte for each byte. An exception of `onMessage` leaves the rest of the block untaken.
    template <typename Byte, typename OnMessage>
    void addBytes(std::span<const Byte> block, OnMessage&& onMessage) {
        static_assert(sizeof(Byte) == 1);
        std::size_t next = 0;
        while (next < block.size()) {
            if (synchronised != 0) {
                // Inside a frame only every fifth byte completes a word: the bytes before it are only stored.
                std::uint64_t count = byteCount;
                std::uint8_t* const frame = bytes.data() + firstByte;
                const std::size_t end = std::min<std::size_t>(block.size(), next + (wordBytes - 1 - count % wordBytes));
                if (end - next == wordBytes - 1) {
                    // The usual case: the four bytes before a word boundary, checked and copied together.
                    std::uint32_t four = 0;
                    std::memcpy(&four, block.data() + next, sizeof four);
                    if ((four & 0xC0C0C0C0U) == 0x40404040U) {
                        std::memcpy(frame + count, &four, sizeof four);
                        count += sizeof four;
                        next += sizeof four;
                    }
                }
                while (next < end) {
                    const auto byte = static_cast<std::uint8_t>(block[next]);
                    if ((byte & markerMask) != markerBits) {
                        break;
                    }
                    frame[count++] = byte;
                    ++next;
                }
                byteCount = count;
                if (next == block.size()) {
                    break;
                }
                const auto byte = static_cast<std::uint8_t>(block[next]);
                if ((byte & markerMask) == markerBits && (count + 1) % wordBytes == 0) {
                    // The byte that completes a word, as addByte takes it inside a frame.
                    frame[count] = byte;
                    byteCount = count + 1;
                    ++next;
                    state = processWord();
                    if (state == complete) {
                        onMessage(takeMessage());
                    }
                    continue;
                }
            }
            if (auto message = addByte(static_cast<std::uint8_t>(block[next]))) {
                onMessage(*message);
            }
            ++next;
        }
    }

    // Forgets any partial frame and starts the preamble search afresh.
    void clear();

    // Bytes dropped so far: outside 0x40..0x7F, left behind by the preamble search, failed parity, or
    // part of a frame abandoned by such a byte.
    std::uint64_t getDroppedByteCount() const { return droppedBytes; }

private:
    // Values of `state`.
    enum State : std::int32_t { idle = 0, inFrame = 1, complete = 2 };

    void searchPreamble();
    std::int32_t processWord();
    RTCMMessage takeMessage();
    void dropOldestByte();
    void reset();

    std::int32_t state = 0;
    std::int32_t synchronised = 0;
    std::uint64_t byteCount = 0;
    std::uint64_t expectedBytes = 0;
    std::uint32_t previousBits = 0;
    std::int32_t polarity = 0;
    // The bytes of the window or frame are bytes[firstByte, firstByte + byteCount). Dropping the oldest byte
    // only moves firstByte; every search moves the few bytes it keeps back to the front. One slot more than
    // the largest frame holds the byte that follows a parity failure at the end of a full frame.
    std::array<std::uint8_t, maximumFrameBytes + 1> bytes{};
    std::size_t firstByte = 0;
    // The 24 data bits of each good word of the frame.
    std::array<std::int32_t, maximumFrameWords> words{};
    std::size_t wordCount = 0;
    std::uint64_t droppedBytes = 0;
};

}  // namespace Halvorn::RTCM

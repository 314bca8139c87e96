#pragma once

#include "codecs/rtcm/RTCMMessage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace Halvorn::RTCM {

// Cuts an RTCM SC-104 version 2 byte stream into messages. Each byte carries six bits of the word stream,
// bit 0 first (the byte roll); five bytes make one 30-bit word of 24 data bits and 6 parity bits. The framer
// searches the preamble bit by bit, checks the parity of every word and emits a message once the length
// given by the second header word has arrived. Bad input is dropped and counted, never reported.
class RTCMFrameDecoder {
public:
    static constexpr std::size_t maximumFrameBytes = RTCMMessage::maximumRawBytes;
    static constexpr std::size_t maximumFrameWords = RTCMMessage::maximumWords;
    static constexpr std::uint64_t wordBytes = 5;
    // Every byte of the stream carries 01 in its top two bits.
    static constexpr std::uint8_t markerMask = 0xC0;
    static constexpr std::uint8_t markerBits = 0x40;

    RTCMFrameDecoder();

    // Takes one byte; returns the message that this byte completes.
    std::optional<RTCMMessage> addByte(std::uint8_t byte);
    // Takes a block of bytes, handing each message to `onMessage` before the next byte is taken; the same
    // messages as addByte for each byte. The message handed over belongs to the framer and holds until the next
    // byte is taken: a handler that keeps it copies it. An exception of `onMessage` leaves the rest of the block
    // untaken.
    template <typename Byte, typename OnMessage>
    void addBytes(std::span<const Byte> block, OnMessage&& onMessage) {
        static_assert(sizeof(Byte) == 1);
        const auto* next = reinterpret_cast<const std::uint8_t*>(block.data());
        const auto* const end = next + block.size();
        while (next != end) {
            next = take(next, end);
            if (completed) {
                completed = false;
                const RTCMMessage& taken = message;
                onMessage(taken);
            }
        }
    }

    // Forgets any partial frame and starts the preamble search afresh.
    void clear();

    // Bytes dropped so far: outside 0x40..0x7F, left behind by the preamble search, failed parity, or
    // part of a frame abandoned by such a byte.
    std::uint64_t getDroppedByteCount() const { return droppedBytes; }

private:
    // Takes bytes from [next, end) until the block ends or a message is complete (then `completed` is set);
    // returns the first byte not taken.
    const std::uint8_t* take(const std::uint8_t* next, const std::uint8_t* end);
    // Outside a frame: the preamble search, up to the first word of a frame that passes its parity check.
    const std::uint8_t* search(const std::uint8_t* next, const std::uint8_t* end);
    // Inside a frame: word by word where whole words lie in the block, else byte by byte.
    const std::uint8_t* takeFrameBytes(const std::uint8_t* next, const std::uint8_t* end);
    // Begins a frame whose first word has passed; its five bytes are already those of `message`.
    void startFrame(std::uint64_t firstWordEntry);
    // A word that fails costs the oldest byte of the frame; the others stay as the search window.
    void failWord(std::size_t bytes);
    void completeFrame(std::size_t words, std::size_t bytes);
    void dropForeignByte();
    void reset();

    bool synchronised = false;
    bool completed = false;
    // Outside a frame: the bytes of the search window, and the six bits of each of its latest bytes in stream
    // order (the newest lowest). Only the last five bytes of a window are ever looked at again.
    std::size_t windowBytes = 0;
    std::uint64_t windowBits = 0;
    // Inside a frame: its bytes and checked words so far are those of `message`.
    std::size_t byteCount = 0;
    std::size_t wordCount = 0;
    // The word count that the second header word announces; 0 until it has arrived.
    std::size_t expectedWords = 0;
    // D29 and D30 of the previous word (bits 1 and 0), or the polarity of the preamble before the first word.
    std::uint32_t previousParityBits = 0;
    RTCMMessage message;
    std::uint64_t droppedBytes = 0;
};

}  // namespace Halvorn::RTCM

#pragma once

#include "codecs/rtcm/RTCMMessage.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Halvorn::RTCM {

// Cuts an RTCM SC-104 version 2 byte stream into messages. Each byte carries six bits of the word stream,
// bit 0 first (the byte roll); five bytes make one 30-bit word of 24 data bits and 6 parity bits. The framer
// searches the preamble bit by bit, checks the parity of every word and emits a message once the length
// given by the second header word has arrived. Bad input is dropped and counted, never reported.
class RTCMFrameDecoder {
public:
    static constexpr std::size_t maximumFrameBytes = 165;
    static constexpr std::size_t maximumFrameWords = 33;

    RTCMFrameDecoder();

    // Takes one byte; returns the message that this byte completes.
    std::optional<RTCMMessage> addByte(std::uint8_t byte);
    // Forgets any partial frame and starts the preamble search afresh.
    void clear();

    // Bytes dropped so far: outside 0x40..0x7F, left behind by the preamble search, failed parity, or
    // part of a frame abandoned by such a byte.
    std::uint64_t getDroppedByteCount() const { return droppedBytes; }

private:
    void searchPreamble();
    std::int32_t processWord();
    void abandonWord();
    void reset();

    std::int32_t state = 0;
    std::int32_t synchronised = 0;
    std::uint64_t byteCount = 0;
    std::uint64_t expectedBytes = 0;
    std::uint32_t previousBits = 0;
    std::int32_t polarity = 0;
    std::vector<std::uint8_t> bytes;
    std::vector<std::int32_t> words;
    std::uint64_t droppedBytes = 0;
};

}  // namespace Halvorn::RTCM

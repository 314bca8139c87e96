#include "codecs/rtcm/RTCMFrameDecoder.h"

#include "codecs/rtcm/RTCMParity.h"

#include <array>

namespace Halvorn::RTCM {

namespace {

constexpr std::uint8_t preamble = 0x66;
constexpr std::uint8_t invertedPreamble = 0x99;
constexpr std::uint64_t wordBytes = 5;
constexpr std::uint8_t byteMask = 0xC0;
constexpr std::uint8_t byteMarker = 0x40;
constexpr std::uint32_t complementMask = 0x3FFFFFC0;
constexpr std::uint32_t previousD29 = 0x80000000;
constexpr std::uint32_t previousD30 = 0x40000000;

enum Polarity : std::int32_t { unknown = 0, upright = 1, inverted = 2 };
enum State : std::int32_t { idle = 0, inFrame = 1, complete = 2 };

// The six payload bits of a byte in stream order (bit 0 first) as a number whose first bit is the most significant.
constexpr std::array<std::uint8_t, 256> makeRolledBits() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned reversed = 0;
        for (unsigned bit = 0; bit < 6; ++bit) {
            reversed = (reversed << 1) | ((byte >> bit) & 1U);
        }
        table[byte] = static_cast<std::uint8_t>(reversed);
    }
    return table;
}
constexpr std::array<std::uint8_t, 256> rolledBits = makeRolledBits();

}  // namespace

RTCMFrameDecoder::RTCMFrameDecoder() {
    bytes.reserve(maximumFrameBytes);
    words.reserve(maximumFrameWords);
}

void RTCMFrameDecoder::reset() {
    state = idle;
    synchronised = 0;
    byteCount = 0;
    expectedBytes = 0;
    previousBits = 0;
    polarity = unknown;
    bytes.reserve(maximumFrameBytes);
    words.clear();
}

void RTCMFrameDecoder::clear() {
    droppedBytes += bytes.size();
    bytes.clear();
    reset();
}

std::optional<RTCMMessage> RTCMFrameDecoder::addByte(std::uint8_t byte) {
    if ((byte & byteMask) != byteMarker) {
        droppedBytes += bytes.size() + 1;
        bytes.clear();
        reset();
        return std::nullopt;
    }
    bytes.push_back(byte);
    ++byteCount;

    if (synchronised == 0) {
        if (byteCount >= 2) {
            searchPreamble();
            if (polarity != unknown) {
                state = processWord();
            }
        }
    } else {
        state = processWord();
    }

    if (state != complete) {
        return std::nullopt;
    }
    RTCMMessage message(words);
    message.setRawBytes(bytes);
    bytes.clear();
    reset();
    return message;
}

// Tries every bit offset of the window for a preamble, first to last. The window's bit sequence is read
// straight from the stored bytes through a 64-bit register instead of being rebuilt. The oldest byte leaves
// the window whenever the bits still untried fall to three per stored byte; the bytes are erased in one
// step at the end, since the tries of this call never read them again.
void RTCMFrameDecoder::searchPreamble() {
    std::uint64_t remaining = 6 * byteCount;
    std::uint64_t kept = byteCount;
    std::uint64_t register64 = 0;
    unsigned registerBits = 0;
    std::size_t nextByte = 0;
    while (synchronised == 0 && remaining >= 8) {
        while (registerBits <= 58 && nextByte < bytes.size()) {
            register64 |= static_cast<std::uint64_t>(rolledBits[bytes[nextByte++]]) << (58 - registerBits);
            registerBits += 6;
        }
        const auto candidate = static_cast<std::uint8_t>(register64 >> 56);
        // A preamble can only begin a frame in a window of at most one word: the first word is checked when
        // the fifth byte is stored. In a longer window, left behind by a parity failure deep in a frame, the
        // words would be checked at the wrong bytes and the header read from the wrong word, so such a
        // preamble is passed over and the window shrinks on.
        const bool frameCanStart = kept <= wordBytes;
        if (frameCanStart && candidate == preamble) {
            polarity = upright;
            state = inFrame;
            synchronised = 1;
        } else if (frameCanStart && candidate == invertedPreamble) {
            polarity = inverted;
            state = inFrame;
            synchronised = 1;
        } else {
            polarity = unknown;
            register64 <<= 1;
            --registerBits;
            --remaining;
            if (remaining == 3 * kept) {
                --kept;
            }
        }
    }
    const std::uint64_t dropped = byteCount - kept;
    if (dropped > 0) {
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(dropped));
        byteCount = kept;
        droppedBytes += dropped;
    }
}

// A word that fails (or a frame that cannot be completed) costs the oldest byte; the others stay for the search.
void RTCMFrameDecoder::abandonWord() {
    synchronised = 0;
    --byteCount;
    bytes.erase(bytes.begin());
    ++droppedBytes;
    previousBits = 0;
    words.clear();
}

std::int32_t RTCMFrameDecoder::processWord() {
    if (byteCount % wordBytes == 0) {
        const std::uint8_t* word = bytes.data() + (byteCount - wordBytes);
        std::uint32_t w = (static_cast<std::uint32_t>(rolledBits[word[0]]) << 24) |
                          (static_cast<std::uint32_t>(rolledBits[word[1]]) << 18) |
                          (static_cast<std::uint32_t>(rolledBits[word[2]]) << 12) |
                          (static_cast<std::uint32_t>(rolledBits[word[3]]) << 6) | rolledBits[word[4]];
        w |= previousBits;
        const bool firstWord = byteCount == wordBytes;
        if (polarity == inverted) {
            if (firstWord) {
                w |= previousD30;
            }
            w ^= complementMask;
        }
        // The D29 of the word before the frame is unknown: the first word may pass with either value.
        const bool passes = parityHolds(w) || (firstWord && parityHolds(w | previousD29));
        if (!passes) {
            abandonWord();
            return idle;
        }
        words.push_back(static_cast<std::int32_t>((w >> 6) & 0xFFFFFF));
        polarity = static_cast<std::int32_t>(w & 1U) + 1;
        previousBits = (w & 3U) << 30;
    }
    if (byteCount == 2 * wordBytes) {
        expectedBytes = wordBytes * (((static_cast<std::uint32_t>(words.back()) >> 3) & 0x1F) + 2);
        if (bytes.capacity() < expectedBytes + 10) {
            bytes.reserve(expectedBytes + 10);
        }
        return expectedBytes == 2 * wordBytes ? complete : inFrame;
    }
    return byteCount == expectedBytes ? complete : inFrame;
}

}  // namespace Halvorn::RTCM

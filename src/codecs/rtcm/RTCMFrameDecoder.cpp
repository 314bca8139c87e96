#include "codecs/rtcm/RTCMFrameDecoder.h"

#include "codecs/rtcm/RTCMParity.h"

#include <array>
#include <bit>

namespace Halvorn::RTCM {

namespace {

constexpr std::uint32_t complementMask = 0x3FFFFFC0;
constexpr std::uint32_t previousD29 = 0x80000000;
constexpr std::uint32_t previousD30 = 0x40000000;

enum Polarity : std::int32_t { unknown = 0, upright = 1, inverted = 2 };

// The six payload bits of a byte in stream order (bit 0 first) as a number whose first bit is the most significant.
constexpr std::uint8_t rollBits(unsigned byte) {
    unsigned reversed = 0;
    for (unsigned bit = 0; bit < 6; ++bit) {
        reversed = (reversed << 1) | ((byte >> bit) & 1U);
    }
    return static_cast<std::uint8_t>(reversed);
}

constexpr std::array<std::uint8_t, 256> makeRolledBits() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        table[byte] = rollBits(byte);
    }
    return table;
}
constexpr std::array<std::uint8_t, 256> rolledBits = makeRolledBits();

// For each of the five bytes of a word: its six bits at their place in the 30-bit word (low half) and the
// parity syndrome of those bits (high half). Both are linear, so one lookup per byte and an exclusive-or of
// the five entries give the word and its syndrome together.
constexpr std::array<std::array<std::uint64_t, 256>, 5> makeWordTables() {
    std::array<std::array<std::uint64_t, 256>, 5> tables{};
    for (unsigned position = 0; position < 5; ++position) {
        for (unsigned byte = 0; byte < 256; ++byte) {
            const std::uint32_t bits = static_cast<std::uint32_t>(rollBits(byte)) << (24 - 6 * position);
            tables[position][byte] = bits | static_cast<std::uint64_t>(paritySyndrome(bits)) << 32;
        }
    }
    return tables;
}
constexpr std::array<std::array<std::uint64_t, 256>, 5> wordTables = makeWordTables();

// Syndromes of the previous word's D29 and D30 as they stand in bits 31 and 30.
constexpr std::array<std::uint8_t, 4> previousBitsSyndromes{0, paritySyndrome(0x40000000), paritySyndrome(0x80000000),
                                                            paritySyndrome(0xC0000000)};
constexpr std::uint8_t complementSyndrome = paritySyndrome(complementMask);
constexpr std::uint8_t previousD29Syndrome = paritySyndrome(previousD29);
constexpr std::uint8_t previousD30Syndrome = paritySyndrome(previousD30);

}  // namespace

RTCMFrameDecoder::RTCMFrameDecoder() = default;

void RTCMFrameDecoder::reset() {
    state = idle;
    synchronised = 0;
    byteCount = 0;
    expectedBytes = 0;
    previousBits = 0;
    polarity = unknown;
    firstByte = 0;
    wordCount = 0;
}

void RTCMFrameDecoder::clear() {
    droppedBytes += byteCount;
    reset();
}

std::optional<RTCMMessage> RTCMFrameDecoder::addByte(std::uint8_t byte) {
    if ((byte & markerMask) != markerBits) {
        droppedBytes += byteCount + 1;
        reset();
        return std::nullopt;
    }
    bytes[firstByte + byteCount] = byte;
    ++byteCount;

    if (synchronised == 0) {
        if (byteCount >= 2) {
            searchPreamble();
            if (polarity != unknown) {
                state = processWord();
            }
        }
    } else if (byteCount % wordBytes == 0) {
        // Between word boundaries a frame only stores its bytes.
        state = processWord();
    }

    if (state != complete) {
        return std::nullopt;
    }
    return takeMessage();
}

RTCMMessage RTCMFrameDecoder::takeMessage() {
    RTCMMessage message(std::span<const std::int32_t>(words.data(), wordCount));
    message.setRawBytes(std::span<const std::uint8_t>(bytes.data() + firstByte, byteCount));
    reset();
    return message;
}

// The window's bits are tried for a preamble at offsets t = 0, 1, ... up to the last offset that still has 8
// bits, and the oldest byte leaves the window each time the untried bits fall to three per byte kept: after
// the tries at offsets 3k - 1, 3k + 2, 3k + 5, ... for a window of k bytes. A preamble starts a frame only
// while the window holds at most one word (see below), that is from offset 6k - 18 on in a longer window. So
// the outcome follows from the offsets alone, and only the last five bytes of a window are ever read.
void RTCMFrameDecoder::searchPreamble() {
    const std::uint64_t k = byteCount;
    const std::uint64_t lastTry = 6 * k - 8;
    // Bytes dropped by the rule before the try at `offset`.
    const auto droppedBefore = [k](std::uint64_t offset) { return offset >= 3 * k ? (offset - 3 * k) / 3 + 1 : 0; };

    // A preamble can only begin a frame in a window of at most one word: the first word is checked when the
    // fifth byte is stored. In a longer window, left behind by a parity failure deep in a frame, its words would
    // be checked at the wrong bytes and the header read from the wrong word, so such a preamble is passed over.
    const std::uint64_t firstTry = k > wordBytes ? 6 * k - 18 : 0;
    const std::uint64_t firstWindowByte = firstTry / 6;
    std::uint64_t window = 0;
    for (std::uint64_t i = firstWindowByte; i < k; ++i) {
        window |= static_cast<std::uint64_t>(rolledBits[bytes[firstByte + i]]) << (58 - 6 * (i - firstWindowByte));
    }

    // 0x66 and 0x99 are the two 8-bit runs whose neighbouring bits differ, agree, differ, ... seven times: with
    // bit 63 - j of `changes` telling whether bits j and j + 1 differ, all offsets are tested at once, and
    // the first match is the highest set bit.
    const std::uint64_t changes = window ^ (window << 1);
    const std::uint64_t starts = changes & ~(changes << 1) & (changes << 2) & ~(changes << 3) & (changes << 4) &
                                 ~(changes << 5) & (changes << 6);
    const std::uint64_t tries = lastTry - firstTry + 1;
    const std::uint64_t matches = starts & (~std::uint64_t{0} << (64 - tries));

    std::uint64_t kept = k - droppedBefore(lastTry + 1);
    polarity = unknown;
    if (matches != 0) {
        const auto first = static_cast<unsigned>(std::countl_zero(matches));
        polarity = ((window >> (63 - first)) & 1U) == 0 ? upright : inverted;
        state = inFrame;
        synchronised = 1;
        kept = k - droppedBefore(firstTry + first);
    }

    // Keep the last `kept` bytes (at most five) at the front of the store.
    const std::uint64_t dropped = k - kept;
    droppedBytes += dropped;
    for (std::uint64_t i = 0; i < kept; ++i) {
        bytes[i] = bytes[firstByte + dropped + i];
    }
    firstByte = 0;
    byteCount = kept;
}

// A word that fails costs the oldest byte; the others stay for the search.
void RTCMFrameDecoder::dropOldestByte() {
    synchronised = 0;
    --byteCount;
    ++firstByte;
    ++droppedBytes;
    previousBits = 0;
    wordCount = 0;
}

std::int32_t RTCMFrameDecoder::processWord() {
    if (byteCount % wordBytes == 0) {
        const std::uint8_t* word = bytes.data() + firstByte + (byteCount - wordBytes);
        const std::uint64_t entry = wordTables[0][word[0]] ^ wordTables[1][word[1]] ^ wordTables[2][word[2]] ^
                                    wordTables[3][word[3]] ^ wordTables[4][word[4]];
        auto w = static_cast<std::uint32_t>(entry) | previousBits;
        std::uint8_t syndrome = static_cast<std::uint8_t>(entry >> 32) ^ previousBitsSyndromes[previousBits >> 30];
        const bool firstWord = byteCount == wordBytes;
        if (polarity == inverted) {
            if (firstWord) {
                // No word of this frame came before: D30* = 1 is what the inverted preamble says.
                w |= previousD30;
                syndrome ^= previousD30Syndrome;
            }
            w ^= complementMask;
            syndrome ^= complementSyndrome;
        }
        // The D29 of the word before the frame is unknown (and 0 in w): the first word may pass with either value.
        const bool passes = syndrome == 0 || (firstWord && (syndrome ^ previousD29Syndrome) == 0);
        if (!passes) {
            dropOldestByte();
            return idle;
        }
        words[wordCount++] = static_cast<std::int32_t>((w >> 6) & 0xFFFFFF);
        polarity = static_cast<std::int32_t>(w & 1U) + 1;
        previousBits = (w & 3U) << 30;
    }
    if (byteCount == 2 * wordBytes) {
        expectedBytes = wordBytes * (((static_cast<std::uint32_t>(words[wordCount - 1]) >> 3) & 0x1F) + 2);
        return expectedBytes == 2 * wordBytes ? complete : inFrame;
    }
    return byteCount == expectedBytes ? complete : inFrame;
}

}  // namespace Halvorn::RTCM

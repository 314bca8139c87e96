/*
 * Cuts a stream of bytes, each carrying six data bits, into RTCM v2 messages. Bytes collect in a
 * fixed buffer until a bit search finds the preamble in either polarity; from then on every five
 * bytes form a 30-bit word that must pass its parity check. The second word gives the frame
 * length, and once the last word has passed, the frame is copied into a message and framing starts
 * afresh. A byte without the marker bits discards everything collected, while failed parity drops
 * only the oldest byte and resumes the search. The manager feeds received blocks through this path
 * and publishes the messages.
 */
#pragma once

// The RTCM v2 framer, its message and its message manager as they stood before the rolling preamble search and
// the word-at-a-time frame path: kept unchanged as the baseline of the framing benchmark (same run, same bytes)
// and as the reference of the differential fuzz target. Not part of the engine.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codecs/rtcm/RTCMParity.h"
#include "socketcomms/MessageManager.h"

namespace Halvorn::RTCM::Baseline {

// A framed message: header fields, words and received bytes, each list in its own heap block.
class RTCMMessage {
public:
    RTCMMessage() = default;
    // Expects words already stripped of parity, with 24 data bits at the low end. The header spans
    // two words, so with fewer all its fields stay zero.
    explicit RTCMMessage(std::span<const std::int32_t> frameWords) : words(frameWords.begin(), frameWords.end()) {
        if (words.size() < 2) {
            return;
        }
        const auto first = static_cast<std::uint32_t>(words[0]);
        const auto second = static_cast<std::uint32_t>(words[1]);
        const std::uint32_t typeField = (first >> 10) & 0x3F;
        // Six bits cannot hold 64, which is therefore sent as 0: a field of 0 gives type 64, a
        // field of 9 gives 9.
        type = static_cast<std::uint16_t>(typeField == 0 ? 64 : typeField);
        stationId = static_cast<std::uint16_t>(first & 0x3FF);
        // Thirteen bits in steps of 0.6, with no range check: a field of 1000 gives 600.0.
        modifiedZCount = ((second >> 11) & 0x1FFF) * 0.6;
        sequence = static_cast<std::uint16_t>((second >> 8) & 0x7);
        length = static_cast<std::uint16_t>((second >> 3) & 0x1F);
        health = static_cast<std::uint16_t>(second & 0x7);
    }

    void setRawBytes(std::span<const std::uint8_t> bytes) { rawBytes.assign(bytes.begin(), bytes.end()); }

    std::uint16_t getType() const { return type; }
    std::uint16_t getStationId() const { return stationId; }
    double getModifiedZCount() const { return modifiedZCount; }
    std::uint16_t getSequence() const { return sequence; }
    std::uint16_t getLength() const { return length; }
    std::uint16_t getHealth() const { return health; }
    const std::vector<std::uint8_t>& getRawBytes() const { return rawBytes; }
    const std::vector<std::int32_t>& getWords() const { return words; }

private:
    std::uint16_t type = 0;
    std::uint16_t stationId = 0;
    double modifiedZCount = 0.0;
    std::uint16_t sequence = 0;
    std::uint16_t length = 0;
    std::uint16_t health = 0;
    std::vector<std::uint8_t> rawBytes;
    std::vector<std::int32_t> words;
};

namespace Detail {

// A word under test keeps the previous word's last two parity bits in bits 31 and 30, its own 24
// data bits in bits 29 to 6 and its parity in bits 5 to 0.
inline constexpr std::uint32_t complementMask = 0x3FFFFFC0;
inline constexpr std::uint32_t previousD29 = 0x80000000;
inline constexpr std::uint32_t previousD30 = 0x40000000;

// processWord computes the polarity as the word's last bit plus one, so upright must stay 1 and
// inverted 2.
enum Polarity : std::int32_t { unknown = 0, upright = 1, inverted = 2 };

// Reverses the low six bits, because the first bit of the stream is the lowest in each byte: 0x41
// becomes 0x20. The marker bits are ignored.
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
inline constexpr std::array<std::uint8_t, 256> rolledBits = makeRolledBits();

// Each entry holds a byte's six bits at their place in the word and, from bit 32 up, the parity
// syndrome of those bits. Syndromes combine by XOR, so XORing five entries gives the whole word
// and its syndrome at once.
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
inline constexpr std::array<std::array<std::uint64_t, 256>, 5> wordTables = makeWordTables();

// Indexed by previousBits >> 30, so index 1 is D30 alone and index 2 is D29 alone.
inline constexpr std::array<std::uint8_t, 4> previousBitsSyndromes{
    0, paritySyndrome(0x40000000), paritySyndrome(0x80000000), paritySyndrome(0xC0000000)};
inline constexpr std::uint8_t complementSyndrome = paritySyndrome(complementMask);
inline constexpr std::uint8_t previousD29Syndrome = paritySyndrome(previousD29);
inline constexpr std::uint8_t previousD30Syndrome = paritySyndrome(previousD30);

}  // namespace Detail

class RTCMFrameDecoder {
public:
    static constexpr std::size_t maximumFrameBytes = 165;
    // The two header words plus the 31 that the five-bit length field can announce; at five bytes
    // each that makes 165 bytes.
    static constexpr std::size_t maximumFrameWords = 33;
    static constexpr std::uint64_t wordBytes = 5;
    static constexpr std::uint8_t markerMask = 0xC0;
    static constexpr std::uint8_t markerBits = 0x40;

    // Returns a message only for the byte that completes a frame. The search waits for two bytes,
    // the fewest that can hold the eight preamble bits.
    std::optional<RTCMMessage> addByte(std::uint8_t byte) {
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
                if (polarity != Detail::unknown) {
                    state = processWord();
                }
            }
        } else if (byteCount % wordBytes == 0) {
            state = processWord();
        }

        if (state != complete) {
            return std::nullopt;
        }
        return takeMessage();
    }

    // Takes a shortcut past addByte only inside a synchronised frame; searching and marker
    // failures still go through it. A frame may span several calls, since all progress is kept in
    // the members.
    template <typename Byte, typename OnMessage>
    void addBytes(std::span<const Byte> block, OnMessage&& onMessage) {
        static_assert(sizeof(Byte) == 1);
        std::size_t next = 0;
        while (next < block.size()) {
            if (synchronised != 0) {
                std::uint64_t count = byteCount;
                std::uint8_t* const frame = bytes.data() + firstByte;
                // Stops before the last byte of the current word, because that byte must trigger
                // processWord. With 7 bytes held, 7 % 5 = 2, so at most two more are copied here.
                const std::size_t end = std::min<std::size_t>(block.size(), next + (wordBytes - 1 - count % wordBytes));
                if (end - next == wordBytes - 1) {
                    std::uint32_t four = 0;
                    std::memcpy(&four, block.data() + next, sizeof four);
                    // Tests four markers at once; the mask repeats the same byte, so byte order
                    // does not matter. If one fails, nothing is copied and the loop below stops at
                    // the offending byte.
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
                    frame[count] = byte;
                    byteCount = count + 1;
                    ++next;
                    state = processWord();
                    if (state == complete) {
                        // takeMessage has already reset the framer when the callback runs, so the
                        // next byte starts a new search.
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

    // Abandons a partial frame and counts its bytes as dropped.
    void clear() {
        droppedBytes += byteCount;
        reset();
    }

    std::uint64_t getDroppedByteCount() const { return droppedBytes; }

private:
    enum State : std::int32_t { idle = 0, inFrame = 1, complete = 2 };

    // Leaves droppedBytes alone, as it is a running total over the framer's life.
    void reset() {
        state = idle;
        synchronised = 0;
        byteCount = 0;
        expectedBytes = 0;
        previousBits = 0;
        polarity = Detail::unknown;
        firstByte = 0;
        wordCount = 0;
    }

    // The message copies its words and bytes before reset() clears the counts and the offset that
    // delimit them.
    RTCMMessage takeMessage() {
        RTCMMessage message(std::span<const std::int32_t>(words.data(), wordCount));
        message.setRawBytes(std::span<const std::uint8_t>(bytes.data() + firstByte, byteCount));
        reset();
        return message;
    }

    // Looks for the preamble at every bit offset, not just at byte starts, and trims the front of
    // the buffer. At most five bytes remain afterwards, so the processWord call that follows sees
    // no more than a first word.
    void searchPreamble() {
        const std::uint64_t k = byteCount;
        const std::uint64_t lastTry = 6 * k - 8;
        // Number of leading bytes given up by the time the search reaches a bit offset. With k = 3
        // and no match, lastTry + 1 is 11, so (11 - 9) / 3 + 1 = 1 byte goes and two stay.
        const auto droppedBefore = [k](std::uint64_t offset) { return offset >= 3 * k ? (offset - 3 * k) / 3 + 1 : 0; };
        // After a parity failure k can exceed five. Only the last three bytes are then searched,
        // and a match there keeps two to five bytes.
        const std::uint64_t firstTry = k > wordBytes ? 6 * k - 18 : 0;
        const std::uint64_t firstWindowByte = firstTry / 6;
        std::uint64_t window = 0;
        for (std::uint64_t i = firstWindowByte; i < k; ++i) {
            window |= static_cast<std::uint64_t>(Detail::rolledBits[bytes[firstByte + i]])
                      << (58 - 6 * (i - firstWindowByte));
        }
        // Marks each bit that differs from the next one. Both 01100110 and its complement 10011001
        // give the pattern 1010101, so one comparison finds either polarity.
        const std::uint64_t changes = window ^ (window << 1);
        const std::uint64_t starts = changes & ~(changes << 1) & (changes << 2) & ~(changes << 3) & (changes << 4) &
                                     ~(changes << 5) & (changes << 6);
        const std::uint64_t tries = lastTry - firstTry + 1;
        // Keeps only offsets with eight received bits behind them; later ones would match against
        // the zero padding of the window.
        const std::uint64_t matches = starts & (~std::uint64_t{0} << (64 - tries));

        std::uint64_t kept = k - droppedBefore(lastTry + 1);
        polarity = Detail::unknown;
        if (matches != 0) {
            const auto first = static_cast<unsigned>(std::countl_zero(matches));
            // The first bit of the match tells the two apart: 0 is the upright preamble, 1 the
            // complemented one.
            polarity = ((window >> (63 - first)) & 1U) == 0 ? Detail::upright : Detail::inverted;
            state = inFrame;
            synchronised = 1;
            kept = k - droppedBefore(firstTry + first);
        }
        const std::uint64_t dropped = k - kept;
        droppedBytes += dropped;
        // Source and target may overlap; copying upwards is correct because the target never lies
        // above the source.
        for (std::uint64_t i = 0; i < kept; ++i) {
            bytes[i] = bytes[firstByte + dropped + i];
        }
        firstByte = 0;
        byteCount = kept;
    }

    // Leaves the remaining bytes in place; the next accepted byte makes searchPreamble move them
    // back to the start. expectedBytes may stay stale, because it is at least ten and is computed
    // again at ten bytes.
    void dropOldestByte() {
        synchronised = 0;
        --byteCount;
        ++firstByte;
        ++droppedBytes;
        previousBits = 0;
        wordCount = 0;
    }

    // Checks a word when a fifth byte has arrived, then tells whether the frame is complete. With
    // one to four bytes it only confirms that the frame is still open.
    std::int32_t processWord() {
        if (byteCount % wordBytes == 0) {
            const std::uint8_t* word = bytes.data() + firstByte + (byteCount - wordBytes);
            const auto& tables = Detail::wordTables;
            const std::uint64_t entry =
                tables[0][word[0]] ^ tables[1][word[1]] ^ tables[2][word[2]] ^ tables[3][word[3]] ^ tables[4][word[4]];
            auto w = static_cast<std::uint32_t>(entry) | previousBits;
            std::uint8_t syndrome =
                static_cast<std::uint8_t>(entry >> 32) ^ Detail::previousBitsSyndromes[previousBits >> 30];
            const bool firstWord = byteCount == wordBytes;
            if (polarity == Detail::inverted) {
                // No previous word is known here, so its D30 is taken as 1 from the complemented
                // preamble. Later words have the real bit in previousBits.
                if (firstWord) {
                    w |= Detail::previousD30;
                    syndrome ^= Detail::previousD30Syndrome;
                }
                w ^= Detail::complementMask;
                syndrome ^= Detail::complementSyndrome;
            }
            // The previous D29 is unknown for the first word, so either value is accepted there.
            // Later words must match exactly.
            const bool passes = syndrome == 0 || (firstWord && (syndrome ^ Detail::previousD29Syndrome) == 0);
            if (!passes) {
                dropOldestByte();
                return idle;
            }
            words[wordCount++] = static_cast<std::int32_t>((w >> 6) & 0xFFFFFF);
            // A last parity bit of 1 means the next word's data bits arrive complemented.
            // complementMask spares the parity bits, so they are still as received.
            polarity = static_cast<std::int32_t>(w & 1U) + 1;
            previousBits = (w & 3U) << 30;
        }
        if (byteCount == 2 * wordBytes) {
            // The length field counts the words after the header: 3 gives 5 * (3 + 2) = 25 bytes,
            // and 0 completes the frame at once.
            expectedBytes = wordBytes * (((static_cast<std::uint32_t>(words[wordCount - 1]) >> 3) & 0x1F) + 2);
            return expectedBytes == 2 * wordBytes ? complete : inFrame;
        }
        return byteCount == expectedBytes ? complete : inFrame;
    }

    std::int32_t state = 0;
    std::int32_t synchronised = 0;
    std::uint64_t byteCount = 0;
    std::uint64_t expectedBytes = 0;
    std::uint32_t previousBits = 0;
    std::int32_t polarity = 0;
    // One spare byte: after a failure on the 165th byte, 164 remain from index 1, and the next
    // byte is written at index 165 before the search moves them down.
    std::array<std::uint8_t, maximumFrameBytes + 1> bytes{};
    std::size_t firstByte = 0;
    std::array<std::int32_t, maximumFrameWords> words{};
    std::size_t wordCount = 0;
    std::uint64_t droppedBytes = 0;
};

class RTCMMessageManager : public SocketComms::MessageManager<std::string, RTCMMessage> {
public:
    // Subscribers run inside this call, once per completed frame, before the rest of the block is
    // framed.
    void onData(std::span<const std::byte> bytes) override {
        decoder.addBytes(bytes, [this](const RTCMMessage& message) { messageReceived(message); });
    }
    void resetFraming() override { decoder.clear(); }

    std::uint64_t getDroppedByteCount() const { return decoder.getDroppedByteCount(); }

private:
    RTCMFrameDecoder decoder;
};

}  // namespace Halvorn::RTCM::Baseline

#include "codecs/rtcm/RTCMFrameDecoder.h"

#include "codecs/rtcm/RTCMParity.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace Halvorn::RTCM {

namespace {

constexpr std::uint32_t complementMask = 0x3FFFFFC0;
constexpr std::uint32_t previousD29 = 0x80000000;
constexpr std::uint8_t previousD29Syndrome = paritySyndrome(previousD29);

// The six payload bits of a byte in stream order (bit 0 first) as a number whose first bit is the most significant.
// Reversing six bits twice gives them back, so the same table turns such a number into the byte's payload.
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

// What the previous word's D29 and D30 (index bits 1 and 0) add to a word entry: themselves in bits 31 and 30
// with their syndrome, and where D30 is 1 the complement of the data bits that the sender applied.
constexpr std::array<std::uint64_t, 4> makePreviousBitsEntries() {
    std::array<std::uint64_t, 4> entries{};
    for (std::uint32_t previous = 0; previous < 4; ++previous) {
        const std::uint32_t bits = previous << 30 | ((previous & 1U) != 0 ? complementMask : 0);
        entries[previous] = bits | static_cast<std::uint64_t>(paritySyndrome(bits)) << 32;
    }
    return entries;
}
constexpr std::array<std::uint64_t, 4> previousBitsEntries = makePreviousBitsEntries();

// Bit i set where bits i to i + 7 hold a preamble, 0x66 or its complement 0x99: the two 8-bit runs whose
// neighbouring bits differ, agree, differ, ... seven times. Either order of the bits gives the same answer.
template <typename Bits>
constexpr Bits preambleStarts(Bits bits) {
    const Bits changes = bits ^ (bits >> 1);             // bit i: bits i and i + 1 differ
    const Bits differAgree = changes & ~(changes >> 1);  // ... and bits i + 1 and i + 2 agree
    return differAgree & (differAgree >> 2) & (differAgree >> 4) & (changes >> 6);
}

// The first offset in [firstOffset, 22] of the 30 bits of a window's last five bytes (first bit in bit 29) where a
// preamble begins; -1 when there is none. The eight bits at offset t are bits 29 - t to 22 - t.
constexpr int firstPreamble(std::uint32_t bits, unsigned firstOffset) {
    const std::uint32_t tried = preambleStarts(bits & 0x3FFFFFFFU) & ((std::uint32_t{2} << (22 - firstOffset)) - 1);
    return tried == 0 ? -1 : 22 - (31 - std::countl_zero(tried));
}

constexpr bool invertedPreambleAt(std::uint32_t bits, int offset) { return ((bits >> (29 - offset)) & 1U) != 0; }

// A window of two bytes that a search has left behind holds no preamble, so the byte after it can only complete
// one at the six offsets that end in that byte: 17 to 22 of the 30-bit view, which read only its last 13 bits.
// For each value of those 13 bits: 0 when no preamble ends in the new byte, else the first offset less 16 (1 to 6),
// with 8 added when that preamble is the complemented one.
constexpr std::uint32_t huntBits = 0x1FFF;
constexpr int firstHuntOffset = 17;
constexpr std::array<std::uint8_t, huntBits + 1> makeHuntTable() {
    std::array<std::uint8_t, huntBits + 1> table{};
    for (std::uint32_t bits = 0; bits <= huntBits; ++bits) {
        const int offset = firstPreamble(bits, firstHuntOffset);
        if (offset >= 0) {
            table[bits] = static_cast<std::uint8_t>((offset - (firstHuntOffset - 1)) |
                                                    (invertedPreambleAt(bits, offset) ? 8 : 0));
        }
    }
    return table;
}
constexpr std::array<std::uint8_t, huntBits + 1> huntTable = makeHuntTable();

// The same entries for the word after a given last byte, whose payload ends with the word's D29 and D30.
constexpr std::array<std::uint64_t, 256> makeEntriesAfterLastByte() {
    std::array<std::uint64_t, 256> entries{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        entries[byte] = previousBitsEntries[rollBits(byte) & 3U];
    }
    return entries;
}
constexpr std::array<std::uint64_t, 256> entriesAfterLastByte = makeEntriesAfterLastByte();

// A window of two bytes has offsets 18 to 22 of the view: a 13th bit equal to the 12th gives the hunt table no
// preamble at 17, which would need them to differ.
std::uint32_t twoByteHuntIndex(std::uint32_t bits) { return (bits & 0xFFF) | (bits & 0x800) << 1; }

// Bytes that a frame keeps of a window of five bytes or more when its preamble is at this offset of the view.
constexpr std::array<std::uint8_t, 23> makeKeptOfLongWindow() {
    std::array<std::uint8_t, 23> kept{};
    for (std::size_t offset = 0; offset < kept.size(); ++offset) {
        kept[offset] = static_cast<std::uint8_t>(offset < 12 ? 5 : 5 - (offset - 12) / 3);
    }
    return kept;
}
constexpr std::array<std::uint8_t, 23> keptOfLongWindow = makeKeptOfLongWindow();

// The entry of the five bytes of a word as they were received.
std::uint64_t rawWordEntry(const std::uint8_t* word) {
    return wordTables[0][word[0]] ^ wordTables[1][word[1]] ^ wordTables[2][word[2]] ^ wordTables[3][word[3]] ^
           wordTables[4][word[4]];
}

std::uint64_t wordEntry(const std::uint8_t* word, std::uint32_t previousParityBits) {
    return rawWordEntry(word) ^ previousBitsEntries[previousParityBits];
}

std::int32_t dataBits(std::uint64_t entry) { return static_cast<std::int32_t>((entry >> 6) & 0xFFFFFF); }

// The D29 of the word before a frame is unknown (and 0 in the entry): the first word may pass with either.
bool firstWordPasses(std::uint64_t entry) {
    const auto syndrome = static_cast<std::uint8_t>(entry >> 32);
    return syndrome == 0 || syndrome == previousD29Syndrome;
}

// The word count that the second header word announces: its length field and the two header words.
std::size_t announcedWords(std::int32_t secondWord) {
    return ((static_cast<std::uint32_t>(secondWord) >> 3) & 0x1F) + 2;
}

std::uint32_t polarityOf(std::uint8_t found) { return (found & 8) != 0 ? 1 : 0; }

// The last `count` bytes held in window bits, as they were received.
void unrollBytes(std::uint64_t bits, std::size_t count, std::uint8_t* out) {
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = RTCMFrameDecoder::markerBits | rolledBits[(bits >> (6 * (count - 1 - i))) & 0x3F];
    }
}

// The marker bits of the five bytes of a word, and of one byte more, read as one little-endian number.
constexpr std::uint64_t wordMarkerMasks = 0xC0C0C0C0C0U;
constexpr std::uint64_t wordMarkers = 0x4040404040U;
constexpr std::uint64_t sixMarkerMasks = 0xC0C0C0C0C0C0U;
constexpr std::uint64_t sixMarkers = 0x404040404040U;

bool isMarked(std::uint8_t byte) { return (byte & RTCMFrameDecoder::markerMask) == RTCMFrameDecoder::markerBits; }

// Seven bits in the other order.
constexpr std::array<std::uint8_t, 128> makeReversedSevenBits() {
    std::array<std::uint8_t, 128> table{};
    for (unsigned bits = 0; bits < 128; ++bits) {
        unsigned reversed = 0;
        for (unsigned bit = 0; bit < 7; ++bit) {
            reversed = (reversed << 1) | ((bits >> bit) & 1U);
        }
        table[bits] = static_cast<std::uint8_t>(reversed);
    }
    return table;
}
constexpr std::array<std::uint8_t, 128> reversedSevenBits = makeReversedSevenBits();

// The six payload bits of eight bytes (the first in the lowest byte) side by side in stream order, the first bit
// lowest: 48 bits.
constexpr std::uint64_t packSixBitGroups(std::uint64_t eight) {
    std::uint64_t x = eight & 0x3F3F3F3F3F3F3F3FU;
    x = (x & 0x003F003F003F003FU) | ((x >> 2) & 0x0FC00FC00FC00FC0U);
    x = (x & 0x00000FFF00000FFFU) | ((x >> 4) & 0x00FFF00000FFF000U);
    return (x & 0x0000000000FFFFFFU) | ((x >> 8) & 0x0000FFFFFF000000U);
}

constexpr std::size_t wordBytes = RTCMFrameDecoder::wordBytes;

// What a first word that fails leaves: its oldest byte goes, its four others and the byte after it are the window,
// searched at every offset. `frameBytes` is what a frame begun by the first preamble there keeps of those five
// bytes, `parityBits` that preamble's polarity; with no preamble, `frameBytes` is 0 and the window keeps its last
// two bytes. `dropped` counts the bytes that go.
struct WindowAfterFailure {
    std::uint32_t view;
    std::size_t frameBytes;
    std::uint32_t parityBits;
};

WindowAfterFailure windowAfterFailure(std::uint64_t entry, const std::uint8_t* word, std::uint64_t& dropped) {
    const std::uint32_t view = (static_cast<std::uint32_t>(entry) & 0xFFFFFFU) << 6 | rolledBits[word[wordBytes]];
    const int offset = firstPreamble(view, 0);
    if (offset < 0) {
        dropped += 4;
        return {view, 0, 0};
    }
    const std::size_t kept = keptOfLongWindow[static_cast<std::size_t>(offset)];
    dropped += wordBytes + 1 - kept;
    return {view, kept, invertedPreambleAt(view, offset) ? 1U : 0U};
}

// The window bits through the byte before `next`, of which those from `first` on are not yet in `bits`. Only the last
// five bytes matter.
std::uint64_t catchUp(std::uint64_t bits, const std::uint8_t* first, const std::uint8_t* next) {
    for (const std::uint8_t* byte = next - std::min<std::ptrdiff_t>(next - first, 5); byte != next; ++byte) {
        bits = (bits << 6) | rolledBits[*byte];
    }
    return bits;
}

// Takes bytes into a window of two bytes until a frame may begin, the block ends, or a foreign byte comes (then left
// untaken), and counts the bytes it drops. Where a preamble is found and the bytes of the frame's first word lie in
// the block, the word is checked here; while it fails, the window it leaves is searched here too, as the frame path
// would. When a frame may begin, `keptBytes` is the bytes it holds (the last ones before the byte returned, 2 to 5)
// and `parityBits` its polarity; otherwise `keptBytes` is 0 and the window holds two bytes. Returns the first byte
// not taken.
const std::uint8_t* huntPreamble(const std::uint8_t* const blockStart, const std::uint8_t* next,
                                 const std::uint8_t* const end, std::uint64_t& bits, std::size_t& keptBytes,
                                 std::uint32_t& parityBits, std::uint64_t& dropped) {
    keptBytes = 0;
    // Bytes before `counted` are counted as dropped or held; those before `first` are in `bits`.
    const std::uint8_t* counted = next;
    if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes at a time while all of them carry the marker: their 48 bits behind the window's last seven,
        // first bit lowest, all offsets at once. The offsets that the byte at b adds begin at bits 6b to 6b + 5.
        constexpr std::uint64_t markerMasks = 0xC0C0C0C0C0C0C0C0U;
        constexpr std::uint64_t markers = 0x4040404040404040U;
        const std::uint8_t* first = next;
        std::uint64_t lastSeven = reversedSevenBits[bits & 0x7F];
        while (end - next >= 8) {
            std::uint64_t eight = 0;
            std::memcpy(&eight, next, sizeof eight);
            if ((eight & markerMasks) != markers) {
                break;
            }
            const std::uint64_t packed = packSixBitGroups(eight);
            const std::uint64_t window = (packed << 7) | lastSeven;
            const std::uint64_t starts = preambleStarts(window) & 0xFFFFFFFFFFFFU;
            if (starts == 0) {
                lastSeven = packed >> 41;
                next += 8;
                continue;
            }
            const auto start = static_cast<unsigned>(std::countr_zero(starts));
            // The bit of its byte where the preamble ends: 0 to 3 keep three bytes, 4 and 5 two.
            const unsigned endBit = start % 6;
            std::size_t frame = 3 - (endBit >> 2);
            std::uint32_t parity = static_cast<std::uint32_t>(window >> start) & 1U;
            next += start / 6 + 1;
            // Every byte before the one that completes the preamble cost the oldest of the window.
            dropped += static_cast<std::uint64_t>(next - counted) + 2 - frame;
            const std::uint8_t* word = next - frame;
            // A preamble that ends in bits 1 to 3 of its byte begins in the byte after the word's first, so the window
            // that the word's failure leaves finds it again at once, with the five bytes of the next word: both words
            // are checked together.
            const std::uint64_t twice = endBit - 1 < 3 ? 1 : 0;
            const std::uint64_t wordsMarkerMasks = sixMarkerMasks | (twice * 0xC0) << 48;
            const std::uint64_t wordsMarkers = sixMarkers | (twice * 0x40) << 48;
            std::uint64_t wordsAhead = 0;
            if (word >= blockStart && end - word >= 8 &&
                (std::memcpy(&wordsAhead, word, sizeof wordsAhead), (wordsAhead & wordsMarkerMasks) == wordsMarkers)) {
                const std::uint64_t firstEntry = rawWordEntry(word);
                const std::uint64_t secondEntry = rawWordEntry(word + 1);
                const bool firstPasses = firstWordPasses(firstEntry ^ previousBitsEntries[parity]);
                const bool secondPasses = (twice != 0) & firstWordPasses(secondEntry ^ previousBitsEntries[parity]);
                const std::uint64_t skipped = firstPasses ? 0 : twice;
                word += skipped;
                dropped += skipped;
                if (firstPasses || secondPasses) {
                    frame = firstPasses ? frame : wordBytes;
                    next = word + frame;
                } else {
                    std::uint64_t entry = twice != 0 ? secondEntry : firstEntry;
                    while (true) {
                        const WindowAfterFailure after = windowAfterFailure(entry, word, dropped);
                        next = word + wordBytes + 1;
                        frame = after.frameBytes;
                        if (frame == 0) {
                            bits = after.view;
                            first = next;
                            lastSeven = reversedSevenBits[after.view & 0x7F];
                            break;
                        }
                        parity = after.parityBits;
                        word = next - frame;
                        std::uint64_t wordAhead = 0;
                        if (end - word < 8) {
                            break;
                        }
                        std::memcpy(&wordAhead, word, sizeof wordAhead);
                        if ((wordAhead & sixMarkerMasks) != sixMarkers) {
                            break;
                        }
                        entry = rawWordEntry(word);
                        if (firstWordPasses(entry ^ previousBitsEntries[parity])) {
                            break;
                        }
                    }
                }
            }
            counted = next;
            if (frame != 0) {
                bits = catchUp(bits, first, next);
                keptBytes = frame;
                parityBits = parity;
                return next;
            }
        }
        bits = catchUp(bits, first, next);
    }
    for (; next != end && isMarked(*next); ++next) {
        bits = (bits << 6) | rolledBits[*next];
        const std::uint8_t found = huntTable[bits & huntBits];
        if (found != 0) {
            keptBytes = (found & 7) + (firstHuntOffset - 1) <= 20 ? 3 : 2;
            parityBits = polarityOf(found);
            dropped += static_cast<std::uint64_t>(next + 1 - counted) + 2 - keptBytes;
            return next + 1;
        }
    }
    dropped += static_cast<std::uint64_t>(next - counted);
    return next;
}

}  // namespace

RTCMFrameDecoder::RTCMFrameDecoder() = default;

void RTCMFrameDecoder::reset() {
    synchronised = false;
    windowBytes = 0;
    byteCount = 0;
    wordCount = 0;
    expectedWords = 0;
    previousParityBits = 0;
}

void RTCMFrameDecoder::clear() {
    droppedBytes += synchronised ? byteCount : windowBytes;
    reset();
}

void RTCMFrameDecoder::dropForeignByte() {
    droppedBytes += (synchronised ? byteCount : windowBytes) + 1;
    reset();
}

std::optional<RTCMMessage> RTCMFrameDecoder::addByte(std::uint8_t byte) {
    // Inside a frame, four bytes of every five are only stored.
    if (synchronised && isMarked(byte) && byteCount + 1 != wordBytes * (wordCount + 1)) {
        message.rawBytes[byteCount++] = byte;
        return std::nullopt;
    }
    take(&byte, &byte + 1);
    if (!completed) {
        return std::nullopt;
    }
    completed = false;
    return message;
}

const std::uint8_t* RTCMFrameDecoder::take(const std::uint8_t* next, const std::uint8_t* const end) {
    while (next != end && !completed) {
        next = synchronised ? takeFrameBytes(next, end) : search(next, end);
    }
    return next;
}

// The window's bits are tried for a preamble at offsets t = 0, 1, ... up to the last offset that still has 8
// bits, and the oldest byte leaves the window each time the untried bits fall to three per byte kept: after
// the tries at offsets 3k - 1, 3k + 2, 3k + 5, ... for a window of k bytes. So the outcome follows from the
// offsets alone, and a fruitless search always leaves the last two bytes. In the view of the window's last
// five bytes (30 bits, first bit at offset 0):
// - a window of one byte has no offset; one of two bytes has offsets 18 to 22, and a preamble keeps both;
// - after a fruitless search, the new byte adds offsets 17 to 22 (the hunt table); 17 to 20 keep all three
//   bytes, 21 and 22 drop the oldest;
// - four or more bytes are what a parity failure leaves. A preamble begins a frame only while the window holds
//   at most one word: its first word is checked when the fifth byte is stored. In a longer window its words
//   would be checked at the wrong bytes and the header read from the wrong word, so such a preamble is passed
//   over: a window of five bytes has offsets 0 to 22 (0 to 11 keep all five), a longer one 12 to 22, and a
//   frame keeps five bytes less one for every three offsets past 12.
// The bytes of a frame begun stay in the window bits until its first word has passed.
const std::uint8_t* RTCMFrameDecoder::search(const std::uint8_t* next, const std::uint8_t* const end) {
    const std::uint8_t* const start = next;
    std::uint64_t bits = windowBits;
    std::size_t window = windowBytes;
    std::uint64_t dropped = droppedBytes;
    // The bytes of a frame begun (0: none), the last of the window bits, and the polarity of its preamble.
    std::size_t frame = 0;
    std::uint32_t parityBits = 0;
    while (true) {
        if (frame != 0) {
            if constexpr (std::endian::native == std::endian::little) {
                // While the bytes of the frame begun, the rest of its first word and the byte after it lie in the
                // block: the word is checked from the word tables, and when it fails the next byte is searched
                // with the four others at once, as long as that search begins frames.
                const std::uint8_t* word = next - std::min(frame, static_cast<std::size_t>(next - start));
                while (static_cast<std::size_t>(next - word) == frame && end - word >= 8) {
                    std::uint64_t eight = 0;
                    std::memcpy(&eight, word, sizeof eight);
                    if ((eight & sixMarkerMasks) != sixMarkers) {
                        break;
                    }
                    const std::uint64_t entry = rawWordEntry(word);
                    const std::uint64_t fixed = entry ^ previousBitsEntries[parityBits];
                    if (firstWordPasses(fixed)) {
                        droppedBytes = dropped;
                        std::memcpy(message.rawBytes.data(), &eight, sizeof eight);
                        startFrame(fixed);
                        return takeFrameBytes(word + wordBytes, end);
                    }
                    const WindowAfterFailure after = windowAfterFailure(entry, word, dropped);
                    bits = after.view;
                    next = word + wordBytes + 1;
                    frame = after.frameBytes;
                    if (frame == 0) {
                        window = 2;
                        break;
                    }
                    parityBits = after.parityBits;
                    word = next - frame;
                }
                if (frame == 0) {
                    continue;
                }
            }
            // Byte by byte near the end of the block or before a foreign byte.
            const std::size_t need = std::min(wordBytes - frame, static_cast<std::size_t>(end - next));
            std::size_t i = 0;
            for (; i < need && isMarked(next[i]); ++i) {
                bits = (bits << 6) | rolledBits[next[i]];
            }
            next += i;
            frame += i;
            if (frame < wordBytes && next == end) {
                // The block ends inside the first word: the frame goes on with the next block.
                windowBits = bits;
                droppedBytes = dropped;
                unrollBytes(bits, frame, message.rawBytes.data());
                synchronised = true;
                windowBytes = 0;
                byteCount = frame;
                wordCount = 0;
                expectedWords = 0;
                // No word of this frame came before: D30* = 1 is what the complemented preamble says.
                previousParityBits = parityBits;
                return next;
            }
            if (frame < wordBytes) {
                // A foreign byte ends the frame begun.
                dropped += frame + 1;
                ++next;
                frame = 0;
                window = 0;
                continue;
            }
            const std::uint32_t fixedWord = (static_cast<std::uint32_t>(bits) & 0x3FFFFFFFU) ^
                                            static_cast<std::uint32_t>(previousBitsEntries[parityBits]);
            const std::uint64_t fixed = fixedWord | static_cast<std::uint64_t>(paritySyndrome(fixedWord)) << 32;
            if (firstWordPasses(fixed)) {
                droppedBytes = dropped;
                unrollBytes(bits, wordBytes, message.rawBytes.data());
                startFrame(fixed);
                return takeFrameBytes(next, end);
            }
            // The first word failed: its oldest byte goes, the four others are the window.
            ++dropped;
            frame = 0;
            window = 4;
        }
        if (window == 2) {
            next = huntPreamble(start, next, end, bits, frame, parityBits, dropped);
            if (frame != 0) {
                continue;
            }
        }
        if (next == end) {
            break;
        }
        if (!isMarked(*next)) {
            dropped += window + 1;
            window = 0;
            ++next;
            continue;
        }
        if constexpr (std::endian::native == std::endian::little) {
            if (window == 0 && end - next >= 8) {
                // The usual start after a message: five marked bytes ahead, taken as a window of two bytes that
                // may hold a preamble and the rest of the first word, all from the word tables.
                std::uint64_t eight = 0;
                std::memcpy(&eight, next, sizeof eight);
                if ((eight & wordMarkerMasks) == wordMarkers) {
                    const std::uint64_t entry = rawWordEntry(next);
                    const std::uint8_t found = huntTable[twoByteHuntIndex(static_cast<std::uint32_t>(entry >> 18))];
                    if (found == 0) {
                        bits = (bits << 12) | ((entry >> 18) & 0xFFF);
                        next += 2;
                        window = 2;
                        continue;
                    }
                    const std::uint64_t fixed = entry ^ previousBitsEntries[polarityOf(found)];
                    if (firstWordPasses(fixed)) {
                        droppedBytes = dropped;
                        std::memcpy(message.rawBytes.data(), &eight, sizeof eight);
                        startFrame(fixed);
                        return takeFrameBytes(next + wordBytes, end);
                    }
                    ++dropped;
                    bits = (bits << 30) | (entry & 0x3FFFFFFFU);
                    next += wordBytes;
                    window = 4;
                    continue;
                }
            }
        }
        bits = (bits << 6) | rolledBits[*next++];
        if (window == 0) {
            window = 1;
            continue;
        }
        if (window == 1) {
            const std::uint8_t found = huntTable[twoByteHuntIndex(static_cast<std::uint32_t>(bits))];
            if (found == 0) {
                window = 2;
                continue;
            }
            frame = 2;
            parityBits = polarityOf(found);
            window = 0;
            continue;
        }
        // Five bytes or more: what a parity failure left, and the new byte.
        const auto view = static_cast<std::uint32_t>(bits) & 0x3FFFFFFFU;
        const int offset = firstPreamble(view, window + 1 == wordBytes ? 0 : 12);
        if (offset < 0) {
            dropped += window - 1;
            window = 2;
            continue;
        }
        frame = keptOfLongWindow[static_cast<std::size_t>(offset)];
        parityBits = invertedPreambleAt(view, offset) ? 1 : 0;
        dropped += window + 1 - frame;
        window = 0;
    }
    windowBits = bits;
    windowBytes = window;
    droppedBytes = dropped;
    return next;
}

void RTCMFrameDecoder::startFrame(std::uint64_t firstWordEntry) {
    synchronised = true;
    windowBytes = 0;
    byteCount = wordBytes;
    message.words[0] = dataBits(firstWordEntry);
    wordCount = 1;
    expectedWords = 0;
    previousParityBits = static_cast<std::uint32_t>(firstWordEntry) & 3U;
}

void RTCMFrameDecoder::failWord(std::size_t bytes) {
    ++droppedBytes;
    const std::uint8_t* last = message.rawBytes.data() + bytes - 4;
    windowBits = static_cast<std::uint64_t>(rolledBits[last[0]]) << 18 | rolledBits[last[1]] << 12 |
                 rolledBits[last[2]] << 6 | rolledBits[last[3]];
    reset();
    windowBytes = bytes - 1;
}

void RTCMFrameDecoder::completeFrame(std::size_t words, std::size_t bytes) {
    message.takeFrame(words, bytes);
    completed = true;
    reset();
}

const std::uint8_t* RTCMFrameDecoder::takeFrameBytes(const std::uint8_t* next, const std::uint8_t* const end) {
    // Kept in locals: the stores into the frame's bytes could otherwise alias every member.
    std::uint8_t* const raw = message.rawBytes.data();
    std::int32_t* const words = message.words.data();
    std::size_t count = byteCount;
    std::size_t taken = wordCount;
    std::size_t expected = expectedWords;
    // D29 and D30 of the previous word in bits 1 and 0.
    std::uint32_t previous = previousParityBits;
    while (true) {
        if constexpr (std::endian::native == std::endian::little) {
            // After the first word, at a word boundary with eight bytes ahead: the five bytes of each word are
            // checked, stored and decoded together, the header words first, then the words it announces. What the
            // previous word adds follows from its last byte, so no word waits for the one before it.
            while (taken != 0 && count == wordBytes * taken) {
                const std::size_t until = expected != 0 ? expected : 2;
                const auto ahead = static_cast<std::size_t>(end - next);
                const std::size_t stop = std::min(until, taken + (ahead >= 8 ? (ahead - 3) / wordBytes : 0));
                std::uint8_t* out = raw + count;
                std::uint64_t previousEntry = previousBitsEntries[previous];
                while (taken < stop) {
                    std::uint64_t eight = 0;
                    std::memcpy(&eight, next, sizeof eight);
                    if ((eight & wordMarkerMasks) != wordMarkers) {
                        break;
                    }
                    std::memcpy(out, &eight, sizeof eight);
                    const std::uint64_t entry = rawWordEntry(next) ^ previousEntry;
                    previousEntry = entriesAfterLastByte[next[4]];
                    next += wordBytes;
                    out += wordBytes;
                    if (entry > 0xFFFFFFFFU) {  // a syndrome bit is set
                        failWord(static_cast<std::size_t>(out - raw));
                        return next;
                    }
                    words[taken++] = dataBits(entry);
                }
                if (out != raw + count) {
                    previous = rolledBits[out[-1]] & 3U;
                    count = static_cast<std::size_t>(out - raw);
                }
                if (expected == 0 && taken == 2) {
                    expected = announcedWords(words[1]);
                }
                if (taken == expected) {
                    completeFrame(taken, count);
                    return next;
                }
                if (taken < until) {
                    break;  // the block ends or a foreign byte comes within eight bytes
                }
            }
        }
        if (next == end) {
            byteCount = count;
            wordCount = taken;
            expectedWords = expected;
            previousParityBits = previous;
            return next;
        }
        const std::uint8_t byte = *next++;
        if (!isMarked(byte)) {
            byteCount = count;
            dropForeignByte();
            return next;
        }
        raw[count++] = byte;
        if (count == wordBytes * (taken + 1)) {
            const std::uint64_t entry = wordEntry(raw + count - wordBytes, previous);
            if (taken == 0 ? !firstWordPasses(entry) : entry > 0xFFFFFFFFU) {
                failWord(count);
                return next;
            }
            words[taken++] = dataBits(entry);
            previous = static_cast<std::uint32_t>(entry) & 3U;
            if (taken == 2) {
                expected = announcedWords(words[1]);
            }
            if (taken == expected) {
                completeFrame(taken, count);
                return next;
            }
        }
    }
}

}  // namespace Halvorn::RTCM

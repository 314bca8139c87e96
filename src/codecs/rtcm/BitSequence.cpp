/*
 * Packs bits into 32-bit blocks on append and reads them back as big-endian numbers from a moving
 * front. The converters build a sequence from bytes, 6-bit RTCM bytes or 24-bit words, and the
 * free read functions pair peek with removeFront so that successive calls walk through the fields.
 * The class guards its preconditions with Expects, while the free functions check the same limits
 * first and throw exceptions.
 */
#include "codecs/rtcm/BitSequence.h"

#include "codecs/rtcm/RTCMMessage.h"

#include <stdexcept>

#include <gsl/assert>

namespace Halvorn::RTCM {

namespace {
constexpr unsigned blockBits = 32;
constexpr unsigned maximumReadBits = 64;
}  // namespace

// Counts from begin because removed bits still occupy their blocks, and rounds up: 40 bits from an
// unmoved front need 2 blocks.
void BitSequence::reserve(std::size_t bits) { blocks.reserve((begin + bits + blockBits - 1) / blockBits); }

void BitSequence::append(std::uint32_t value, unsigned count) {
    Expects(count <= blockBits);
    // Going on with zero bits could push a block that holds nothing, and the next append at that
    // boundary would push another, breaking the match between end and the blocks.
    if (count == 0) {
        return;
    }
    // Shifting a 32-bit value by 32 is undefined, so a full-width value skips the mask; it has no
    // extra bits to clear.
    if (count < blockBits) {
        value &= (std::uint32_t{1} << count) - 1;
    }
    const unsigned used = static_cast<unsigned>(end % blockBits);
    if (used == 0) {
        blocks.push_back(0);
    }
    const unsigned room = blockBits - used;
    if (count <= room) {
        blocks.back() |= value << (room - count);
    } else {
        // The value straddles two blocks: with 24 bits used and 16 to add, room is 8 and spill is
        // 8, so the upper 8 bits finish this block and the lower 8 start the next. The spill is
        // between 1 and 31 here, which keeps both shifts defined.
        const unsigned spill = count - room;
        blocks.back() |= value >> spill;
        blocks.push_back(value << (blockBits - spill));
    }
    end += count;
}

bool BitSequence::operator[](std::size_t position) const {
    Expects(position < size());
    const std::size_t at = begin + position;
    return ((blocks[at / blockBits] >> (blockBits - 1 - at % blockBits)) & 1U) != 0;
}

std::uint64_t BitSequence::peek(unsigned count) const {
    Expects(count <= maximumReadBits && count <= size());
    std::uint64_t value = 0;
    std::size_t at = begin;
    unsigned left = count;
    while (left > 0) {
        const unsigned offset = static_cast<unsigned>(at % blockBits);
        const unsigned available = blockBits - offset;
        const unsigned take = left < available ? left : available;
        const std::uint32_t block = blocks[at / blockBits];
        // The left shift pushes bits already consumed above bit 31, where the mask removes them,
        // and the right shift drops those after the field. For block 0x12345678, offset 8 and take
        // 4, the chunk is 3.
        const std::uint64_t chunk = (static_cast<std::uint64_t>(block) << offset & 0xFFFFFFFFULL) >> (blockBits - take);
        value = (value << take) | chunk;
        at += take;
        left -= take;
    }
    return value;
}

void BitSequence::removeFront(std::size_t count) {
    Expects(count <= size());
    begin += count;
}

BitSequence bytesToBits(std::span<const std::uint8_t> bytes) {
    BitSequence bits;
    bits.reserve(bytes.size() * 8);
    for (std::uint8_t byte : bytes) {
        bits.append(byte, 8);
    }
    return bits;
}

BitSequence bytesToBits(std::span<const std::byte> bytes) {
    return bytesToBits(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

BitSequence rtcmBytesToBits(std::span<const std::uint8_t> bytes) {
    BitSequence bits;
    bits.reserve(bytes.size() * 6);
    for (std::uint8_t byte : bytes) {
        // Bit 0 goes first: reverse the six low bits.
        std::uint32_t reversed = 0;
        for (unsigned bit = 0; bit < 6; ++bit) {
            reversed = (reversed << 1) | ((byte >> bit) & 1U);
        }
        bits.append(reversed, 6);
    }
    return bits;
}

BitSequence wordsToBits(std::span<const std::int32_t> words) {
    BitSequence bits;
    bits.reserve(words.size() * 24);
    for (std::int32_t word : words) {
        bits.append(static_cast<std::uint32_t>(word), 24);
    }
    return bits;
}

BitSequence dataWordsToBits(const RTCMMessage& message) { return wordsToBits(message.getDataWords()); }

std::uint64_t readBits(BitSequence& bits, unsigned count) {
    if (count > maximumReadBits) {
        throw std::invalid_argument("Exceeded maximum number of bits");
    }
    if (count > bits.size()) {
        throw std::out_of_range("Not enough bits");
    }
    const std::uint64_t value = bits.peek(count);
    bits.removeFront(count);
    return value;
}

std::int64_t readSignedBits(BitSequence& bits, unsigned count) {
    const std::uint64_t value = readBits(bits, count);
    // Width 0 has no sign bit to shift to, and at width 64 the cast alone gives the
    // two's-complement value.
    if (count == 0 || count == maximumReadBits) {
        return static_cast<std::int64_t>(value);
    }
    const std::uint64_t signBit = std::uint64_t{1} << (count - 1);
    if ((value & signBit) == 0) {
        return static_cast<std::int64_t>(value);
    }
    // Subtracting 2^count maps the upper half to negatives: 13 set bits are 8191 - 8192 = -1.
    return static_cast<std::int64_t>(value) - static_cast<std::int64_t>(signBit << 1);
}

void skipBits(BitSequence& bits, std::size_t count) {
    if (count > bits.size()) {
        throw std::out_of_range("Not enough bits");
    }
    bits.removeFront(count);
}

}  // namespace Halvorn::RTCM

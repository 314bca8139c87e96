#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Halvorn::RTCM {

class RTCMMessage;

// An ordered sequence of bits, position 0 first, stored in 32-bit blocks most significant bit first.
// Fields are read from the front: each read removes its bits, so the next field starts at position 0.
// Removing from the front only moves a start offset; the blocks are never shifted.
class BitSequence {
public:
    BitSequence() = default;

    void reserve(std::size_t bits);
    // Appends the lowest `count` bits of `value` (count <= 32), the most significant of them first.
    void append(std::uint32_t value, unsigned count);

    // Number of bits left.
    std::size_t size() const { return end - begin; }
    bool empty() const { return end == begin; }
    bool operator[](std::size_t position) const;

    // The first `count` bits (count <= 64, at most size()) as a number, the first bit most significant.
    std::uint64_t peek(unsigned count) const;
    // Removes the first `count` bits (at most size()).
    void removeFront(std::size_t count);

private:
    std::vector<std::uint32_t> blocks;
    std::size_t begin = 0;
    std::size_t end = 0;
};

// 8 bits per byte, bit 7 first.
BitSequence bytesToBits(std::span<const std::uint8_t> bytes);
BitSequence bytesToBits(std::span<const std::byte> bytes);
// 6 bits per byte, bit 0 first; bits 6 and 7 are ignored (the byte roll of RTCM version 2).
BitSequence rtcmBytesToBits(std::span<const std::uint8_t> bytes);
// 24 bits per word, bit 23 first; bits 24 to 31 are ignored.
BitSequence wordsToBits(std::span<const std::int32_t> words);
// The data words of a message (those after the two header words).
BitSequence dataWordsToBits(const RTCMMessage& message);

// The first `count` bits as an unsigned number and removes them. More than 64 bits throws
// std::invalid_argument "Exceeded maximum number of bits" and removes nothing; reading beyond the end
// throws std::out_of_range (decoders check the size first, so this never happens on their paths).
std::uint64_t readBits(BitSequence& bits, unsigned count);
// The first `count` bits as a two's-complement number of that width, and removes them.
std::int64_t readSignedBits(BitSequence& bits, unsigned count);
// Removes `count` bits unread (std::out_of_range beyond the end).
void skipBits(BitSequence& bits, std::size_t count);

}  // namespace Halvorn::RTCM

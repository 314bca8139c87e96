#pragma once

// Turns a fuzzer input into a NovAtel byte stream and a way of cutting it into blocks. The first byte steers:
// bit 0 set makes every frame-shaped run of bytes carry a correct CRC (so good frames are common), the other
// bits seed the block sizes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codecs/novatel/CRC32.h"

namespace NovAtelFuzz {

struct Input {
    std::vector<std::byte> stream;
    std::uint32_t blockSeed = 1;
};

inline Input makeInput(const std::uint8_t* data, std::size_t size) {
    Input input;
    if (size == 0) {
        return input;
    }
    const bool repair = (data[0] & 1U) != 0;
    input.blockSeed = data[0] | 0x100U;
    const auto* first = reinterpret_cast<const std::byte*>(data + 1);
    input.stream.assign(first, first + (size - 1));
    auto& s = input.stream;
    if (!repair) {
        return input;
    }
    std::size_t i = 0;
    while (i + 10 <= s.size()) {
        if (s[i] != std::byte{0xAA} || s[i + 1] != std::byte{0x44} || s[i + 2] != std::byte{0x12}) {
            ++i;
            continue;
        }
        const std::size_t header = std::to_integer<std::size_t>(s[i + 3]);
        const std::size_t length = std::to_integer<std::size_t>(s[i + 8]) | std::to_integer<std::size_t>(s[i + 9]) << 8;
        const std::size_t total = header + length + 4;
        if (header < 20 || length == 0 || i + total > s.size()) {
            ++i;
            continue;
        }
        const std::uint32_t crc = Halvorn::NovAtel::crc32Bytewise(std::span(s).subspan(i, total - 4));
        for (std::size_t k = 0; k < 4; ++k) {
            s[i + total - 4 + k] = static_cast<std::byte>((crc >> (8 * k)) & 0xFF);
        }
        i += total;
    }
    return input;
}

// Block sizes from 1 to a few hundred bytes, mixed with the odd very large block.
class BlockSizes {
public:
    explicit BlockSizes(std::uint32_t seed) : state(seed) {}
    std::size_t next() {
        state = state * 1103515245U + 12345U;
        const std::uint32_t r = state >> 16;
        return (r & 7U) == 0 ? 65536 : 1 + (r % 300);
    }

private:
    std::uint32_t state;
};

}  // namespace NovAtelFuzz

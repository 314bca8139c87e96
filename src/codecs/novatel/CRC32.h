#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace Halvorn::NovAtel {

using CRCTable = std::array<std::uint32_t, 256>;

// Generic table builder: entry i is the CRC register of `width` bits (1..32) after shifting in the 8 bits
// of i, most significant first. With `reflect` the register is stored bit-reversed at the bit-reversed index,
// which gives the table of the reflected (least significant bit first) algorithm.
CRCTable buildCRCTable(std::uint32_t width, std::uint32_t polynomial, bool reflect);

// The table of the NovAtel CRC-32 (polynomial 0x04C11DB7 reflected), built once on first use.
const CRCTable& crc32Table();

// NovAtel CRC-32: initial value 0, no final exclusive-or. Pass the previous result as `crc` to continue a
// computation over a further block. One table lookup per byte.
std::uint32_t crc32Bytewise(std::span<const std::byte> data, std::uint32_t crc = 0);

// The same value, computed eight bytes per step (slicing-by-8) for the bulk framing path.
std::uint32_t crc32(std::span<const std::byte> data, std::uint32_t crc = 0);

}  // namespace Halvorn::NovAtel

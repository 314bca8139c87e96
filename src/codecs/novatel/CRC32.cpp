/*
 * Computes the CRC-32 by table lookup. A bit-by-bit builder makes the byte table once, seven
 * further tables are derived from it, and the bulk routine uses all eight on blocks of eight
 * bytes, leaving the last zero to seven bytes to the bytewise loop. Both routines give the same
 * register for the same input, so a computation can pass from one to the other at any byte.
 */
#include "codecs/novatel/CRC32.h"

#include <bit>
#include <cstring>

#include <gsl/assert>

namespace Halvorn::NovAtel {

namespace {

// Bits at or above `width` are dropped; with width 8, 0x01 becomes 0x80.
std::uint32_t reflectBits(std::uint32_t value, std::uint32_t width) {
    std::uint32_t result = 0;
    for (std::uint32_t bit = 0; bit < width; ++bit) {
        if ((value >> bit) & 1U) {
            result |= 1U << (width - 1 - bit);
        }
    }
    return result;
}

using SlicingTables = std::array<CRCTable, 8>;

// Table k advances the register over k further zero bytes, so eight bytes fold in with one lookup each.
SlicingTables buildSlicingTables() {
    SlicingTables tables{};
    tables[0] = crc32Table();
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint32_t previous = tables[k - 1][i];
            // A zero byte shifts the register right by eight and folds the byte that falls out
            // back in through table 0.
            tables[k][i] = (previous >> 8) ^ tables[0][previous & 0xFFU];
        }
    }
    return tables;
}

const SlicingTables& slicingTables() {
    static const SlicingTables tables = buildSlicingTables();
    return tables;
}

std::uint32_t load32(const std::byte* p) {
    std::uint32_t value;
    // Copied because the data may lie at any alignment.
    std::memcpy(&value, p, sizeof value);
    return value;
}

}  // namespace

CRCTable buildCRCTable(std::uint32_t width, std::uint32_t polynomial, bool reflect) {
    Expects(width >= 1 && width <= 32);
    // 64-bit, since shifting a 32-bit one by a width of 32 is undefined.
    const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
    const std::uint64_t topBit = std::uint64_t{1} << (width - 1);
    CRCTable table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint64_t reg = 0;
        for (int bit = 7; bit >= 0; --bit) {
            // The top bit must be tested before the shift drops it.
            const bool feedback = ((reg & topBit) != 0) != (((i >> bit) & 1U) != 0);
            reg = (reg << 1) & mask;
            if (feedback) {
                reg ^= polynomial & mask;
            }
        }
        const auto value = static_cast<std::uint32_t>(reg);
        if (reflect) {
            table[reflectBits(i, 8)] = reflectBits(value, width);
        } else {
            table[i] = value;
        }
    }
    return table;
}

const CRCTable& crc32Table() {
    static const CRCTable table = buildCRCTable(32, 0x04C11DB7U, true);
    return table;
}

std::uint32_t crc32Bytewise(std::span<const std::byte> data, std::uint32_t crc) {
    const CRCTable& table = crc32Table();
    for (const std::byte b : data) {
        crc = (crc >> 8) ^ table[(crc ^ std::to_integer<std::uint32_t>(b)) & 0xFFU];
    }
    return crc;
}

std::uint32_t crc32(std::span<const std::byte> data, std::uint32_t crc) {
    // load32 must give the first byte as the lowest, which holds only on little-endian hosts.
    if constexpr (std::endian::native != std::endian::little) {
        return crc32Bytewise(data, crc);
    } else {
        const SlicingTables& t = slicingTables();
        const std::byte* p = data.data();
        std::size_t left = data.size();
        while (left >= 8) {
            const std::uint32_t low = load32(p) ^ crc;
            const std::uint32_t high = load32(p + 4);
            // Byte 0 has seven bytes after it, hence table 7; byte 7 has none, hence table 0.
            crc = t[7][low & 0xFFU] ^ t[6][(low >> 8) & 0xFFU] ^ t[5][(low >> 16) & 0xFFU] ^ t[4][low >> 24] ^
                  t[3][high & 0xFFU] ^ t[2][(high >> 8) & 0xFFU] ^ t[1][(high >> 16) & 0xFFU] ^ t[0][high >> 24];
            p += 8;
            left -= 8;
        }
        return crc32Bytewise({p, left}, crc);
    }
}

}  // namespace Halvorn::NovAtel

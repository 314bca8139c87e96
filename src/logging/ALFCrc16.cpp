#include "logging/ALFCrc16.h"

#include <array>

namespace Halvorn::Logging {

namespace {

// tables[0] is the classic byte table; tables[k][i] is the register after byte i and k zero bytes, so eight
// bytes fold in with eight independent lookups instead of a chain of eight dependent ones.
using Tables = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr Tables makeTables() {
    Tables tables{};
    for (std::uint32_t j = 0; j < 256; ++j) {
        std::uint32_t value = j;
        for (int bit = 0; bit < 8; ++bit) value = (value & 1u) != 0 ? (value >> 1) ^ 0x8408u : value >> 1;
        tables[0][j] = static_cast<std::uint16_t>(value);
    }
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (std::uint32_t j = 0; j < 256; ++j) {
            const std::uint32_t previous = tables[k - 1][j];
            tables[k][j] = static_cast<std::uint16_t>((previous >> 8) ^ tables[0][previous & 0xFFu]);
        }
    }
    return tables;
}

constexpr Tables tables = makeTables();

std::uint32_t byteAt(const std::byte* bytes, std::size_t index) { return std::to_integer<std::uint32_t>(bytes[index]); }

}  // namespace

std::uint16_t alfCrc16(std::span<const std::byte> bytes) {
    std::uint32_t crc = 0xFFFF;
    const std::byte* p = bytes.data();
    std::size_t left = bytes.size();
    for (; left >= 8; left -= 8, p += 8) {
        const std::uint32_t low = (crc ^ byteAt(p, 0)) & 0xFFu;
        const std::uint32_t high = ((crc >> 8) ^ byteAt(p, 1)) & 0xFFu;
        crc = tables[7][low] ^ tables[6][high] ^ tables[5][byteAt(p, 2)] ^ tables[4][byteAt(p, 3)] ^
              tables[3][byteAt(p, 4)] ^ tables[2][byteAt(p, 5)] ^ tables[1][byteAt(p, 6)] ^ tables[0][byteAt(p, 7)];
    }
    for (; left > 0; --left, ++p) crc = (crc >> 8) ^ tables[0][(crc ^ byteAt(p, 0)) & 0xFFu];
    return static_cast<std::uint16_t>(crc ^ 0xFFFFu);
}

std::uint16_t alfCrc16(std::string_view text) { return alfCrc16(std::as_bytes(std::span(text.data(), text.size()))); }

}  // namespace Halvorn::Logging

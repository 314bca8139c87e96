#include "logging/ALFCrc16.h"

#include <array>

namespace Halvorn::Logging {

namespace {

constexpr std::array<std::uint16_t, 256> makeTable() {
    std::array<std::uint16_t, 256> table{};
    for (std::uint32_t j = 0; j < table.size(); ++j) {
        std::uint32_t value = j;
        for (int bit = 0; bit < 8; ++bit) value = (value & 1u) != 0 ? (value >> 1) ^ 0x8408u : value >> 1;
        table[j] = static_cast<std::uint16_t>(value);
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> table = makeTable();

}  // namespace

std::uint16_t alfCrc16(std::span<const std::byte> bytes) {
    std::uint32_t crc = 0xFFFF;
    for (std::byte b : bytes) crc = (crc >> 8) ^ table[(crc ^ std::to_integer<std::uint32_t>(b)) & 0xFFu];
    return static_cast<std::uint16_t>(crc ^ 0xFFFFu);
}

std::uint16_t alfCrc16(std::string_view text) { return alfCrc16(std::as_bytes(std::span(text.data(), text.size()))); }

}  // namespace Halvorn::Logging

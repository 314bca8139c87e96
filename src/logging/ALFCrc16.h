#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace Halvorn::Logging {

// CRC-16/X.25 of an ALF record header or payload: reflected polynomial 0x8408, initial value 0xFFFF, final XOR
// 0xFFFF. "123456789" gives 0x906E; no bytes give 0x0000.
std::uint16_t alfCrc16(std::span<const std::byte> bytes);
std::uint16_t alfCrc16(std::string_view text);

}  // namespace Halvorn::Logging

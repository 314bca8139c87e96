#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>

namespace Halvorn::GeophysicalModel {

// CRC-16/IBM-3740: polynomial 0x1021, most significant bit first, initial value 0xFFFF, no reflection, no final
// XOR ("123456789" gives 0x29B1).
std::uint16_t crc16IBM3740(std::span<const std::uint8_t> bytes);

// "0x29B1": the form the checksum list uses.
std::string checksumText(std::uint16_t crc);

// The header CRCs an operator accepts, one a line in the form 0x1234. Blank lines and text from '#' to the end
// of a line are skipped; any other line is written to the "Geoid" trace and skipped. A missing or unreadable
// file gives the empty set.
std::set<std::uint16_t> readAcceptedChecksums(const std::filesystem::path& file);

}  // namespace Halvorn::GeophysicalModel

#pragma once

// Writes geoid grid files in the engine's layout, and the list of accepted header CRCs beside them.

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <vector>

#include "geoid/EGMGeoid.h"
#include "geoid/GeoidChecksum.h"

namespace GeoidGridFile {

// In header units: 1/100 degree (EGM96 files) or 1/600 degree (EGM2008 files).
struct Header {
    std::int32_t latitudeMinimum = 0;
    std::int32_t latitudeMaximum = 0;
    std::int32_t longitudeMinimum = 0;
    std::int32_t longitudeMaximum = 0;
    std::int32_t latitudeStep = 0;
    std::int32_t longitudeStep = 0;
    std::int32_t marker = 0;
    // Byte 28 of the unread rest; files differ here as published grids do.
    std::uint8_t tag = 0;
};

inline std::array<std::uint8_t, Halvorn::GeophysicalModel::EGMGeoid::headerSize> headerBytes(const Header& header) {
    std::array<std::uint8_t, Halvorn::GeophysicalModel::EGMGeoid::headerSize> bytes{};
    const std::int32_t fields[] = {header.latitudeMinimum,
                                   header.latitudeMaximum,
                                   header.longitudeMinimum,
                                   header.longitudeMaximum,
                                   header.latitudeStep,
                                   header.longitudeStep,
                                   header.marker};
    for (std::size_t i = 0; i < 7; ++i) {
        const auto value = static_cast<std::uint32_t>(fields[i]);
        for (std::size_t b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<std::uint8_t>(value >> (8 * b));
    }
    bytes[28] = header.tag;
    return bytes;
}

// The header, then the values little-endian in the order given (northern row first). Returns the header CRC.
inline std::uint16_t write(const std::filesystem::path& path, const Header& header,
                           std::span<const std::int16_t> values) {
    const auto bytes = headerBytes(header);
    std::vector<char> block(bytes.begin(), bytes.end());
    block.reserve(bytes.size() + 2 * values.size());
    for (const std::int16_t value : values) {
        const auto bits = static_cast<std::uint16_t>(value);
        block.push_back(static_cast<char>(bits & 0xFF));
        block.push_back(static_cast<char>(bits >> 8));
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(block.data(), static_cast<std::streamsize>(block.size()));
    if (!file) throw std::runtime_error("cannot write " + path.string());
    return Halvorn::GeophysicalModel::crc16IBM3740(bytes);
}

// The accepted-CRC list in the directory, one 0x1234 line per CRC.
inline void writeChecksums(const std::filesystem::path& directory, const std::vector<std::uint16_t>& crcs) {
    std::ofstream file(directory / Halvorn::GeophysicalModel::EGMGeoid::checksumFileName, std::ios::trunc);
    for (const std::uint16_t crc : crcs) file << Halvorn::GeophysicalModel::checksumText(crc) << '\n';
}

}  // namespace GeoidGridFile

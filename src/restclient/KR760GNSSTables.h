#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Trelmar::Input {

// A time base name and the receiver's "Constellation" code for it.
struct TimeSourceCode {
    std::string_view name;
    std::int32_t code;
};

inline constexpr std::array<TimeSourceCode, 8> timeSourceCodes{{
    {"GPS", 0},
    {"GLONASS", 1},
    {"GALILEO", 2},
    {"BEIDOU", 3},
    {"NAVIC", 4},
    {"EXTERNAL", 98},
    {"AUTO", 99},
    {"NONE", 100},
}};

// An RF spectrum band code (Configuration::RFSpectrumBand) and the receiver's interference "Frequency" code of the
// same band. Band 19 is the L-band path.
struct RFSpectrumFrequency {
    std::int32_t band;
    std::int32_t receiverCode;
};

inline constexpr std::array<RFSpectrumFrequency, 20> rfSpectrumFrequencies{{
    {0, 0},   {1, 1},   {3, 2},   {4, 3},   {2, 5},  {19, 6},  {6, 7},  {7, 8},   {8, 9},   {10, 11},
    {14, 12}, {16, 13}, {17, 14}, {18, 15}, {9, 17}, {15, 18}, {5, 19}, {11, 21}, {12, 22}, {13, 23},
}};

// The band of a receiver "Frequency" code; nothing for a code the table lacks.
inline std::optional<std::int32_t> rfSpectrumBandOf(std::int64_t receiverCode) {
    for (const RFSpectrumFrequency& pair : rfSpectrumFrequencies) {
        if (pair.receiverCode == receiverCode) return pair.band;
    }
    return std::nullopt;
}

}  // namespace Trelmar::Input

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

#include "codecs/novatel/NBFMessage.h"
#include "core/GeodeticVector.h"

// Reading steps that every family of NovAtel log decoders shares.
namespace Halvorn::NovAtel {

// InvalidMessage unless the message carries the id that the decoder named `name` reads.
void expectId(const NBFMessage& message, std::uint16_t id, std::string_view name);

// The one 32-bit code that makes up the whole payload of a log of that id.
std::uint32_t decodeCodeLog(NBFMessage& message, std::uint16_t id, std::string_view name);

// A NovAtel boolean: a 32-bit value that is true only when it equals 1.
bool readBool32(NBFMessage& message);

// An angle sent in degrees, as radians.
double readFloatDegrees(NBFMessage& message);
double readDoubleDegrees(NBFMessage& message);

// Latitude and longitude (Double, degrees) and height (Double, metres) as a position in radians, valid only
// inside [-pi/2, pi/2] x (-pi, pi] and with a height that is a number.
Core::GeodeticVector readGeodeticPosition(NBFMessage& message);

// A 32-bit count and that many entries, each read by readEntry(message), in log order. The count is checked
// against the bytes left, at `entrySize` bytes (the smallest wire size of an entry) each, before anything is
// reserved, so a damaged count is refused instead of allocated.
template <typename ReadEntry>
auto readList(NBFMessage& message, std::size_t entrySize, ReadEntry&& readEntry) {
    const std::uint32_t count = message.readCount(entrySize);
    std::vector<std::invoke_result_t<ReadEntry&, NBFMessage&>> entries;
    entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        entries.push_back(readEntry(message));
    }
    return entries;
}

// The bits of `word` at the given positions, in that order.
template <std::size_t count>
std::array<bool, count> bitsOf(std::uint32_t word, const std::array<std::uint8_t, count>& positions) {
    std::array<bool, count> flags{};
    for (std::size_t i = 0; i < count; ++i) {
        flags[i] = ((word >> positions[i]) & 1U) != 0;
    }
    return flags;
}

}  // namespace Halvorn::NovAtel

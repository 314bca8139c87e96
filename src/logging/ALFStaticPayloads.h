#pragma once

// Decoders of the almanac and ephemeris payloads of a recording's static snapshot. Every field is read through
// the checked reads of the byte reader: a payload shorter than its layout raises std::out_of_range "Not enough
// bytes" and nothing is read past its end. Counts are signed 16-bit numbers (0 or less: no entries) and
// memory is reserved only for as many entries as the bytes left can hold. Bytes after the last field are
// ignored.

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/ByteReader.h"
#include "logging/ALFStaticData.h"

namespace Halvorn::Logging {

// Encoded sizes of the parts of the payloads.
inline constexpr std::size_t alfGPSAlmanacSize = 96;
inline constexpr std::size_t alfIonosphereSize = 74;
inline constexpr std::size_t alfUTCParametersSize = 54;
inline constexpr std::size_t alfGLONASSAlmanacSize = 82;
inline constexpr std::size_t alfGPSEphemerisSize = 214;
inline constexpr std::size_t alfGLONASSEphemerisSize = 156;

// One entry each, read from the reader's position. A GPS almanac fills the receiver's almanac record: the first
// time is its received time, the second its reference (toa) time, the word its health; the inclination is
// stored as its offset from 0.3 pi and the rate of right ascension in semicircles per second; the six doubles
// after it are the square root of the semi-major axis, the longitude of the ascending node, the argument of
// perigee, the mean anomaly, af1 and af0.
Trelmar::GNSSData::GPSAlmanacData decodeALFGPSAlmanac(Core::ByteReader& reader);
ALFIonosphere decodeALFIonosphere(Core::ByteReader& reader);
ALFUTCParameters decodeALFUTCParameters(Core::ByteReader& reader);
ALFGLONASSAlmanac decodeALFGLONASSAlmanac(Core::ByteReader& reader);
// The entry must belong to its group: std::logic_error "GPS Ephemeris decode failed - PRN mismatch" when its
// PRN is not the group's (or no GPS PRN at all), "GPS Ephemeris decode failed - unknown fit interval" for a fit
// interval other than 4.
ALFGPSEphemeris decodeALFGPSEphemeris(Core::ByteReader& reader, std::uint16_t groupPRN);
// std::logic_error "GLONASS Ephemeris decode failed - Slot mismatch" when the entry's slot is not the group's
// (or no GLONASS slot at all).
ALFGLONASSEphemeris decodeALFGLONASSEphemeris(Core::ByteReader& reader, std::int8_t groupSlot);

// Whole payloads of the three kinds. Entries are appended to the set one at a time as they are decoded, so the
// entries before a failing one stay. An almanac payload also replaces the ionosphere and UTC sets.
void readALFAlmanacData(std::span<const std::byte> payload, ALFStaticData& data);
void readALFGPSEphemeris(std::span<const std::byte> payload, ALFStaticData& data);
void readALFGLONASSEphemeris(std::span<const std::byte> payload, ALFStaticData& data);

}  // namespace Halvorn::Logging

/*
 * Turns almanac and ephemeris payloads into entries of an ALFStaticData. Each whole-payload
 * function puts one reader over the bytes and passes it by reference to the entry decoders, so the
 * position carries on from field to field and the order of the read statements is the layout
 * itself. An almanac payload is GPS entries, ionosphere, UTC, then GLONASS entries; an ephemeris
 * payload is groups, each headed by a satellite number and a count.
 */
#include "logging/ALFStaticPayloads.h"

#include <algorithm>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace Halvorn::Logging {

using Constellations::Constellation;
using Constellations::SVIdentifier;
using Core::ByteReader;
using Core::GPSTime;

namespace {

constexpr double inclinationOffset = 0.9424777960769379;  // 0.3 pi
constexpr double degreesToRadians = 0.017453292519943295;
constexpr std::uint32_t glonassShift = 8;
constexpr std::uint32_t gpsFitIntervalHours = 4;

void skip(ByteReader& reader, std::uint64_t count) {
    if (reader.remaining() < count) throw std::out_of_range("Not enough bytes");
    reader.advance(count);
}

// A normalised time; a week beyond the 32-bit signed range cannot be held and gives an invalid time.
GPSTime timeOf(std::uint32_t week, double seconds) {
    // Only the 32-bit weeks of the UTC set can get here; cast unchecked, 2147483648 would become a
    // negative week.
    if (week > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        GPSTime beyond;
        beyond.seconds = seconds;
        return beyond;
    }
    return {static_cast<std::int32_t>(week), seconds};
}

// A 16-bit week followed by its seconds.
GPSTime readTime(ByteReader& reader) {
    // Kept in a local because the order of evaluating function arguments is unspecified, and the
    // week must be read before the seconds.
    const std::uint16_t week = reader.readU16();
    return timeOf(week, reader.readDouble());
}

// Truncation towards zero into 32 bits. Values the type cannot hold (NaN, below 0, 2^32 and above) would make
// the conversion undefined; they end at the nearer bound, NaN at 0.
std::uint32_t truncatedToU32(double value) {
    // Negated because every comparison with NaN is false, so NaN leaves here too; value <= 0.0
    // would let it through to the cast.
    if (!(value > 0.0)) return 0;
    if (value >= 4294967296.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

template <std::size_t N>
void readDoubles(ByteReader& reader, std::array<double, N>& values) {
    // The array's size sets how many bytes are consumed, 8 per element, so resizing such a field
    // in its struct shifts everything read after it.
    for (double& value : values) value = reader.readDouble();
}

Core::GeodeticVector readVector(ByteReader& reader) {
    const double first = reader.readDouble();
    const double second = reader.readDouble();
    return {first, second, reader.readDouble()};
}

// A signed 16-bit count; 0 or less means no entries.
std::int16_t readCount(ByteReader& reader) { return static_cast<std::int16_t>(reader.readU16()); }

// Room for the entries the count announces, but never for more than the bytes left can hold.
template <typename Entry>
void reserveFor(std::vector<Entry>& entries, std::int16_t count, const ByteReader& reader, std::size_t entrySize) {
    // A negative count must leave before the cast below, which would make it a huge unsigned
    // number.
    if (count <= 0) return;
    // A count of 30000 with 960 bytes left and 96-byte entries reserves room for 10.
    const std::uint64_t fitting =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(count), reader.remaining() / entrySize);
    entries.reserve(entries.size() + fitting);
}

}  // namespace

Trelmar::GNSSData::GPSAlmanacData decodeALFGPSAlmanac(ByteReader& reader) {
    Trelmar::GNSSData::GPSAlmanacData almanac;
    almanac.satellite = SVIdentifier(reader.readU16(), Constellation::GPS);
    almanac.receivedTime = readTime(reader);
    almanac.toaTime = readTime(reader);
    almanac.health = reader.readU16();
    almanac.eccentricity = reader.readDouble();
    // A recorded 0.96 rad becomes about 0.0175.
    almanac.deltaInclination = reader.readDouble() - inclinationOffset;
    // Radians over pi are semicircles; the six values after this are stored unconverted.
    almanac.rateOfRightAscension = reader.readDouble() / std::numbers::pi;
    almanac.sqrtA = reader.readDouble();
    almanac.longitudeOfAscendingNode = reader.readDouble();
    almanac.argumentOfPerigee = reader.readDouble();
    almanac.meanAnomaly = reader.readDouble();
    almanac.af1 = reader.readDouble();
    almanac.af0 = reader.readDouble();
    return almanac;
}

ALFIonosphere decodeALFIonosphere(ByteReader& reader) {
    ALFIonosphere ionosphere;
    ionosphere.referenceTime = readTime(reader);
    readDoubles(reader, ionosphere.alpha);
    readDoubles(reader, ionosphere.beta);
    return ionosphere;
}

ALFUTCParameters decodeALFUTCParameters(ByteReader& reader) {
    ALFUTCParameters utc;
    utc.referenceTime = readTime(reader);
    utc.value = reader.readDouble();
    skip(reader, 8);
    utc.words[0] = reader.readU32();
    // Here the seconds precede the week, the reverse of readTime, so the order of these two reads
    // matters.
    const double seconds = reader.readDouble();
    utc.secondTime = timeOf(reader.readU32(), seconds);
    const std::uint32_t week = reader.readU32();
    // Day 0 gives the start of the week and day 3 gives three days of seconds.
    utc.thirdTime = timeOf(week, static_cast<double>(reader.readU32()) * Core::secondsPerDay);
    utc.words[1] = reader.readU32();
    return utc;
}

ALFGLONASSAlmanac decodeALFGLONASSAlmanac(ByteReader& reader) {
    ALFGLONASSAlmanac almanac;
    almanac.satellite = SVIdentifier(reader.readU16(), Constellation::GLONASS);
    almanac.shiftedValue = reader.readU16() + glonassShift;
    almanac.firstTime = readTime(reader);
    // Week 2300 becomes 252 (2300 - 8 * 256); the seconds are unchanged.
    almanac.secondTime = timeOf(static_cast<std::uint32_t>(almanac.firstTime.week) & 0xFF, almanac.firstTime.seconds);
    almanac.words[0] = reader.readU16();
    almanac.words[1] = reader.readU16();
    almanac.companion = 0.0;
    almanac.hasCompanion = true;
    readDoubles(reader, almanac.values);
    return almanac;
}

ALFGPSEphemeris decodeALFGPSEphemeris(ByteReader& reader, std::uint16_t groupPRN) {
    ALFGPSEphemeris ephemeris;
    ephemeris.satellite = SVIdentifier(reader.readU16(), Constellation::GPS);
    // A PRN outside the GPS range gives an invalid satellite, which belongs to no group.
    if (!ephemeris.satellite.isValid() || ephemeris.satellite.getPRN() != groupPRN) {
        throw std::logic_error("GPS Ephemeris decode failed - PRN mismatch");
    }
    ephemeris.firstTime = readTime(reader);
    // Week 1500 becomes 476. The two later times carry only seconds in the payload and take their
    // week from here.
    ephemeris.tenBitWeek = static_cast<std::uint32_t>(ephemeris.firstTime.week) & 0x3FF;
    ephemeris.words[0] = reader.readU32();
    // One recorded word fills two slots, so the next word read goes to words[2].
    ephemeris.words[1] = ephemeris.words[0];
    ephemeris.secondTime = timeOf(ephemeris.tenBitWeek, reader.readDouble());
    readDoubles(reader, ephemeris.values);
    // The conversions work in place on fixed index ranges, leaving 0, 1, 9 and 10 alone: 45
    // degrees becomes about 0.785 rad, and in the next loop 90 becomes 0.5.
    for (std::size_t i = 2; i <= 5; ++i) ephemeris.values[i] *= degreesToRadians;
    for (std::size_t i = 6; i <= 8; ++i) ephemeris.values[i] /= 180.0;
    for (std::size_t i = 11; i <= 14; ++i) ephemeris.values[i] *= degreesToRadians;
    ephemeris.words[2] = reader.readU32();
    ephemeris.thirdTime = timeOf(ephemeris.tenBitWeek, reader.readDouble());
    readDoubles(reader, ephemeris.laterValues);
    skip(reader, 4);
    ephemeris.words[3] = reader.readU32();
    ephemeris.words[4] = reader.readU32();
    if (reader.readU32() != gpsFitIntervalHours) {
        throw std::logic_error("GPS Ephemeris decode failed - unknown fit interval");
    }
    ephemeris.fitIntervalFlag = false;
    ephemeris.byteValue = reader.readU8();
    ephemeris.flag = reader.readBool();
    // These unused bytes end the 214-byte entry and must be consumed, or the next entry would
    // start 8 bytes early.
    skip(reader, 8);
    return ephemeris;
}

ALFGLONASSEphemeris decodeALFGLONASSEphemeris(ByteReader& reader, std::int8_t groupSlot) {
    ALFGLONASSEphemeris ephemeris;
    const auto slot = static_cast<std::int8_t>(reader.readU8());
    // A slot of 0 or less keeps the default satellite; cast directly, -1 would turn into
    // 4294967295.
    if (slot > 0) ephemeris.satellite = SVIdentifier(static_cast<std::uint32_t>(slot), Constellation::GLONASS);
    // A slot outside 1..24 gives an invalid satellite, which belongs to no group.
    if (!ephemeris.satellite.isValid() ||
        ephemeris.satellite.getPRN() != static_cast<std::uint32_t>(static_cast<std::int32_t>(groupSlot))) {
        throw std::logic_error("GLONASS Ephemeris decode failed - Slot mismatch");
    }
    ephemeris.firstTime = readTime(reader);
    ephemeris.words[0] = reader.readU16();
    skip(reader, 8);
    // 5459 gives 90: the division comes first, then the fraction is dropped.
    ephemeris.reducedValue = truncatedToU32(reader.readDouble() / 60.0);
    ephemeris.secondTime = GPSTime(ephemeris.firstTime.week, ephemeris.reducedValue);
    const Core::GeodeticVector position = readVector(reader);
    ephemeris.position = Coordinates::PZ90Geocentric(position.getFirst(), position.getSecond(), position.getThird());
    // Set whatever the components are, so this flag does not reveal a NaN among them.
    ephemeris.position.setValid(true);
    ephemeris.firstVector = readVector(reader);
    ephemeris.secondVector = readVector(reader);
    ephemeris.words[1] = reader.readU16();
    skip(reader, 8);
    readDoubles(reader, ephemeris.values);
    ephemeris.shiftedValue = reader.readU32() + glonassShift;
    for (std::size_t i = 2; i <= 4; ++i) ephemeris.words[i] = reader.readU32();
    skip(reader, 4);
    ephemeris.words[5] = reader.readU32();
    ephemeris.flag = reader.readBool();
    ephemeris.words[6] = reader.readU16();
    skip(reader, 2);
    return ephemeris;
}

void readALFAlmanacData(std::span<const std::byte> payload, ALFStaticData& data) {
    ByteReader reader(payload);
    const std::int16_t gpsCount = readCount(reader);
    reserveFor(data.gpsAlmanacs, gpsCount, reader, alfGPSAlmanacSize);
    for (std::int16_t i = 0; i < gpsCount; ++i) data.gpsAlmanacs.push_back(decodeALFGPSAlmanac(reader));
    // Each set is replaced only once it is fully decoded: a payload that ends inside the UTC part
    // leaves the new ionosphere beside the earlier UTC set. With both counts 0 a payload still
    // needs 2 + 74 + 54 + 2 = 132 bytes.
    data.ionosphere = decodeALFIonosphere(reader);
    data.utc = decodeALFUTCParameters(reader);
    const std::int16_t glonassCount = readCount(reader);
    reserveFor(data.glonassAlmanacs, glonassCount, reader, alfGLONASSAlmanacSize);
    for (std::int16_t i = 0; i < glonassCount; ++i) data.glonassAlmanacs.push_back(decodeALFGLONASSAlmanac(reader));
}

void readALFGPSEphemeris(std::span<const std::byte> payload, ALFStaticData& data) {
    ByteReader reader(payload);
    const std::int16_t groups = readCount(reader);
    for (std::int16_t group = 0; group < groups; ++group) {
        // Two groups of one entry each make 2 + 2 * (4 + 214) = 438 bytes.
        const std::uint16_t prn = reader.readU16();
        const std::int16_t count = readCount(reader);
        reserveFor(data.gpsEphemerides, count, reader, alfGPSEphemerisSize);
        for (std::int16_t i = 0; i < count; ++i) data.gpsEphemerides.push_back(decodeALFGPSEphemeris(reader, prn));
    }
}

void readALFGLONASSEphemeris(std::span<const std::byte> payload, ALFStaticData& data) {
    ByteReader reader(payload);
    const std::int16_t groups = readCount(reader);
    for (std::int16_t group = 0; group < groups; ++group) {
        // The slot takes one byte, so a group's heading is 3 bytes here, not 4; one group with one
        // entry makes 2 + 3 + 156 = 161 bytes.
        const auto slot = static_cast<std::int8_t>(reader.readU8());
        const std::int16_t count = readCount(reader);
        reserveFor(data.glonassEphemerides, count, reader, alfGLONASSEphemerisSize);
        for (std::int16_t i = 0; i < count; ++i) {
            data.glonassEphemerides.push_back(decodeALFGLONASSEphemeris(reader, slot));
        }
    }
}

}  // namespace Halvorn::Logging

#pragma once

// What the almanac and ephemeris kinds of a recording's static snapshot decode to. Recordings made by other
// recorders carry them; this system reads them but never writes them. Nothing here interprets the values any
// further, so fields that are only carried over keep their recorded order in the arrays named below, and every
// conversion made while reading is stated beside its field. Times are normalised GPS times.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "coordinates/PZ90Geocentric.h"
#include "core/GNSSTime.h"
#include "core/GeodeticVector.h"
#include "gnssdata/AlmanacRecords.h"
#include "gnssdata/SVIdentifier.h"

namespace Halvorn::Logging {

// The broadcast ionosphere model.
struct ALFIonosphere {
    Core::GPSTime referenceTime;
    std::array<double, 4> alpha{};
    std::array<double, 4> beta{};
};

struct ALFUTCParameters {
    Core::GPSTime referenceTime;
    double value = 0.0;
    Core::GPSTime secondTime;
    Core::GPSTime thirdTime;  // from a week and a day number
    // The two recorded words: the one after the value, and the last one.
    std::array<std::uint32_t, 2> words{};
};

struct ALFGLONASSAlmanac {
    Constellations::SVIdentifier satellite;  // by orbital slot; invalid for a slot outside 1..24
    std::uint32_t shiftedValue = 0;          // the recorded value plus 8
    Core::GPSTime firstTime;
    // The first time with its week cut to the low 8 bits.
    Core::GPSTime secondTime;
    // The two recorded words after the first time.
    std::array<std::uint32_t, 2> words{};
    // A companion of the second word, which the recording does not carry: always 0 and marked present.
    double companion = 0.0;
    bool hasCompanion = false;
    std::array<double, 8> values{};
};

struct ALFGPSEphemeris {
    Constellations::SVIdentifier satellite;
    Core::GPSTime firstTime;
    std::uint32_t tenBitWeek = 0;  // the first time's week modulo 1024
    Core::GPSTime secondTime;      // in the 10-bit week
    Core::GPSTime thirdTime;       // in the 10-bit week
    // [0, 1] as recorded; [2, 5] degrees to radians; [6, 8] divided by 180; [9, 10] as recorded; [11, 14]
    // degrees to radians.
    std::array<double, 15> values{};
    // The four doubles after the third time, as recorded.
    std::array<double, 4> laterValues{};
    // The word after the first time (stored twice), the word after the values, then the pair after the later
    // values.
    std::array<std::uint32_t, 5> words{};
    bool fitIntervalFlag = false;  // the fit interval is always 4 hours
    std::uint8_t byteValue = 0;
    bool flag = false;
};

struct ALFGLONASSEphemeris {
    Constellations::SVIdentifier satellite;  // by orbital slot
    Core::GPSTime firstTime;
    std::uint32_t reducedValue = 0;  // the recorded double divided by 60, truncated
    // The first time's week with reducedValue as its seconds.
    Core::GPSTime secondTime;
    Coordinates::PZ90Geocentric position;  // always marked valid
    Core::GeodeticVector firstVector;      // valid when no component is NaN
    Core::GeodeticVector secondVector;
    std::array<double, 2> values{};
    std::uint32_t shiftedValue = 0;  // the recorded value plus 8
    // In recorded order: the word after the first time, the word after the vectors, the three words after the
    // shifted value, then the two last words.
    std::array<std::uint32_t, 7> words{};
    bool flag = false;
};

// The decoded static data of one file. Almanacs and ephemerides accumulate over the file's records; the
// ionosphere and UTC sets are those of its last almanac record, absent until one is read.
struct ALFStaticData {
    std::vector<Trelmar::GNSSData::GPSAlmanacData> gpsAlmanacs;
    std::vector<ALFGPSEphemeris> gpsEphemerides;
    std::vector<ALFGLONASSAlmanac> glonassAlmanacs;
    std::vector<ALFGLONASSEphemeris> glonassEphemerides;
    std::optional<ALFIonosphere> ionosphere;
    std::optional<ALFUTCParameters> utc;
};

}  // namespace Halvorn::Logging

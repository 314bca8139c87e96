#pragma once

// The almanacs as the receiver's almanac logs deliver them, one plain record per satellite, plus the time
// records that travel with the raw logs. Angles are radians unless a field says otherwise; every record
// begins with the header time of the log that carried it.

#include <cstdint>
#include <vector>

#include "core/GNSSTime.h"
#include "gnssdata/SVIdentifier.h"

namespace Trelmar::GNSSData {

// A reference epoch in a constellation's own week numbering, as the log gives it (not normalised).
struct AlmanacReference {
    std::int32_t week = 0;
    double toa = 0.0;  // seconds of that week
    bool valid = false;
};

// One GPS almanac page (subframe 4 or 5, pages of SV 1 to 32).
struct GPSAlmanacData {
    Halvorn::Core::GPSTime receivedTime;
    Halvorn::Constellations::SVIdentifier satellite;
    double eccentricity = 0.0;
    Halvorn::Core::GPSTime toaTime;     // the week comes from the log's week page; week 0 until then
    double deltaInclination = 0.0;      // from 0.3 semicircles
    double rateOfRightAscension = 0.0;  // semicircles/s, as broadcast
    double sqrtA = 0.0;                 // m^1/2
    double longitudeOfAscendingNode = 0.0;
    double argumentOfPerigee = 0.0;
    double meanAnomaly = 0.0;
    double af1 = 0.0;         // s/s
    double af0 = 0.0;         // s
    std::int32_t health = 0;  // 8-bit SV health, 0 healthy
};

// UTC parameters of subframe 4 page 18: the leap-second counts and when the next one takes effect.
// All zero and the times not valid when the log carried no such page.
struct GPSUTCData {
    Halvorn::Core::GPSTime receivedTime;
    std::int32_t leapSeconds = 0;  // delta t LS
    Halvorn::Core::GPSTime leapSecondTime;
    std::int32_t futureLeapSeconds = 0;  // delta t LSF
};

struct GPSRawAlmanac {
    GPSUTCData utc;
    std::vector<GPSAlmanacData> almanacs;  // in log order
};

struct QZSSAlmanacData {
    Halvorn::Core::GPSTime receivedTime;
    Halvorn::Constellations::SVIdentifier satellite;
    Halvorn::Core::GPSTime reference;  // normalised; not valid when it would lie before week 0
    double eccentricity = 0.0;
    double rateOfRightAscension = 0.0;  // rad/s
    double longitudeOfAscendingNode = 0.0;
    double argumentOfPerigee = 0.0;
    double meanAnomaly = 0.0;
    double af0 = 0.0;
    double af1 = 0.0;
    double semiMajorAxis = 0.0;  // m
    double inclination = 0.0;
    std::uint32_t health = 0;  // health word of the almanac
};

struct GalileoAlmanacData {
    Halvorn::Core::GPSTime receivedTime;
    Halvorn::Constellations::SVIdentifier satellite;
    bool fnavReceived = false;
    bool inavReceived = false;
    std::int32_t e1bHealth = 0;
    std::int32_t e5aHealth = 0;
    std::int32_t e5bHealth = 0;
    AlmanacReference reference;  // Galileo week, toa in seconds
    double eccentricity = 0.0;
    double rateOfRightAscension = 0.0;  // rad/s
    double longitudeOfAscendingNode = 0.0;
    double argumentOfPerigee = 0.0;
    double meanAnomaly = 0.0;
    double af0 = 0.0;
    double af1 = 0.0;
    double deltaSqrtA = 0.0;        // from the nominal square root of the semi-major axis, m^1/2
    double deltaInclination = 0.0;  // from 56 degrees
};

struct BeiDouAlmanacData {
    Halvorn::Core::GPSTime receivedTime;
    Halvorn::Constellations::SVIdentifier satellite;
    AlmanacReference reference;  // BeiDou week and seconds
    double sqrtA = 0.0;
    double eccentricity = 0.0;
    double argumentOfPerigee = 0.0;
    double meanAnomaly = 0.0;
    double longitudeOfAscendingNode = 0.0;
    double rateOfRightAscension = 0.0;  // rad/s
    double deltaInclination = 0.0;      // from 0.3 semicircles, or from 0 for a geostationary satellite
    double a0 = 0.0;
    double a1 = 0.0;
    std::uint32_t health = 0;
};

// One GLONASS satellite from a pair of almanac strings; the reference day and four-year interval come
// from the log's fifth string 5.
struct GLONASSAlmanacData {
    Halvorn::Core::GPSTime receivedTime;
    Halvorn::Constellations::SVIdentifier satellite;  // by orbital slot
    double eccentricity = 0.0;
    double deltaInclination = 0.0;  // from 63 degrees
    double nodeLongitude = 0.0;     // lambda: Greenwich longitude of the first ascending node of the day
    double nodeTime = 0.0;          // t lambda: seconds of the day of that node passage
    double argumentOfPerigee = 0.0;
    double periodCorrection = 0.0;   // delta T: from the 43200 s draconic period, s
    std::int32_t almanacUsable = 0;  // C: 1 usable
    Halvorn::Core::GLONASSTime glonassTime;
};

// The day number and four-year interval of a GLONASS raw almanac; not valid without a fifth string 5.
struct GLONASSTimeData {
    Halvorn::Core::GPSTime receivedTime;
    Halvorn::Core::GLONASSTime glonassTime;
};

struct GLONASSRawAlmanac {
    std::vector<GLONASSAlmanacData> almanacs;  // in log order
    GLONASSTimeData time;
};

}  // namespace Trelmar::GNSSData

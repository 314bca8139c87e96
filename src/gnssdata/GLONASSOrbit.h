#pragma once

#include "core/GNSSTime.h"

namespace Trelmar::GNSSData {

// PZ-90 constants of the GLONASS almanac algorithm.
namespace GLONASSConstants {
inline constexpr double gravitationalConstant = 3.9860044e14;  // m^3/s^2
inline constexpr double earthRotationRate = 7.292115e-5;       // rad/s
inline constexpr double pi = 3.141592653589793;
inline constexpr double equatorialRadius = 6378136.0;             // m
inline constexpr double secondZonalFactor = 0.00162393855;        // 1.5 x J2 (1.0826257e-3)
inline constexpr double nominalInclination = 1.0995574287564276;  // 63 degrees
inline constexpr double nominalDraconicPeriod = 43200.0;          // s
}  // namespace GLONASSConstants

// The elements of a GLONASS almanac, ready to be turned into a Keplerian record.
struct GLONASSOrbitParameters {
    Halvorn::Core::GPSTime referenceTime;  // the node passage t lambda on the GPS scale
    double roundedReferenceSeconds = 0.0;  // its seconds rounded to the nearest second, halves away from zero
    double gravitationalConstant = GLONASSConstants::gravitationalConstant;
    double earthRotationRate = GLONASSConstants::earthRotationRate;
    double pi = GLONASSConstants::pi;
    double eccentricity = 0.0;
    double draconicPeriod = 0.0;  // s: 43200 + delta T
    double argumentOfPerigee = 0.0;
    double nodeLongitude = 0.0;  // lambda, Greenwich longitude of the node at the reference time
    double inclination = 0.0;    // 63 degrees + delta i
};

// GPS time of a GLONASS (Moscow) time, with `offset` the leap seconds (GPS - UTC) in force at that time.
// Not valid for a four-year interval outside 1..30 or an epoch not after 6 January 1980.
Halvorn::Core::GPSTime glonassToGPSTime(const Halvorn::Core::GLONASSTime& time, double offset);

}  // namespace Trelmar::GNSSData

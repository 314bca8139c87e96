/*
 * Supplies what Keplerian almanacs share: conversion of reference epochs to GPS weeks, a parameter
 * record prefilled with constants, and propagation through the stored orbit. A record is prepared
 * with these helpers, built into an orbit and handed to the constructor, which takes the reference
 * epoch from it.
 */
#include "gnssdata/KeplerianAlmanac.h"

#include <cmath>
#include <limits>

namespace Trelmar::GNSSData {

using Halvorn::Core::GPSTime;

namespace AlmanacConstants {
// Comes to about -4.4428073e-10 s/m^1/2.
const double gnssRelativisticConstant = -2.0 * std::sqrt(gnssGravitationalConstant) / (299792458.0 * 299792458.0);
}  // namespace AlmanacConstants

KeplerianAlmanac::KeplerianAlmanac(Halvorn::Constellations::SVIdentifier satellite, bool healthy,
                                   const GPSTime& receivedTime, const KeplerianOrbit& orbit)
    : Almanac(satellite, healthy), receivedTime(receivedTime), referenceTime(orbit.referenceTime), orbit(orbit) {}

bool KeplerianAlmanac::propagate(const GPSTime& time) {
    // An epoch the orbit cannot compute shows only in the position it returns, as the result is
    // true either way.
    setPosition(orbit.propagate(time, 0.0));
    return true;
}

GPSTime normalisedTime(GPSTime time) {
    time.valid = time.normalise();
    return time;
}

GPSTime fromNativeWeek(std::int32_t week, std::int32_t weekOffset, double seconds) {
    // Widened to 64 bits before adding, so the range check sees the true sum; week 100 with offset
    // 1024 gives 1124.
    const std::int64_t gpsWeek = std::int64_t{week} + weekOffset;
    if (gpsWeek < 0 || gpsWeek > std::numeric_limits<std::int32_t>::max()) {
        return {};
    }
    return GPSTime(static_cast<std::int32_t>(gpsWeek), seconds);
}

OrbitParameters almanacParameters(const GPSTime& referenceTime, double nativeReferenceSeconds,
                                  double gravitationalConstant, double earthRotationRate, double relativisticConstant) {
    OrbitParameters p;
    p.referenceTime = referenceTime;
    p.clockReferenceTime = referenceTime;
    p.nativeReferenceSeconds = nativeReferenceSeconds;
    p.gravitationalConstant = gravitationalConstant;
    p.earthRotationRate = earthRotationRate;
    p.pi = AlmanacConstants::pi;
    p.relativisticConstant = relativisticConstant;
    return p;
}

void setSqrtSemiMajorAxis(OrbitParameters& parameters, double sqrtA) {
    parameters.semiMajorAxis = sqrtA * sqrtA;
    parameters.sqrtSemiMajorAxis = sqrtA;
}

}  // namespace Trelmar::GNSSData

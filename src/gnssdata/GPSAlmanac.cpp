/*
 * Converts a decoded GPS almanac page into the orbit its KeplerianAlmanac base is constructed
 * with, adding the reference inclination and scaling the node rate to radians.
 */
#include "gnssdata/GPSAlmanac.h"

namespace Trelmar::GNSSData {

namespace {

constexpr double referenceInclination = 0.94247779607694;  // 0.3 semicircles

KeplerianOrbit orbitOf(const GPSAlmanacData& d) {
    using namespace AlmanacConstants;
    OrbitParameters p = almanacParameters(normalisedTime(d.toaTime), d.toaTime.seconds, gpsGravitationalConstant,
                                          gpsEarthRotationRate, gpsRelativisticConstant);
    setSqrtSemiMajorAxis(p, d.sqrtA);
    copyKeplerianElements(p, d);
    // The page gives the rate in semicircles per second.
    p.rateOfRightAscension = d.rateOfRightAscension * pi;
    // The page carries only the offset from the reference: 0.01 rad gives about 0.9525 rad.
    p.inclination = d.deltaInclination + referenceInclination;
    p.af0 = d.af0;
    p.af1 = d.af1;
    return KeplerianOrbit(p);
}

}  // namespace

GPSAlmanac::GPSAlmanac(const GPSAlmanacData& d)
    : KeplerianAlmanac(d.satellite, d.health == 0, d.receivedTime, orbitOf(d)) {}

}  // namespace Trelmar::GNSSData

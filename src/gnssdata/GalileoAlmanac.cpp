/*
 * Converts a decoded Galileo almanac into the orbit and health flag its KeplerianAlmanac base is
 * constructed with, restoring full values from offsets to nominal ones.
 */
#include "gnssdata/GalileoAlmanac.h"

namespace Trelmar::GNSSData {

namespace {

constexpr std::int32_t weekOffset = 1024;
constexpr double nominalSqrtA = 5440.588203494177;           // sqrt(29600000 m)
constexpr double referenceInclination = 0.9773843811168246;  // 56 degrees

KeplerianOrbit orbitOf(const GalileoAlmanacData& d) {
    using namespace AlmanacConstants;
    // Week 100 becomes 1124 on the GPS count.
    OrbitParameters p =
        almanacParameters(fromNativeWeek(d.reference.week, weekOffset, d.reference.toa), d.reference.toa,
                          gnssGravitationalConstant, gpsEarthRotationRate, gnssRelativisticConstant);
    setSqrtSemiMajorAxis(p, nominalSqrtA + d.deltaSqrtA);
    copyKeplerianElements(p, d);
    p.inclination = d.deltaInclination + referenceInclination;
    p.af0 = d.af0;
    p.af1 = d.af1;
    return KeplerianOrbit(p);
}

// One passing message type is enough, even if the other reports a fault. With neither received the
// result is false, so health fields of zero alone do not count.
bool isHealthyAlmanac(const GalileoAlmanacData& d) {
    return (d.fnavReceived && d.e5aHealth == 0) || (d.inavReceived && d.e1bHealth == 0 && d.e5bHealth == 0);
}

}  // namespace

GalileoAlmanac::GalileoAlmanac(const GalileoAlmanacData& d)
    : KeplerianAlmanac(d.satellite, isHealthyAlmanac(d), d.receivedTime, orbitOf(d)) {}

}  // namespace Trelmar::GNSSData

/*
 * Turns a QZSS almanac record into a Keplerian orbit and a health verdict and hands both to the
 * KeplerianAlmanac base in one constructor call.
 */
#include "gnssdata/QZSSAlmanac.h"

#include <cmath>

namespace Trelmar::GNSSData {

namespace {

KeplerianOrbit orbitOf(const QZSSAlmanacData& d) {
    using namespace AlmanacConstants;
    OrbitParameters p = almanacParameters(normalisedTime(d.reference), d.reference.seconds, gpsGravitationalConstant,
                                          gpsEarthRotationRate, gpsRelativisticConstant);
    p.semiMajorAxis = d.semiMajorAxis;
    // The record carries the axis itself, so its root is derived here; the two fields must stay
    // consistent with each other.
    p.sqrtSemiMajorAxis = std::sqrt(d.semiMajorAxis);
    copyKeplerianElements(p, d);
    p.inclination = d.inclination;
    p.af0 = d.af0;
    p.af1 = d.af1;
    return KeplerianOrbit(p);
}

// Bit 0 of the health word does not make the satellite unusable.
bool healthyWord(std::uint32_t health) { return (health & 0xFEU) == 0; }

}  // namespace

QZSSAlmanac::QZSSAlmanac(const QZSSAlmanacData& d)
    : KeplerianAlmanac(d.satellite, healthyWord(d.health), d.receivedTime, orbitOf(d)) {}

}  // namespace Trelmar::GNSSData

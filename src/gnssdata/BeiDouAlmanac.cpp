#include "gnssdata/BeiDouAlmanac.h"

namespace Trelmar::GNSSData {

namespace {

constexpr std::int32_t weekOffset = 1356;
constexpr double timeOffset = 14.0;  // s, GPS - BDT
constexpr double inclinedReferenceInclination = 0.3 * AlmanacConstants::pi;

// The geostationary satellites: PRNs 1 to 5 of BDS-2 and 59 to 63 of BDS-3. Their almanac gives the
// inclination from the equator rather than from 0.3 semicircles.
bool isGeostationary(const Halvorn::Constellations::SVIdentifier& satellite) {
    if (satellite.isBeiDouGeostationary()) {
        return true;
    }
    const std::uint32_t prn = satellite.getPRN();
    return satellite.getConstellation() == Halvorn::Constellations::Constellation::BeiDou && prn >= 59 && prn <= 63;
}

KeplerianOrbit orbitOf(const BeiDouAlmanacData& d) {
    using namespace AlmanacConstants;
    OrbitParameters p =
        almanacParameters(fromNativeWeek(d.reference.week, weekOffset, d.reference.toa + timeOffset), d.reference.toa,
                          gnssGravitationalConstant, beidouEarthRotationRate, gnssRelativisticConstant);
    setSqrtSemiMajorAxis(p, d.sqrtA);
    copyKeplerianElements(p, d);
    p.inclination = d.deltaInclination + (isGeostationary(d.satellite) ? 0.0 : inclinedReferenceInclination);
    p.af0 = d.a0;
    p.af1 = d.a1;
    return KeplerianOrbit(p);
}

}  // namespace

BeiDouAlmanac::BeiDouAlmanac(const BeiDouAlmanacData& d)
    : KeplerianAlmanac(d.satellite, d.health == 0, d.receivedTime, orbitOf(d)) {}

}  // namespace Trelmar::GNSSData

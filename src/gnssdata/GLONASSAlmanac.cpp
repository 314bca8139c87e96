/*
 * Converts a decoded GLONASS almanac record into the orbit its KeplerianAlmanac base is
 * constructed with. orbitOf dates the node passage, moves it to GPS time, adds the record's
 * corrections to the nominal period and inclination, and leaves the remaining derivation to
 * KeplerianOrbit::fromGLONASS.
 */
#include "gnssdata/GLONASSAlmanac.h"

#include <cmath>

#include "gnssdata/GLONASSOrbit.h"

namespace Trelmar::GNSSData {

using Halvorn::Core::GLONASSTime;
using Halvorn::Core::GPSTime;

namespace {

KeplerianOrbit orbitOf(const GLONASSAlmanacData& d, std::int32_t fourYearInterval,
                       const Halvorn::Core::LeapSecondManager& leapSeconds) {
    const GLONASSTime nodePassage{d.nodeTime, d.glonassTime.dayInInterval, fourYearInterval, true};
    // Skips the leap-second lookup, which can throw, for an interval outside 1..30. The 0.0 is
    // then never used, as glonassToGPSTime rejects the same range first.
    const bool knownInterval = fourYearInterval >= 1 && fourYearInterval <= 30;
    const double offset = knownInterval ? leapSeconds.getLeapSeconds(nodePassage) : 0.0;

    GLONASSOrbitParameters p;
    p.referenceTime = normalisedTime(glonassToGPSTime(nodePassage, offset));
    // Taken from the normalised time, so that both fields describe the same epoch.
    p.roundedReferenceSeconds = std::round(p.referenceTime.seconds);
    p.eccentricity = d.eccentricity;
    p.draconicPeriod = GLONASSConstants::nominalDraconicPeriod + d.periodCorrection;
    p.argumentOfPerigee = d.argumentOfPerigee;
    p.nodeLongitude = d.nodeLongitude;
    p.inclination = GLONASSConstants::nominalInclination + d.deltaInclination;
    return KeplerianOrbit::fromGLONASS(p);
}

}  // namespace

GLONASSAlmanac::GLONASSAlmanac(const GLONASSAlmanacData& d, std::int32_t fourYearInterval,
                               const Halvorn::Core::LeapSecondManager& leapSeconds)
    : KeplerianAlmanac(d.satellite, d.almanacUsable == 1, d.receivedTime, orbitOf(d, fourYearInterval, leapSeconds)) {}

}  // namespace Trelmar::GNSSData

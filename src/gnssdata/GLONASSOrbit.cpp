#include "gnssdata/GLONASSOrbit.h"

#include <cmath>

#include "gnssdata/KeplerianOrbit.h"

namespace Trelmar::GNSSData {

using Halvorn::Core::GLONASSTime;
using Halvorn::Core::GPSTime;

namespace {

constexpr double oneThird = 0.3333333333333333;
constexpr double semiMajorAxisTolerance = 1.0;  // m
// The successive approximation settles in two or three passes for any orbit an almanac can describe;
// the cap only keeps hand-made elements from looping.
constexpr int maxSemiMajorAxisPasses = 30;

double semiMajorAxisOfPeriod(double mu, double period, double twoPi) {
    const double revolution = period / twoPi;
    return std::pow(mu * revolution * revolution, oneThird);
}

}  // namespace

GPSTime glonassToGPSTime(const GLONASSTime& time, double offset) {
    if (time.fourYearInterval < 1 || time.fourYearInterval > 30 || !std::isfinite(time.secondsOfDay) ||
        !std::isfinite(offset)) {
        return {};
    }
    return Halvorn::Core::MJDTime(time, offset).toGPSTime();
}

KeplerianOrbit KeplerianOrbit::fromGLONASS(const GLONASSOrbitParameters& p) {
    using namespace GLONASSConstants;
    const double twoPi = 2.0 * p.pi;
    const double e = p.eccentricity;
    const double oneMinusE2 = 1.0 - e * e;
    const double sinI = std::sin(p.inclination);
    const double perigeeTerm = 1.0 + e * std::cos(p.argumentOfPerigee);
    const double q =
        secondZonalFactor * (std::pow(oneMinusE2, 1.5) / (perigeeTerm * perigeeTerm) * (2.0 - 2.5 * sinI * sinI) +
                             perigeeTerm * perigeeTerm * perigeeTerm / oneMinusE2);

    // The almanac's period is the draconic one (node to node); at the node the second zonal harmonic makes the
    // osculating period longer than that, T / (1 - q (ae / p)^2), and the axis follows from the osculating period.
    double a = semiMajorAxisOfPeriod(p.gravitationalConstant, p.draconicPeriod, twoPi);
    double next = a;
    for (int pass = 0; pass < maxSemiMajorAxisPasses; ++pass) {
        const double ratio = equatorialRadius / (a * oneMinusE2);
        const double osculatingPeriod = p.draconicPeriod / (1.0 - q * ratio * ratio);
        next = semiMajorAxisOfPeriod(p.gravitationalConstant, osculatingPeriod, twoPi);
        if (!(std::fabs(a - next) > semiMajorAxisTolerance)) {
            break;
        }
        a = next;
    }

    KeplerianOrbit orbit;
    orbit.referenceTime = p.referenceTime;
    orbit.gravitationalConstant = p.gravitationalConstant;
    orbit.earthRotationRate = p.earthRotationRate;
    orbit.pi = p.pi;
    orbit.semiMajorAxis = next;
    orbit.eccentricity = e;
    orbit.argumentOfPerigee = p.argumentOfPerigee;
    orbit.inclination = p.inclination;
    orbit.correctedMeanMotion = twoPi / p.draconicPeriod;
    orbit.eccentricityFactor = std::sqrt(oneMinusE2);
    orbit.twoPi = twoPi;
    orbit.earthRotationAtReference = p.earthRotationRate * p.roundedReferenceSeconds;
    const double n = orbit.correctedMeanMotion;

    // Mean anomaly at the node passage: the node lies at true anomaly -omega, so take the time from perigee
    // to true anomaly +omega and go back by it.
    const double eOmega = 2.0 * std::atan(std::sqrt((1.0 - e) / (1.0 + e)) * std::tan(p.argumentOfPerigee / 2.0));
    double fromPerigee = n > 0.0 ? (eOmega - e * std::sin(eOmega)) / n : 0.0;
    if (p.argumentOfPerigee >= p.pi) {
        fromPerigee += p.draconicPeriod;
    }
    orbit.meanAnomaly = std::fmod(-fromPerigee * n, twoPi);
    if (orbit.meanAnomaly < 0.0) {
        orbit.meanAnomaly += twoPi;
    }

    // The second zonal harmonic turns the node westward for an inclination below 90 degrees.
    const double axisRatio = equatorialRadius / next;
    orbit.rateOfRightAscension =
        -secondZonalFactor * n * axisRatio * axisRatio * std::cos(p.inclination) / (oneMinusE2 * oneMinusE2);

    // The propagation subtracts the Earth's rotation over the rounded reference seconds from this longitude; the
    // same seconds here put the node exactly at lambda at the reference time.
    double node = std::fmod(p.nodeLongitude + p.earthRotationRate * p.roundedReferenceSeconds, twoPi);
    if (node < -p.pi) {
        node += twoPi;
    }
    if (node > p.pi) {
        node -= twoPi;
    }
    orbit.longitudeOfAscendingNode = node;
    return orbit;
}

}  // namespace Trelmar::GNSSData

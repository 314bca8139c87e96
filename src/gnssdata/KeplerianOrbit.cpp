/*
 * Turns broadcast elements into an Earth-fixed position. The constructor derives the mean motion
 * and other fixed terms once; propagation then carries the mean anomaly from the reference epoch
 * to the wanted time, solves Kepler's equation, applies the harmonic corrections and rotates the
 * orbital plane into Earth-fixed axes. Angles are wrapped with the orbit's own pi.
 */
#include "gnssdata/KeplerianOrbit.h"

#include <cmath>
#include <limits>

namespace Trelmar::GNSSData {

using Halvorn::Core::GeodeticVector;
using Halvorn::Core::GPSTime;

namespace {

constexpr double keplerTolerance = 1e-15;

}  // namespace

KeplerianOrbit::KeplerianOrbit(const OrbitParameters& p)
    : referenceTime(p.referenceTime),
      gravitationalConstant(p.gravitationalConstant),
      earthRotationRate(p.earthRotationRate),
      pi(p.pi),
      semiMajorAxis(p.semiMajorAxis),
      eccentricity(p.eccentricity),
      argumentOfPerigee(p.argumentOfPerigee),
      meanMotionDifference(p.meanMotionDifference),
      meanAnomaly(p.meanAnomaly),
      longitudeOfAscendingNode(p.longitudeOfAscendingNode),
      rateOfRightAscension(p.rateOfRightAscension),
      inclination(p.inclination),
      inclinationRate(p.inclinationRate),
      cuc(p.cuc),
      cus(p.cus),
      crc(p.crc),
      crs(p.crs),
      cic(p.cic),
      cis(p.cis),
      clockReferenceTime(p.clockReferenceTime),
      sqrtSemiMajorAxis(p.sqrtSemiMajorAxis),
      af0(p.af0),
      af1(p.af1),
      af2(p.af2),
      relativisticConstant(p.relativisticConstant),
      correctedMeanMotion(std::sqrt(p.gravitationalConstant / (p.semiMajorAxis * p.semiMajorAxis * p.semiMajorAxis)) +
                          p.meanMotionDifference),
      eccentricityFactor(std::sqrt(1.0 - p.eccentricity * p.eccentricity)),
      twoPi(2.0 * p.pi),
      earthRotationAtReference(p.earthRotationRate * p.nativeReferenceSeconds) {}

double KeplerianOrbit::reduceAnomaly(double angle) const {
    // The negated comparison also catches a NaN pi. A default-constructed orbit has twoPi zero and
    // is turned away here, which makes its propagated position not valid.
    if (!std::isfinite(angle) || !(twoPi > 0.0)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    // fmod keeps the sign, so -7 pi becomes -pi and the second loop lifts it to pi; 3 pi skips
    // fmod and takes one subtraction.
    if (std::fabs(angle) > 2.0 * twoPi) {
        angle = std::fmod(angle, twoPi);
    }
    while (angle > twoPi) {
        angle -= twoPi;
    }
    while (angle < 0.0) {
        angle += twoPi;
    }
    return angle;
}

double KeplerianOrbit::solveKepler(double M) const {
    double E = pi;
    double residual = 0.0;
    int steps = 0;
    do {
        residual = M - (E - eccentricity * std::sin(E));
        // The divisor stays positive while the eccentricity is below 1. With e = 0 and M = 1 the
        // first update lands on 1 and the second finds no residual left, which ends the loop.
        E += residual / (1.0 - eccentricity * std::cos(E));
        ++steps;
    } while (std::fabs(residual) > keplerTolerance && steps < maxKeplerIterations);
    return E;
}

GeodeticVector KeplerianOrbit::propagate(const GPSTime& time, double timeOffset) const {
    if (timeOffset < -1.0 || timeOffset > 1.0) {
        return {};
    }
    // Counting whole weeks separately carries the difference over a week boundary: from week 2000,
    // second 604000 to week 2001, second 100 is 604800 + 100 - 604000 = 900 s.
    const double tk =
        (static_cast<double>(time.week) - static_cast<double>(referenceTime.week)) * Halvorn::Core::secondsPerWeek +
        time.seconds - referenceTime.seconds - timeOffset;
    // A non-finite anomaly (a zero semi-major axis, a time that is not a number) has no position.
    const double mk = reduceAnomaly(correctedMeanMotion * tk + meanAnomaly);
    if (std::isnan(mk)) {
        return {};
    }
    const double ek = solveKepler(mk);
    // atan2 keeps the quadrant but returns values from -pi to pi, so the true anomaly is wrapped
    // again.
    const double vk = reduceAnomaly(std::atan2(eccentricityFactor * std::sin(ek), std::cos(ek) - eccentricity));

    const double phik = vk + argumentOfPerigee;
    const double s2 = std::sin(2.0 * phik);
    const double c2 = std::cos(2.0 * phik);
    const double uk = phik + cuc * c2 + cus * s2;
    const double rk = semiMajorAxis * (1.0 - eccentricity * std::cos(ek)) + crs * s2 + crc * c2;
    const double ik = inclination + inclinationRate * tk + cis * s2 + cic * c2;
    // The node drifts at its own rate while the Earth turns beneath it, hence the difference of
    // rates over tk; the last term is the Earth's turn up to the reference epoch in the system's
    // own seconds. A negative remainder does no harm, as only its sine and cosine are used.
    const double omegak = std::fmod(
        twoPi + longitudeOfAscendingNode + (rateOfRightAscension - earthRotationRate) * tk - earthRotationAtReference,
        twoPi);

    const double cosU = std::cos(uk);
    const double sinU = std::sin(uk);
    const double cosO = std::cos(omegak);
    const double sinO = std::sin(omegak);
    const double cosI = std::cos(ik);
    return GeodeticVector(rk * (cosU * cosO - cosI * sinU * sinO), rk * (cosI * sinU * cosO + sinO * cosU),
                          rk * sinU * std::sin(ik));
}

}  // namespace Trelmar::GNSSData

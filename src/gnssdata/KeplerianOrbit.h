#pragma once

#include "core/GNSSTime.h"
#include "core/GeodeticVector.h"

namespace Trelmar::GNSSData {

struct GLONASSOrbitParameters;

// Broadcast elements of one satellite, in the units of the satellite system's own interface document
// (angles in radians, rates in rad/s) and with that system's constants. Almanacs leave the harmonic
// corrections, the inclination rate and the mean-motion correction at zero.
struct OrbitParameters {
    Halvorn::Core::GPSTime referenceTime;  // toe or toa on the GPS time scale
    double nativeReferenceSeconds = 0.0;   // the same epoch in the system's own scale; Earth rotation term only
    double gravitationalConstant = 0.0;    // m^3/s^2
    double earthRotationRate = 0.0;        // rad/s
    double pi = 0.0;                       // as the system's document prescribes it
    double semiMajorAxis = 0.0;            // m
    double eccentricity = 0.0;
    double argumentOfPerigee = 0.0;
    double meanMotionDifference = 0.0;  // rad/s
    double meanAnomaly = 0.0;           // at the reference epoch
    double longitudeOfAscendingNode = 0.0;
    double rateOfRightAscension = 0.0;  // rad/s
    double inclination = 0.0;
    double inclinationRate = 0.0;  // rad/s
    double cuc = 0.0;              // rad
    double cus = 0.0;
    double crc = 0.0;  // m
    double crs = 0.0;
    double cic = 0.0;  // rad
    double cis = 0.0;
    Halvorn::Core::GPSTime clockReferenceTime;
    double sqrtSemiMajorAxis = 0.0;     // m^1/2
    double af0 = 0.0;                   // s
    double af1 = 0.0;                   // s/s
    double af2 = 0.0;                   // s/s^2
    double relativisticConstant = 0.0;  // s/m^1/2
};

// The orbit every almanac owns, and its propagation to an Earth-fixed position with the broadcast-ephemeris
// user algorithm. A plain value: immutable once built, copied whole into the engine status. The clock
// fields travel with it but are not used by the position computation.
class KeplerianOrbit {
public:
    // All zero, reference times not valid.
    KeplerianOrbit() = default;
    explicit KeplerianOrbit(const OrbitParameters& parameters);

    // A GLONASS almanac's elements turned into an equivalent Keplerian record (PZ-90 constants).
    static KeplerianOrbit fromGLONASS(const GLONASSOrbitParameters& parameters);

    // Eccentric anomaly of mean anomaly M (rad) by Newton's method from E = pi. Stops once a residual of at
    // most 1e-15 has been applied, or after maxKeplerIterations updates; e = 0.999 needs 14.
    double solveKepler(double meanAnomaly) const;

    // An anomaly brought into [0, 2 pi] with the stored pi: values above 2 pi come down, negative ones go up,
    // exactly 2 pi stays. Values beyond 4 pi are first cut down with one fmod, so this ends for any input; NaN
    // for an angle that is not finite.
    double reduceAnomaly(double angle) const;

    // Earth-fixed position (m) at GPS time t, less timeOffset seconds. An offset outside [-1, 1] s, or
    // elements that give a non-finite mean anomaly or NaN, give a position that is not valid. Allocates
    // nothing.
    Halvorn::Core::GeodeticVector propagate(const Halvorn::Core::GPSTime& time, double timeOffset) const;

    static constexpr int maxKeplerIterations = 30;

    Halvorn::Core::GPSTime referenceTime;
    double gravitationalConstant = 0.0;
    double earthRotationRate = 0.0;
    double pi = 0.0;
    double semiMajorAxis = 0.0;
    double eccentricity = 0.0;
    double argumentOfPerigee = 0.0;
    double meanMotionDifference = 0.0;
    double meanAnomaly = 0.0;
    double longitudeOfAscendingNode = 0.0;
    double rateOfRightAscension = 0.0;
    double inclination = 0.0;
    double inclinationRate = 0.0;
    double cuc = 0.0;
    double cus = 0.0;
    double crc = 0.0;
    double crs = 0.0;
    double cic = 0.0;
    double cis = 0.0;
    Halvorn::Core::GPSTime clockReferenceTime;
    double sqrtSemiMajorAxis = 0.0;
    double af0 = 0.0;
    double af1 = 0.0;
    double af2 = 0.0;
    double relativisticConstant = 0.0;
    // Derived at construction.
    double correctedMeanMotion = 0.0;       // rad/s: sqrt(mu / A^3) + delta n
    double eccentricityFactor = 0.0;        // sqrt(1 - e^2)
    double twoPi = 0.0;                     // 2 x the stored pi
    double earthRotationAtReference = 0.0;  // rad: Earth rotation rate x native reference seconds
};

}  // namespace Trelmar::GNSSData

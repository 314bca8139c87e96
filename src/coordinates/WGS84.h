#pragma once

// The WGS-84 ellipsoid: the one set of values that every ellipsoid computation of the engine uses. The derived
// values are written out rather than computed so that every caller rounds the same way.
namespace Halvorn::Coordinates::WGS84 {

inline constexpr double semiMajorAxis = 6378137.0;                     // a, metres
inline constexpr double semiMinorAxis = 6356752.3142;                  // b, metres
inline constexpr double eccentricitySquared = 0.00669437999014;        // e^2
inline constexpr double secondEccentricitySquared = 0.00673949674228;  // e'^2
inline constexpr double oneMinusEccentricitySquared = 0.99330562000986;
inline constexpr double semiLatusRectum = 6335439.327292829;             // a (1 - e^2), metres
inline constexpr double eccentricitySquaredTimesA = 42697.672707171565;  // e^2 a, metres
// e'^2 b and e^2 b / (1 - e^2) are the same quantity; the two closed forms each use their own rounding.
inline constexpr double secondEccentricitySquaredTimesB = 42841.31151303175;
inline constexpr double bowringCorrection = 42841.311513000604;

}  // namespace Halvorn::Coordinates::WGS84

namespace Halvorn::Coordinates {

inline constexpr double radiansToDegrees = 57.29577951308232;
inline constexpr double degreesToRadians = 0.017453292519943295;

}  // namespace Halvorn::Coordinates

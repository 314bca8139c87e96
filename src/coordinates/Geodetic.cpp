/*
 * Converts positions between ECEF and geodetic coordinates on the WGS-84 ellipsoid and derives
 * from them offsets, bearings and look angles in a local level frame. Both conversions to geodetic
 * end in makePosition, whose range check sets the validity flag that toGeocentric and
 * GeodeticDifference test before using a position. The functions that work in the local frame
 * first need the latitude and longitude of the viewpoint: toAzimuthDistance takes them as given,
 * while toAzimuthElevation gets them from an ECEF observer through toGeodetic. No state is kept
 * between calls.
 */
#include "coordinates/Geodetic.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "coordinates/WGS84.h"

namespace Halvorn::Coordinates {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double halfPi = pi / 2.0;

// Takes the sine, which callers already have. The radius is the semi-major axis at the equator and
// grows to a / sqrt(1 - e^2) at the poles; the root never reaches zero because e^2 is far below 1.
double primeVerticalRadius(double sinLatitude) {
    return WGS84::semiMajorAxis / std::sqrt(1.0 - WGS84::eccentricitySquared * sinLatitude * sinLatitude);
}

// atan2 gives -pi for a point a hair west of 180 degrees (or with y = -0); that is the meridian the valid range
// spells pi.
double foldAntimeridian(double longitude) { return longitude == -pi ? pi : longitude; }

}  // namespace

// A NaN latitude or longitude fails the range comparisons by itself; the height has no range, so
// its NaN needs a test of its own. The three values are stored even when the position is not
// valid. A longitude of exactly -pi is refused, which is why the conversions fold it to pi first.
GeodeticVector makePosition(double latitude, double longitude, double height) {
    GeodeticVector position(latitude, longitude, height);
    position.setValid(latitude >= -halfPi && latitude <= halfPi && longitude > -pi && longitude <= pi &&
                      !std::isnan(height));
    return position;
}

GeodeticVector toGeodetic(const GeodeticVector& ecef) {
    const double x = ecef.getFirst();
    const double y = ecef.getSecond();
    const double z = ecef.getThird();
    const double p = std::sqrt(x * x + y * y);
    // On the polar axis the longitude is undefined and the division by p below would be by zero.
    // The longitude is set to 0 and the height is measured from the pole: z = -(b + 100) gives the
    // south pole at height 100. The centre of the Earth counts as north, at height -b.
    if (p == 0.0) {
        return makePosition(z < 0.0 ? -halfPi : halfPi, 0.0, std::abs(z) - WGS84::semiMinorAxis);
    }
    // The parametric latitude of the point, used as the start value that lets the next formula do
    // without iteration.
    const double theta = std::atan(z * WGS84::semiMajorAxis / (p * WGS84::semiMinorAxis));
    const double sinTheta = std::sin(theta);
    const double cosTheta = std::cos(theta);
    const double latitude = std::atan((z + WGS84::bowringCorrection * sinTheta * sinTheta * sinTheta) /
                                      (p - WGS84::eccentricitySquaredTimesA * cosTheta * cosTheta * cosTheta));
    const double longitude = foldAntimeridian(std::atan2(y, x));
    // Solves p = (n + height) * cos(latitude) for the height.
    const double height = p / std::cos(latitude) - primeVerticalRadius(std::sin(latitude));
    return makePosition(latitude, longitude, height);
}

GeodeticVector toGeodeticPrecise(const GeodeticVector& ecef) {
    const double x = ecef.getFirst();
    const double y = ecef.getSecond();
    const double z = ecef.getThird();

    double longitude = 0.0;
    bool onAxis = false;
    double axisLatitude = 0.0;
    // The cases with x = 0 are settled by the signs of y and z, so atan2 is not asked for a
    // direction on the axis.
    if (x != 0.0) {
        longitude = foldAntimeridian(std::atan2(y, x));
    } else if (y > 0.0) {
        longitude = halfPi;
    } else if (y < 0.0) {
        longitude = -halfPi;
    } else if (z == 0.0) {
        // At the centre r below would be 0 and both p / r and t / r NaN, so this case has to
        // return early.
        return makePosition(halfPi, 0.0, -WGS84::semiMinorAxis);
    } else {
        // Only the latitude is fixed here; the height still comes from the code below. With p = 0
        // the sine becomes 1 or -1, the last height rule applies, and n * (1 - e^2) equals b, so
        // the height is |z| - b.
        onAxis = true;
        axisLatitude = z > 0.0 ? halfPi : -halfPi;
    }

    const double p = std::sqrt(x * x + y * y);
    // The stretched z serves the starting angle only: r, pr and tr are built from t, while v goes
    // back to z itself.
    const double t = 1.0026 * z;
    const double r = std::sqrt(t * t + p * p);
    const double pr = p / r;
    const double tr = t / r;
    const double u = p - WGS84::eccentricitySquaredTimesA * pr * pr * pr;
    const double v = z + WGS84::secondEccentricitySquaredTimesB * tr * tr * tr;
    const double s = std::sqrt(u * u + v * v);
    const double sinLatitude = v / s;
    const double cosLatitude = u / s;
    const double n = primeVerticalRadius(sinLatitude);
    const double latitude = onAxis ? axisLatitude : std::atan(sinLatitude / cosLatitude);

    // Away from the poles the height follows from the horizontal distance, near them from z (cos 67.5 degrees
    // separates the two), so neither rule divides by a small number.
    constexpr double cosSwitch = 0.3826834323650898;
    double height = 0.0;
    if (cosLatitude >= cosSwitch) {
        height = p / cosLatitude - n;
    } else if (cosLatitude <= -cosSwitch) {
        height = p / -cosLatitude - n;
    } else {
        // Solves z = (n * (1 - e^2) + height) * sin(latitude) for the height. The sine is above
        // 0.92 in size in this branch.
        height = z / sinLatitude - n * WGS84::oneMinusEccentricitySquared;
    }
    return makePosition(latitude, longitude, height);
}

// Inverse of the two conversions above. The x and y terms use n + height, but z uses n * (1 - e^2)
// + height, because the ellipsoid's normal does not pass through the centre except at the equator
// and the poles. At a pole with height 0 this gives |z| = b.
GeodeticVector toGeocentric(const GeodeticVector& position) {
    if (!position.isValid()) {
        return GeodeticVector();
    }
    const double latitude = position.getFirst();
    const double longitude = position.getSecond();
    const double height = position.getThird();
    const double sinLatitude = std::sin(latitude);
    const double cosLatitude = std::cos(latitude);
    const double n = primeVerticalRadius(sinLatitude);
    return GeodeticVector((n + height) * cosLatitude * std::cos(longitude),
                          (n + height) * cosLatitude * std::sin(longitude),
                          (n * WGS84::oneMinusEccentricitySquared + height) * sinLatitude);
}

// The radii, the cosine and the height are those of b, so swapping a and b does not simply negate
// north and east.
NorthEastUp GeodeticDifference(const GeodeticVector& a, const GeodeticVector& b) {
    if (!a.isValid() || !b.isValid()) {
        throw std::logic_error("Cannot calculate GeodeticDifference with an invalid GeodeticVector");
    }
    const double sinLatitude = std::sin(b.getFirst());
    const double s = std::sqrt(1.0 - WGS84::eccentricitySquared * sinLatitude * sinLatitude);
    // Two positions either side of 180 degrees are close together, not a whole turn apart.
    double dLongitude = std::fmod(a.getSecond() - b.getSecond(), Halvorn::Core::twoPi);
    // Valid longitudes differ by less than a full turn, so one correction is enough. With a at 179
    // and b at -179 degrees the difference of 358 becomes -2: a lies 2 degrees west of b.
    if (dLongitude > pi) {
        dLongitude -= Halvorn::Core::twoPi;
    } else if (dLongitude <= -pi) {
        dLongitude += Halvorn::Core::twoPi;
    }
    NorthEastUp result;
    // The first term is the radius of curvature along the meridian, a * (1 - e^2) / s^3. Adding
    // the height of b scales the angle to an arc at that height.
    result.north = (WGS84::semiLatusRectum / (s * s * s) + b.getThird()) * (a.getFirst() - b.getFirst());
    result.east = std::cos(b.getFirst()) * (WGS84::semiMajorAxis / s + b.getThird()) * dLongitude;
    result.up = a.getThird() - b.getThird();
    return result;
}

// Subtracts the components as they stand, with no validity check and no wrapping of angles, so it
// suits ECEF vectors rather than longitudes.
Vector3 vectorDifference(const GeodeticVector& a, const GeodeticVector& b) {
    return {a.getFirst() - b.getFirst(), a.getSecond() - b.getSecond(), a.getThird() - b.getThird()};
}

double vectorLength(const Vector3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Each row is a unit vector of the local frame written in ECEF axes, so its dot product with an
// ECEF offset is the component along that axis. At latitude 0 and longitude 0, North is (0, 0, 1),
// East (0, 1, 0) and Up (1, 0, 0). The rows follow the order of the axes argument.
FrameMatrix localFrameMatrix(const GeodeticVector& position, const std::array<LocalAxis, 3>& axes) {
    const double sinLat = std::sin(position.getFirst());
    const double cosLat = std::cos(position.getFirst());
    const double sinLon = std::sin(position.getSecond());
    const double cosLon = std::cos(position.getSecond());
    FrameMatrix matrix{};
    for (std::size_t i = 0; i < axes.size(); ++i) {
        switch (axes[i]) {
            case LocalAxis::North:
                matrix[i] = {-sinLat * cosLon, -sinLat * sinLon, cosLat};
                break;
            case LocalAxis::South:
                matrix[i] = {sinLat * cosLon, sinLat * sinLon, -cosLat};
                break;
            case LocalAxis::East:
                matrix[i] = {-sinLon, cosLon, 0.0};
                break;
            case LocalAxis::West:
                matrix[i] = {sinLon, -cosLon, 0.0};
                break;
            case LocalAxis::Up:
                matrix[i] = {cosLat * cosLon, cosLat * sinLon, sinLat};
                break;
            case LocalAxis::Down:
                matrix[i] = {-cosLat * cosLon, -cosLat * sinLon, -sinLat};
                break;
        }
    }
    return matrix;
}

FrameMatrix southEastUpMatrix(const GeodeticVector& position) {
    return localFrameMatrix(position, {LocalAxis::South, LocalAxis::East, LocalAxis::Up});
}

AzimuthDistance toAzimuthDistance(const GeodeticVector& position, const GeodeticVector& offset) {
    const FrameMatrix m = southEastUpMatrix(position);
    const Vector3 v{offset.getFirst(), offset.getSecond(), offset.getThird()};
    const auto row = [&v](const Vector3& r) { return r[0] * v[0] + r[1] * v[1] + r[2] * v[2]; };
    const double south = row(m[0]);
    const double east = row(m[1]);
    AzimuthDistance result;
    // The matrix yields south, so its negation is north; atan2(east, north) counts clockwise from
    // north. Due west gives -pi/2, which the next step turns into 3pi/2.
    result.azimuth = std::atan2(east, -south);
    if (result.azimuth < 0.0) {
        result.azimuth += Halvorn::Core::twoPi;
    }
    result.distance = std::sqrt(south * south + east * east);
    return result;
}

AzimuthElevation toAzimuthElevation(const GeodeticVector& observer, const GeodeticVector& target) {
    const Vector3 d = vectorDifference(target, observer);
    const double r = vectorLength(d);
    // Written so that a NaN distance also gives no look angles.
    if (!(r >= 1.0)) {
        return {};
    }
    // With a unit direction, the component along the local vertical is directly the sine of the
    // elevation.
    const double nx = d[0] / r;
    const double ny = d[1] / r;
    const double nz = d[2] / r;
    const GeodeticVector position = toGeodetic(observer);
    const double sinLat = std::sin(position.getFirst());
    const double cosLat = std::cos(position.getFirst());
    const double sinLon = std::sin(position.getSecond());
    const double cosLon = std::cos(position.getSecond());
    // The part of the direction in the equatorial plane that points towards the observer's
    // meridian. Both the up component z and the north component in the azimuth are built from it.
    const double o = cosLon * nx + sinLon * ny;
    const double z = cosLat * o + sinLat * nz;

    AzimuthElevation result;
    if (z >= -1.0 && z <= 1.0) {
        result.azimuth = std::atan2(cosLon * ny - sinLon * nx, cosLat * nz - sinLat * o);
        if (result.azimuth < 0.0) {
            result.azimuth += Halvorn::Core::twoPi;
        }
        // Only the elevation is clamped: a target below the horizon keeps its real azimuth and
        // range.
        result.elevation = std::clamp(std::asin(z), 0.0, halfPi);
    }
    result.range = r;
    result.valid = true;
    return result;
}

// The position is geodetic here, unlike the ECEF observer of toAzimuthElevation.
AzimuthElevation toGeostationaryAzimuthElevation(const GeodeticVector& position, double satelliteLongitude) {
    // Ratio of the Earth's radius to the radius of the geostationary orbit.
    constexpr double earthToOrbitRadius = 0.15127;
    const double latitude = position.getFirst();
    const double longitude = position.getSecond();
    // The argument is the cosine of the central angle between the observer and the point below the
    // satellite, so c is the complement of that angle. Directly below the satellite c is pi/2 and
    // the elevation is pi/2. The elevation falls to 0 where sin(c) equals the radius ratio, about
    // 81.3 degrees away.
    const double c = std::asin(std::cos(latitude) * std::cos(satelliteLongitude - longitude));
    const double elevation = std::atan2(std::sin(c) - earthToOrbitRadius, std::cos(c));
    AzimuthElevation result;
    if (elevation > 0.0) {
        // atan2 gives [-pi, pi]; its +pi (due north, south of the equator on the satellite's meridian) wraps to 0.
        result.azimuth = std::atan2(std::tan(longitude - satelliteLongitude), std::sin(latitude)) + pi;
        if (result.azimuth >= Halvorn::Core::twoPi) {
            result.azimuth -= Halvorn::Core::twoPi;
        }
    }
    result.elevation = std::clamp(elevation, 0.0, halfPi);
    result.range = 0.0;
    result.valid = true;
    return result;
}

// Splits the velocity into a part along the heading and a part across it. Sway is positive when
// the course lies clockwise of the heading: course 90 degrees, heading 0 and speed 5 give surge 0
// and sway 5. The difference needs no wrapping, since sine and cosine repeat every turn.
SurgeSway toSurgeSway(double course, double speed, double heading) {
    const double d = course - heading;
    return {speed * std::cos(d), speed * std::sin(d)};
}

}  // namespace Halvorn::Coordinates

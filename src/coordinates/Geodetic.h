#pragma once

#include <array>

#include "core/GeodeticVector.h"

// Coordinate arithmetic on the WGS-84 ellipsoid. Angles are radians, distances metres. Positions are
// GeodeticVector records holding latitude, longitude and height; ECEF vectors hold x, y, z.
namespace Halvorn::Coordinates {

using Halvorn::Core::GeodeticVector;

using Vector3 = std::array<double, 3>;
using FrameMatrix = std::array<Vector3, 3>;

// North, east and up of one position relative to another, metres.
struct NorthEastUp {
    double north = 0.0;
    double east = 0.0;
    double up = 0.0;
};

struct AzimuthElevation {
    double azimuth = 0.0;
    double elevation = 0.0;
    double range = 0.0;
    bool valid = false;
};

// Azimuth in [0, 2pi) and horizontal distance in metres.
struct AzimuthDistance {
    double azimuth = 0.0;
    double distance = 0.0;
};

struct SurgeSway {
    double surge = 0.0;
    double sway = 0.0;
};

// Rows of a local level frame.
enum class LocalAxis { North = 0, South = 1, East = 2, West = 3, Up = 4, Down = 5 };

// A position that is valid when the latitude lies in [-pi/2, pi/2] and the longitude in (-pi, pi].
GeodeticVector makePosition(double latitude, double longitude, double height);

// ECEF to geodetic by Bowring's one-step formula; points on the polar axis are handled apart. A NaN input gives
// an invalid position.
GeodeticVector toGeodetic(const GeodeticVector& ecef);
// ECEF to geodetic by a second closed form with its own start value and height rule; the centre of the Earth
// reads as the north pole at height -b.
GeodeticVector toGeodeticPrecise(const GeodeticVector& ecef);
// Geodetic to ECEF; an invalid position gives the zero vector, not valid.
GeodeticVector toGeocentric(const GeodeticVector& position);

// North, east and up of a relative to b, on the radii of curvature at b's latitude. The longitude difference is
// taken the short way round. Throws std::logic_error when either position is invalid.
NorthEastUp GeodeticDifference(const GeodeticVector& a, const GeodeticVector& b);

Vector3 vectorDifference(const GeodeticVector& a, const GeodeticVector& b);
double vectorLength(const Vector3& v);

// Rows of the rotation from ECEF into the local frame at the position, one row per axis code.
FrameMatrix localFrameMatrix(const GeodeticVector& position, const std::array<LocalAxis, 3>& axes);
FrameMatrix southEastUpMatrix(const GeodeticVector& position);

// Azimuth and horizontal distance of an ECEF offset seen from the position.
AzimuthDistance toAzimuthDistance(const GeodeticVector& position, const GeodeticVector& offset);

// Look angles from an ECEF observer to an ECEF target. The elevation is clamped to [0, pi/2], so a target below
// the horizon reads 0. Invalid (all zero) when the two are less than 1 m apart or the distance is not a number.
AzimuthElevation toAzimuthElevation(const GeodeticVector& observer, const GeodeticVector& target);

// Look angles to a geostationary satellite at the given longitude; azimuth and elevation are 0 when it is below
// the horizon. The range is not computed (0).
AzimuthElevation toGeostationaryAzimuthElevation(const GeodeticVector& position, double satelliteLongitude);

SurgeSway toSurgeSway(double course, double speed, double heading);

}  // namespace Halvorn::Coordinates

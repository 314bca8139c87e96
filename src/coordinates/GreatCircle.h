#pragma once

#include "core/GeodeticVector.h"

// Great circles on a sphere of the WGS-84 semi-major axis.
namespace Halvorn::Coordinates {

using Halvorn::Core::GeodeticVector;

// Distance in metres; bearings in [0, 2pi) clockwise from north, at the start and at the end of the route.
struct GreatCircle {
    double distance = 0.0;
    double initialBearing = 0.0;
    double finalBearing = 0.0;
};

// The great circle from `from` to `to`. Throws std::logic_error when either position is invalid.
GreatCircle calculateGreatCircle(const GeodeticVector& to, const GeodeticVector& from);

// The bearing at q of the great circle towards p, in (-pi, pi].
double initialBearing(const GeodeticVector& p, const GeodeticVector& q);

}  // namespace Halvorn::Coordinates

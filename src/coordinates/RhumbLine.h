#pragma once

#include "core/GeodeticVector.h"

// Navigation on a sphere of the WGS-84 semi-major axis.
namespace Halvorn::Coordinates {

using Halvorn::Core::GeodeticVector;

// A constant-bearing route: distance in metres (never negative), bearing in [0, 2pi) clockwise from north.
class RhumbLine {
public:
    // A negative distance runs the other way: it is made positive and the bearing turned by pi.
    RhumbLine(double distance, double bearing);

    double getDistance() const { return distance; }
    double getBearing() const { return bearing; }

private:
    double distance;
    double bearing;
};

// The rhumb line from `from` to `to`, crossing 180 degrees where that is shorter. Throws std::logic_error when
// either position is invalid.
RhumbLine calculateRhumbLine(const GeodeticVector& to, const GeodeticVector& from);

// The position moved along the line (GeodeticVector::applyRhumbLine on a copy): height and validity are kept, and a
// route that runs over a pole gives an invalid position. Throws std::logic_error for an invalid position.
GeodeticVector applyRhumbLine(GeodeticVector position, const RhumbLine& line);

}  // namespace Halvorn::Coordinates

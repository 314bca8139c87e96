/*
 * Computes the haversine distance and the bearings at both ends of the shortest route on a sphere,
 * taking each bearing from initialBearing with the two ends in swapped roles.
 */
#include "coordinates/GreatCircle.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "coordinates/WGS84.h"

namespace Halvorn::Coordinates {

GreatCircle calculateGreatCircle(const GeodeticVector& to, const GeodeticVector& from) {
    if (!to.isValid() || !from.isValid()) {
        throw std::logic_error("Cannot calculate Great Circle Distance with an invalid GeodeticVector");
    }
    const double sinHalfDLatitude = std::sin((to.getFirst() - from.getFirst()) / 2.0);
    // The squared sine of half the difference repeats every full turn, so 179 to -179 degrees
    // counts as 2 degrees without any correction.
    const double sinHalfDLongitude = std::sin((to.getSecond() - from.getSecond()) / 2.0);
    const double h = sinHalfDLatitude * sinHalfDLatitude +
                     std::cos(from.getFirst()) * std::cos(to.getFirst()) * sinHalfDLongitude * sinHalfDLongitude;
    GreatCircle result;
    result.initialBearing = initialBearing(to, from);
    Halvorn::Core::wrapAngle(result.initialBearing);
    // The bearing on arrival is the reverse of the bearing back from the end.
    result.finalBearing = initialBearing(from, to) + std::numbers::pi;
    // For a route due south the bearing back is 0 and this gives pi; due north it is pi plus pi, a
    // full turn that must wrap to 0.
    Halvorn::Core::wrapAngle(result.finalBearing);
    result.distance = 2.0 * WGS84::semiMajorAxis * std::atan2(std::sqrt(h), std::sqrt(1.0 - h));
    return result;
}

double initialBearing(const GeodeticVector& p, const GeodeticVector& q) {
    const double dLongitude = p.getSecond() - q.getSecond();
    return std::atan2(std::cos(p.getFirst()) * std::sin(dLongitude),
                      std::sin(p.getFirst()) * std::cos(q.getFirst()) -
                          std::cos(p.getFirst()) * std::sin(q.getFirst()) * std::cos(dLongitude));
}

}  // namespace Halvorn::Coordinates

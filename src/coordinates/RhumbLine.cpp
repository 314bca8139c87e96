#include "coordinates/RhumbLine.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "coordinates/WGS84.h"

namespace Halvorn::Coordinates {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double quarterPi = pi / 4.0;
// Below this Mercator difference the route runs along a parallel and dphi/dpsi is replaced by its limit.
constexpr double parallelLimit = 1e-15;

double mercatorTan(double latitude) { return std::tan(latitude / 2.0 + quarterPi); }

}  // namespace

RhumbLine::RhumbLine(double distance, double bearing) : distance(distance), bearing(bearing) {
    if (this->distance < 0.0) {
        this->distance = -this->distance;
        this->bearing += pi;
    }
    Halvorn::Core::wrapAngle(this->bearing);
}

RhumbLine calculateRhumbLine(const GeodeticVector& to, const GeodeticVector& from) {
    if (!to.isValid() || !from.isValid()) {
        throw std::logic_error("Cannot calculate Rhumb Line with an invalid GeodeticVector");
    }
    const double dLatitude = to.getFirst() - from.getFirst();
    const double dMercator = std::log(mercatorTan(to.getFirst()) / mercatorTan(from.getFirst()));
    const double q = std::abs(dMercator) > parallelLimit ? dLatitude / dMercator : std::cos(from.getFirst());
    double dLongitude = to.getSecond() - from.getSecond();
    if (std::abs(dLongitude) > pi) {
        dLongitude += dLongitude > 0.0 ? -Halvorn::Core::twoPi : Halvorn::Core::twoPi;
    }
    double bearing = std::atan2(dLongitude, dMercator);
    Halvorn::Core::wrapAngle(bearing);
    const double distance = WGS84::semiMajorAxis * std::sqrt(dLongitude * dLongitude * q * q + dLatitude * dLatitude);
    return RhumbLine(distance, bearing);
}

GeodeticVector applyRhumbLine(GeodeticVector position, const RhumbLine& line) {
    position.applyRhumbLine(line);
    return position;
}

}  // namespace Halvorn::Coordinates

namespace Halvorn::Core {

void GeodeticVector::applyRhumbLine(const Coordinates::RhumbLine& line) {
    using Coordinates::mercatorTan;
    using Coordinates::parallelLimit;
    using Coordinates::pi;
    if (!valid) {
        throw std::logic_error("Cannot apply RhumbLine to an invalid GeodeticVector");
    }
    const double latitude = first;
    const double delta = line.getDistance() / Coordinates::WGS84::semiMajorAxis;
    const double theta = line.getBearing();
    const double dLatitude = delta * std::cos(theta);
    const double newLatitude = latitude + dLatitude;
    // A constant bearing never passes a pole: a route that would run beyond one has nowhere to end. Folding the
    // latitude back would give a place the line never reaches (and for long routes no latitude at all).
    if (!(std::abs(newLatitude) <= pi / 2.0)) {
        valid = false;
        return;
    }
    const double ratio = mercatorTan(newLatitude) / mercatorTan(latitude);

    double newLongitude = 0.0;
    if (std::isinf(ratio)) {
        // Leaving the south pole itself: every direction is north, and the bearing names the meridian.
        newLongitude = theta <= pi ? theta : twoPi - theta;
    } else {
        const double dMercator = std::log(ratio);
        const double q = std::abs(dMercator) > parallelLimit ? dLatitude / dMercator : std::cos(latitude);
        newLongitude = second + delta * std::sin(theta) / q;
    }
    first = newLatitude;
    second = std::fmod(newLongitude + twoPi + pi, twoPi) - pi;
    // An endless route along a parallel leaves no longitude.
    valid = !std::isnan(second);
}

}  // namespace Halvorn::Core

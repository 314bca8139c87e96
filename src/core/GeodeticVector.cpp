/*
 * Does component arithmetic and axis rotations on three-value vectors, wraps angles and keeps a
 * sliding mean of angles. Results are built through the three-argument constructor, which sets the
 * validity flag by a NaN test; scaling and subtraction then overwrite that flag from their
 * operands, while the rotations keep it. The averager holds sines and cosines in two vectors that
 * are filled and cleared together.
 */
#include "core/GeodeticVector.h"

#include <cmath>
#include <gsl/assert>

namespace Halvorn::Core {
namespace {

bool noneIsNaN(double a, double b, double c) { return !std::isnan(a) && !std::isnan(b) && !std::isnan(c); }

double meanOf(const std::vector<double>& values) {
    double sum = 0.0;
    for (double value : values) sum += value;
    return sum / static_cast<double>(values.size());
}

// Drops the oldest values before appending, so with a window of 3 and three values held, one goes
// and one comes.
void pushWindowed(std::vector<double>& values, std::size_t window, double value) {
    while (!values.empty() && values.size() >= window) values.erase(values.begin());
    values.push_back(value);
}

// 2pi less 0.1 degree: a mean this close below a full turn is reported as 0.
constexpr double fullTurnThreshold = 6.281439977927592;

}  // namespace

GeodeticVector::GeodeticVector(double first, double second, double third)
    : first(first), second(second), third(third), valid(noneIsNaN(first, second, third)) {}

GeodeticVector GeodeticVector::scale(const GeodeticVector& vector, double factor) {
    GeodeticVector result(vector.first * factor, vector.second * factor, vector.third * factor);
    // Replaces the constructor's NaN-based flag, so an invalid vector with finite components stays
    // invalid.
    result.valid = vector.valid;
    return result;
}

GeodeticVector GeodeticVector::difference(const GeodeticVector& a, const GeodeticVector& b) {
    GeodeticVector result(a.first - b.first, a.second - b.second, a.third - b.third);
    result.valid = a.valid && b.valid;
    return result;
}

GeodeticVector rotateAboutFirstAxis(const GeodeticVector& vector, double angle) {
    wrapAngle(angle);
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    return {vector.getFirst(), vector.getSecond() * c + vector.getThird() * s,
            vector.getThird() * c - vector.getSecond() * s};
}

GeodeticVector rotateAboutThirdAxis(const GeodeticVector& vector, double angle) {
    wrapAngle(angle);
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    return {vector.getFirst() * c + vector.getSecond() * s, vector.getSecond() * c - vector.getFirst() * s,
            vector.getThird()};
}

double wrapAngle(double& angle) {
    // Floor rounds towards minus infinity, so negative angles move up: for -pi/2 the floor is -1
    // and the result 3pi/2.
    angle = angle - std::floor(angle / twoPi) * twoPi;
    return angle;
}

AngleMovingAverage::AngleMovingAverage(std::size_t window) : sineWindow(window), cosineWindow(window) {
    Expects(window >= 1);
    sines.reserve(window);
    cosines.reserve(window);
}

void AngleMovingAverage::push(double angle) {
    pushWindowed(sines, sineWindow, std::sin(angle));
    pushWindowed(cosines, cosineWindow, std::cos(angle));
}

void AngleMovingAverage::clear() {
    sines.clear();
    cosines.clear();
}

bool AngleMovingAverage::hasValues() const { return !sines.empty(); }

double AngleMovingAverage::mean() const {
    Expects(hasValues());
    // atan2 yields an angle from -pi to pi, so a negative mean gets one turn added below: -0.5
    // becomes about 5.783.
    double angle = std::atan2(meanOf(sines), meanOf(cosines));
    while (angle > twoPi) angle -= twoPi;
    while (angle < 0.0) angle += twoPi;
    // Rounding can leave a mean near zero slightly negative, and the added turn then puts it just
    // under 2pi; the threshold turns that into 0.
    return angle >= fullTurnThreshold ? 0.0 : angle;
}

}  // namespace Halvorn::Core

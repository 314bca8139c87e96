#pragma once

#include <cstddef>
#include <vector>

namespace Halvorn::Coordinates {
class RhumbLine;
}

namespace Halvorn::Core {

// Three doubles and a validity flag. As a geodetic position: latitude and longitude in radians, height in
// metres; the same record carries Cartesian vectors (x, y, z in metres) and local offsets.
class GeodeticVector {
public:
    // All zero and not valid.
    GeodeticVector() = default;
    // Valid unless one of the components is NaN.
    GeodeticVector(double first, double second, double third);

    double getFirst() const { return first; }
    double getSecond() const { return second; }
    double getThird() const { return third; }
    bool isValid() const { return valid; }
    void setValid(bool isValid) { valid = isValid; }

    // As a geodetic position: moves it in place along the rhumb line, on the sphere of the WGS-84 semi-major axis.
    // Height and validity are kept, except that a line running over a pole leaves the position invalid. Throws
    // std::logic_error for an invalid position. Defined with the other rhumb line operations
    // (coordinates/RhumbLine.cpp), so that this record needs no geodesy of its own.
    void applyRhumbLine(const Coordinates::RhumbLine& line);

    // A copy with each component multiplied by the factor; the flag is kept.
    static GeodeticVector scale(const GeodeticVector& vector, double factor);
    // a - b component by component; valid only when both are valid.
    static GeodeticVector difference(const GeodeticVector& a, const GeodeticVector& b);

private:
    double first = 0.0;
    double second = 0.0;
    double third = 0.0;
    bool valid = false;
};

// Passive rotations (the axes turn, not the vector), angle in radians reduced with wrapAngle first:
// about the first axis (first, second*c + third*s, third*c - second*s),
// about the third axis (first*c + second*s, second*c - first*s, third). Valid when no result is NaN.
GeodeticVector rotateAboutFirstAxis(const GeodeticVector& vector, double angle);
GeodeticVector rotateAboutThirdAxis(const GeodeticVector& vector, double angle);

constexpr double twoPi = 6.283185307179586;

// Brings the angle into [0, 2pi) in place and returns it.
double wrapAngle(double& angle);

// Moving mean of angles over a fixed window, taken on the unit circle so that 359 and 1 degree average to 0.
class AngleMovingAverage {
public:
    // The window must be at least 1.
    explicit AngleMovingAverage(std::size_t window);

    void push(double angle);
    void clear();
    bool hasValues() const;
    // In [0, 2pi); a mean within 0.1 degree below 2pi is returned as 0. Only asked when hasValues() is true.
    double mean() const;

private:
    std::size_t sineWindow;
    std::vector<double> sines;
    std::size_t cosineWindow;
    std::vector<double> cosines;
};

}  // namespace Halvorn::Core

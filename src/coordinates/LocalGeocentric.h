#pragma once

#include <cmath>

#include "core/GeodeticVector.h"

namespace Halvorn::Coordinates {

// How a local geocentric frame sits relative to WGS-84.
struct FrameParameters {
    Halvorn::Core::GeodeticVector translation;  // metres
    Halvorn::Core::GeodeticVector rotation;     // radians about x, y and z
    double scale = 0.0;
};

// A geocentric position {x, y, z} in metres in a frame other than WGS-84.
class LocalGeocentric {
public:
    virtual ~LocalGeocentric() = default;

    virtual FrameParameters getFrameParameters() const = 0;

    double getX() const { return x; }
    double getY() const { return y; }
    double getZ() const { return z; }
    bool isValid() const { return valid; }
    void setValid(bool isValid) { valid = isValid; }

protected:
    // All zero and not valid.
    LocalGeocentric() = default;
    // Valid unless a coordinate is NaN.
    LocalGeocentric(double x, double y, double z)
        : x(x), y(y), z(z), valid(!std::isnan(x) && !std::isnan(y) && !std::isnan(z)) {}
    LocalGeocentric(const LocalGeocentric&) = default;
    LocalGeocentric& operator=(const LocalGeocentric&) = default;

private:
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    bool valid = false;
};

}  // namespace Halvorn::Coordinates

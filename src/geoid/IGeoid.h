#pragma once

#include <cstdint>

#include "core/GeodeticVector.h"

namespace Halvorn::GeophysicalModel {

// One geoid model: the height of the geoid above the WGS-84 ellipsoid at a geodetic position (latitude and
// longitude in radians). Model codes: 0 EGM96, 1 EGM2008, 2 NATO, 3 none, 4 user value.
class IGeoid {
public:
    virtual ~IGeoid() = default;

    virtual std::int32_t getModel() const = 0;
    // The model holds at least one grid value.
    virtual bool isLoaded() const = 0;
    // The position is valid and lies inside the model's grid.
    virtual bool contains(const Core::GeodeticVector& position) const = 0;
    // Separation in metres; callers ask contains() first.
    virtual double getSeparation(const Core::GeodeticVector& position) const = 0;
};

}  // namespace Halvorn::GeophysicalModel

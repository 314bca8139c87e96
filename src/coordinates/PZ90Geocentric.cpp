/*
 * Supplies the constant shift and rotation between PZ-90 and WGS-84, built on the first call and
 * returned by value.
 */
#include "coordinates/PZ90Geocentric.h"

namespace Halvorn::Coordinates {

FrameParameters PZ90Geocentric::getFrameParameters() const {
    // -0.076 arc seconds about z.
    static const FrameParameters parameters{Halvorn::Core::GeodeticVector(0.0, 0.0, 1.5),
                                            Halvorn::Core::GeodeticVector(0.0, 0.0, -3.684583976432473e-7), 0.0};
    return parameters;
}

}  // namespace Halvorn::Coordinates

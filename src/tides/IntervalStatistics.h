#pragma once

#include "core/DateTime.h"
#include "core/GeodeticVector.h"

namespace Trelmar::Tides {

// One closed averaging interval. Heights are metres above the geoid (the solution's height minus the geoid
// separation given with the sample).
struct IntervalStatistics {
    // UTC end of the interval.
    Halvorn::Core::DateTime endTime;
    // The reference height given with the last sample.
    double referenceHeight = 0.0;
    // The geoid separation given when the interval closed.
    double geoidSeparation = 0.0;
    // Latitude and longitude in radians, height in metres; not valid for an hourly mean loaded from storage.
    Halvorn::Core::GeodeticVector position;
    // 1.96 times the sample standard deviation of the heights; 0 below two samples.
    double heightSD95 = 0.0;
    double minHeight = 0.0;
    double maxHeight = 0.0;
    double meanHeight = 0.0;
    // Means of the solutions' one-sigma height SD and error-ellipse semi-major axis.
    double meanSolutionHeightSD = 0.0;
    double meanSemiMajor = 0.0;
};

}  // namespace Trelmar::Tides

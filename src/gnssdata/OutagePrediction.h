#pragma once

#include <vector>

#include "core/GNSSTime.h"

namespace Trelmar::GNSSData {

// The result of one scan of the satellite geometry over a window: the intervals of poor geometry found, and the
// last time evaluated. Not valid (and without intervals) when the almanacs could not predict the window.
struct OutagePrediction {
    struct Interval {
        Halvorn::Core::GPSTime start;
        Halvorn::Core::GPSTime end;
    };

    bool valid = false;
    std::vector<Interval> intervals;
    Halvorn::Core::GPSTime end;
};

}  // namespace Trelmar::GNSSData

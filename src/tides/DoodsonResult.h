#pragma once

#include "core/DateTime.h"

namespace Trelmar::Tides {

// One output of the Doodson filter.
struct DoodsonResult {
    // The value minus the filter's first value since it was last cleared.
    double draft = 0.0;
    // The filtered mean height, metres.
    double value = 0.0;
    // 19 hours before the newest hourly mean used: the centre of the 39-hour window.
    Halvorn::Core::DateTime centreTime;
};

}  // namespace Trelmar::Tides

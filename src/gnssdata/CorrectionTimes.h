#pragma once

#include <cmath>

#include "core/GNSSTime.h"

namespace Trelmar::GNSSData {

// Age in milliseconds of `time` at `now`: ((week difference) x 604800 + seconds difference) x 1000.
// Negative when `time` lies after `now`.
inline double ageInMilliseconds(const Halvorn::Core::GPSTime& time, const Halvorn::Core::GPSTime& now) {
    return Halvorn::Core::GPSTime::secondsSince(now, time) * 1000.0;
}

// Stored correction times only move forward: `candidate` replaces `stored` when it orders after it (week,
// then seconds, then the valid flag). Seconds that do not compare (NaN) never replace anything.
inline bool isLaterTime(const Halvorn::Core::GPSTime& candidate, const Halvorn::Core::GPSTime& stored) {
    return !std::isnan(candidate.seconds) && stored < candidate;
}

}  // namespace Trelmar::GNSSData

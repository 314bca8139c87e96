#pragma once

#include "core/DateTime.h"

namespace Trelmar::GNSSData {

// An interval during which the satellite geometry is predicted to be poor, in UTC.
struct PredictedOutage {
    Halvorn::Core::DateTime start;
    Halvorn::Core::DateTime end;

    friend bool operator==(const PredictedOutage&, const PredictedOutage&) = default;
};

}  // namespace Trelmar::GNSSData

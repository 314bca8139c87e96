#pragma once

#include <optional>
#include <vector>

#include "core/DateTime.h"
#include "core/JSON.h"
#include "encoders/EngineStatus.h"
#include "encoders/GNSSInformation.h"

namespace Halvorn::Encoders {

// "GNSS": {"ConInfo": per-constellation counts, "ConDetail": satellites and signals per constellation,
// "Status": {"ElevationMask", "Scintillation"}}.
String::JSON buildGNSSSection(const GNSSInformation& gnss);

// "Prediction": {"DOP": null without a prediction, else the windows that have not ended}. A window that ended
// before `now` moves `reference` to its stop; "TimeBetween" of a later window counts from the reference.
// std::out_of_range "Time out of range" when a window, now or the reference is not a valid time.
String::JSON buildPredictionSection(const std::optional<std::vector<PredictionWindow>>& windows,
                                    const Core::DateTime& now, Core::DateTime& reference);

}  // namespace Halvorn::Encoders

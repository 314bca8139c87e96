#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/DateTime.h"
#include "core/JSON.h"
#include "encoders/EngineStatus.h"
#include "encoders/GNSSInformation.h"
#include "gnssdata/SatelliteInformation.h"

namespace Halvorn::Encoders {

// "GNSS": {"ConInfo": per-constellation counts, "ConDetail": satellites and signals per constellation,
// "Status": {"ElevationMask", "Scintillation"}}.
String::JSON buildGNSSSection(const GNSSInformation& gnss);

// One satellite of "ConDetail": "PRN" and "Status", then azimuth, elevation and trend when the constellation has
// valid look angles, then "SNR" and "Scintillation" when the satellite has values.
String::JSON buildSatelliteEntry(std::uint32_t prn, const Trelmar::GNSSData::SatelliteInformation& satellite,
                                 bool withLookAngles);

// "Prediction": {"DOP": null without a prediction, else the windows that have not ended}. A window that ended
// before `now` moves `reference` to its stop; "TimeBetween" of a later window counts from the reference.
// std::out_of_range "Time out of range" when a window, now or the reference is not a valid time.
String::JSON buildPredictionSection(const std::optional<std::vector<PredictionWindow>>& windows,
                                    const Core::DateTime& now, Core::DateTime& reference);

}  // namespace Halvorn::Encoders

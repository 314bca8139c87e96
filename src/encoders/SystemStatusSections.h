#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/DateTime.h"
#include "core/JSON.h"
#include "encoders/EngineStatus.h"
#include "encoders/TideInformation.h"
#include "gnssdata/SolutionInformation.h"

namespace Halvorn::Encoders {

// "Tide": the interval statistics, geoid and Doodson values, then "Status"; every value null until the tides
// processor has one.
String::JSON buildTideSection(const std::optional<TideInformation>& tide);
// {"HoldOff", "RemainingHoldOff", "SampleCount", "SampleCountPercentage", "DoodsonCount"}, all null without
// tides.
String::JSON buildTideStatus(const std::optional<TideInformation>& tide);

// "Targets": one entry per target range, or null while no ranges are computed.
String::JSON buildTargetsSection(const std::optional<std::vector<TargetRange>>& targets);
// {"ID", "Range", "Bearing" (degrees), "Ring", "Ref"}.
String::JSON buildTargetEntry(const TargetRange& target);

// "Spoofing": {"Calibration", "Detection", "LastCalibration" (ms since 1970, null when not a valid time)}.
String::JSON buildSpoofingSection(std::int32_t calibrationState, std::int32_t spoofingState,
                                  const Core::DateTime& lastCalibration);

// The signal of an RF spectrum signal type ("L1", "E5A", "LBand", ...); none for a type outside 0-19.
std::optional<std::string_view> rfSignalName(std::int32_t signalType);
// The constellation of an RF spectrum signal type; none for the L-band (19), "Unknown" outside 0-19.
std::optional<std::string_view> rfConstellationName(std::int32_t signalType);

// "RFSpectrum": {"BandType", "Constellation", "Signal", "Start", "Step", "Power"}, or null without a spectrum.
String::JSON buildRFSpectrumSection(const std::optional<RFSpectrum>& spectrum);

// "System": {"Health", "Uptime"}. Health falls with the current solution's place in the list (100 for the
// first) and is 0 unless that solution is good; uptime is the milliseconds since `start`.
String::JSON buildSystemSection(const std::vector<Trelmar::GNSSData::SolutionInformation>& solutions,
                                std::size_t currentIndex, const Core::Timestamp& start);

}  // namespace Halvorn::Encoders

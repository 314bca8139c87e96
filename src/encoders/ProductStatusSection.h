#pragma once

#include <optional>
#include <vector>

#include "core/JSON.h"
#include "encoders/EngineStatus.h"
#include "encoders/TideInformation.h"
#include "gnssdata/SolutionInformation.h"

namespace Halvorn::Encoders {

// What the "Trelmar" member reads of the engine status. Headings are radians, present only while valid; speed
// m/s and course radians.
struct ProductInputs {
    const std::vector<Trelmar::GNSSData::SolutionInformation>& solutions;
    const Trelmar::GNSSData::SolutionInformation& current;
    const std::optional<SecondarySolution>& secondary;
    std::optional<double> receiverHeading;
    std::optional<double> headingSD;
    std::optional<double> externalHeading;
    const std::optional<INSRecord>& insRecord;
    double speedOverGround = 0.0;
    double courseOverGround = 0.0;
    const std::optional<TideInformation>& tideInformation;
};

// The inputs as the engine status holds them, for the given current solution record.
ProductInputs productInputsOf(const EngineStatus& status, const Trelmar::GNSSData::SolutionInformation& current);

// "Trelmar": {"Position", "Solutions", "Stats", "Secondary"}.
String::JSON buildProductSection(const ProductInputs& inputs);

// The current solution's position, then heading, surge, sway, course and speed; null for a bad solution.
String::JSON buildPositionMember(const ProductInputs& inputs);
// One entry per solution, then one for the tides while they are configured.
String::JSON buildSolutionsMember(const std::vector<Trelmar::GNSSData::SolutionInformation>& solutions,
                                  const std::optional<TideInformation>& tideInformation);
// One buildSolutionStats entry per solution.
String::JSON buildStatsMember(const std::vector<Trelmar::GNSSData::SolutionInformation>& solutions);
// Error ellipse, integrity, latency, deltas, DOPs, stations and the satellites used per constellation.
String::JSON buildSolutionStats(const Trelmar::GNSSData::SolutionInformation& solution);
// The secondary positioning summary, or null.
String::JSON buildSecondaryMember(const std::optional<SecondarySolution>& secondary);

}  // namespace Halvorn::Encoders

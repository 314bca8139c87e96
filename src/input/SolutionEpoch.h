#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "codecs/novatel/SolutionDecoders.h"
#include "encoders/EngineStatus.h"
#include "gnssdata/SatelliteList.h"
#include "gnssdata/SignalTable.h"
#include "gnssdata/SolutionInformation.h"
#include "output/IOutputManager.h"

// The free steps of the solution epoch: from the receiver's solution and satellite signal logs to the engine's
// solution records and signal levels.
namespace Trelmar::Input {

// Solution type codes of the solution records.
inline constexpr std::int32_t rtkSolution = 0;
inline constexpr std::int32_t vrelSolution = 1;
inline constexpr std::int32_t kastoSolution = 2;
inline constexpr std::int32_t tolvaretSolution = 3;
inline constexpr std::int32_t thirdPartySolution = 4;
inline constexpr std::int32_t sbasSolution = 5;
inline constexpr std::int32_t uncorrectedSolution = 6;
inline constexpr std::int32_t insFreeSolution = 7;
inline constexpr std::int32_t noSolution = 11;

// Satellites above this elevation (50 degrees, exclusive) feed the scintillation monitor, rad.
inline constexpr double highElevation = 0.8726646259971648;

// The solution type of a log from its raw type and solution age: the INS-assisted raw types 10 to 17 become INS
// free (7) once the solution has aged.
std::int32_t solutionTypeOf(std::uint32_t rawType, double solutionAge);

// The signal name of a NovAtel signal type code ("L1", "E5A", "B2B", ...); empty for a code without one.
std::string_view signalNameOf(std::uint32_t signalType);

// The satellite record of the solution's type, with the PRO flag for the first PPP tier.
GNSSData::SolutionInformation toSolutionInformation(std::int32_t type,
                                                    const Halvorn::NovAtel::PositionSolutionLog& solution, bool pro);

// An empty record of the type, inserted in front: dated like the last record of the list, with the GPS - UTC
// offset given.
void insertPlaceholderSolution(std::vector<GNSSData::SolutionInformation>& solutions, std::int32_t type,
                               double utcOffset, bool pro);

// The tracked satellites (with their second status flag) and their named signal levels from a signal log,
// reported to the output manager and stored in the engine status; `tracked` receives the satellite list and
// `high` the levels of the satellites above 50 degrees.
void publishSignalLevels(Output::IOutputManager* context, const Halvorn::NovAtel::SatelliteSignalsLog& signals,
                         GNSSData::SatelliteList& tracked, GNSSData::SignalTable& high);

// The SBAS satellite (second status flag set) with the strongest signal; {0, 0.0} when none qualifies.
Halvorn::Encoders::SBASCorrection strongestSBAS(const Halvorn::NovAtel::SatelliteSignalsLog& signals);

}  // namespace Trelmar::Input

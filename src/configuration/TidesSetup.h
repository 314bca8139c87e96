#pragma once

#include <filesystem>
#include <memory>

#include "core/JSON.h"
#include "output/OutputManager.h"
#include "tides/TidesProcessor.h"

namespace Trelmar::Configuration {

// The tides database file in the application directory.
inline constexpr const char* tidesDatabaseName = "Tides.db";

// Sets tides up from a complete "Tides" section: creates the processor on applicationDirectory / "Tides.db" when
// there is none (one taken over from the previous configuration is kept with its rows), configures it from the
// section ("GeoidSeperation" only when it is a number: otherwise the geoid model's separation applies), gives the
// output manager the reference point name and then the processor. A section the processor refuses (a "GeoidModel"
// text that does not decode, an "AveragingInterval" of 0 or below) attaches nothing: a processor that was never
// configured is destroyed, a configured one keeps its settings. Returns whether the section was taken.
bool setupTidesProcessor(std::unique_ptr<Tides::TidesProcessor>& processor, const Halvorn::String::JSON& tides,
                         const std::filesystem::path& applicationDirectory, Output::OutputManager& outputManager);

}  // namespace Trelmar::Configuration

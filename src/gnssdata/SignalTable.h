#pragma once

#include <map>
#include <string>

#include "gnssdata/SVIdentifier.h"

namespace Trelmar::GNSSData {

// A value per signal name ("L1", "E5A", ...): carrier-to-noise densities (dB-Hz) or scintillation values.
using SignalValues = std::map<std::string, double>;

// Per satellite, in identifier order, its signal values: the tracking epoch's C/N0 table and the
// scintillation monitor's Z4 table share this shape.
using SignalTable = std::map<Halvorn::Constellations::SVIdentifier, SignalValues>;

}  // namespace Trelmar::GNSSData

#pragma once

#include <optional>

#include "core/JSON.h"

namespace Trelmar::Configuration {

// Brings a document into the current layout {"Configuration": {"Pelidor": ...}}; the input is not changed.
// A current document comes back as a copy with its older habits mended: a "Tides" "GeoidModel" that is not
// a string becomes "EGM08" for the code 1 and "EGM96" otherwise, and a KR3's "SORKEL" output moves to
// "Configuration/Receiver/IO/Settings/SORKEL". A document in the older flat layout is rebuilt; one that is
// not convertible comes back unchanged, and one with a member of the wrong kind gives no value.
// A missing member read without a test throws std::out_of_range, an unknown receiver text
// std::invalid_argument.
std::optional<Halvorn::String::JSON> convertLegacyConfiguration(const Halvorn::String::JSON& document);

}  // namespace Trelmar::Configuration

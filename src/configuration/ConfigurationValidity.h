#pragma once

#include <cstdint>
#include <string_view>

#include "core/JSON.h"

namespace Trelmar::Configuration {

// Whether the document is a configuration at all: an object whose "Configuration/Pelidor" holds a non-empty
// "Name", an IPv4 "IP" and a "Receiver" of exactly "KR760" or "KR3", and whose keys and Strings there are
// all well-formed UTF-8 without control characters. Never throws.
bool isValidConfiguration(const Halvorn::String::JSON& document) noexcept;

// Whether a "Tides" section is complete enough to switch tides on: "GeoidModel", a string "ReferencePoint",
// a numeric "ReferenceHeight", an integer "AveragingInterval", and a model of exactly "EGM96", "EGM08", or
// "USER" with a "GeoidSeperation". A present "GeoidModel" that is not a string throws JSONException.
bool isTidesConfigured(const Halvorn::String::JSON& tides);

// The signal code of a constellation and signal name, both matched ignoring ASCII case: GPS L1 0 .. QZSS L5
// 18. Unknown names throw std::invalid_argument.
std::uint32_t decodeSignal(std::string_view constellation, std::string_view signal);

}  // namespace Trelmar::Configuration

#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "configuration/GeoidModel.h"
#include "core/JSON.h"
#include "core/StringUtils.h"
#include "encoders/TidesConfiguration.h"
#include "encoders/TransportConfiguration.h"

namespace Trelmar::Configuration {

// ASCII A-Z to a-z (toLower) or a-z to A-Z (toUpper); every other byte stays.
std::string toLower(std::string text);
std::string toUpper(std::string text);

// True when part occurs in text once both are lower-cased (ASCII); an empty part is always found.
using Halvorn::String::containsIgnoreCase;

// True when text equals one entry byte for byte.
bool listContains(std::string_view text, std::span<const std::string> list);
// As listContains, after turning the text's ASCII letters to upper case.
bool listContainsUpper(std::string_view text, std::span<const std::string> list);

// The first output whose "Type" is the string "SORKEL"; end() when none.
Halvorn::String::JSON::Array::iterator findSorkelOutput(Halvorn::String::JSON::Array& outputs);
Halvorn::String::JSON::Array::const_iterator findSorkelOutput(const Halvorn::String::JSON::Array& outputs);

// A copy of the first "BridgeAlert" output whose "OutputMethod" equals method. Every element needs a
// string "Type" (std::out_of_range or JSONException otherwise); "OutputMethod" is read only from
// "BridgeAlert" elements.
std::optional<Halvorn::String::JSON> findBridgeAlertOutput(const Halvorn::String::JSON::Array& outputs,
                                                           std::string_view method);

// Whether output entry a of the running document and entry b of an update describe the same output: same
// "Type" and "OutputMethod" (required in both), and the same network port, file name or serial line,
// whichever a uses.
bool isSameOutput(const Halvorn::String::JSON& a, const Halvorn::String::JSON& b);

// Whether an output update changes only the tide options of a "Tides" output: the old element has that "Type"
// (type being "Tides" in any case), both elements decode to the same transport, both tide options decode, and
// they differ in "OnChange" or "TidesOutput". The new element's transport goes to transport whenever it decodes,
// and its tide options to tides whenever
// they decode past the transport test. Decoding a "File" element creates the file when
// missing (parseFileTransport).
bool tidesOutputChanged(const Halvorn::String::JSON& oldOutput, const Halvorn::String::JSON& newOutput,
                        std::string_view type, Halvorn::Encoders::TransportConfiguration& transport,
                        Halvorn::Encoders::TidesConfiguration& tides);

// "EGM96", "EGM08", "NATO", "None", "USER"; another code throws std::invalid_argument
// "Could not identify geoid model: " followed by the code.
std::string_view geoidModelName(GeoidModel model);

}  // namespace Trelmar::Configuration

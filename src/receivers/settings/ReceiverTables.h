#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/JSON.h"

namespace Trelmar::Configuration {

// The vocabulary of the receiver settings. Each table has one definition, read by the settings descriptions,
// the unit checks and the configuration's section readers alike. A list's order is the order in which the
// choices are offered, never the code that a settings record stores. Everything here is complete before main
// runs and never changes afterwards, so any thread may read it without a lock.

using TextList = std::vector<std::string>;
using SignalGroups = std::vector<TextList>;

// Choices offered to both receiver models.
extern const TextList OnOffOptions;
extern const TextList EnabledDisabledOptions;
extern const TextList AutoOffOptions;
extern const TextList PolarityOptions;
extern const TextList LBandModeOptions;
extern const TextList LBandBeamOptions;
extern const TextList PPPModeOptions;
extern const TextList PTPTimescaleOptions;
extern const TextList PTPProfileOptions;
extern const TextList SerialProtocolOptions;
extern const TextList ParityOptions;
extern const TextList CorrectionSourceOptions;
extern const TextList InterferenceFilterModeOptions;
extern const TextList TimingSourceOptions;

// Signal tracking switches: the older receiver's dual-band list (also when its model is unknown), its list
// for models whose name begins with "MFD", and the high-end receiver's multi-band list.
extern const TextList DualBandSignalTrackingOptions;
extern const TextList L5SignalTrackingOptions;
extern const TextList MultiBandSignalTrackingOptions;

// Bands whose front-end mode can be chosen.
extern const TextList DualBandHDRBands;
extern const TextList MultiBandHDRBands;

// NMEA sentences an output port may send: the plain list, with heading ("HDT"), and with the INS sentences.
extern const TextList NMEASentenceOptions;
extern const TextList NMEASentenceOptionsHDT;
extern const TextList NMEASentenceOptionsINS;

// Signals that share one frequency band, group by group.
extern const SignalGroups DualBandSignalGroups;
extern const SignalGroups MultiBandSignalGroups;

// Where the client may place a notch filter: constellation -> signal -> notch width ("0.15", "0.5", "1",
// "2.5" MHz; GLONASS signals lack "2.5") -> [a, b, c, d], the windows [a, b] below and [c, d] above the band
// centre; a last member "LBand" holds the width object directly.
extern const Halvorn::String::JSON DualBandNotchThresholds;
extern const Halvorn::String::JSON MultiBandNotchThresholds;

// Software versions each driver accepts, by prefix, tried in order. The unit checks name the first entry
// without its final dot when they refuse a version.
struct SoftwareVersionPrefixList {
    std::array<std::string_view, 2> KR3;
    std::array<std::string_view, 2> KR760;
};
inline constexpr SoftwareVersionPrefixList SoftwareVersionPrefixes{{"5.3.", "0.16."}, {"7.0.", "0.24."}};

// Whether the version text begins, byte for byte, with one of the prefixes: "5.3.7" is accepted by "5.3.",
// "5.3" and "5.30.1" are not.
bool isSoftwareVersionAccepted(std::span<const std::string_view> prefixes, std::string_view version);

// A signal group table as the descriptions offer it: one array of signal names per group. (A TextList
// converts to a JSON array of its texts directly.)
Halvorn::String::JSON toJSON(const SignalGroups& groups);

}  // namespace Trelmar::Configuration

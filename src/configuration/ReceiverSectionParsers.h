#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/ReceiverType.h"
#include "core/JSON.h"
#include "gnssdata/Constellation.h"
#include "receivers/settings/CorrectionsSettings.h"
#include "receivers/settings/GNSSSettings.h"
#include "receivers/settings/INSSettings.h"
#include "receivers/settings/InterferenceSettings.h"
#include "receivers/settings/NetworkSettings.h"
#include "receivers/settings/PositionSettings.h"

namespace Trelmar::Configuration {

// Readers of the receiver's own settings sections of a configuration update. Each takes the section and the
// receiver's current record and returns a whole new record, never touching its inputs:
//  - a section that lacks a required key, or holds one of another kind, gives back the current record, so a
//    section is applied whole or not at all;
//  - optional keys fall back to the current value one by one;
//  - the few keys read without a check throw std::out_of_range ("Key does not exist in object: <key>") when
//    missing and Halvorn::String::JSONException when of another kind, as named per reader.
// Texts compare ignoring ASCII letter case unless a reader says otherwise.

// A string of exactly "On" (true) or "Off" (false); anything else gives the fallback.
bool parseOnOff(const Halvorn::String::JSON& value, bool fallback);

// The value when it is a string equal to a list entry byte for byte, else the fallback.
std::string chooseExact(const Halvorn::String::JSON& value, std::string_view fallback,
                        std::span<const std::string> list);
// The upper-cased value when that equals a list entry, else the upper-cased fallback.
std::string chooseUpperCase(const Halvorn::String::JSON& value, std::string_view fallback,
                            std::span<const std::string> list);

// "GPS" 1; "GLONASS", "GLO" 2; "BeiDou", "BDS" 3; "Galileo", "GAL" 4; "QZSS" 5; any other text throws
// std::invalid_argument "Could not decode constellation type".
Halvorn::Constellations::Constellation decodeConstellationType(std::string_view text);
// "Notch", "BandPass", "Disable"; any other text is Disable.
FilterMode decodeFilterMode(std::string_view text);
// "Off", "WideBand", "PassBand", "PostFilterBand"; any other text is Off.
RFSpectrumBandType decodeBandType(std::string_view text);
// "" none, "L1" .. "LBand" as FilterSignal names them; any other text is none.
FilterSignal decodeSignalType(std::string_view text);

// The L-band card ids of a receiver model: KR760 {1, 2}, KR3 {0}, any other model none.
std::set<std::int32_t> getLBandCardIds(ReceiverType type);

// "GNSS". "ElevationMask" is read without a check (only a number replaces the current mask).
GNSSSettings parseGNSSSettings(const Halvorn::String::JSON& section, const GNSSSettings& current, ReceiverType type,
                               std::string_view modelName);
// "SignalTracking" of "GNSS". A KR3 whose model name begins "MFD" tracks no GLONASS and refuses a section
// that switches it; on another KR3 "GLONASS" and "GLONASSL2" are read without a check.
SignalTrackingSettings parseSignalTrackingSettings(const Halvorn::String::JSON& section,
                                                   const SignalTrackingSettings& current, ReceiverType type,
                                                   std::string_view modelName);
// "Corrections". A missing "SBAS" turns SBAS off and a missing "RTK" sets "Off"; the rest falls back.
CorrectionsSettings parseCorrectionsSettings(const Halvorn::String::JSON& section, const CorrectionsSettings& current,
                                             ReceiverType type);
// "LBand" of "Corrections": each element updates the first beam of the card its "Card" names; the list never
// grows or shrinks.
std::vector<LBandBeamSettings> parseLBandBeams(const Halvorn::String::JSON& section,
                                               const std::vector<LBandBeamSettings>& current, ReceiverType type);
// One element of "LBand". Only a USER beam takes a frequency and baud rate; other modes keep the current ones.
// A USER frequency whose Hz do not fit the 32-bit field gives back the current record.
LBandBeamSettings parseLBandBeamSettings(const Halvorn::String::JSON& section, const LBandBeamSettings& current,
                                         ReceiverType type);
// "MF" of "Corrections", KR760 only. A MANUAL frequency must be a multiple of 0.5 (first decimal 0 or 5);
// other modes keep the current frequency.
MFSettings parseMFSettings(const Halvorn::String::JSON& section, const MFSettings& current, ReceiverType type);
PositionSettings parsePositionSettings(const Halvorn::String::JSON& section, const PositionSettings& current);
PTPSettings parsePTPSettings(const Halvorn::String::JSON& section, const PTPSettings& current);
// "INS"; insPort names the serial port whose usage is the INS input.
INSSettings parseINSSettings(const Halvorn::String::JSON& section, const INSSettings& current,
                             std::string_view insPort);
// "InterferenceMitigation": only the first element of "Filters" is applied, at position "ID" - 1. Its "ID",
// "Mode", "Signal", "Cons" (not for LBand), "CutOffFrequency" and, for a notch, "NotchBandWidth" are read
// without a check; "Cons" may also throw std::invalid_argument.
InterferenceMitigationSettings parseInterferenceFilter(const Halvorn::String::JSON& section,
                                                       const InterferenceMitigationSettings& current);
// "RFSpectrum"; unless "Signal" is LBand, "Constellation" is read without a check and an unknown pair throws
// std::invalid_argument.
RFSpectrumSettings parseRFSpectrumSettings(const Halvorn::String::JSON& section, const RFSpectrumSettings& current);
// "HDRMode"; "SecondaryLBand" is required unless secondaryOptional.
HDRModeSettings parseHDRModeSettings(const Halvorn::String::JSON& section, const HDRModeSettings& current,
                                     bool secondaryOptional);

}  // namespace Trelmar::Configuration

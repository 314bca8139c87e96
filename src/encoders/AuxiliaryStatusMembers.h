#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/JSON.h"
#include "encoders/EngineStatus.h"
#include "encoders/VMSConfiguration.h"
#include "gnssdata/InterferenceStatus.h"

namespace Halvorn::Encoders {

// "MF": {"Station", "Signal", "SNR", "WER"}, or null without an MF record.
String::JSON buildMFSection(const std::optional<MFStatus>& mf);

// "LAN1", "IOLAN"; std::out_of_range for any other source.
std::string_view ntripSourceName(std::int32_t source);
// "Disabled", "Good", "Error"; std::out_of_range for any other state.
std::string_view ntripStateName(std::int32_t state);

// "NTRIP": {"NTRIPSource", "NTRIPStatus", "StateString"}, or null without an NTRIP record. An IOLAN source is
// reported disabled unless the configuration document (a published copy, null when there is none) has a secure
// port. A source or state outside its table throws std::out_of_range.
String::JSON buildNTRIPSection(const std::optional<NTRIPInformation>& ntrip, const String::JSON* document);

// What the "INS" member shows, and whether event 603 ("INS - Aiding Lost") is to be resolved: it is when an INS
// model is configured but INS is not shown. The caller resolves it once it holds no lock a listener needs.
struct INSSection {
    String::JSON value;
    bool resolveAidingLost = false;
};

// INS may be shown when the receiver's model is not known yet or is an INS model.
bool isINSPermitted(const VMSConfiguration& configuration);

// "INS": null unless the document names an INS model other than "None", an INS record is held and INS is
// permitted; otherwise heading, attitude, status, heave, height and the lever-arm calibration.
INSSection buildINSSection(const std::optional<INSRecord>& ins, const String::JSON* document, bool permitted);

// "Interference": {"Instances": [{"Frequency", "CentreFrequency"}, ...], "Jamming": {"L1", "L2"}}.
String::JSON buildInterferenceSection(const Trelmar::GNSSData::InterferenceStatus& interference);

}  // namespace Halvorn::Encoders

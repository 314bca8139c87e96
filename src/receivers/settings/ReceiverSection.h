#pragma once

#include <string>
#include <vector>

#include "core/JSON.h"
#include "receivers/settings/CorrectionsSettings.h"
#include "receivers/settings/GNSSSettings.h"
#include "receivers/settings/INSSettings.h"
#include "receivers/settings/InterferenceSettings.h"
#include "receivers/settings/KR3Settings.h"
#include "receivers/settings/KR760Settings.h"
#include "receivers/settings/NMEASettings.h"
#include "receivers/settings/NetworkSettings.h"
#include "receivers/settings/PortSettings.h"
#include "receivers/settings/PositionSettings.h"

namespace Trelmar::Configuration {

// The receiver section of a configuration document ("Configuration" / "Receiver"), written from the receiver's
// current settings. Its keys, their order, the enumeration texts and the number forms are the configuration
// format that the client reads back and the section readers accept: angles in degrees, on/off switches as "On"
// and "Off", plain flags as booleans.

// Throws std::invalid_argument "Invalid notch bandwidth: <code>" for a notch or disabled filter whose width code
// is not 0 to 3; nothing is written then.
Halvorn::String::JSON writeReceiverSection(const KR3Settings& settings);
Halvorn::String::JSON writeReceiverSection(const KR760Settings& settings);

Halvorn::String::JSON toJSON(const GNSSSettings& settings);
// The seven plain switches; the optional ones only as the L5 trio (GPS L5, Galileo AltBOC, BeiDou B2A) or all
// six together.
Halvorn::String::JSON toJSON(const SignalTrackingSettings& settings);
Halvorn::String::JSON toJSON(const CorrectionsSettings& settings);
Halvorn::String::JSON toJSON(const LBandBeamSettings& settings);
Halvorn::String::JSON toJSON(const MFSettings& settings);
Halvorn::String::JSON toJSON(const UHFSettings& settings);
Halvorn::String::JSON toJSON(const PositionSettings& settings);
Halvorn::String::JSON toJSON(const NMEASettings& settings);
// A port whose usage is none or has no text in the document is written as {}.
Halvorn::String::JSON toJSON(const SerialPortSettings& settings);
Halvorn::String::JSON toJSON(const ICOMPortSettings& settings);
Halvorn::String::JSON toJSON(const LANSettings& settings);
Halvorn::String::JSON toJSON(const WiFiSettings& settings);
Halvorn::String::JSON toJSON(const SpoofingSettings& settings);
Halvorn::String::JSON toJSON(const InterferenceMitigationSettings& settings);
Halvorn::String::JSON toJSON(const InterferenceFilter& filter);
Halvorn::String::JSON toJSON(const RFSpectrumSettings& settings);
Halvorn::String::JSON toJSON(const HDRModeSettings& settings);
Halvorn::String::JSON toJSON(const PTPSettings& settings);
Halvorn::String::JSON toJSON(const INSSettings& settings);

// Adds "Type" and "Direction" (null when there is nothing to say) and the usage's members to a port object;
// false when the usage is none or has no text, and the port should then be written as {}.
bool writePortUsage(Halvorn::String::JSON& port, const PortUsage& usage);

// "Strings": one {"String", "Rate"} object per entry, in order.
void writePortOutputStrings(Halvorn::String::JSON& port, const std::vector<PortOutputString>& strings);

// "Constellation" and "Signal" of an analysed band; L-band has no constellation, and a code of 20 or more adds
// nothing.
void writeRFSpectrumBand(RFSpectrumBand band, Halvorn::String::JSON& spectrum);

// "L1", "L2", ... "LBand"; empty for none and for unknown codes.
std::string filterSignalName(FilterSignal signal);

}  // namespace Trelmar::Configuration

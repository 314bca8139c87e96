#pragma once

#include <cstdint>
#include <vector>

#include "core/JSON.h"
#include "receivers/settings/ReceiverModel.h"

namespace Trelmar::Configuration {

// What the client may choose for each receiver setting: option lists, ranges, the ports that exist and the
// optional parts the receiver has; never current values. Each builder returns the member "Receiver" of the
// client's parameters, built afresh from its arguments and the constant tables on every call.

// The high-end receiver: the model's heading, INS, Moxa expansion and secondary positioning capabilities select
// the optional parts; the UHF channels are offered as given.
Halvorn::String::JSON::Member describeKR760Settings(const ReceiverModel& model,
                                                    const std::vector<std::int32_t>& uhfFrequencies);

// The older receiver: a heading-capable model adds "HDT" to the NMEA sentences, and a model whose name begins
// with "MFD" tracks the L5 signals instead of the dual-band ones.
Halvorn::String::JSON::Member describeKR3Settings(bool headingModel, bool isMFD);

// Parts of the high-end receiver's description.
// COM1 to COM6 (COM5 only with secondary positioning) and the line settings, then P1 to P7 with the Moxa ports.
Halvorn::String::JSON describeKR760SerialPorts(bool moxaInstalled, bool secondaryPositioning);
// ICOM1 to ICOM7, or null when Moxa expansion ports take their place.
Halvorn::String::JSON describeKR760ICOMPorts(bool moxaInstalled);
// RTCM, RTCMv3 and CMR inputs, and the INS input on INS-capable models.
Halvorn::String::JSON describeKR760InputTypes(bool spanModel);
// NMEA, SORKEL, UKOOA, HRTCM and OTHERS outputs, and the INS output on INS-capable models.
Halvorn::String::JSON describeKR760OutputTypes(const ReceiverModel& model);

}  // namespace Trelmar::Configuration

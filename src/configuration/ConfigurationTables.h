#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/JSON.h"
#include "encoders/VMSThresholds.h"
#include "receivers/settings/ReceiverTables.h"

namespace Trelmar::Configuration {

// The engine's own version text: reported to the configuration client and in every monitoring greeting.
inline constexpr std::string_view engineVersionText = "10.0.0.24";

// The first error text of an outputs update, or of a restart inside an update, that could not set up or start every
// output; the texts naming each such output follow it.
inline constexpr std::string_view outputsErrorText = "Error configuring outputs";

// The start-up state messages that activation sends through a configuration's auto-start link, each
// {"AutoStartConnection":{"State":<text>}}.
struct AutoStartConnectionStateMessages {
    Halvorn::String::JSON connecting;
    Halvorn::String::JSON retrying;
    Halvorn::String::JSON connected;
    Halvorn::String::JSON timeout;
    Halvorn::String::JSON cancelled;
};
extern const AutoStartConnectionStateMessages AutoStartConnectionStates;

// Texts the section decoders accept for enumerated settings: the receiver's own option tables under the
// names the decoders use. The first four match exactly; the L-band and PPP lists match after upper-casing
// (listContainsUpper).
inline const TextList& OnOffValues = OnOffOptions;
inline const TextList& AutoOffValues = AutoOffOptions;
inline const TextList& PPSPolarityValues = PolarityOptions;
inline const TextList& ParityValues = ParityOptions;
inline const TextList& LBandModeValues = LBandModeOptions;
inline const TextList& LBandBeamValues = LBandBeamOptions;
inline const TextList& PPPModeValues = PPPModeOptions;

// Moxa PC serial ports "M1".."M6" (device "CO" + name, so COM1..COM6): M1 and M2 have their line mode set
// directly, M3..M6 carry receiver streams over TCP bridges.
extern const std::array<std::string, 2> MoxaLocalPorts;
extern const std::array<std::string, 4> MoxaBridgePorts;
extern const std::map<std::string, std::int32_t, std::less<>> MoxaBridgeTcpPorts;
// The bridge's TCP port of a Moxa port (0 for M1 and M2); another name throws std::out_of_range.
std::int32_t moxaBridgeTcpPort(std::string_view moxaPort);

// The receiver ICOM port that each bridged Moxa port carries, in this order.
struct ICOMMoxaPort {
    std::string icomPort;
    std::string moxaPort;
};
extern const std::array<ICOMMoxaPort, 4> ICOMMoxaPorts;
// The Moxa port bridging an ICOM port; another name throws std::out_of_range.
const std::string& icomMoxaPort(std::string_view icomPort);

// The limits every monitoring output hands its clients: SNR 35 dB-Hz for each constellation, L-band SNR 36.5,
// correction ages (seconds) per service, and 2.0 for each DOP.
extern const Halvorn::Encoders::VMSThresholds defaultMonitoringThresholds;

// The KR760's serial port numbers: [0] without, [1] with the secondary positioning engine (which adds COM5).
extern const std::array<std::vector<std::int32_t>, 2> KR760ComPortNumbers;

}  // namespace Trelmar::Configuration

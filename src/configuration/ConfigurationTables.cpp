/*
 * Holds the fixed port tables, start-up messages and monitoring limits, with two lookups over the
 * port tables. The lookups can be chained: icomMoxaPort("ICOM2") gives "M4", and
 * moxaBridgeTcpPort("M4") gives 3002. The Moxa names must therefore be spelled alike in both
 * tables, and both lookups match case exactly.
 */
#include "configuration/ConfigurationTables.h"

#include <stdexcept>

namespace Trelmar::Configuration {

using Halvorn::String::JSON;

namespace {

JSON stateMessage(std::string_view state) {
    return JSON(JSON::Object{{"AutoStartConnection", JSON(JSON::Object{{"State", JSON(state)}})}});
}

}  // namespace

// Filled by position, so this order must follow the struct's fields; a swap would still compile
// and send the wrong state.
const AutoStartConnectionStateMessages AutoStartConnectionStates{
    stateMessage("Connecting"), stateMessage("Retrying"),  stateMessage("Connected"),
    stateMessage("Timeout"),    stateMessage("Cancelled"),
};

const std::array<std::string, 2> MoxaLocalPorts{"M1", "M2"};
const std::array<std::string, 4> MoxaBridgePorts{"M3", "M4", "M5", "M6"};
// std::less<> lets find take a string_view without building a std::string. M1 and M2 are listed
// with 0 so that looking them up does not throw.
const std::map<std::string, std::int32_t, std::less<>> MoxaBridgeTcpPorts{
    {"M1", 0}, {"M2", 0}, {"M3", 3001}, {"M4", 3002}, {"M5", 3003}, {"M6", 3004},
};

std::int32_t moxaBridgeTcpPort(std::string_view moxaPort) {
    const auto entry = MoxaBridgeTcpPorts.find(moxaPort);
    if (entry == MoxaBridgeTcpPorts.end()) {
        throw std::out_of_range("invalid map<K, T> key");
    }
    return entry->second;
}

const std::array<ICOMMoxaPort, 4> ICOMMoxaPorts{{
    {"ICOM1", "M3"},
    {"ICOM2", "M4"},
    {"ICOM3", "M5"},
    {"ICOM4", "M6"},
}};

// The reference points into the constant table, not at a temporary, so callers may keep it.
const std::string& icomMoxaPort(std::string_view icomPort) {
    for (const ICOMMoxaPort& entry : ICOMMoxaPorts) {
        if (entry.icomPort == icomPort) {
            return entry.moxaPort;
        }
    }
    throw std::out_of_range("invalid unordered_map<K, T> key");
}

const std::array<std::vector<std::int32_t>, 2> KR760ComPortNumbers{
    std::vector<std::int32_t>{1, 2, 3, 4, 6},
    std::vector<std::int32_t>{1, 2, 3, 4, 5, 6},
};

const Halvorn::Encoders::VMSThresholds defaultMonitoringThresholds{
    .constellationSNR = {{1, 35.0}, {2, 35.0}, {3, 35.0}, {4, 35.0}, {5, 35.0}},
    .lbandSNR = 36.5,
    .lbandServiceAges = {{0, 180.0}, {1, 180.0}, {2, 80.0}},
    .hdop = 2.0,
    .pdop = 2.0,
    .vdop = 2.0,
    .externalServiceAges = {{0, 90.0}, {1, 90.0}, {2, 80.0}, {3, 80.0}},
};

}  // namespace Trelmar::Configuration

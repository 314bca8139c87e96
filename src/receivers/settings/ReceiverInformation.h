#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "receivers/settings/GNSSCardInfo.h"
#include "receivers/settings/ReceiverModel.h"

namespace Trelmar::Configuration {

// What a unit check learns about the receiver. A default record knows nothing: every list and text empty, 0,
// both optionals empty.
struct ReceiverInformation {
    // Constellation codes: 1 GPS, 2 GLONASS, 3 BeiDou, 4 Galileo.
    std::set<std::int32_t> constellations;
    // Constellation code -> signal name ("L1", "E5B", ...) -> whether the unit supports the signal.
    std::map<std::int32_t, std::map<std::string, bool>> signals;
    GNSSCardInfo gnssCard;
    std::optional<GNSSCardInfo> secondGNSSCard;
    std::uint32_t serialNumber = 0;
    std::string lbandSerial;
    std::string lbandModel;
    std::vector<std::int32_t> uhfFrequencies;
    std::optional<ReceiverModel> model;
};

}  // namespace Trelmar::Configuration

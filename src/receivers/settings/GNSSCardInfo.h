#pragma once

#include <string>

namespace Trelmar::Configuration {

// The identity of one GNSS engine of the receiver, as the unit check read it.
struct GNSSCardInfo {
    std::string serialNumber;
    std::string firmwareVersion;
    std::string name;
    std::string model;
};

}  // namespace Trelmar::Configuration

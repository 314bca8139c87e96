#pragma once

#include <string>

namespace Trelmar::Configuration {

// The receiver's software version and what the unit can do. The configuration reads headingModel (may GNSS
// heading be used) and spanModel (INS monitoring); the output manager publishes every flag.
struct ReceiverModel {
    std::string version;
    bool headingModel = false;
    bool spanModel = false;  // inertial navigation
    bool mfInstalled = false;
    bool uhfInstalled = false;
    bool moxaInstalled = false;
    bool secondaryPositioning = false;
    bool lbandOnly = false;
};

}  // namespace Trelmar::Configuration

#pragma once

#include <filesystem>
#include <optional>

#include "socketcomms/SerialConfiguration.h"

namespace Trelmar::BridgeAlert {

// The settings of the bridge alert link as the configuration reads them: the serial line to the bridge alert
// system, the folder of the daily alert log (none: no log), and whether the link is wanted at all.
struct BridgeAlertConfiguration {
    Halvorn::SocketComms::SerialConfiguration serialConfiguration;
    std::optional<std::filesystem::path> logDirectory;
    bool enabled = false;

    bool operator==(const BridgeAlertConfiguration&) const = default;
};

}  // namespace Trelmar::BridgeAlert

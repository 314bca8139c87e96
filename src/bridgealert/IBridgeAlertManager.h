#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/DateTime.h"
#include "socketcomms/SerialConfiguration.h"

namespace Trelmar::BridgeAlert {

// What the output manager asks of the bridge alert link: the spoofing (206) and jamming (2004, 2005) alerts,
// the time its sentences carry, and switching the line off, on and over to other settings.
class IBridgeAlertManager {
public:
    virtual ~IBridgeAlertManager() = default;

    // Other ids are ignored.
    virtual void setEventState(std::int32_t eventId, bool active) = 0;
    virtual void setTime(const Halvorn::Core::DateTime& time) = 0;
    // True closes the line.
    virtual void setDisabled(bool disabled) = 0;
    // Opens the line with these settings.
    virtual void setSerialConfiguration(const Halvorn::SocketComms::SerialConfiguration& configuration) = 0;
};

// Makes the manager of a new bridge alert link from its line settings and optional log folder; null when none
// can be made.
using BridgeAlertManagerFactory = std::function<std::shared_ptr<IBridgeAlertManager>(
    const Halvorn::SocketComms::SerialConfiguration&, const std::optional<std::filesystem::path>&)>;

}  // namespace Trelmar::BridgeAlert

#pragma once

#include <cstdint>
#include <string>

#include "core/JSON.h"

namespace Trelmar::Input {

enum class UpgradeKind : std::int32_t { None = 0, Unit = 1, Firmware = 2, Script = 3 };

enum class UpgradeState : std::int32_t { NotStarted = 0, Complete = 1, InProgress = 2, Fail = 3, Error = 4 };

// The state of one firmware upgrade step, as the receiver's softload status reports it.
struct UpgradeStatus {
    UpgradeKind kind = UpgradeKind::None;
    UpgradeState state = UpgradeState::NotStarted;
    // Text for Fail and Error.
    std::string message;

    bool operator==(const UpgradeStatus&) const = default;
};

// The status as the control channel shows it: {"KR760UpgradeStatus": text} for a unit, {"FWUpdate": true,
// "FWProgress": text} for firmware, {"LuaUpdate": true, "LuaProgress": text} for a script; the text is the state's
// name, for Fail and Error the message when there is one. Null for another kind or state.
Halvorn::String::JSON makeUpgradeStatus(const UpgradeStatus& status);

}  // namespace Trelmar::Input

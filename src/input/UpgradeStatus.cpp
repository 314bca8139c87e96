/*
 * Builds the control channel's JSON in two steps: stateText reduces the state to a text, then the
 * kind picks the keys that carry it.
 */
#include "input/UpgradeStatus.h"

#include <optional>

namespace Trelmar::Input {

using Halvorn::String::JSON;

namespace {

std::optional<std::string> stateText(const UpgradeStatus& status) {
    switch (status.state) {
        case UpgradeState::NotStarted:
            return "NotStarted";
        case UpgradeState::Complete:
            return "Complete";
        case UpgradeState::InProgress:
            return "InProgress";
        case UpgradeState::Fail:
            return status.message.empty() ? "Fail" : status.message;
        case UpgradeState::Error:
            return status.message.empty() ? "Error" : status.message;
    }
    // Reached only by a value outside the enumerators, which a cast from an integer can produce;
    // makeUpgradeStatus then returns its empty result before looking at the kind.
    return std::nullopt;
}

}  // namespace

JSON makeUpgradeStatus(const UpgradeStatus& status) {
    const auto text = stateText(status);
    if (!text) return {};
    switch (status.kind) {
        case UpgradeKind::Unit:
            return JSON::Object{{"KR760UpgradeStatus", *text}};
        case UpgradeKind::Firmware:
            return JSON::Object{{"FWUpdate", true}, {"FWProgress", *text}};
        case UpgradeKind::Script:
            return JSON::Object{{"LuaUpdate", true}, {"LuaProgress", *text}};
        default:
            return {};
    }
}

}  // namespace Trelmar::Input

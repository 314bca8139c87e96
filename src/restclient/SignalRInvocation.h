#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/JSON.h"

namespace Trelmar::Input {

// One invocation of a hub method: its target and its arguments.
struct SignalRInvocation {
    std::string target;
    std::vector<Halvorn::String::JSON> arguments;
};

// A status hub's handlers by target; targets match exactly, letter case included.
using HubHandler = std::function<void(const Halvorn::String::JSON&)>;
using HubHandlers = std::map<std::string, HubHandler>;

// The invocation a message carries: "type" 1 or 4 (a Number is truncated), a non-empty "target" and a non-empty
// "arguments" array. No invocation when a member is missing, the type is another, or the target or arguments
// are empty. A member of the wrong kind throws Halvorn::String::JSONException ("Object is not numeric type",
// "Object is not string type", "Element not array type").
std::optional<SignalRInvocation> parseInvocation(const Halvorn::String::JSON& message);

// Calls the handler of the message's target with its first argument; a message that is not an invocation, or
// whose target has no handler, is ignored. The errors of parseInvocation and of the handler pass through.
void dispatchInvocation(const HubHandlers& handlers, const Halvorn::String::JSON& message);

}  // namespace Trelmar::Input

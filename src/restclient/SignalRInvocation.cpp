/*
 * Turns a received SignalR message into a call of the handler registered for its target.
 * parseInvocation filters and unpacks the message, and dispatchInvocation looks the target up and
 * passes on the first argument.
 */
#include "restclient/SignalRInvocation.h"

#include <cstdint>

namespace Trelmar::Input {

using Halvorn::String::JSON;

std::optional<SignalRInvocation> parseInvocation(const JSON& message) {
    if (!message.isType(JSON::Type::Object)) return std::nullopt;
    const JSON* type = message.find("type");
    const JSON* target = message.find("target");
    const JSON* arguments = message.find("arguments");
    if (type == nullptr || target == nullptr || arguments == nullptr) return std::nullopt;
    const auto kind = type->get<std::int32_t>();
    if (kind != 1 && kind != 4) return std::nullopt;
    SignalRInvocation invocation{target->get<std::string>(), arguments->asArray()};
    if (invocation.target.empty() || invocation.arguments.empty()) return std::nullopt;
    return invocation;
}

void dispatchInvocation(const HubHandlers& handlers, const JSON& message) {
    const std::optional<SignalRInvocation> invocation = parseInvocation(message);
    if (!invocation) return;
    const auto handler = handlers.find(invocation->target);
    if (handler == handlers.end()) return;
    // front() is valid because parseInvocation returns no invocation with an empty argument list.
    // Further arguments are not passed on.
    handler->second(invocation->arguments.front());
}

}  // namespace Trelmar::Input

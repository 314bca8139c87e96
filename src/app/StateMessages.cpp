#include <mutex>

#include "app/ConfigurationManager.h"

namespace Trelmar::Configuration {

using Halvorn::String::JSON;

std::string_view getVersionText() { return "10.0.0.24"; }

JSON::Member createCoreParameters(std::string_view /*dataDirectory*/, std::string_view /*tidesDirectory*/) {
    return JSON::Member("Pelidor", JSON::Type::Object);
}

void addSettingLimits(JSON& /*parameters*/, const std::shared_ptr<Configuration>& /*activeConfiguration*/) {}

std::vector<std::string> getAvailableSerialPorts() { return {}; }

void ConfigurationManager::setStartupMessage(const JSON& message) {
    std::lock_guard lock(mutex);
    startupMessage = message;
    sendToCurrentClient(startupMessage);
}

JSON ConfigurationManager::createStateMessage() { return JSON(JSON::Object{}); }

JSON::Member ConfigurationManager::createAutoStartState() { return JSON::Member("State", JSON::Type::Object); }

JSON::Member ConfigurationManager::createParametersMessage(std::string_view /*dataDirectory*/,
                                                           std::string_view /*tidesDirectory*/,
                                                           const std::shared_ptr<Configuration>& /*active*/) {
    return JSON::Member("Parameters", JSON::Type::Object);
}

JSON ConfigurationManager::createErrorsMessage(std::string_view text) {
    JSON message = createStateMessage();
    message["Errors"] = JSON(JSON::Array{JSON(text)});
    return message;
}

JSON ConfigurationManager::createErrorsMessage(std::span<const std::string> texts) {
    JSON message = createStateMessage();
    JSON::Array errors;
    for (const std::string& text : texts) errors.emplace_back(text);
    message["Errors"] = JSON(std::move(errors));
    return message;
}

}  // namespace Trelmar::Configuration

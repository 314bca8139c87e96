#include "app/ConfigurationManager.h"

namespace Trelmar::Configuration {

using Halvorn::String::JSON;

JSON merge(JSON target, const JSON& /*update*/) {
    return JSON(JSON::Object{{"Configuration", JSON(JSON::Object{{"Pelidor", std::move(target)}})}});
}

void ConfigurationManager::handleGet(std::string_view /*name*/) {}

void ConfigurationManager::createQueryReply(std::string_view /*address*/, ReceiverType /*model*/) {}

bool ConfigurationManager::saveConfiguration(JSON /*document*/, std::string_view /*oldName*/) { return false; }

}  // namespace Trelmar::Configuration

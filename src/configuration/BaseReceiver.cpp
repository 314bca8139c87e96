/*
 * Default settings reply for receiver drivers that don't override it.
 */
#include "configuration/BaseReceiver.h"

namespace Trelmar::Configuration {

// The frequencies don't affect this result.
Halvorn::String::JSON::Member BaseReceiver::getSettingsJSON(const std::vector<std::int32_t>&) {
    return {std::string(), Halvorn::String::JSON()};
}

}  // namespace Trelmar::Configuration

#pragma once

#include <cstdint>
#include <vector>

#include "core/JSON.h"

namespace Trelmar::Configuration {

// What a unit check learns about the receiver; defined with the receiver drivers.
struct ReceiverInformation;

// The receiver driver, as far as a configuration's accessors reach it. The drivers add their connection,
// settings and action operations.
class BaseReceiver {
public:
    virtual ~BaseReceiver() = default;

    virtual ReceiverInformation& getReceiverInfo() = 0;

    // The receiver's current settings for the configuration client, as one named member; the base gives
    // an empty name and a null value, which callers skip.
    virtual Halvorn::String::JSON::Member getSettingsJSON(const std::vector<std::int32_t>& uhfFrequencies);
};

}  // namespace Trelmar::Configuration

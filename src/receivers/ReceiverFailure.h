#pragma once

#include <stdexcept>
#include <string>

namespace Trelmar::Configuration {

// A receiver failed as receivers do (it stopped answering, or refused what it was asked): no fault of the engine. Its
// text is the one the user is shown.
class ReceiverFailure : public std::runtime_error {
public:
    explicit ReceiverFailure(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace Trelmar::Configuration

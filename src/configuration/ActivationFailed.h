#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace Trelmar::Configuration {

// The failure of an activation. Codes: 0 the configuration is invalid; 1 the receiver was not connected or
// not validated, or the start-up was cancelled; 2 the receiver driver's pre-activation check failed.
class ActivationFailed : public std::exception {
public:
    ActivationFailed(std::int32_t code, std::string message) : code(code), message(std::move(message)) {}

    const char* what() const noexcept override { return message.c_str(); }

    std::int32_t code;
    std::string message;
};

}  // namespace Trelmar::Configuration

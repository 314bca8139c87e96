#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace Trelmar::Configuration {

// The texts of a start that was cancelled: by the client's CancelAutoStart, or by the end of the engine.
inline constexpr std::string_view startCancelledText = "Auto-Start sequence cancelled.";
inline constexpr std::string_view engineEndingText = "The start was cancelled: the engine is ending.";

// The failure of an activation. Codes: 0 the configuration is invalid; 1 the receiver was not connected or
// not validated, or the start-up was cancelled; 2 the receiver driver's pre-activation check failed; 3 a start step
// failed after what ran before was taken down.
class ActivationFailed : public std::exception {
public:
    ActivationFailed(std::int32_t code, std::string message) : code(code), message(std::move(message)) {}

    const char* what() const noexcept override { return message.c_str(); }

    // Whether the start was cancelled because the engine ends: no failure of the start.
    bool endedWithTheEngine() const { return message == engineEndingText; }

    std::int32_t code;
    std::string message;
};

}  // namespace Trelmar::Configuration

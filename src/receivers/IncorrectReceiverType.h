#pragma once

#include <exception>
#include <string>
#include <utility>

namespace Trelmar::Configuration {

// Asked a driver for the settings of the other receiver model.
class IncorrectReceiverType : public std::exception {
public:
    explicit IncorrectReceiverType(std::string message) : message(std::move(message)) {}

    const char* what() const noexcept override { return message.c_str(); }

private:
    std::string message;
};

}  // namespace Trelmar::Configuration

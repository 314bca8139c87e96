#pragma once

#include <exception>
#include <string>

namespace Halvorn::Core::Exceptions {

// Thrown by the message decoders when a message is short or malformed. The text says what was wrong.
class InvalidMessage : public std::exception {
public:
    explicit InvalidMessage(std::string message) : message(std::move(message)) {}
    ~InvalidMessage() override = default;

    const char* what() const noexcept override { return message.c_str(); }

private:
    std::string message;
};

}  // namespace Halvorn::Core::Exceptions

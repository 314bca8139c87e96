/*
 * Lets callers read and replace an object's text address through an abstract interface.
 */
#pragma once

#include <string_view>

namespace Halvorn::SocketComms {

class IAddressable {
public:
    virtual ~IAddressable() = default;

    virtual std::string_view getAddress() const = 0;
    virtual void setAddress(std::string_view address) = 0;
};

}  // namespace Halvorn::SocketComms

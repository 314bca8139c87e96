#pragma once

#include <string>
#include <string_view>

#include <boost/signals2/signal.hpp>

#include "socketcomms/IAddressable.h"

namespace Halvorn::SocketComms {

// The outbound side of a message manager: users queue messages of type T (std::string or
// std::vector<std::byte>) with `send`.
template <typename T>
class IMessageSender : public IAddressable {
public:
    IMessageSender() = default;
    IMessageSender(const IMessageSender&) = delete;
    IMessageSender& operator=(const IMessageSender&) = delete;

    ~IMessageSender() override { senderDestroyed(this); }

    std::string_view getAddress() const override { return address; }
    void setAddress(std::string_view newAddress) override { address = newAddress; }

    // Queues a copy of the message for the transport; true when it was accepted.
    virtual bool send(const T& message) = 0;

    // Emitted once from the destructor, with this sender part, before the address is freed.
    boost::signals2::signal<void(IMessageSender<T>*)> senderDestroyed;

private:
    // Not guarded: set before the sender is shared.
    std::string address;
};

}  // namespace Halvorn::SocketComms

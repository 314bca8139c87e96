#pragma once

#include <string_view>

#include "socketcomms/ISocketConnection.h"

namespace Halvorn::SocketComms {

// The listener of a socket server or a serial port. `onClientConnect` comes once per connection before its
// first `onClientReceived`; `onClientDisconnect` comes once, from the first `close`, on the closing thread.
// Each callback may call `send` and `close` on the connection it was given.
class IEncoder {
public:
    virtual ~IEncoder() = default;

    virtual void onClientConnect(ISocketConnection& connection) = 0;
    virtual void onClientDisconnect(ISocketConnection& connection) = 0;
    virtual void onClientReceived(std::string_view data, ISocketConnection& connection) = 0;
};

}  // namespace Halvorn::SocketComms

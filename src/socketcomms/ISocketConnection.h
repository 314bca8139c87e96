#pragma once

#include <string_view>

#include "socketcomms/DataType.h"

namespace Halvorn::SocketComms {

// One connected peer or link: a WebSocket or TCP client of a server, a serial line, an output file.
//
// `send` and `close` may be called from any thread, also from inside the encoder's callbacks for the same
// connection. A connection whose link failed drops the data silently; a failure it cannot survive makes it
// close itself from within `send`, on the caller's thread. The first `close` tells the encoder
// `onClientDisconnect` once; later calls do nothing.
class ISocketConnection {
public:
    virtual ~ISocketConnection() = default;

    virtual void send(std::string_view data, DataType type) = 0;
    virtual void close() = 0;
    // Whether the peer runs on this host (serial and file connections: always).
    virtual bool isLocal() const = 0;
};

}  // namespace Halvorn::SocketComms

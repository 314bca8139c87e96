#pragma once

#include "socketcomms/IMessageManager.h"

namespace Trelmar::Input {

// One receiver-side input or command channel. It owns the message manager that frames its byte stream and
// reacts to what the manager publishes; it never owns its transport. The owner (a receiver driver or the Moxa
// PC controller) builds the transport around the manager, starts and stops it, and deletes the connector once
// the transport is stopped.
//
// start and stop run on the configuration's thread; onConnected and onDisconnected on the TCP client's thread,
// beside the connector's own message handling, so an implementation guards the state they share.
class IConnector {
public:
    // Once, after every transport of the driver has started; never in replay. May send and await commands.
    virtual void start() {}
    // Only before a replaced heading input is deleted; a destructor must not rely on it.
    virtual void stop() {}
    // The connector's own manager: the same object on every call, valid for the connector's life, never null.
    virtual Halvorn::SocketComms::IMessageManager* getMessageManager() = 0;
    // TCP links only: after the loss of an established link (the client has paused before it reconnects).
    virtual void onDisconnected() {}
    // TCP links only: after every successful connection, the first and each reconnection.
    virtual void onConnected() {}
    virtual ~IConnector() = default;
};

}  // namespace Trelmar::Input

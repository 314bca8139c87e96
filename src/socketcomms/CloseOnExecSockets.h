#pragma once

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

namespace Halvorn::SocketComms {

// Sockets of the network library whose descriptors are close-on-exec, so that a program the engine starts never
// inherits a port or a connection: the library opens, accepts and polls (a descriptor per wait) without the
// flag. They are created with it, accepted with it, and wait with poll(2), which opens nothing.

// A listening socket; the connections it accepts are close-on-exec as well.
class CloseOnExecServerSocket : public Poco::Net::ServerSocket {
public:
    CloseOnExecServerSocket();
};

// A socket for an outgoing connection (not yet connected).
Poco::Net::StreamSocket makeCloseOnExecStreamSocket();

// The library's socket for a connection accepted elsewhere with SOCK_CLOEXEC; it owns the descriptor from here and
// waits without opening one.
Poco::Net::StreamSocket adoptCloseOnExecStreamSocket(int descriptor);

}  // namespace Halvorn::SocketComms

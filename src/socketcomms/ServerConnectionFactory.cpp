/*
 * Wraps each accepted socket in a connection object. `admit` builds the real connection under the
 * link's lock, so the server cannot detach halfway through; a null result means that it already
 * has.
 */
#include "socketcomms/ServerConnectionFactory.h"

#include "socketcomms/ServerLink.h"
#include "socketcomms/SocketServerConnection.h"

namespace Halvorn::SocketComms {

namespace {

class ServerGoneConnection : public Poco::Net::TCPServerConnection {
public:
    using TCPServerConnection::TCPServerConnection;
    void run() override {}
};

}  // namespace

ServerConnectionFactory::ServerConnectionFactory(std::shared_ptr<ServerLink> server, IEncoder& encoder)
    : server(std::move(server)), encoder(encoder) {}

Poco::Net::TCPServerConnection* ServerConnectionFactory::createConnection(const Poco::Net::StreamSocket& socket) {
    Poco::Net::TCPServerConnection* connection =
        server->admit([&](SocketServer& owner) { return new SocketServerConnection(socket, encoder, owner); });
    if (connection == nullptr) {
        // Poco expects a connection object here, so the peer gets one whose `run` returns at once.
        return new ServerGoneConnection(socket);
    }
    return connection;
}

}  // namespace Halvorn::SocketComms

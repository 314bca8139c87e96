#pragma once

#include <Poco/Net/TCPServerConnectionFactory.h>

#include <memory>

#include "socketcomms/IEncoder.h"

namespace Halvorn::SocketComms {

class ServerLink;

// Makes one `SocketServerConnection` per accepted TCP peer. Once its server is gone, a peer that still
// reaches a worker is dropped without touching the server.
class ServerConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
public:
    ServerConnectionFactory(std::shared_ptr<ServerLink> server, IEncoder& encoder);

    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override;

private:
    std::shared_ptr<ServerLink> server;
    IEncoder& encoder;
};

}  // namespace Halvorn::SocketComms

#pragma once

#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include <memory>

#include "socketcomms/IEncoder.h"

namespace Halvorn::SocketComms {

class ServerLink;

// Makes one `WebSocketConnection` per request, whatever its method or path. Once its server is gone, a
// request that still arrives is answered 503 and touches nothing of the server.
class RequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    RequestHandlerFactory(std::shared_ptr<ServerLink> server, IEncoder& encoder);

    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override;

    // Shuts the sockets of the HTTP connections this factory serves, which ends their workers' waits.
    void stopConnections();

private:
    std::shared_ptr<ServerLink> server;
    IEncoder& encoder;
};

}  // namespace Halvorn::SocketComms

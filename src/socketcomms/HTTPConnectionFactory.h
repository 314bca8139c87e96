#pragma once

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/TCPServerConnectionFactory.h>

#include "socketcomms/ConnectionGate.h"

namespace Halvorn::SocketComms {

// Makes the library's HTTP connection for each peer the gate admitted, and gives the peer's worker back to
// the gate when the connection ends, however it ends.
class HTTPConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
public:
    HTTPConnectionFactory(Poco::Net::HTTPServerParams::Ptr parameters,
                          Poco::Net::HTTPRequestHandlerFactory::Ptr handlers, ConnectionGate::Ptr gate);

    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override;

private:
    Poco::Net::HTTPServerParams::Ptr parameters;
    Poco::Net::HTTPRequestHandlerFactory::Ptr handlers;
    ConnectionGate::Ptr gate;
};

}  // namespace Halvorn::SocketComms

/*
 * Turns each HTTP request into a handler: the server link is asked to admit a connection, and a
 * null answer yields a small handler that replies 503 on its own.
 */
#include "socketcomms/RequestHandlerFactory.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "socketcomms/ServerLink.h"
#include "socketcomms/WebSocketConnection.h"

namespace Halvorn::SocketComms {

namespace {

class ServerGoneHandler : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override {
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE);
        // The explicit zero length tells the client that no body follows the headers.
        response.setContentLength(0);
        response.send();
    }
};

}  // namespace

RequestHandlerFactory::RequestHandlerFactory(std::shared_ptr<ServerLink> server, IEncoder& encoder)
    : server(std::move(server)), encoder(encoder) {}

Poco::Net::HTTPRequestHandler* RequestHandlerFactory::createRequestHandler(const Poco::Net::HTTPServerRequest&) {
    // Poco's server owns the returned handler and deletes it after the request, hence the plain
    // pointers.
    Poco::Net::HTTPRequestHandler* handler =
        server->admit([this](SocketServer& owner) { return new WebSocketConnection(owner, encoder); });
    if (handler == nullptr) {
        return new ServerGoneHandler;
    }
    return handler;
}

void RequestHandlerFactory::stopConnections() { serverStopped(this, true); }

}  // namespace Halvorn::SocketComms

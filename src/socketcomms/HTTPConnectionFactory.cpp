/*
 * Ties a worker's place at the gate to the lifetime of an HTTP connection object: the factory
 * gives each connection it creates a share of the gate, and the connection's destructor hands the
 * place back.
 */
#include "socketcomms/HTTPConnectionFactory.h"

#include <Poco/Net/HTTPServerConnection.h>

namespace Halvorn::SocketComms {

namespace {

class GatedConnection : public Poco::Net::HTTPServerConnection {
public:
    GatedConnection(const Poco::Net::StreamSocket& socket, Poco::Net::HTTPServerParams::Ptr parameters,
                    Poco::Net::HTTPRequestHandlerFactory::Ptr handlers, ConnectionGate::Ptr gate)
        : HTTPServerConnection(socket, std::move(parameters), std::move(handlers)), gate(std::move(gate)) {}
    GatedConnection(const GatedConnection&) = delete;
    GatedConnection& operator=(const GatedConnection&) = delete;
    // Runs however the connection ends, so the gate's count of taken workers falls again; without
    // it the gate would in time refuse every peer. The base class and `gate` still exist in this
    // body, so `socket()` is usable.
    ~GatedConnection() override { gate->released(socket()); }

private:
    ConnectionGate::Ptr gate;
};

}  // namespace

HTTPConnectionFactory::HTTPConnectionFactory(Poco::Net::HTTPServerParams::Ptr parameters,
                                             Poco::Net::HTTPRequestHandlerFactory::Ptr handlers,
                                             ConnectionGate::Ptr gate)
    : parameters(std::move(parameters)), handlers(std::move(handlers)), gate(std::move(gate)) {}

Poco::Net::TCPServerConnection* HTTPConnectionFactory::createConnection(const Poco::Net::StreamSocket& socket) {
    // The caller owns the result. The three pointers are copied, not moved, as later connections
    // need them too.
    return new GatedConnection(socket, parameters, handlers, gate);
}

}  // namespace Halvorn::SocketComms

#include "socketcomms/SocketServer.h"

#include <Poco/Net/DNS.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/Net/TCPServerDispatcher.h>
#include <Poco/Net/TCPServerParams.h>
#include <Poco/ThreadPool.h>

#include <sys/socket.h>

#include <algorithm>

#include "socketcomms/CloseOnExecSockets.h"
#include "socketcomms/HTTPConnectionFactory.h"
#include "socketcomms/KeepAliveFilter.h"
#include "socketcomms/RequestHandlerFactory.h"
#include "socketcomms/ServerConnectionFactory.h"
#include "socketcomms/ServerLink.h"

namespace Halvorn::SocketComms {

namespace {
// Peers whose connection the system has completed wait in its queue until the server takes them; a short queue
// drops a burst's connections (their hosts try again only a second later). The system caps this at its own
// limit (net.core.somaxconn).
constexpr int listenBacklog = SOMAXCONN;
// The workers of one server: one per connected client. The library's default pool would be shared with the
// rest of the process and live until the static objects are destroyed, so a server could never tell when
// the thread that served its last client has let go of the library.
constexpr int minimumWorkers = 1;
constexpr int maximumWorkers = 16;
// The dispatcher caps the workers at `maximumWorkers`; the pool has room beyond that cap. A worker whose client
// has left, and that finds no peer queued, gives up its place among the workers at once but stays a busy thread
// of the pool until it has returned there. A peer handed over in that moment needs another thread; were there
// none, the dispatcher would leave the peer in its queue, without a thread and counted by the gate, until some
// other client left. Only workers on their way out take the room beyond the cap, so a peer finds a thread
// unless more of them than the cap are still on their way; a WebSocket peer is then refused as busy (see
// startWebSocket), a TCP peer waits in the queue for the next of them.
constexpr int poolThreads = 2 * maximumWorkers;

std::unique_ptr<Poco::ThreadPool> makeWorkers() {
    return std::make_unique<Poco::ThreadPool>(minimumWorkers, poolThreads);
}

// The library's stop wakes only the workers that already wait for a queued peer; a worker that has just
// finished a peer and is about to wait again sleeps out its idle time before it sees the stop, and the
// destructor waits for it. The default idle time of 10 s held a shut-down under load that long; a short one
// bounds it, and costs no more than an idle worker waking to look at an empty queue.
const Poco::Timespan workerIdleTime(0, 200'000);

template <typename Params>
Params* makeParams() {
    auto* params = new Params;
    // Unset, the cap would be the pool's size.
    params->setMaxThreads(maximumWorkers);
    params->setThreadIdleTime(workerIdleTime);
    return params;
}
}  // namespace

void ServerLink::countAdmitted() { server->connectionAdmitted(); }

SocketServer::SocketServer(IEncoder& listener, std::uint16_t port, SocketServerSettings settings)
    : listener(&listener), port(port), settings(settings) {}

SocketServer::~SocketServer() {
    if (!started()) {
        return;
    }
    // No new peer is accepted, peers that wait for their request are closed, and peers still queued for a
    // worker are dropped by the library.
    if (gate) {
        gate->stop();
        dispatcher->stop();
    } else {
        server->stop();
    }
    // A worker that picks up a request from now on gets no connection of this server.
    link->detach();
    std::unique_lock lock(mutex);
    stopping = true;
    while (!connections.empty()) {
        ISocketConnection* connection = connections.front();
        // The connection's destructor waits in `connectionEnded` while it is named here, so it stays alive
        // through this `close` even when its own thread finishes at the same moment.
        closingNow = connection;
        lock.unlock();
        connection->close();
        lock.lock();
        closingNow = nullptr;
        stateChanged.notify_all();
        // Another thread may be closing it at the same time; its `close` unregisters it.
        stateChanged.wait(lock, [&] { return std::ranges::find(connections, connection) == connections.end(); });
    }
    // Connections still in their set-up see `stopping`, close themselves and end.
    stateChanged.wait(lock, [&] { return liveConnections == 0; });
    lock.unlock();
    if (requestHandlers) {
        // What remains are HTTP peers before their upgrade, between two requests (a worker waits up to the
        // keep-alive time-out for the next one) or in one that was refused: their sockets are shut so that
        // their workers end now.
        requestHandlers->stopConnections();
    }
    server.reset();
    dispatcher.reset();
    // A worker goes on in the library after our handler is deleted (the request and response objects, the
    // session, the connection), so only the end of its thread tells that it is done. `joinAll` waits until
    // every worker is idle, and destroying the pool then ends and joins the idle threads.
    workers->joinAll();
    workers.reset();
}

bool SocketServer::started() const { return server || gate; }

Poco::Net::ServerSocket SocketServer::bindListeningSocket() {
    CloseOnExecServerSocket socket;
    // Address reuse lets a restarted engine bind while old connections linger; port reuse is left off so
    // that a port another listener holds fails the start instead of being shared.
    socket.bind(Poco::Net::SocketAddress(Poco::Net::IPAddress(), port), true, false);
    socket.listen(listenBacklog);
    return socket;
}

void SocketServer::startWebSocket() {
    if (started()) {
        return;
    }
    Poco::Net::ServerSocket socket = bindListeningSocket();
    auto newLink = std::make_shared<ServerLink>(*this);
    auto pool = makeWorkers();
    // The library's HTTP connections, run on the workers by the library's dispatcher; the gate accepts the peers
    // and hands over those whose upgrade request has arrived, and the connection factory tells it when a worker
    // is free again. Otherwise default parameters: 60 s request time-out, keep-alive with 15 s time-out; the
    // gate's upgrade deadline ends both early for a peer that has not upgraded.
    Poco::Net::HTTPServerParams::Ptr parameters = makeParams<Poco::Net::HTTPServerParams>();
    Poco::SharedPtr<RequestHandlerFactory> handlers = new RequestHandlerFactory(newLink, *listener);
    ConnectionGate::Ptr newGate = new ConnectionGate(settings, maximumWorkers);
    Poco::AutoPtr<Poco::Net::TCPServerDispatcher> newDispatcher =
        new Poco::Net::TCPServerDispatcher(new HTTPConnectionFactory(parameters, handlers, newGate), *pool, parameters);
    link = std::move(newLink);
    port = socket.address().port();
    workers = std::move(pool);
    gate = std::move(newGate);
    dispatcher = std::move(newDispatcher);
    requestHandlers = std::move(handlers);
    // Last: from here on, workers may call this server. The gate's thread ends (in the destructor) before the
    // dispatcher is released.
    try {
        // The dispatcher starts a thread of the pool only here, on the gate's thread, so a thread that is free
        // now is still free when it starts one for this peer.
        gate->start(socket, [target = dispatcher.get(), pool = workers.get()](const Poco::Net::StreamSocket& peer) {
            if (pool->available() == 0) return false;
            target->enqueue(peer);
            return true;
        });
    } catch (...) {
        requestHandlers = nullptr;
        dispatcher = nullptr;
        gate = nullptr;
        workers.reset();
        link.reset();
        throw;
    }
}

void SocketServer::startTCP() {
    if (started()) {
        return;
    }
    Poco::Net::ServerSocket socket = bindListeningSocket();
    auto newLink = std::make_shared<ServerLink>(*this);
    auto pool = makeWorkers();
    auto tcp = std::make_unique<Poco::Net::TCPServer>(new ServerConnectionFactory(newLink, *listener), *pool, socket,
                                                      makeParams<Poco::Net::TCPServerParams>());
    tcp->setConnectionFilter(new KeepAliveFilter(settings));
    link = std::move(newLink);
    port = socket.address().port();
    workers = std::move(pool);
    server = std::move(tcp);
    server->start();
}

std::uint16_t SocketServer::getPort() const { return port; }

std::size_t SocketServer::getConnectionCount() const {
    std::lock_guard lock(mutex);
    return connections.size();
}

std::size_t SocketServer::getRefusedPeerCount() const { return gate ? gate->refusedCount() : 0; }

std::size_t SocketServer::getLatePeerCount() const { return gate ? gate->lateCount() : 0; }

void SocketServer::upgradeCompleted(const Poco::Net::Socket& socket) {
    if (gate) gate->upgraded(socket);
}

bool SocketServer::registerConnection(ISocketConnection& connection) {
    std::lock_guard lock(mutex);
    if (stopping) {
        return false;
    }
    connections.push_back(&connection);
    return true;
}

void SocketServer::unregisterConnection(ISocketConnection& connection) {
    std::lock_guard lock(mutex);
    std::erase(connections, &connection);
    stateChanged.notify_all();
}

void SocketServer::connectionAdmitted() {
    std::lock_guard lock(mutex);
    ++liveConnections;
}

void SocketServer::connectionEnded(ISocketConnection& connection) {
    std::unique_lock lock(mutex);
    stateChanged.wait(lock, [&] { return closingNow != &connection; });
    std::erase(connections, &connection);
    --liveConnections;
    // Notified under the lock: the destructor may free the condition as soon as it sees the count drop.
    stateChanged.notify_all();
}

std::vector<std::string> getLocalAddresses() {
    std::vector<std::string> addresses{"127.0.0.1"};
    try {
        const Poco::Net::HostEntry entry = Poco::Net::DNS::hostByName(Poco::Net::DNS::hostName());
        for (const Poco::Net::IPAddress& address : entry.addresses()) {
            addresses.push_back(address.toString());
        }
    } catch (const Poco::Net::HostNotFoundException&) {
    } catch (const Poco::Net::NoAddressFoundException&) {
    }
    return addresses;
}

std::string peerAddressText(const Poco::Net::StreamSocket& socket) {
    try {
        return socket.peerAddress().host().toString();
    } catch (const Poco::Exception&) {
        return {};
    }
}

bool isLocalAddress(const std::string& peer) {
    const std::vector<std::string> local = getLocalAddresses();
    return std::ranges::find(local, peer) != local.end();
}

}  // namespace Halvorn::SocketComms

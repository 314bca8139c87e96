#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/SharedPtr.h>

#include "socketcomms/ConnectionGate.h"
#include "socketcomms/IEncoder.h"
#include "socketcomms/SocketServerSettings.h"

namespace Poco {
class ThreadPool;
}  // namespace Poco

namespace Poco::Net {
class TCPServer;
class TCPServerDispatcher;
class ServerSocket;
class Socket;
class StreamSocket;
}  // namespace Poco::Net

namespace Halvorn::SocketComms {

class RequestHandlerFactory;
class ServerLink;

// Listens on one TCP port of every IPv4 interface and serves each peer with one encoder, either as WebSocket
// clients (`startWebSocket`) or as plain TCP clients (`startTCP`).
//
// Each connected client holds one worker of the server's own thread pool (up to 16 workers) for as long as it
// stays. Every accepted peer gets TCP keep-alive, so a peer that vanished without closing is closed within
// about a minute (see SocketServerSettings). On the WebSocket flavour a peer takes a worker only once its
// upgrade request has arrived whole: until then it waits, without a thread, on the gate's one thread, which
// closes it when it has not completed its request within the upgrade deadline after its accept, and bounds
// the waiting peers per source address and in all (see ConnectionGate). A peer whose request has arrived and
// finds every worker busy is refused at once with "503 Service Unavailable"; a WebSocket client, once upgraded,
// is never dropped for silence. On the TCP flavour at most 64 further accepted peers wait for a worker.
//
// There is no stop operation: destroying the server stops it. The destructor stops accepting, closes every
// client (a WebSocket client gets a CLOSE frame with status 1000, the encoder one `onClientDisconnect` per
// client), drops HTTP peers that are between requests, and joins every thread the server started, so neither
// the encoder nor the library's static objects are touched by this server once the destructor has returned.
// The encoder must outlive the server.
class SocketServer {
public:
    // Nothing listens yet. Port 0 asks the system for a free port; `getPort` tells which after the start.
    SocketServer(IEncoder& listener, std::uint16_t port, SocketServerSettings settings = {});
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;
    ~SocketServer();

    // Start listening. Each does nothing when the server was started already. When the port is taken the
    // start throws Poco::Net::NetException (code EADDRINUSE, "Address already in use: 0.0.0.0:<port>") and
    // the server stays unstarted; another start may be tried later.
    void startWebSocket();
    void startTCP();

    std::uint16_t getPort() const;
    const SocketServerSettings& getSettings() const { return settings; }
    // The live connections that finished their set-up.
    std::size_t getConnectionCount() const;
    // WebSocket flavour: peers refused because every worker was busy, and peers closed because their
    // upgrade request had not arrived whole by the deadline.
    std::size_t getRefusedPeerCount() const;
    std::size_t getLatePeerCount() const;

    // Called by the server's own connections.
    // Adds a connection that has told the encoder of itself; false once the server is being destroyed.
    bool registerConnection(ISocketConnection& connection);
    void unregisterConnection(ISocketConnection& connection);
    // The last call of a connection's destructor: waits while the destructor of this server still closes it.
    void connectionEnded(ISocketConnection& connection);
    // A WebSocket peer completed its upgrade on this socket: the upgrade deadline no longer applies to it.
    void upgradeCompleted(const Poco::Net::Socket& socket);

private:
    friend class ServerLink;
    void connectionAdmitted();
    bool started() const;
    Poco::Net::ServerSocket bindListeningSocket();

    mutable std::mutex mutex;
    std::condition_variable stateChanged;
    IEncoder* listener;
    std::uint16_t port;
    const SocketServerSettings settings;
    std::shared_ptr<ServerLink> link;
    // Declared before the server and the dispatcher, which refer to it.
    std::unique_ptr<Poco::ThreadPool> workers;
    // The WebSocket flavour: the gate accepts the peers and hands those whose request has arrived to the
    // dispatcher, which runs them on the workers; the handler factory tells the library's HTTP connections
    // that the server stops.
    ConnectionGate::Ptr gate;
    Poco::AutoPtr<Poco::Net::TCPServerDispatcher> dispatcher;
    Poco::SharedPtr<RequestHandlerFactory> requestHandlers;
    // The TCP flavour: the library's server accepts the peers and runs them on the workers.
    std::unique_ptr<Poco::Net::TCPServer> server;
    std::vector<ISocketConnection*> connections;
    std::size_t liveConnections = 0;
    bool stopping = false;
    ISocketConnection* closingNow = nullptr;
};

// The peer addresses that count as this host: "127.0.0.1", then every address the host's own name resolves
// to. A host name that does not resolve gives "127.0.0.1" alone; other resolver failures are thrown.
std::vector<std::string> getLocalAddresses();

// Whether the peer address text is one of `getLocalAddresses`.
bool isLocalAddress(const std::string& peer);

// The peer's address text of a connected socket, or empty when the socket has no peer (any more).
std::string peerAddressText(const Poco::Net::StreamSocket& socket);

}  // namespace Halvorn::SocketComms

#pragma once

// A fake SignalR hub (JSON hub protocol over WebSockets) for tests and manual checks.
//
// Usage:
//   Halvorn::TestPeers::FakeSignalRHub hub("127.0.0.9", 80, "/api/notify");
//   ... start a client; hub.waitForLinks(1, 5s);
//   hub.send(R"({"type":1,"target":"changed","arguments":[]})");   // 0x1E is added
//   hub.sendPing(); hub.sendClose(); hub.cut(R"({"type":1,"tar)");   // half a record, then the TCP link ends
//   hub.receivedRecords();   // every record the client sent after its handshake
// Negotiation: POST <hub>/negotiate answers version 0 ("connectionId") or, when the query asks for
// negotiateVersion=1, version 1 ("connectionId", "connectionToken", "negotiateVersion"). The WebSocket at <hub>
// takes ?id= with an issued, unused id (token for version 1), else 404; the first record must be the handshake
// {"protocol":"json","version":...}, answered "{}", anything else is answered with an error and the link closed.
// Several hubs can share one server (one address, several hub paths): build them on the server; its owner stops it
// before the hubs go.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "http-server/ScriptedHttpServer.h"

namespace Halvorn::TestPeers {

class FakeSignalRHub {
public:
    static constexpr char recordSeparator = '\x1e';

    FakeSignalRHub(std::string address, std::uint16_t port, std::string hubPath);
    // On a server of the caller's, which must be stopped before this hub is destroyed.
    FakeSignalRHub(ScriptedHttpServer& server, std::string hubPath);
    ~FakeSignalRHub();
    FakeSignalRHub(const FakeSignalRHub&) = delete;
    FakeSignalRHub& operator=(const FakeSignalRHub&) = delete;

    // Replaces the negotiation answer (the default one is still counted and its id issued when used).
    void setNegotiation(ScriptedHttpServer::Responder responder);
    // Lets a link use this id (for negotiation answers of a test's own making).
    void allowId(const std::string& id);
    // Pings ({"type":6}) on every link at this interval; 0 (the default) sends none unasked.
    void setPingInterval(std::chrono::milliseconds interval);
    // Runs on a link's thread after its handshake was answered.
    void setOnLinked(std::function<void()> callback);
    // Runs on a link's thread for every record the client sends after its handshake.
    void setOnRecord(std::function<void(const std::string&)> callback);

    std::uint16_t port() const { return server.port(); }
    ScriptedHttpServer& http() { return server; }

    // All go to the newest link that completed its handshake and is still open.
    void send(const std::string& record);
    void sendRaw(const std::string& bytes);  // one text frame, as given
    void sendPing() { send(R"({"type":6})"); }
    void sendClose() { send(R"({"type":7})"); }
    // Writes the bytes as a text frame, then ends the TCP connection without a close frame.
    void cut(const std::string& bytes = {});

    std::size_t negotiationCount() const;
    // Ids used by links, in order (the request targets' id parameters).
    std::vector<std::string> linkIds() const;
    std::size_t linkCount() const;
    bool waitForLinks(std::size_t count, std::chrono::milliseconds timeout) const;
    std::vector<std::string> receivedRecords() const;
    bool waitForRecords(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    void addRoutes();
    ScriptedResponse negotiate(const RecordedRequest& request);
    void serveLink(WebSocketPeer& peer, const RecordedRequest& request);

    std::string hubPath;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::size_t negotiations = 0;
    std::set<std::string> issued;
    std::vector<std::string> usedIds;
    std::vector<std::string> records;
    std::chrono::milliseconds pingInterval{0};
    std::function<void()> onLinked;
    std::function<void(const std::string&)> onRecord;
    ScriptedHttpServer::Responder negotiationOverride;
    WebSocketPeer* current = nullptr;
    std::size_t links = 0;
    // Last: an own server's threads stop before the members they use go.
    std::unique_ptr<ScriptedHttpServer> ownServer;
    ScriptedHttpServer& server;
};

}  // namespace Halvorn::TestPeers

#pragma once

// A scripted HTTP/1.1 server for tests of HTTP and WebSocket clients.
//
// Usage:
//   Halvorn::TestPeers::ScriptedHttpServer server("127.0.0.7", 80);          // listens at once (port 0: any)
//   server.route("GET", "/api/x", ScriptedResponse::sized(200, "OK", {}, "hello"));
//   server.route("POST", "/api/y", ScriptedResponse::chunked(200, "OK", {}, {"ab", "cd"}).splitAt({7, 30}));
//   server.webSocket("/hub", [](WebSocketPeer& peer, const RecordedRequest&) { ... });
//   ... run the client ...; server.requests()[0].raw holds the request byte for byte.
// Per path: status, headers, body sized, chunked or delimited by the close, written in pieces with pauses, after a
// delay, or never (hang), or the connection closed without an answer. It refuses what a real server refuses:
// malformed request lines, HTTP/1.1 without Host (400), unknown paths (404), other methods (405), bad upgrades.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "http-server/WebSocketPeer.h"

namespace Halvorn::TestPeers {

struct RecordedRequest {
    std::string raw;  // every byte of the request as received
    std::string method;
    std::string target;
    std::string path;   // the target up to '?'
    std::string query;  // after '?', undecoded
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
    // A query parameter, percent-decoded.
    std::optional<std::string> parameter(std::string_view name) const;
};

struct ScriptedResponse {
    std::vector<std::string> pieces;     // written one after another
    std::chrono::milliseconds delay{0};  // before the first piece
    std::chrono::milliseconds pause{0};  // between pieces
    bool hang = false;                   // never answer; the connection stays open until the server stops
    bool close = false;                  // close the connection after the last piece

    static ScriptedResponse sized(int status, std::string_view reason, std::vector<std::string> headerLines,
                                  std::string_view body);
    static ScriptedResponse chunked(int status, std::string_view reason, std::vector<std::string> headerLines,
                                    const std::vector<std::string>& chunks);
    // Neither Content-Length nor chunked: the body ends where the server closes the connection.
    static ScriptedResponse closeDelimited(int status, std::string_view reason, std::vector<std::string> headerLines,
                                           std::string_view body);
    static ScriptedResponse noAnswer();  // closes the connection without a byte
    static ScriptedResponse hanging();

    std::string bytes() const;
    // The same bytes cut into pieces at the given offsets.
    ScriptedResponse splitAt(const std::vector<std::size_t>& offsets) const;
    ScriptedResponse withPause(std::chrono::milliseconds between) const;
    ScriptedResponse withDelay(std::chrono::milliseconds before) const;
};

class ScriptedHttpServer {
public:
    using Responder = std::function<ScriptedResponse(const RecordedRequest&)>;
    // Runs on the connection's thread after the 101 answer; the connection closes when it returns.
    using UpgradeHandler = std::function<void(WebSocketPeer&, const RecordedRequest&)>;
    // Decides whether an upgrade to the path is accepted; a refusal is answered with that response.
    using UpgradeCheck = std::function<std::optional<ScriptedResponse>(const RecordedRequest&)>;

    // Throws std::system_error when the address cannot be bound.
    explicit ScriptedHttpServer(std::string address, std::uint16_t port = 0);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    void route(std::string method, std::string path, Responder responder);
    void route(std::string method, std::string path, ScriptedResponse response);
    void webSocket(std::string path, UpgradeHandler handler, UpgradeCheck check = {});

    std::uint16_t port() const { return boundPort; }
    const std::string& address() const { return boundAddress; }
    std::vector<RecordedRequest> requests() const;
    std::size_t connectionCount() const;
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    bool isStopping() const;

    // Closes the listener and every connection, and joins their threads.
    void stop();

private:
    struct Route {
        std::string method;
        Responder responder;
        UpgradeHandler upgrade;
        UpgradeCheck check;
    };

    void acceptLoop();
    void serve(int fd);
    bool answer(int fd, const ScriptedResponse& response);
    bool sleepUnlessStopping(std::chrono::milliseconds duration);

    std::string boundAddress;
    std::uint16_t boundPort = 0;
    int listener = -1;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    std::map<std::string, Route> routes;
    std::vector<RecordedRequest> log;
    std::vector<int> connections;
    std::size_t accepted = 0;
    std::vector<std::thread> workers;
    std::thread acceptor;
};

}  // namespace Halvorn::TestPeers

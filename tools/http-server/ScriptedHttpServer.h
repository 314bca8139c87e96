#pragma once

// A scripted HTTP/1.1 server for tests of HTTP and WebSocket clients.
//
// Usage:
//   Halvorn::TestPeers::ScriptedHttpServer server("127.0.0.7", 80);          // listens at once (port 0: a free one)
//   server.route("GET", "/api/x", ScriptedResponse::sized(200, "OK", {}, "hello"));
//   server.route("POST", "/api/y", ScriptedResponse::chunked(200, "OK", {}, {"ab", "cd"}).splitAt({7, 30}));
//   server.webSocket("/hub", [](WebSocketPeer& peer, const RecordedRequest&) { ... });
//   ... run the client ...; server.requests()[0].raw holds the request byte for byte.
//   server.answerOnce("GET", "/api/x", ScriptedResponse::sized(503, "Busy", {}, ""));  // the next GET only
//   server.suspend(); ... server.resume();   // connections refused and every open one cut, then served again
// Per path and method: status, headers, body sized, chunked or delimited by the close, written in pieces with
// pauses, after a delay, or never (hang), or the connection closed without an answer. It refuses what a real server
// refuses: malformed request lines, HTTP/1.1 without Host (400), unknown paths (404), a method no route of the path
// has (405), bad upgrades. Paths compare exactly, or without regard to case after setPathsIgnoreCase(true); the
// log keeps every target as it was sent.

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
    std::int64_t timeMs = 0;  // steady clock, milliseconds, when the request was complete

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
    // Runs on the connection's thread once every piece was written (a receiver that acts after it answered).
    std::function<void()> afterward{};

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
    ScriptedResponse then(std::function<void()> action) const;
};

class ScriptedHttpServer {
public:
    using Responder = std::function<ScriptedResponse(const RecordedRequest&)>;
    // Runs on the connection's thread after the 101 answer; the connection closes when it returns.
    using UpgradeHandler = std::function<void(WebSocketPeer&, const RecordedRequest&)>;
    // Decides whether an upgrade to the path is accepted; a refusal is answered with that response.
    using UpgradeCheck = std::function<std::optional<ScriptedResponse>(const RecordedRequest&)>;
    // Runs for every request as it is logged, in order, on the connection's thread with the server's lock held:
    // it must not call the server.
    using RequestListener = std::function<void(const RecordedRequest&)>;
    // Runs for every well-formed request after it was logged, on the connection's thread without the server's lock,
    // before any route or one-shot answer: a response to send instead, or none to serve the request as routed. It may
    // take its time (a peer that answers late).
    using Gate = std::function<std::optional<ScriptedResponse>(const RecordedRequest&)>;

    // Port 0 takes a free port of net/FreePort.h, which stays the server's while it is suspended. Throws
    // std::system_error when the address cannot be bound.
    explicit ScriptedHttpServer(std::string address, std::uint16_t port = 0);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    // A path takes one route per method; a later route for the same path and method replaces the earlier one.
    void route(std::string method, std::string path, Responder responder);
    void route(std::string method, std::string path, ScriptedResponse response);
    void webSocket(std::string path, UpgradeHandler handler, UpgradeCheck check = {});
    // The next request with this method and path gets this answer instead of the route's (also where the path has
    // no route). Several wait in the order given.
    void answerOnce(std::string method, std::string path, ScriptedResponse response);
    void setPathsIgnoreCase(bool ignore);
    void setRequestListener(RequestListener listener);
    void setGate(Gate gate);

    std::uint16_t port() const { return boundPort; }
    const std::string& address() const { return boundAddress; }
    std::vector<RecordedRequest> requests() const;
    std::size_t connectionCount() const;
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    bool isStopping() const;

    // Stops listening (connections are refused) and cuts every open connection, hung and delayed answers
    // included; returns once nothing listens any more. resume listens again on the same address and port
    // (std::system_error when it cannot). Both do nothing once stop was called.
    void suspend();
    void resume();
    bool isSuspended() const;

    // Closes the listener and every connection, and joins their threads.
    void stop();

private:
    struct Route {
        Responder responder;
        UpgradeHandler upgrade;
        UpgradeCheck check;
    };
    struct OneShot {
        std::string method;
        std::string path;
        ScriptedResponse response;
    };

    void acceptLoop();
    void serve(int fd);
    bool answer(int fd, const ScriptedResponse& response);
    // Sleeps unless the server stops or cuts its connections meanwhile; false when it did.
    bool sleepUnlessCut(std::chrono::milliseconds duration);
    // With the mutex held.
    bool samePath(std::string_view routed, std::string_view requested) const;
    const std::map<std::string, Route>* routesOf(const std::string& path) const;
    std::optional<ScriptedResponse> takeOneShot(const RecordedRequest& request);

    std::string boundAddress;
    std::uint16_t boundPort = 0;
    int listener = -1;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    bool suspending = false;
    // Counts suspensions: a hung or delayed answer ends when its connection was cut.
    std::uint64_t cuts = 0;
    bool ignoreCase = false;
    // Path, then method.
    std::map<std::string, std::map<std::string, Route>> routes;
    std::vector<OneShot> oneShots;
    RequestListener requestListener;
    Gate gate;
    std::vector<RecordedRequest> log;
    std::vector<int> connections;
    std::size_t accepted = 0;
    std::vector<std::thread> workers;
    std::thread acceptor;
};

}  // namespace Halvorn::TestPeers

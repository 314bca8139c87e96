/*
 * Plays the server side of a SignalR hub on top of a scripted HTTP server. A client first posts to
 * the negotiate route, which issues an id; the WebSocket route uses that id up, and serveLink then
 * runs the link on a server thread until it ends. Test code on other threads sends through the
 * current link and waits for links or records. One mutex guards the state they share, and the
 * condition variable wakes the waiters. Callbacks are copied under the mutex and run after it is
 * released, so they may call back into the hub.
 */
#include "signalr-hub/FakeSignalRHub.h"

#include <cassert>
#include <random>

#include "core/JSON.h"

namespace Halvorn::TestPeers {

using Halvorn::String::JSON;

namespace {

std::string randomId() {
    // The alphabet has exactly 64 characters, so the remainder picks each one equally often. None
    // of them needs escaping in a query string or in JSON.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // One generator per thread, so negotiations running at the same time need no lock here.
    thread_local std::mt19937 source{std::random_device{}()};
    std::string id;
    for (int i = 0; i < 22; ++i) id += alphabet[source() % 64];
    return id;
}

// Pasted unescaped into both negotiation answers, so it must remain a complete JSON array.
const char* transports = R"([{"transport":"WebSockets","transferFormats":["Text","Binary"]},)"
                         R"({"transport":"ServerSentEvents","transferFormats":["Text"]},)"
                         R"({"transport":"LongPolling","transferFormats":["Text","Binary"]}])";

}  // namespace

// In the initialisers hubPath means the parameter, which hides the member. The server reference is
// bound to *ownServer, which works because ownServer is declared, and so initialised, before it.
FakeSignalRHub::FakeSignalRHub(std::string address, std::uint16_t port, std::string hubPath)
    : hubPath(std::move(hubPath)),
      ownServer(std::make_unique<ScriptedHttpServer>(std::move(address), port)),
      server(*ownServer) {
    addRoutes();
}

// ownServer stays null here, which is how the destructor knows that the server belongs to the
// caller.
FakeSignalRHub::FakeSignalRHub(ScriptedHttpServer& shared, std::string hubPath)
    : hubPath(std::move(hubPath)), server(shared) {
    addRoutes();
}

void FakeSignalRHub::addRoutes() {
    server.route("POST", this->hubPath + "/negotiate", [this](const RecordedRequest& r) { return negotiate(r); });
    server.webSocket(
        this->hubPath, [this](WebSocketPeer& peer, const RecordedRequest& r) { serveLink(peer, r); },
        [this](const RecordedRequest& r) -> std::optional<ScriptedResponse> {
            auto id = r.parameter("id");
            std::lock_guard lock(mutex);
            // Lookup and removal are one step under the lock, so two links arriving with the same
            // id cannot both pass: the first erase returns 1, the second 0 and leads to the 404.
            if (id && issued.erase(*id) == 1) return std::nullopt;
            return ScriptedResponse::sized(404, "Not Found", {}, "No Connection with that ID");
        });
}

FakeSignalRHub::~FakeSignalRHub() {
    // A shared server's links run this hub's code: they must have ended with the server.
    assert(ownServer || server.isStopping());
    // The route handlers hold this hub's pointer, so the server is stopped while all members still
    // exist.
    if (ownServer) ownServer->stop();
}

// An empty responder brings the default answer back, since negotiate tests it before calling.
void FakeSignalRHub::setNegotiation(ScriptedHttpServer::Responder responder) {
    std::lock_guard lock(mutex);
    negotiationOverride = std::move(responder);
}

void FakeSignalRHub::allowId(const std::string& id) {
    std::lock_guard lock(mutex);
    issued.insert(id);
}

// A link reads the interval once when it starts, so a change applies only to links opened later.
void FakeSignalRHub::setPingInterval(std::chrono::milliseconds interval) {
    std::lock_guard lock(mutex);
    pingInterval = interval;
}

void FakeSignalRHub::setOnLinked(std::function<void()> callback) {
    std::lock_guard lock(mutex);
    onLinked = std::move(callback);
}

void FakeSignalRHub::setOnRecord(std::function<void(const std::string&)> callback) {
    std::lock_guard lock(mutex);
    onRecord = std::move(callback);
}

ScriptedResponse FakeSignalRHub::negotiate(const RecordedRequest& request) {
    // Only the exact text "1" selects version 1; a missing parameter or any other value gets the
    // version 0 answer.
    const bool versionOne = request.parameter("negotiateVersion").value_or("0") == "1";
    std::string connectionId = randomId();
    std::string token = randomId();
    ScriptedHttpServer::Responder override;
    {
        std::lock_guard lock(mutex);
        ++negotiations;
        // A version 1 client connects with the token, a version 0 client with the id.
        issued.insert(versionOne ? token : connectionId);
        override = negotiationOverride;
    }
    changed.notify_all();
    // Called without the lock, so a responder can use allowId, which takes the same mutex.
    if (override) return override(request);
    std::string body = versionOne
                           ? R"({"negotiateVersion":1,"connectionId":")" + connectionId + R"(","connectionToken":")" +
                                 token + R"(","availableTransports":)" + transports + "}"
                           : R"({"connectionId":")" + connectionId + R"(","availableTransports":)" + transports + "}";
    return ScriptedResponse::sized(200, "OK", {"Content-Type: application/json"}, body);
}

void FakeSignalRHub::serveLink(WebSocketPeer& peer, const RecordedRequest& request) {
    // Holds bytes whose separator has not arrived yet, because records and frames need not line
    // up: one record may span several frames, and one frame may hold several records.
    std::string pending;
    bool handshaken = false;
    std::chrono::milliseconds interval;
    {
        std::lock_guard lock(mutex);
        usedIds.push_back(request.parameter("id").value_or(""));
        interval = pingInterval;
    }
    auto nextPing = std::chrono::steady_clock::now() + interval;
    while (!peer.isClosed() && !server.isStopping()) {
        // Waits are capped at 100 ms so that the loop soon notices a closed peer or a stopping
        // server. With a 250 ms interval and a quiet client it waits about 100, 100 and 50 ms,
        // then pings.
        auto wait = std::chrono::milliseconds(100);
        if (handshaken && interval.count() > 0) {
            auto now = std::chrono::steady_clock::now();
            if (now >= nextPing) {
                peer.sendText(std::string(R"({"type":6})") + recordSeparator);
                nextPing = now + interval;
            }
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(nextPing - now));
        }
        auto frame = peer.receive(wait);
        if (!frame) continue;
        if (frame->opcode() == 0x8) {
            peer.sendClose(1000);
            break;
        }
        if (frame->opcode() == 0x9) {
            // 0x8A is a final frame with the pong opcode; a pong has to return the ping's payload.
            peer.sendFrame(0x8A, frame->payload);
            continue;
        }
        // Text, binary and continuation frames are all simply appended, so a fragmented message
        // needs no other treatment. Other opcodes, such as a pong, are ignored.
        if (frame->opcode() != 0x1 && frame->opcode() != 0x2 && frame->opcode() != 0x0) continue;
        pending += frame->payload;
        std::size_t end;
        while ((end = pending.find(recordSeparator)) != std::string::npos) {
            std::string record = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!handshaken) {
                JSON value;
                // A parse error leaves value as constructed and is handled by the checks below,
                // like a record of the wrong shape.
                try {
                    value = JSON::parse(record);
                } catch (const Halvorn::String::JSONException&) {
                }
                const JSON* protocol = value.isType(JSON::Type::Object) ? value.find("protocol") : nullptr;
                const JSON* version = value.isType(JSON::Type::Object) ? value.find("version") : nullptr;
                if (!protocol || !protocol->isType(JSON::Type::String) || protocol->get<std::string>() != "json" ||
                    !version || !version->isType(JSON::Type::Integer)) {
                    peer.sendText(std::string(R"({"error":"Handshake was canceled."})") + recordSeparator);
                    peer.sendClose(1000);
                    // Returning without the cleanup at the end is fine, because current is not set
                    // until a handshake succeeds.
                    return;
                }
                // Answered before current is set, so that nothing sent through send() can reach
                // the client ahead of the handshake reply.
                peer.sendText(std::string("{}") + recordSeparator);
                handshaken = true;
                // The interval counts from the handshake; otherwise a slow handshake would be
                // followed by an immediate ping.
                nextPing = std::chrono::steady_clock::now() + interval;
                std::function<void()> linked;
                {
                    std::lock_guard lock(mutex);
                    current = &peer;
                    ++links;
                    linked = onLinked;
                }
                changed.notify_all();
                if (linked) linked();
                continue;
            }
            std::function<void(const std::string&)> callback;
            {
                std::lock_guard lock(mutex);
                // Stored before the callback runs, so the callback already finds the record in
                // receivedRecords().
                records.push_back(record);
                callback = onRecord;
            }
            changed.notify_all();
            if (callback) callback(record);
        }
    }
    std::lock_guard lock(mutex);
    // A newer link may have taken over: if A links and then B, the end of A must leave current
    // pointing to B.
    if (current == &peer) current = nullptr;
}

void FakeSignalRHub::send(const std::string& record) { sendRaw(record + recordSeparator); }

void FakeSignalRHub::sendRaw(const std::string& bytes) {
    // Held during the write too, so the link's thread cannot clear current and leave serveLink
    // while its peer is in use. Without a link the bytes are dropped silently.
    std::lock_guard lock(mutex);
    if (current) current->sendText(bytes);
}

void FakeSignalRHub::cut(const std::string& bytes) {
    std::lock_guard lock(mutex);
    if (!current) return;
    if (!bytes.empty()) current->sendText(bytes);
    current->cut();
    // Cleared at once, so later sends are dropped even before the link's thread notices the cut.
    current = nullptr;
}

std::size_t FakeSignalRHub::negotiationCount() const {
    std::lock_guard lock(mutex);
    return negotiations;
}

// An id is noted when its link starts, before the handshake, so this list can be longer than
// linkCount().
std::vector<std::string> FakeSignalRHub::linkIds() const {
    std::lock_guard lock(mutex);
    return usedIds;
}

std::size_t FakeSignalRHub::linkCount() const {
    std::lock_guard lock(mutex);
    return links;
}

// links counts completed handshakes and never goes down, so waiting for a first reconnect means
// waiting for 2. Returns false if the timeout passes first.
bool FakeSignalRHub::waitForLinks(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return links >= count; });
}

std::vector<std::string> FakeSignalRHub::receivedRecords() const {
    std::lock_guard lock(mutex);
    return records;
}

// Records of all links add up in one list, so count is a total since the hub was built and not per
// link.
bool FakeSignalRHub::waitForRecords(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return records.size() >= count; });
}

}  // namespace Halvorn::TestPeers

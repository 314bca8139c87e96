/*
 * Answers HTTP/1.x requests over TCP with prepared responses, one accept thread handing each
 * connection to a worker thread of its own. A worker reads a request, logs it, then asks the gate,
 * the one-shot answers and the routes in that order, and sends the first answer found; a WebSocket
 * route takes the connection over instead. Routes, one-shots, log, connection list and listener
 * descriptor are shared under one mutex, while gates, responders and upgrade handlers run outside
 * it. Stopping and suspending shut the sockets down to wake blocked threads, and a condition
 * variable wakes those that wait on a timer or a state.
 */
#include "http-server/ScriptedHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "core/StringUtils.h"
#include "net/FreePort.h"
#include "net/LoopbackSocket.h"
#include "socketcomms/WebSocketFraming.h"

namespace Halvorn::TestPeers {

using Halvorn::String::equalsIgnoreCase;
using Halvorn::String::trim;

namespace {

// Checked before each further read while the end of the head is missing, so the input may pass it
// by one read of up to 4096 bytes. Beyond it the connection closes without an answer.
constexpr std::size_t maxHead = 64 * 1024;

std::string statusLine(int status, std::string_view reason) {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
}

// Leaves out the blank line that ends the head, so callers can go on to add it with the body.
std::string headBlock(int status, std::string_view reason, const std::vector<std::string>& headerLines) {
    std::string text = statusLine(status, reason);
    for (const auto& line : headerLines) text += line + "\r\n";
    return text;
}

// Decodes query text: "a%20b+c" gives "a b c". A "%" without two hex digits after it is kept as it
// stands, so "5%" and "%zz" come through unchanged.
std::string percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            unsigned value = 0;
            auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
            if (error == std::errc() && end == text.data() + i + 3) {
                out += static_cast<char>(value);
                i += 2;
                continue;
            }
        }
        out += text[i] == '+' ? ' ' : text[i];
    }
    return out;
}

// Header values such as "keep-alive, Upgrade" are lists, so a comparison of the whole value would
// miss the token.
bool hasToken(std::string_view list, std::string_view token) {
    for (auto item : Halvorn::String::split(list, true, ',')) {
        if (equalsIgnoreCase(trim(item, " \t"), token)) return true;
    }
    return false;
}

// One send may take only part of the bytes, so it repeats with the rest. MSG_NOSIGNAL turns a peer
// that has gone into a false result rather than a SIGPIPE that could end the process.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t count = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

// Tells the client of the close in the header and sets the flag that makes the worker carry it
// out; the two must agree.
ScriptedResponse refusal(int status, std::string_view reason) {
    auto response = ScriptedResponse::sized(status, reason, {"Connection: close"}, "");
    response.close = true;
    return response;
}

}  // namespace

// The first header of that name wins when it is repeated; names compare without regard to case.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoreCase(key, name)) return value;
    }
    return std::nullopt;
}

// Names are decoded before they are compared, and the first match wins: "a=1&a=2" gives "1" for
// "a". A bare "a" or "a=" gives an empty string, which differs from the nullopt of an absent
// parameter.
std::optional<std::string> RecordedRequest::parameter(std::string_view name) const {
    for (auto pair : Halvorn::String::split(query, true, '&')) {
        auto equals = pair.find('=');
        if (percentDecode(pair.substr(0, equals)) == name) {
            return equals == std::string_view::npos ? std::string() : percentDecode(pair.substr(equals + 1));
        }
    }
    return std::nullopt;
}

// Adds Content-Length itself from the body, so the given header lines should not hold one. The
// result is a single piece, sent in one go unless splitAt divides it.
ScriptedResponse ScriptedResponse::sized(int status, std::string_view reason, std::vector<std::string> headerLines,
                                         std::string_view body) {
    headerLines.push_back("Content-Length: " + std::to_string(body.size()));
    return ScriptedResponse{{headBlock(status, reason, headerLines) + "\r\n" + std::string(body)}};
}

// Each chunk goes out behind its size in hex, so 26 bytes are announced as "1a". Chunks must not
// be empty: a size of 0 ends the body, and whatever followed would be read as the next response.
ScriptedResponse ScriptedResponse::chunked(int status, std::string_view reason, std::vector<std::string> headerLines,
                                           const std::vector<std::string>& chunks) {
    headerLines.push_back("Transfer-Encoding: chunked");
    std::string text = headBlock(status, reason, headerLines) + "\r\n";
    for (const auto& chunk : chunks) {
        char size[32];
        auto end = std::to_chars(size, size + sizeof size, chunk.size(), 16).ptr;
        text += std::string(size, end) + "\r\n" + chunk + "\r\n";
    }
    text += "0\r\n\r\n";
    return ScriptedResponse{{text}};
}

// Without a length the client finds the end of the body by the end of the connection, so the close
// flag is part of the framing here.
ScriptedResponse ScriptedResponse::closeDelimited(int status, std::string_view reason,
                                                  std::vector<std::string> headerLines, std::string_view body) {
    headerLines.push_back("Connection: close");
    ScriptedResponse response{{headBlock(status, reason, headerLines) + "\r\n" + std::string(body)}};
    response.close = true;
    return response;
}

// With no pieces to write, answer() goes straight to its close result, and the client sees the
// connection end without a byte.
ScriptedResponse ScriptedResponse::noAnswer() {
    ScriptedResponse response;
    response.close = true;
    return response;
}

// Holds the connection open and silent until the server is stopped or suspended.
ScriptedResponse ScriptedResponse::hanging() {
    ScriptedResponse response;
    response.hang = true;
    return response;
}

std::string ScriptedResponse::bytes() const {
    std::string text;
    for (const auto& piece : pieces) text += piece;
    return text;
}

// Cuts the whole text anew, whatever pieces it had; joined, the pieces still give the same bytes.
// Offsets count from the start and should rise: one at or before the last cut is skipped, one past
// the end is clamped. Ten bytes at {3, 3, 20} become pieces of 3 and 7 bytes.
ScriptedResponse ScriptedResponse::splitAt(const std::vector<std::size_t>& offsets) const {
    ScriptedResponse split = *this;
    std::string text = bytes();
    split.pieces.clear();
    std::size_t start = 0;
    for (std::size_t offset : offsets) {
        offset = std::min(offset, text.size());
        if (offset <= start) continue;
        split.pieces.push_back(text.substr(start, offset - start));
        start = offset;
    }
    if (start < text.size()) split.pieces.push_back(text.substr(start));
    return split;
}

// The pause falls between pieces, so it has no effect on a response of a single piece; split it
// first.
ScriptedResponse ScriptedResponse::withPause(std::chrono::milliseconds between) const {
    ScriptedResponse copy = *this;
    copy.pause = between;
    return copy;
}

ScriptedResponse ScriptedResponse::withDelay(std::chrono::milliseconds before) const {
    ScriptedResponse copy = *this;
    copy.delay = before;
    return copy;
}

// The action runs on the connection's thread once the last piece has been handed to the socket,
// before any close. It is skipped when the response hangs, a write fails or a wait is cut short.
ScriptedResponse ScriptedResponse::then(std::function<void()> action) const {
    ScriptedResponse copy = *this;
    copy.afterward = std::move(action);
    return copy;
}

// The listener must be open before the accept thread starts, since that thread waits for it. The
// port is read back from the socket and kept, so that resume() can listen on the same one.
ScriptedHttpServer::ScriptedHttpServer(std::string address, std::uint16_t port) : boundAddress(std::move(address)) {
    listener = TrelmarTools::listenOn(boundAddress, port != 0 ? port : TrelmarTools::freePort(), 64);
    boundPort = TrelmarTools::boundPort(listener);
    acceptor = std::thread(&ScriptedHttpServer::acceptLoop, this);
}

ScriptedHttpServer::~ScriptedHttpServer() { stop(); }

// A later route for the same method and path replaces the earlier one, a WebSocket route under GET
// included.
void ScriptedHttpServer::route(std::string method, std::string path, Responder responder) {
    std::lock_guard lock(mutex);
    routes[std::move(path)][std::move(method)] = Route{std::move(responder), {}, {}};
}

void ScriptedHttpServer::route(std::string method, std::string path, ScriptedResponse response) {
    route(std::move(method), std::move(path), [response](const RecordedRequest&) { return response; });
}

// Stored under GET because a WebSocket handshake is a GET request; it therefore replaces an
// ordinary GET route of that path.
void ScriptedHttpServer::webSocket(std::string path, UpgradeHandler handler, UpgradeCheck check) {
    std::lock_guard lock(mutex);
    routes[std::move(path)]["GET"] = Route{{}, std::move(handler), std::move(check)};
}

// Several answers for the same request queue up and are used in the order given. The path needs no
// route of its own.
void ScriptedHttpServer::answerOnce(std::string method, std::string path, ScriptedResponse response) {
    std::lock_guard lock(mutex);
    oneShots.push_back(OneShot{std::move(method), std::move(path), std::move(response)});
}

void ScriptedHttpServer::setPathsIgnoreCase(bool ignore) {
    std::lock_guard lock(mutex);
    ignoreCase = ignore;
}

// The listener is called with the mutex held, which keeps its calls in the order of the log. It
// must not call back into this server and should return soon, as other connections wait meanwhile.
void ScriptedHttpServer::setRequestListener(RequestListener listener) {
    std::lock_guard lock(mutex);
    requestListener = std::move(listener);
}

// A gate sees well-formed requests before the one-shots and routes do. An answer from it leaves a
// matching one-shot unspent; nullopt lets the request go on.
void ScriptedHttpServer::setGate(Gate given) {
    std::lock_guard lock(mutex);
    gate = std::move(given);
}

bool ScriptedHttpServer::samePath(std::string_view routed, std::string_view requested) const {
    return ignoreCase ? equalsIgnoreCase(routed, requested) : routed == requested;
}

// An exact match is preferred, so routes that differ only in case stay distinct even when case is
// ignored. The caller holds the mutex, and the pointer leads into the route table, so it must not
// be used after the lock is released.
const std::map<std::string, ScriptedHttpServer::Route>* ScriptedHttpServer::routesOf(const std::string& path) const {
    if (auto exact = routes.find(path); exact != routes.end()) return &exact->second;
    for (const auto& [routed, methods] : routes) {
        if (samePath(routed, path)) return &methods;
    }
    return nullptr;
}

// The caller holds the mutex, so two connections cannot take the same answer.
std::optional<ScriptedResponse> ScriptedHttpServer::takeOneShot(const RecordedRequest& request) {
    auto found = std::find_if(oneShots.begin(), oneShots.end(), [&](const OneShot& shot) {
        return shot.method == request.method && samePath(shot.path, request.path);
    });
    if (found == oneShots.end()) return std::nullopt;
    ScriptedResponse response = std::move(found->response);
    oneShots.erase(found);
    return response;
}

std::vector<RecordedRequest> ScriptedHttpServer::requests() const {
    std::lock_guard lock(mutex);
    return log;
}

// Counts connections accepted since the start, those already closed included.
std::size_t ScriptedHttpServer::connectionCount() const {
    std::lock_guard lock(mutex);
    return accepted;
}

// The count is the total since the server started, not since this call; malformed requests that
// were answered 400 count too.
bool ScriptedHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return log.size() >= count; });
}

bool ScriptedHttpServer::isStopping() const {
    std::lock_guard lock(mutex);
    return stopping;
}

// Returns once the port no longer listens, so a client that connects afterwards is refused. Does
// nothing when already suspended or stopping.
void ScriptedHttpServer::suspend() {
    std::unique_lock lock(mutex);
    if (stopping || listener < 0) return;
    suspending = true;
    ++cuts;
    // The accept thread closes the listener itself, so the descriptor cannot be reused under its accept call.
    ::shutdown(listener, SHUT_RDWR);
    for (int fd : connections) ::shutdown(fd, SHUT_RDWR);
    changed.notify_all();
    // The wait releases the mutex, which the accept thread needs to close the listener and reset
    // it to -1.
    changed.wait(lock, [this] { return listener < 0 || stopping; });
}

// Listens again on the same address and port; routes, one-shots and the log are as they were.
void ScriptedHttpServer::resume() {
    {
        std::lock_guard lock(mutex);
        if (stopping || listener >= 0) return;
    }
    const int descriptor = TrelmarTools::listenOn(boundAddress, boundPort, 64);
    {
        std::lock_guard lock(mutex);
        // The socket was opened without the lock, so a stop or another resume may have come first;
        // the surplus descriptor is then closed.
        if (stopping || listener >= 0) {
            ::close(descriptor);
            return;
        }
        listener = descriptor;
    }
    changed.notify_all();
}

bool ScriptedHttpServer::isSuspended() const {
    std::lock_guard lock(mutex);
    return listener < 0 && !stopping;
}

// May be called again, as the destructor does. It must not be called from a responder, gate,
// action or upgrade handler: it joins the connection threads, and a thread cannot join itself.
void ScriptedHttpServer::stop() {
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(mutex);
        if (stopping && !acceptor.joinable()) return;
        stopping = true;
        if (listener >= 0) ::shutdown(listener, SHUT_RDWR);
        for (int fd : connections) ::shutdown(fd, SHUT_RDWR);
    }
    changed.notify_all();
    // The accept thread goes first, so that no worker can be added after the list is taken below.
    if (acceptor.joinable()) acceptor.join();
    {
        std::lock_guard lock(mutex);
        finished = std::move(workers);
    }
    // Joined without the mutex, because each worker locks it on its way out to remove its
    // descriptor.
    for (auto& worker : finished) worker.join();
    if (listener >= 0) ::close(listener);
    listener = -1;
}

// True when the whole duration has passed, false when a stop or suspend ended it. Comparing a
// counter instead of a flag means a waiter still notices a suspension that was already resumed
// before it woke.
bool ScriptedHttpServer::sleepUnlessCut(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    const std::uint64_t cutsBefore = cuts;
    return !changed.wait_for(lock, duration, [&] { return stopping || cuts != cutsBefore; });
}

void ScriptedHttpServer::acceptLoop() {
    for (;;) {
        int current = -1;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [this] { return stopping || listener >= 0; });
            if (stopping) return;
            current = listener;
        }
        // Blocks without the mutex, or nothing else could run until a client came. SOCK_CLOEXEC
        // keeps the connection from leaking into programs this process starts.
        int fd = ::accept4(current, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(mutex);
        if (stopping) {
            if (fd >= 0) ::close(fd);
            return;
        }
        // A client accepted just as the suspension began is dropped too. The loop then waits at
        // its top until resume() supplies a new listener.
        if (suspending) {
            if (fd >= 0) ::close(fd);
            ::close(listener);
            listener = -1;
            suspending = false;
            changed.notify_all();
            continue;
        }
        if (fd < 0) continue;
        ++accepted;
        // Recorded and given its thread under the same lock as the checks above, so a stop or
        // suspend that follows finds the descriptor to shut down.
        connections.push_back(fd);
        workers.emplace_back(&ScriptedHttpServer::serve, this, fd);
    }
}

// Returns whether the connection may serve another request; false makes serve() leave its loop and
// close it.
bool ScriptedHttpServer::answer(int fd, const ScriptedResponse& response) {
    if (response.hang) {
        std::unique_lock lock(mutex);
        const std::uint64_t cutsBefore = cuts;
        changed.wait(lock, [&] { return stopping || cuts != cutsBefore; });
        return false;
    }
    if (response.delay.count() > 0 && !sleepUnlessCut(response.delay)) return false;
    for (std::size_t i = 0; i < response.pieces.size(); ++i) {
        if (i > 0 && response.pause.count() > 0 && !sleepUnlessCut(response.pause)) return false;
        if (!writeAll(fd, response.pieces[i])) return false;
    }
    if (response.afterward) response.afterward();
    return !response.close;
}

void ScriptedHttpServer::serve(int fd) {
    // Outlives a single request: bytes read past the end of one are the start of the next, so
    // pipelined requests are served in turn.
    std::string input;
    auto readMore = [&] {
        char buffer[4096];
        ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0) return false;
        input.append(buffer, static_cast<std::size_t>(count));
        return true;
    };
    for (bool open = true; open;) {
        std::size_t headEnd;
        while ((headEnd = input.find("\r\n\r\n")) == std::string::npos) {
            if (input.size() > maxHead || !readMore()) {
                open = false;
                break;
            }
        }
        if (!open) break;

        RecordedRequest request;
        std::string_view head = std::string_view(input).substr(0, headEnd);
        auto lines = Halvorn::String::splitAll(head, false, "\r\n");
        auto parts = Halvorn::String::split(lines.front(), false, ' ');
        // A malformed request is still logged, with its raw bytes, before it is answered 400; what
        // could not be parsed stays empty.
        bool valid = parts.size() == 3 && !parts[0].empty() && !parts[1].empty() &&
                     (parts[2] == "HTTP/1.1" || parts[2] == "HTTP/1.0") && parts[1].front() == '/';
        if (valid) {
            request.method = parts[0];
            request.target = parts[1];
            auto question = request.target.find('?');
            request.path = request.target.substr(0, question);
            if (question != std::string::npos) request.query = request.target.substr(question + 1);
        }
        for (std::size_t i = 1; i < lines.size() && valid; ++i) {
            auto colon = lines[i].find(':');
            std::string_view name = lines[i].substr(0, colon);
            if (colon == std::string_view::npos || name.empty() ||
                name.find_first_of(" \t") != std::string_view::npos) {
                valid = false;
                break;
            }
            request.headers.emplace_back(name, trim(lines[i].substr(colon + 1), " \t"));
        }
        // Without a Content-Length the body is taken as empty. The value must be digits to its
        // end, so "5x" makes the request invalid.
        std::size_t bodyLength = 0;
        if (auto length = request.header("Content-Length")) {
            auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), bodyLength);
            valid = valid && !length->empty() && error == std::errc() && end == length->data() + length->size();
        }
        // HTTP/1.1 requires a Host header; HTTP/1.0 does not.
        if (valid && parts[2] == "HTTP/1.1" && !request.header("Host")) valid = false;
        // A client that closes before its body is complete gets no answer, and the request is not
        // logged.
        while (valid && input.size() < headEnd + 4 + bodyLength) {
            if (!readMore()) {
                open = false;
                break;
            }
        }
        if (!open) break;
        // A head of 40 bytes with a 5-byte body uses 40 + 4 + 5 = 49, the 4 being the blank-line
        // ending. An invalid request has no reliable end, so everything received goes with it.
        std::size_t used = valid ? headEnd + 4 + bodyLength : input.size();
        request.raw = input.substr(0, used);
        request.body = valid ? input.substr(headEnd + 4, bodyLength) : "";
        input.erase(0, used);

        Route route;
        bool pathFound = false;
        bool methodFound = false;
        std::optional<ScriptedResponse> oneShot;
        Gate gated;
        {
            std::lock_guard lock(mutex);
            request.timeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
            log.push_back(request);
            if (requestListener) requestListener(log.back());
            // Copied so that it can run unlocked: a gate may block or change routes without
            // stalling other connections.
            gated = gate;
        }
        changed.notify_all();
        if (valid && gated) {
            if (std::optional<ScriptedResponse> instead = gated(request)) {
                if (parts[2] == "HTTP/1.0") instead->close = true;
                open = answer(fd, *instead);
                continue;
            }
        }
        {
            // Looked up after the gate has run, so changes it made apply to this request. The
            // route is copied, as it may be replaced while its handler runs.
            std::lock_guard lock(mutex);
            if (valid) oneShot = takeOneShot(request);
            if (const auto* methods = routesOf(request.path)) {
                pathFound = true;
                if (auto it = methods->find(request.method); it != methods->end()) {
                    route = it->second;
                    methodFound = true;
                }
            }
        }
        changed.notify_all();

        if (!valid) {
            answer(fd, refusal(400, "Bad Request"));
            break;
        }
        if (oneShot) {
            // The connection of an HTTP/1.0 client is closed after the answer, whatever the
            // response says.
            if (parts[2] == "HTTP/1.0") oneShot->close = true;
            open = answer(fd, *oneShot);
            continue;
        }
        if (!pathFound) {
            open = answer(fd, refusal(404, "Not Found"));
            continue;
        }
        if (!methodFound) {
            open = answer(fd, refusal(405, "Method Not Allowed"));
            continue;
        }
        if (route.upgrade) {
            auto upgrade = request.header("Upgrade");
            auto connection = request.header("Connection");
            auto key = request.header("Sec-WebSocket-Key");
            auto version = request.header("Sec-WebSocket-Version");
            // The key is 16 bytes in base64, hence 24 characters. A missing version compares
            // unequal to "13" and is refused as well.
            if (!upgrade || !equalsIgnoreCase(*upgrade, "websocket") || !connection ||
                !hasToken(*connection, "upgrade") || !key || key->size() != 24 || version != "13") {
                answer(fd, refusal(400, "Bad Request"));
                break;
            }
            if (route.check) {
                if (auto refused = route.check(request)) {
                    // A refused upgrade is an ordinary HTTP answer, so the connection may carry
                    // further requests if the response allows it.
                    open = answer(fd, *refused);
                    continue;
                }
            }
            std::string accepted =
                "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: " +
                Halvorn::SocketComms::WebSocketFraming::acceptKey(*key) + "\r\n\r\n";
            if (!writeAll(fd, accepted)) break;
            // Takes the bytes already read past the handshake, since a client's first frames may
            // have arrived with it. The handler owns the conversation until it returns; then the
            // connection closes.
            WebSocketPeer peer(fd, std::move(input));
            route.upgrade(peer, request);
            break;
        }
        // Runs on this connection's thread without the mutex, so responders may overlap across
        // connections and must guard any state they share.
        ScriptedResponse response = route.responder(request);
        if (parts[2] == "HTTP/1.0") response.close = true;
        open = answer(fd, response);
    }
    {
        std::lock_guard lock(mutex);
        // Removed before the close: once closed, the number may be reused, and a stop or suspend
        // would shut down a stranger's descriptor.
        std::erase(connections, fd);
    }
    ::close(fd);
}

}  // namespace Halvorn::TestPeers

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
#include "net/LoopbackSocket.h"
#include "socketcomms/WebSocketFraming.h"

namespace Halvorn::TestPeers {

using Halvorn::String::equalsIgnoreCase;
using Halvorn::String::trim;

namespace {

constexpr std::size_t maxHead = 64 * 1024;

std::string statusLine(int status, std::string_view reason) {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
}

std::string headBlock(int status, std::string_view reason, const std::vector<std::string>& headerLines) {
    std::string text = statusLine(status, reason);
    for (const auto& line : headerLines) text += line + "\r\n";
    return text;
}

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

bool hasToken(std::string_view list, std::string_view token) {
    for (auto item : Halvorn::String::split(list, true, ',')) {
        if (equalsIgnoreCase(trim(item, " \t"), token)) return true;
    }
    return false;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t count = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

ScriptedResponse refusal(int status, std::string_view reason) {
    auto response = ScriptedResponse::sized(status, reason, {"Connection: close"}, "");
    response.close = true;
    return response;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoreCase(key, name)) return value;
    }
    return std::nullopt;
}

std::optional<std::string> RecordedRequest::parameter(std::string_view name) const {
    for (auto pair : Halvorn::String::split(query, true, '&')) {
        auto equals = pair.find('=');
        if (percentDecode(pair.substr(0, equals)) == name) {
            return equals == std::string_view::npos ? std::string() : percentDecode(pair.substr(equals + 1));
        }
    }
    return std::nullopt;
}

ScriptedResponse ScriptedResponse::sized(int status, std::string_view reason, std::vector<std::string> headerLines,
                                         std::string_view body) {
    headerLines.push_back("Content-Length: " + std::to_string(body.size()));
    return ScriptedResponse{{headBlock(status, reason, headerLines) + "\r\n" + std::string(body)}};
}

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

ScriptedResponse ScriptedResponse::closeDelimited(int status, std::string_view reason,
                                                  std::vector<std::string> headerLines, std::string_view body) {
    headerLines.push_back("Connection: close");
    ScriptedResponse response{{headBlock(status, reason, headerLines) + "\r\n" + std::string(body)}};
    response.close = true;
    return response;
}

ScriptedResponse ScriptedResponse::noAnswer() {
    ScriptedResponse response;
    response.close = true;
    return response;
}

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

ScriptedHttpServer::ScriptedHttpServer(std::string address, std::uint16_t port) : boundAddress(std::move(address)) {
    listener = TrelmarTools::listenOn(boundAddress, port, 64);
    boundPort = TrelmarTools::boundPort(listener);
    acceptor = std::thread(&ScriptedHttpServer::acceptLoop, this);
}

ScriptedHttpServer::~ScriptedHttpServer() { stop(); }

void ScriptedHttpServer::route(std::string method, std::string path, Responder responder) {
    std::lock_guard lock(mutex);
    routes[std::move(path)] = Route{std::move(method), std::move(responder), {}, {}};
}

void ScriptedHttpServer::route(std::string method, std::string path, ScriptedResponse response) {
    route(std::move(method), std::move(path), [response](const RecordedRequest&) { return response; });
}

void ScriptedHttpServer::webSocket(std::string path, UpgradeHandler handler, UpgradeCheck check) {
    std::lock_guard lock(mutex);
    routes[std::move(path)] = Route{"GET", {}, std::move(handler), std::move(check)};
}

std::vector<RecordedRequest> ScriptedHttpServer::requests() const {
    std::lock_guard lock(mutex);
    return log;
}

std::size_t ScriptedHttpServer::connectionCount() const {
    std::lock_guard lock(mutex);
    return accepted;
}

bool ScriptedHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return log.size() >= count; });
}

bool ScriptedHttpServer::isStopping() const {
    std::lock_guard lock(mutex);
    return stopping;
}

void ScriptedHttpServer::stop() {
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(mutex);
        if (stopping && !acceptor.joinable()) return;
        stopping = true;
        ::shutdown(listener, SHUT_RDWR);
        for (int fd : connections) ::shutdown(fd, SHUT_RDWR);
    }
    changed.notify_all();
    if (acceptor.joinable()) acceptor.join();
    {
        std::lock_guard lock(mutex);
        finished = std::move(workers);
    }
    for (auto& worker : finished) worker.join();
    ::close(listener);
}

bool ScriptedHttpServer::sleepUnlessStopping(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    return !changed.wait_for(lock, duration, [this] { return stopping; });
}

void ScriptedHttpServer::acceptLoop() {
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(mutex);
        if (stopping) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (fd < 0) continue;
        ++accepted;
        connections.push_back(fd);
        workers.emplace_back(&ScriptedHttpServer::serve, this, fd);
    }
}

bool ScriptedHttpServer::answer(int fd, const ScriptedResponse& response) {
    if (response.hang) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return stopping; });
        return false;
    }
    if (response.delay.count() > 0 && !sleepUnlessStopping(response.delay)) return false;
    for (std::size_t i = 0; i < response.pieces.size(); ++i) {
        if (i > 0 && response.pause.count() > 0 && !sleepUnlessStopping(response.pause)) return false;
        if (!writeAll(fd, response.pieces[i])) return false;
    }
    return !response.close;
}

void ScriptedHttpServer::serve(int fd) {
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
        std::size_t bodyLength = 0;
        if (auto length = request.header("Content-Length")) {
            auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), bodyLength);
            valid = valid && !length->empty() && error == std::errc() && end == length->data() + length->size();
        }
        if (valid && parts[2] == "HTTP/1.1" && !request.header("Host")) valid = false;
        while (valid && input.size() < headEnd + 4 + bodyLength) {
            if (!readMore()) {
                open = false;
                break;
            }
        }
        if (!open) break;
        std::size_t used = valid ? headEnd + 4 + bodyLength : input.size();
        request.raw = input.substr(0, used);
        request.body = valid ? input.substr(headEnd + 4, bodyLength) : "";
        input.erase(0, used);

        Route route;
        bool found = false;
        {
            std::lock_guard lock(mutex);
            log.push_back(request);
            if (auto it = routes.find(request.path); it != routes.end()) {
                route = it->second;
                found = true;
            }
        }
        changed.notify_all();

        if (!valid) {
            answer(fd, refusal(400, "Bad Request"));
            break;
        }
        if (!found) {
            open = answer(fd, refusal(404, "Not Found"));
            continue;
        }
        if (request.method != route.method) {
            open = answer(fd, refusal(405, "Method Not Allowed"));
            continue;
        }
        if (route.upgrade) {
            auto upgrade = request.header("Upgrade");
            auto connection = request.header("Connection");
            auto key = request.header("Sec-WebSocket-Key");
            auto version = request.header("Sec-WebSocket-Version");
            if (!upgrade || !equalsIgnoreCase(*upgrade, "websocket") || !connection ||
                !hasToken(*connection, "upgrade") || !key || key->size() != 24 || version != "13") {
                answer(fd, refusal(400, "Bad Request"));
                break;
            }
            if (route.check) {
                if (auto refused = route.check(request)) {
                    open = answer(fd, *refused);
                    continue;
                }
            }
            std::string accepted =
                "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: " +
                Halvorn::SocketComms::WebSocketFraming::acceptKey(*key) + "\r\n\r\n";
            if (!writeAll(fd, accepted)) break;
            WebSocketPeer peer(fd, std::move(input));
            route.upgrade(peer, request);
            break;
        }
        ScriptedResponse response = route.responder(request);
        if (parts[2] == "HTTP/1.0") response.close = true;
        open = answer(fd, response);
    }
    {
        std::lock_guard lock(mutex);
        std::erase(connections, fd);
    }
    ::close(fd);
}

}  // namespace Halvorn::TestPeers

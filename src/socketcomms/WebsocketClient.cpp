/*
 * Opens a WebSocket over a fresh socket by an HTTP upgrade request, then alternates between
 * reading frames and writing queued messages. Received bytes gather in input; handleFrames decodes
 * them in place, passes data payloads to the manager and answers pings and closes. input and
 * skipping carry an unfinished frame from one read to the next, so they belong to one link and are
 * emptied before each connect. A cleared running flag ends a served link by return, a failure or a
 * peer's close by exception.
 */
#include "socketcomms/WebsocketClient.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "core/Clock.h"
#include "core/StringUtils.h"
#include "socketcomms/HTTPMessageManager.h"
#include "socketcomms/WebSocketFraming.h"

namespace Halvorn::SocketComms {

namespace Framing = WebSocketFraming;
using Halvorn::String::equalsIgnoreCase;

namespace {

// Larger than maxPayload plus the longest frame header (14 bytes), so one read has room for any
// frame that is delivered.
constexpr std::size_t receiveChunk = 16 * 1024;

// Connection may carry a list: "keep-alive, Upgrade" splits at the comma, and the trimmed second
// item matches "upgrade" whatever its case.
bool hasToken(std::string_view list, std::string_view token) {
    for (std::string_view item : Halvorn::String::split(list, true, ',')) {
        if (equalsIgnoreCase(Halvorn::String::trim(item, " \t"), token)) return true;
    }
    return false;
}

}  // namespace

WebsocketClient::WebsocketClient(SocketConfiguration endpoint, IMessageManager* manager, DataType frameType,
                                 std::string target)
    : WebsocketClient(std::move(endpoint), manager, frameType, std::move(target), Timing{}) {}

// The loop's callbacks capture this, so the object must stay where it was built.
WebsocketClient::WebsocketClient(SocketConfiguration endpoint, IMessageManager* manager, DataType frameType,
                                 std::string target, Timing timing)
    : endpoint(std::move(endpoint)),
      manager(manager),
      frameType(frameType),
      target(std::move(target)),
      timing(timing),
      loop([this] { connectAndServe(); }, [this] { disconnected(); }, timing.reconnectPause) {}

// Stops while every member still exists, because the callbacks use the input, the manager and the
// signals.
WebsocketClient::~WebsocketClient() { loop.stop(); }

void WebsocketClient::start() { loop.start(); }

void WebsocketClient::stop() { loop.stop(); }

void WebsocketClient::connectAndServe() {
    const std::atomic<bool>& running = loop.runningFlag();
    ClientSocket socket;
    // Bytes or a skip count left from a broken link would be taken for the start of the new one.
    input.clear();
    skipping = 0;
    socket.connect(endpoint, running);
    handshake(socket);
    // Reset before handleFrames can pass on the first payload of this link.
    manager->resetFraming();
    loop.linkMade();
    connected();

    // Bytes that followed the handshake answer may already hold frames.
    if (!handleFrames(socket)) return;
    while (running) {
        // Write readiness is asked for only with a message queued; an idle socket is nearly always
        // writable and would turn the wait into a busy loop. The 50 ms limit bounds how late a new
        // message or a cleared running flag is noticed.
        ClientSocket::Readiness ready = socket.poll(manager->getQueuedCount() > 0, pollCycle);
        if (!ready.any()) continue;
        if (ready.error) throw ConnectionReset("Socket error");
        if (ready.readable) receive(socket);
        // receive drops the result of handleFrames, so running is tested again before a send. One
        // message goes out per turn, which lets reads come in between.
        if (ready.writable && running) {
            std::vector<std::byte> message = manager->getNextMessage();
            if (!message.empty()) {
                auto opcode = frameType == DataType::Binary ? Framing::binary : Framing::text;
                sendFrame(socket, Framing::finBit | opcode, message);
            }
        }
    }
    socket.shutdownAndClose();
}

// Throws on a stop, a timeout, an oversized head or a refusal. On success, input holds whatever
// followed the blank line.
void WebsocketClient::handshake(ClientSocket& socket) {
    const std::atomic<bool>& running = loop.runningFlag();
    const std::string key = Framing::newKey();
    // Brackets keep the colons of an IPv6 address apart from the port: "[::1]:8080". Port 80 is
    // the default for HTTP and is left out.
    std::string host = endpoint.type == AddressType::IPv6 ? "[" + endpoint.address + "]" : endpoint.address;
    if (endpoint.port != 80) {
        host += ':';
        host += std::to_string(endpoint.port);
    }
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                          "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    socket.sendAll(std::as_bytes(std::span(request)), running);

    // The time allowed starts once the request is sent.
    const auto deadline = Halvorn::Core::Clock::steadyNow() + timing.handshakeTimeout;
    std::string answer;
    std::size_t headEnd = std::string::npos;
    while (headEnd == std::string::npos) {
        if (!running) throw std::runtime_error("Stopped during the WebSocket handshake");
        if (Halvorn::Core::Clock::steadyNow() >= deadline) throw std::runtime_error("WebSocket handshake timed out");
        // Tested before each read, so the answer can pass the limit by at most one 1024-byte
        // buffer.
        if (answer.size() > HTTPMessageManager::maxHeadSize) throw std::runtime_error("WebSocket handshake too long");
        if (!socket.poll(false, pollCycle).readable) continue;
        std::array<std::byte, 1024> buffer;
        std::size_t count = socket.receive(buffer);
        answer.append(reinterpret_cast<const char*>(buffer.data()), count);
        // Searches the whole answer, since the blank line may be split between two reads.
        headEnd = answer.find("\r\n\r\n");
    }
    HTTPResponse response = parseResponseHead(std::string_view(answer).substr(0, headEnd));
    auto upgrade = response.header("Upgrade");
    auto connection = response.header("Connection");
    auto accept = response.header("Sec-WebSocket-Accept");
    // The accept value is base64 and must match exactly; the other two headers are compared
    // without regard to case.
    if (response.statusCode != 101 || !upgrade || !equalsIgnoreCase(*upgrade, "websocket") || !connection ||
        !hasToken(*connection, "upgrade") || !accept || *accept != Framing::acceptKey(key)) {
        throw std::runtime_error("WebSocket handshake refused: " + std::to_string(response.statusCode) + " " +
                                 response.reason);
    }
    // With headEnd 120 and 130 bytes received, the head and blank line take 124 bytes and the last
    // 6 go to input.
    const auto* rest = reinterpret_cast<const std::byte*>(answer.data()) + headEnd + 4;
    input.assign(rest, reinterpret_cast<const std::byte*>(answer.data()) + answer.size());
}

// Reads straight into the tail of input: 100 held bytes grow to 16484, and a read of 40 cuts them
// to 140.
void WebsocketClient::receive(ClientSocket& socket) {
    std::size_t before = input.size();
    input.resize(before + receiveChunk);
    std::size_t count = 0;
    try {
        count = socket.receive(std::span(input).subspan(before));
    } catch (...) {
        // Otherwise the zero-filled tail would count as received data.
        input.resize(before);
        throw;
    }
    input.resize(before + count);
    handleFrames(socket);
}

// Handles every complete frame in the input; false when the link is to end quietly (running cleared).
bool WebsocketClient::handleFrames(ClientSocket& socket) {
    const std::atomic<bool>& running = loop.runningFlag();
    std::size_t position = 0;
    // Erasing once, after the loop, keeps the spans into input valid while frames are handled. An
    // exception passes this by; the next connect clears input.
    auto consume = [&] { input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(position)); };
    while (running) {
        std::span<std::byte> rest = std::span(input).subspan(position);
        // Must precede header parsing, or payload would be read as a header. An unmasked frame of
        // 20000 bytes that starts a full read has a 4-byte header, so 16380 bytes go now and 3620
        // with later reads.
        if (skipping > 0) {
            std::size_t dropped = static_cast<std::size_t>(std::min<std::uint64_t>(skipping, rest.size()));
            position += dropped;
            skipping -= dropped;
            if (skipping > 0) break;
            continue;
        }
        std::optional<Framing::FrameHeader> header = Framing::parseHeader(rest);
        if (!header) break;
        if (header->payloadLength > maxSkippablePayload) {
            std::array<std::byte, 2> status{std::byte{0x03}, std::byte{0xF1}};  // 1009: message too big
            sendFrame(socket, Framing::finBit | Framing::close, status);
            throw ConnectionReset("WebSocket frame too big");
        }
        if (header->payloadLength > maxPayload) {
            // Skipping the payload keeps the stream in frame, so the link can stay up.
            std::cout << "WebsocketClient: Payload too big" << std::endl;
            position += header->headerLength;
            skipping = header->payloadLength;
            continue;
        }
        auto length = static_cast<std::size_t>(header->payloadLength);
        // position still marks the frame's start, so the next read parses it again from its
        // header. Unmasking waits until the frame is whole: a second XOR would bring the masked
        // bytes back.
        if (rest.size() < header->headerLength + length) break;
        std::span<std::byte> payload = rest.subspan(header->headerLength, length);
        position += header->headerLength + length;
        if (header->masked) Framing::applyMask(payload, header->mask);

        const std::uint8_t opcode = header->opcode();
        const std::uint8_t dataOpcode = frameType == DataType::Binary ? Framing::binary : Framing::text;
        if (opcode == Framing::ping) {
            sendFrame(socket, Framing::finBit | Framing::pong, payload);
        } else if (opcode == Framing::close) {
            // Echoes the two-byte status without the reason text; a close without a status gets an
            // empty reply.
            sendFrame(socket, Framing::finBit | Framing::close, payload.first(std::min<std::size_t>(2, length)));
            throw ConnectionReset("WebSocket closed by peer");
        } else if (opcode == dataOpcode || opcode == Framing::continuation) {
            // Fragments are not joined here: each one reaches the manager in its own onData call.
            if (length == 0) throw ConnectionReset("Empty WebSocket data frame");
            manager->onData(payload);
        }
        // Pongs, frames of the other data type and unknown opcodes are ignored.
    }
    consume();
    return running;
}

void WebsocketClient::sendFrame(ClientSocket& socket, std::uint8_t firstByte, std::span<const std::byte> payload) {
    socket.sendAll(Framing::encodeFrame(firstByte, payload, Framing::newMask()), loop.runningFlag());
}

}  // namespace Halvorn::SocketComms

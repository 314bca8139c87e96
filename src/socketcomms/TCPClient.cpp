/*
 * Runs one outgoing connection at a time on the loop's thread: connect, then poll in cycles,
 * reading before writing, until the run flag falls or an exception leaves connectAndServe.
 * Received bytes go to the manager, and at most one of its queued messages is written per cycle.
 * The count of idle cycles decides when a keep-alive byte takes the place of a message.
 */
#include "socketcomms/TCPClient.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace Halvorn::SocketComms {

TCPClient::TCPClient(SocketConfiguration endpoint, IMessageManager* manager, std::chrono::milliseconds reconnectPause)
    : endpoint(std::move(endpoint)),
      manager(manager),
      loop([this] { connectAndServe(); }, [this] { disconnected(); }, reconnectPause) {}

TCPClient::~TCPClient() { loop.stop(); }

void TCPClient::setKeepAlive(std::int64_t intervalMicroseconds) {
    if (loop.isRunning()) throw std::logic_error("Keep-alive set on a running client");
    if (intervalMicroseconds < 50000) throw std::invalid_argument("Keep-alive interval below 50 ms");
    // Whole poll cycles, rounded down: 120000 gives 2. The minimum above keeps the result from
    // being 0, which means no keep-alive.
    keepAliveLimit = static_cast<std::uint32_t>(intervalMicroseconds / 50000);
}

void TCPClient::start() { loop.start(); }

void TCPClient::stop() { loop.stop(); }

void TCPClient::connectAndServe() {
    const std::atomic<bool>& running = loop.runningFlag();
    ClientSocket socket;
    socket.connect(endpoint, running);
    // Nothing half-framed from an earlier connection may be joined to this one.
    manager->resetFraming();
    loop.linkMade();
    // Silence or an unanswered keep-alive byte of the previous connection must not count for this
    // one.
    idleCycles = 0;
    keepAliveSent = false;
    connected();

    while (running) {
        const bool keepAliveDue = keepAliveLimit > 0 && idleCycles >= keepAliveLimit && !endpoint.isLoopback();
        // Writability is asked for only when there is something to write; an idle socket is
        // usually writable, so the poll would return at once instead of waiting.
        ClientSocket::Readiness ready = socket.poll(keepAliveDue || manager->getQueuedCount() > 0, pollCycle);
        if (!ready.any()) {
            ++idleCycles;
            continue;
        }
        if (ready.error) throw ConnectionReset("Socket error");
        bool gotData = false;
        if (ready.readable) gotData = read(socket);
        if (ready.writable) {
            if (keepAliveDue) {
                keepAliveSent = true;
                socket.sendAll(std::span(&keepAliveByte, 1), running);
                idleCycles = 0;
            } else {
                std::vector<std::byte> message = manager->getNextMessage();
                if (!message.empty()) socket.sendAll(message, running);
            }
        } else if (!gotData) {
            // A cycle that writes a message neither adds to the idle count nor restarts it.
            ++idleCycles;
        }
    }
    socket.shutdownAndClose();
}

bool TCPClient::read(ClientSocket& socket) {
    std::array<std::byte, 1024> buffer;
    std::size_t count = 0;
    try {
        count = socket.receive(buffer);
    } catch (const ConnectionReset&) {
        endOfStream();
        throw;
    }
    // Zero bytes is not the end of the stream here; that arrives as ConnectionReset.
    if (count == 0) return false;
    if (keepAliveSent) {
        keepAliveSent = false;
        keepAliveAnswered();
    }
    idleCycles = 0;
    manager->onData(std::span<const std::byte>(buffer.data(), count));
    return true;
}

}  // namespace Halvorn::SocketComms

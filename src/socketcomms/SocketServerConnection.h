#pragma once

#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServerConnection.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/DateTime.h"
#include "socketcomms/IEncoder.h"
#include "socketcomms/ISocketConnection.h"

namespace Halvorn::SocketComms {

class SocketServer;

// One TCP client of a `SocketServer`, run by the library on a worker thread for its whole life.
//
// What arrives is handed to the encoder in reads of at most `readSize` bytes. A send blocks for at most the
// server's TCP send time-out: what did not leave by then is kept and goes out first at the next send, and
// the messages sent meanwhile are dropped, so a client only ever receives whole messages. A client that has
// completed no message for the stall limit is closed at the next send that times out.
class SocketServerConnection : public Poco::Net::TCPServerConnection, public ISocketConnection {
public:
    static constexpr std::size_t readSize = 256;

    SocketServerConnection(const Poco::Net::StreamSocket& socket, IEncoder& encoder, SocketServer& server);
    SocketServerConnection(const SocketServerConnection&) = delete;
    SocketServerConnection& operator=(const SocketServerConnection&) = delete;
    ~SocketServerConnection() override;

    void run() override;

    // The type is ignored: the bytes go out as they are. Never throws.
    void send(std::string_view data, DataType type) override;
    // Unregistered, encoder told, socket shut down. Returns at once when another thread is closing already.
    void close() override;
    bool isLocal() const override;

private:
    enum class Outcome { Completed, TimedOut, Reset, Failed };
    // Sends as much as leaves within the send time-out; `sent` tells how much did.
    Outcome sendSome(std::string_view data, std::size_t& sent);
    // Called under `mutex` after a send that completed no message; true when the client must be closed.
    bool stalledTooLong();
    void waitUntilClosed();

    mutable std::mutex mutex;
    IEncoder& encoder;
    SocketServer& server;
    std::optional<Poco::Net::StreamSocket> socket;
    std::optional<Core::Timestamp> stallStart;
    // The unsent end of a message cut short by the send time-out.
    std::string pendingTail;
    bool closeStarted = false;

    std::condition_variable closedChanged;
    bool closed = false;
};

}  // namespace Halvorn::SocketComms

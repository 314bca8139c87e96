#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "bridgealert/ITransportCallback.h"
#include "socketcomms/IEncoder.h"
#include "socketcomms/SerialPort.h"

namespace Trelmar::BridgeAlert {

// Holds the serial line to the bridge alert system for its owner: opens, closes and replaces the port, writes
// the outgoing sentences and reports what the port tells it (opened, closed, bytes read) through the owner's
// callback. Nothing is thrown to the caller: failures come back as `onTransportError`.
//
// Received bytes are taken from the port's data observer, which sees every read as it came. The port also
// hands each message it wrote to `onClientReceived`; those are the owner's own sentences and are not reported.
//
// The callback must outlive the transport. No lock of the transport is held while the port or the callback
// is called, so the callback may call back into the transport; the port's close joins its read thread, so the
// owner must not hold a lock that its `onDataReceived` takes while it calls `setConnection` or `disconnect`.
class BridgeAlertTransport : public Halvorn::SocketComms::IEncoder {
public:
    using PortPointer = std::shared_ptr<Halvorn::SocketComms::SerialPort>;

    explicit BridgeAlertTransport(ITransportCallback* manager);
    // Closes the port.
    ~BridgeAlertTransport() override;
    BridgeAlertTransport(const BridgeAlertTransport&) = delete;
    BridgeAlertTransport& operator=(const BridgeAlertTransport&) = delete;

    // With a port: closes the current one, takes the new one and opens it; a port that stays closed is
    // reported with its error. False only when the port's open threw. With none: closes and drops the current
    // port; false when there was none.
    bool setConnection(std::optional<PortPointer> newPort);
    // Opens the current port when it is closed and reports "connected" when it is open, else its error.
    void connect();
    void disconnect();
    // Queues the bytes on the current port.
    void write(std::string_view bytes);
    bool isConnected() const { return connected; }

    void onClientConnect(Halvorn::SocketComms::ISocketConnection& connection) override;
    void onClientDisconnect(Halvorn::SocketComms::ISocketConnection& connection) override;
    void onClientReceived(std::string_view data, Halvorn::SocketComms::ISocketConnection& connection) override;

private:
    using Operation = std::function<void(Halvorn::SocketComms::SerialPort&)>;

    // Runs the operation on the current port, which stays alive until it ends even if replaced meanwhile.
    void runOnConnection(const Operation& operation);
    // Calls the owner, when there is one; an exception of the call is traced, never thrown.
    void report(const std::function<void(ITransportCallback&)>& call) const;
    void reportPortError(const Halvorn::SocketComms::SerialPort& port) const;
    PortPointer currentPort() const;

    ITransportCallback* manager;
    mutable std::mutex portMutex;
    PortPointer port;
    std::atomic<bool> connected{false};
};

}  // namespace Trelmar::BridgeAlert

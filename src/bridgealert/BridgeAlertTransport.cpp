/*
 * Passes calls from the owner to the current serial port and turns what comes back into owner
 * callbacks. connect, disconnect and write go through runOnConnection, which takes its own
 * reference to the port and converts a missing port or an exception into onTransportError. Bytes
 * read take another path: setConnection installs an observer on the port that forwards them to
 * onDataReceived. The mutex guards only the port pointer and is released before the port or the
 * owner is called.
 */
#include "bridgealert/BridgeAlertTransport.h"

#include <exception>
#include <iostream>
#include <string>

#include "core/TraceLogger.h"

namespace Trelmar::BridgeAlert {

namespace {

using Halvorn::SocketComms::SerialPort;

constexpr std::string_view traceChannel = "BridgeAlertTransport";
constexpr std::string_view componentMissing = "Component not available";

void traceCritical(const std::string& text) {
    Halvorn::Logging::TraceLogger::instance().write(traceChannel, "Critical error in transport component: " + text,
                                                    true, &std::cout, true, true);
}

// The pointer form of the cast gives null for another connection type, where the reference form
// would throw.
bool isSerialPort(const Halvorn::SocketComms::ISocketConnection& connection) {
    return dynamic_cast<const SerialPort*>(&connection) != nullptr;
}

}  // namespace

BridgeAlertTransport::BridgeAlertTransport(ITransportCallback* manager) : manager(manager) {}

// With no port set, the close below still reports "Component not available", so the owner must be
// able to take callbacks until this destructor has returned.
BridgeAlertTransport::~BridgeAlertTransport() {
    runOnConnection([](SerialPort& current) { current.close(); });
    PortPointer last;
    {
        std::lock_guard lock(portMutex);
        last = std::move(port);
    }
    // Released outside the lock: the port's destruction takes the port's own locks.
    last.reset();
    // Cleared last, so that anything reported while the port closes and is released still finds
    // the owner.
    manager = nullptr;
}

// Returns a copy of the shared pointer, so the port a caller works on stays alive even if
// setConnection replaces it at that moment.
BridgeAlertTransport::PortPointer BridgeAlertTransport::currentPort() const {
    std::lock_guard lock(portMutex);
    return port;
}

// An exception from the owner ends in the trace and is not sent back as onTransportError, which
// would call the same failing owner again.
void BridgeAlertTransport::report(const std::function<void(ITransportCallback&)>& call) const {
    if (!manager) return;
    try {
        call(*manager);
    } catch (const std::exception& error) {
        traceCritical(error.what());
    }
}

void BridgeAlertTransport::reportPortError(const SerialPort& failed) const {
    const std::string message = failed.getLastError().message;
    report([&](ITransportCallback& owner) { owner.onTransportError(AlertTransportKind::Serial, message); });
}

// The operation runs on the calling thread and has finished when this returns, which is why
// callers may capture references and views.
void BridgeAlertTransport::runOnConnection(const Operation& operation) {
    const PortPointer current = currentPort();
    if (!current) {
        report([](ITransportCallback& owner) { owner.onTransportError(AlertTransportKind::Serial, componentMissing); });
        return;
    }
    try {
        operation(*current);
    } catch (const std::exception& error) {
        const std::string message = error.what();
        report([&](ITransportCallback& owner) { owner.onTransportError(AlertTransportKind::Serial, message); });
    }
}

// An empty optional and an optional holding a null pointer both drop the current port, but only
// the empty one returns false when there was nothing to drop.
bool BridgeAlertTransport::setConnection(std::optional<PortPointer> newPort) {
    PortPointer previous;
    {
        std::lock_guard lock(portMutex);
        if (!newPort && !port) return false;
        // Only the swap happens under the lock. Closing waits for the port's read thread, and a
        // callback on that thread may itself need this lock.
        previous = std::exchange(port, newPort ? *newPort : nullptr);
    }
    // The port holds its device exclusively: the old one must let go before a new one on the same line opens.
    if (previous) previous->close();
    previous.reset();
    if (!newPort || !*newPort) return true;

    SerialPort& opening = **newPort;
    // Installed before the port opens, so the first bytes read already have a receiver. It
    // captures `this`, so the port must be closed before the transport is gone, as the destructor
    // does.
    opening.setDataObserver([this](const char* bytes, std::size_t count) {
        const std::string_view text(bytes, count);
        report([&](ITransportCallback& owner) { owner.onDataReceived(AlertTransportKind::Serial, text); });
    });
    try {
        opening.connect();
    } catch (const std::exception& error) {
        const std::string message = error.what();
        report([&](ITransportCallback& owner) { owner.onTransportError(AlertTransportKind::Serial, message); });
        // The port remains the current one even after this failure, so a later connect() can try
        // it again.
        return false;
    }
    if (!opening.isConnected()) reportPortError(opening);
    return true;
}

void BridgeAlertTransport::connect() {
    runOnConnection([this](SerialPort& current) {
        current.connect();
        // A port that failed to open keeps its error to itself; saying "connected" then would hide the fault.
        if (!current.isConnected()) {
            reportPortError(current);
            return;
        }
        // Set before the report, so an owner that asks isConnected() from inside the callback
        // already sees true.
        connected = true;
        report([](ITransportCallback& owner) { owner.onConnectionStateChanged(AlertTransportKind::Serial, true); });
    });
}

// The flag is cleared even if closing failed or no port was set. No state change is reported from
// here; that comes through onClientDisconnect.
void BridgeAlertTransport::disconnect() {
    runOnConnection([](SerialPort& current) { current.close(); });
    connected = false;
}

void BridgeAlertTransport::write(std::string_view bytes) {
    runOnConnection([bytes](SerialPort& current) { current.send(bytes, Halvorn::SocketComms::DataType::Text); });
}

void BridgeAlertTransport::onClientConnect(Halvorn::SocketComms::ISocketConnection& connection) {
    if (!isSerialPort(connection)) return;
    report([](ITransportCallback& owner) { owner.onConnectionStateChanged(AlertTransportKind::Serial, true); });
}

void BridgeAlertTransport::onClientDisconnect(Halvorn::SocketComms::ISocketConnection& connection) {
    if (!isSerialPort(connection)) return;
    report([](ITransportCallback& owner) { owner.onConnectionStateChanged(AlertTransportKind::Serial, false); });
}

void BridgeAlertTransport::onClientReceived(std::string_view, Halvorn::SocketComms::ISocketConnection&) {
    // The port's echo of what was written; what was read arrives through the data observer.
}

}  // namespace Trelmar::BridgeAlert

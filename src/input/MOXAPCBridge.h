#pragma once

#include <atomic>
#include <cstddef>
#include <span>
#include <string>

#include <boost/signals2/connection.hpp>

#include "receivers/IConnector.h"
#include "socketcomms/ByteEncoder.h"
#include "socketcomms/NullMessageManager.h"
#include "socketcomms/SerialConfiguration.h"
#include "socketcomms/SerialPort.h"
#include "socketcomms/TCPClient.h"

namespace Trelmar::Input {

// One serial bridge of a Moxa PC: the bytes that one TCP client receives from a receiver port are written to a
// serial port of the computer. Data flows that way only; what arrives on the serial port is read and dropped.
//
// The serial port opens when the bridge is built, closes when the TCP link drops, and opens again when the link
// is back (a port that could not be opened is tried again then too), so that bridged data flows again after
// the receiver restarts.
class MOXAPCBridge : public IConnector {
public:
    // Opens the serial port once; a port that cannot be opened leaves the bridge working, its bytes dropped.
    explicit MOXAPCBridge(Halvorn::SocketComms::SerialConfiguration configuration);
    ~MOXAPCBridge() override;
    MOXAPCBridge(const MOXAPCBridge&) = delete;
    MOXAPCBridge& operator=(const MOXAPCBridge&) = delete;

    void start() override {}
    void stop() override {}
    Halvorn::SocketComms::IMessageManager* getMessageManager() override { return &messageManager; }
    // Logs and closes the serial port.
    void onDisconnected() override;
    // Logs, forgets the data seen so far and opens the serial port unless it is open.
    void onConnected() override;

    // Each block the TCP client receives: logged once per connection, then written to the serial port while it
    // is open.
    void onData(std::span<const std::byte> bytes);

    const std::string& getPortName() const;
    // Whether TCP data has arrived since the last TCP connection.
    bool hasReceivedData() const { return firstDataReceived; }

    // Follows the connection signals of the client that feeds this bridge until detach or destruction.
    void attach(Halvorn::SocketComms::TCPClient& client);
    void detach();
    const Halvorn::SocketComms::TCPClient* getAttachedClient() const { return attachedClient; }

private:
    void openSerialPort();

    // The port is built with the encoder as its listener before the encoder exists; it only keeps the
    // reference until connect, which runs in the constructor's body.
    Halvorn::SocketComms::SerialPort serialPort;
    Halvorn::SocketComms::NullMessageManager messageManager;
    Halvorn::SocketComms::ByteEncoder encoder;
    std::atomic<bool> firstDataReceived{false};
    const Halvorn::SocketComms::TCPClient* attachedClient = nullptr;
    boost::signals2::scoped_connection connectedLink;
    boost::signals2::scoped_connection disconnectedLink;
    // Last: cut before the manager goes.
    boost::signals2::scoped_connection dataLink;
};

}  // namespace Trelmar::Input

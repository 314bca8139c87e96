/*
 * Passes the bytes of a TCP client on to a serial port: the message manager's signal calls onData,
 * which hands each block to the encoder the port listens to. The client's connection signals open
 * and close the port through onConnected and onDisconnected. These three handlers trace standard
 * exceptions instead of letting them out into the code that raised the signal.
 */
#include "input/MOXAPCBridge.h"

#include <exception>
#include <string_view>
#include <utility>

#include "input/MoxaTrace.h"

namespace Trelmar::Input {

using Halvorn::SocketComms::SerialConfiguration;
using Halvorn::SocketComms::TCPClient;

MOXAPCBridge::MOXAPCBridge(SerialConfiguration configuration) : serialPort(std::move(configuration), encoder) {
    dataLink = messageManager.messageReceived.connect([this](std::span<const std::byte> bytes) { onData(bytes); });
    openSerialPort();
}

MOXAPCBridge::~MOXAPCBridge() {
    // The signals are cut before the port closes, so that no later connection event opens it
    // again.
    detach();
    dataLink.disconnect();
    // Closed while the encoder still exists, so the port leaves its client list before either goes.
    serialPort.close();
}

const std::string& MOXAPCBridge::getPortName() const { return serialPort.getConfiguration().portName; }

// Assigning to a scoped connection drops the one it held, so attaching a second client ends the
// following of the first.
void MOXAPCBridge::attach(TCPClient& client) {
    attachedClient = &client;
    connectedLink = client.connected.connect([this] { onConnected(); });
    disconnectedLink = client.disconnected.connect([this] { onDisconnected(); });
}

void MOXAPCBridge::detach() {
    connectedLink.disconnect();
    disconnectedLink.disconnect();
    attachedClient = nullptr;
}

void MOXAPCBridge::onData(std::span<const std::byte> bytes) {
    try {
        // exchange returns the old value, so only the first block after a connection finds false
        // and is traced.
        if (!firstDataReceived.exchange(true)) {
            traceMoxaPC("[Bridge] First TCP data received | size=" + std::to_string(bytes.size()) +
                        " | writing to serial port: " + getPortName());
        }
        encoder.send(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const std::exception& error) {
        traceMoxa(error.what());
    }
}

void MOXAPCBridge::onConnected() {
    try {
        firstDataReceived.exchange(false);
        openSerialPort();
        traceMoxaPC("[Bridge] TCP connected | serial port: " + getPortName());
    } catch (const std::exception& error) {
        traceMoxa(error.what());
    }
}

void MOXAPCBridge::onDisconnected() {
    try {
        traceMoxaPC("[Bridge] TCP disconnected | closing serial port: " + getPortName());
        serialPort.close();
    } catch (const std::exception& error) {
        traceMoxa(error.what());
    }
}

void MOXAPCBridge::openSerialPort() {
    // The constructor has usually opened the port already when the first TCP connection comes, so
    // an open port is left as it is.
    if (serialPort.isConnected()) return;
    serialPort.connect();
    if (!serialPort.isConnected()) {
        traceMoxaPC("[Bridge] Serial port not open | serial port: " + getPortName() + " | " +
                    serialPort.getLastError().message);
    }
}

}  // namespace Trelmar::Input

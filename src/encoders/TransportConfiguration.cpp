/*
 * Keeps one transport as a kind plus the settings of all kinds side by side. Each setter switches
 * the kind and writes the settings of that kind, leaving the others as they were, so a stored
 * value means something only together with type. The getters therefore check the kind before they
 * answer, and the comparison and describe choose by kind which members they read. Nothing here is
 * locked, so an object shared between threads needs a lock around it.
 */
#include "encoders/TransportConfiguration.h"

#include <utility>

#include <gsl/assert>

namespace Halvorn::Encoders {

void TransportConfiguration::setTCPSocket(std::uint16_t newPort) {
    type = TransportType::TCPSocket;
    port = newPort;
}

void TransportConfiguration::setWebSocket(std::uint16_t newPort) {
    type = TransportType::WebSocket;
    port = newPort;
}

void TransportConfiguration::setUDPSocket(std::uint16_t newPort) {
    type = TransportType::UDPSocket;
    port = newPort;
}

void TransportConfiguration::setSerial(std::string portName, int newBaudRate, int newDataBits, int newStopBits,
                                       int newParity) {
    type = TransportType::Serial;
    serialPortName = std::move(portName);
    baudRate = newBaudRate;
    dataBits = newDataBits;
    stopBits = newStopBits;
    parity = newParity;
}

void TransportConfiguration::setFile(std::filesystem::path path) {
    type = TransportType::File;
    filePath = std::move(path);
}

std::uint16_t TransportConfiguration::getPort() const {
    Expects(type == TransportType::TCPSocket || type == TransportType::WebSocket);
    return port;
}

// The reference points into this object: it must not outlive it, and a later setSerial changes the
// text behind it.
const std::string& TransportConfiguration::getSerialPortName() const {
    Expects(type == TransportType::Serial);
    return serialPortName;
}

int TransportConfiguration::getBaudRate() const {
    Expects(type == TransportType::Serial);
    return baudRate;
}

int TransportConfiguration::getDataBits() const {
    Expects(type == TransportType::Serial);
    return dataBits;
}

int TransportConfiguration::getStopBits() const {
    Expects(type == TransportType::Serial);
    return stopBits;
}

int TransportConfiguration::getParity() const {
    Expects(type == TransportType::Serial);
    return parity;
}

const std::filesystem::path& TransportConfiguration::getFilePath() const {
    Expects(type == TransportType::File);
    return filePath;
}

bool operator!=(const TransportConfiguration& a, const TransportConfiguration& b) {
    if (a.type != b.type) {
        return true;
    }
    // Only the settings of the common kind count. An object given setFile and then
    // setTCPSocket(5000) still holds the path, yet it does not differ from one given
    // setTCPSocket(5000) alone.
    switch (a.type) {
        case TransportType::TCPSocket:
        case TransportType::WebSocket:
        case TransportType::UDPSocket:
            return a.port != b.port;
        case TransportType::Serial:
            return a.serialPortName != b.serialPortName || a.baudRate != b.baudRate || a.dataBits != b.dataBits ||
                   a.stopBits != b.stopBits || a.parity != b.parity;
        case TransportType::File:
            return a.filePath != b.filePath;
        default:
            return true;
    }
}

std::string TransportConfiguration::describe() const {
    switch (type) {
        case TransportType::TCPSocket:
            return "TCPSocket port " + std::to_string(port);
        case TransportType::WebSocket:
            return "WebSocket port " + std::to_string(port);
        case TransportType::UDPSocket:
            // The member is read directly because getPort ends the process for this kind.
            return "UDPSocket port " + std::to_string(port);
        case TransportType::Serial:
            return "serial port " + serialPortName;
        case TransportType::File:
            return "file " + filePath.string();
        default:
            return "no transport";
    }
}

}  // namespace Halvorn::Encoders

/*
 * Answers whether a TCP port or a serial port is free by trying to use it, so an answer holds only
 * for the moment of the probe.
 */
#include "socketcomms/PortProbes.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include "socketcomms/CloseOnExecSockets.h"
#include "socketcomms/SerialPortCatalogue.h"

namespace Halvorn::SocketComms {

bool isPortAvailable(std::uint16_t port, const std::string& host, std::chrono::microseconds timeout) {
    const Poco::Net::SocketAddress address(host, port);
    Poco::Net::StreamSocket socket = makeCloseOnExecStreamSocket();
    try {
        socket.connect(address, Poco::Timespan(timeout.count()));
    } catch (const Poco::Net::ConnectionRefusedException&) {
        return true;
    } catch (const Poco::TimeoutException&) {
        return true;
    }
    // The far side accepted; nothing is sent before the connection is dropped.
    socket.close();
    return false;
}

bool isSerialPortAvailable(std::string_view name) {
    const auto device = SerialPortCatalogue::findDevice(name);
    // An unknown name yields no device, and the short-circuit then keeps it from being
    // dereferenced.
    return device && SerialPortCatalogue::probe(*device);
}

}  // namespace Halvorn::SocketComms

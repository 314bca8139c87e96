#pragma once

namespace Halvorn::SocketComms {

// The kind of the last problem a serial port recorded.
enum class SerialPortError : int {
    None = 0,
    ConnectError = 1,        // an open failed, or the attempts are used up
    ConfigurationError = 2,  // the settings given to the constructor are not usable
    IOError = 3,             // a read, write or close failed
    StateError = 4,          // the port is not open, cannot send, closed under the monitor, or its queue is full
};

}  // namespace Halvorn::SocketComms

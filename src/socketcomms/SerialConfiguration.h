#pragma once

#include <cstdint>
#include <string>

namespace Halvorn::SocketComms {

// The settings of one serial line, as the configuration model fills them and the serial port uses them.
struct SerialConfiguration {
    std::string portName;                  // "COM3"
    std::uint32_t baudRate = 0;            // bit/s
    std::int16_t dataBits = 0;             // character size
    std::int16_t stopBits = 0;             // 2 means two stop bits, anything else one
    std::uint32_t parity = 0;              // 0 none, 1 odd, 2 even, anything else none
    std::uint64_t maxConnectAttempts = 3;  // failed opens allowed before connecting gives up for good
    std::uint64_t readBufferSize = 1024;   // bytes asked for in one read
    std::uint64_t maxWriteQueue = 1000;    // messages the write queue may hold

    bool operator==(const SerialConfiguration&) const = default;

    // Whether a port can be opened with these settings: a name, one of the standard speeds from 1200 to
    // 115200 bit/s, and seven or eight data bits.
    bool isUsable() const;
};

}  // namespace Halvorn::SocketComms

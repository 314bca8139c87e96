#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace Halvorn::SocketComms {

constexpr std::chrono::microseconds portProbeTimeout{5'000'000};

// Whether nothing accepts TCP connections at host:port: a refused connection or a time-out means free, an
// accepted one taken. Any other failure (a host that does not resolve, an unreachable network) is thrown.
bool isPortAvailable(std::uint16_t port, const std::string& host, std::chrono::microseconds timeout = portProbeTimeout);

// Whether the serial port of that name (e.g. "COM1") exists and can be opened exclusively right now.
bool isSerialPortAvailable(std::string_view name);

}  // namespace Halvorn::SocketComms

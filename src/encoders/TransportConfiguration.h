#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace Halvorn::Encoders {

// How an output encoder reaches its clients.
enum class TransportType : std::int32_t { TCPSocket = 0, WebSocket = 1, UDPSocket = 2, Serial = 3, File = 4, None = 5 };

// The transport of one output encoder: its kind and the settings that kind needs. A getter asked for a
// setting the kind does not have is a programming error that ends the process; callers test the kind first.
class TransportConfiguration {
public:
    // Kind None.
    TransportConfiguration() = default;

    void setTCPSocket(std::uint16_t port);
    void setWebSocket(std::uint16_t port);
    void setUDPSocket(std::uint16_t port);
    void setSerial(std::string portName, int baudRate, int dataBits, int stopBits, int parity);
    void setFile(std::filesystem::path path);

    TransportType getType() const { return type; }
    // TCPSocket and WebSocket only.
    std::uint16_t getPort() const;
    // Serial only.
    const std::string& getSerialPortName() const;
    int getBaudRate() const;
    int getDataBits() const;
    int getStopBits() const;
    int getParity() const;
    // File only.
    const std::filesystem::path& getFilePath() const;

    // Where an output with this transport serves, as the operator reads it: "WebSocket port 9951", "TCPSocket port
    // 5000", "serial port COM5", "file /data/tides.txt"; "no transport" for kind None.
    std::string describe() const;

    // Whether an output with configuration b differs from one with a: another kind, or another setting of
    // the kind. A configuration of kind None (or of an unknown kind) always differs, even from itself, so an
    // output without a transport always counts as changed.
    friend bool operator!=(const TransportConfiguration& a, const TransportConfiguration& b);

private:
    TransportType type = TransportType::None;
    std::uint16_t port = 0;
    std::filesystem::path filePath;
    std::string serialPortName;
    int baudRate = 0;
    int dataBits = 0;
    int stopBits = 0;
    int parity = 0;
};

}  // namespace Halvorn::Encoders

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Trelmar::Configuration {

// What a port takes in. Codes 7 to 10 have no text in the configuration document; the older receiver refuses
// them.
enum class InputType : std::int32_t {
    RTCMHalvorn = 0,   // "RTCM" with source "HALVORN"
    RTCMExternal = 1,  // "RTCM" with source "EXTERNAL"
    RTCMv3 = 2,
    CMR = 3,
    INS = 4,
    NOVATELX = 5,
    SECURE = 6,
    RTCM = 7,
    RTCMv2 = 8,
    HRTCM = 9,
    OTHER = 10,
    CONFIG = 11,
};

// What a port sends out.
enum class OutputType : std::int32_t {
    NMEA = 0,
    SecNMEA = 1,
    SORKEL = 2,
    UKOOA = 3,
    HRTCM = 4,
    INSOut = 5,
    RTCMv3 = 6,
    OTHERS = 7,
    ExtLog = 8,
};

enum class SerialProtocol : std::int32_t { RS232 = 0, RS422 = 1 };
enum class ICOMTransport : std::int32_t { TCP = 0, UDP = 1 };

// One log or sentence that an output port sends.
struct PortOutputString {
    std::string text;
    std::int32_t rate = 0;

    bool operator==(const PortOutputString&) const = default;
};

struct NoUsage {
    bool operator==(const NoUsage&) const = default;
};

struct InputUsage {
    InputType type = InputType::RTCMHalvorn;

    bool operator==(const InputUsage&) const = default;
};

struct OutputUsage {
    OutputType type = OutputType::NMEA;
    // Either no list at all or a list, which may be empty: the two differ.
    std::optional<std::vector<PortOutputString>> strings;

    bool operator==(const OutputUsage&) const = default;
};

// What a receiver port (serial or ICOM) is used for: nothing, an input or an output. Two usages are equal when
// they hold the same alternative with equal contents.
using PortUsage = std::variant<NoUsage, InputUsage, OutputUsage>;

struct SerialPortSettings {
    std::string name;  // "COM1"; the port's key in the configuration document
    SerialProtocol protocol = SerialProtocol::RS232;
    std::int32_t baudRate = 0;
    std::int32_t stopBits = 0;
    std::int32_t dataBits = 0;
    std::string parity;  // "None", "Even", ...
    PortUsage usage;

    bool operator==(const SerialPortSettings&) const = default;
};

// A network port of the receiver.
struct ICOMPortSettings {
    std::string name;  // "ICOM1"; the port's key in the configuration document
    std::int32_t port = 0;
    ICOMTransport transport = ICOMTransport::TCP;
    std::string endpoint;  // the remote endpoint, empty when none
    PortUsage usage;

    bool operator==(const ICOMPortSettings&) const = default;
};

}  // namespace Trelmar::Configuration

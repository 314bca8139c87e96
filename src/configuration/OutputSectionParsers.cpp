/*
 * Turns single configuration elements into typed transport, serial, socket, tide and bridge alert
 * settings. Most readers check kinds first and answer an unusable element with an empty optional,
 * so a caller has to test the result before using it. parseTransportConfiguration hands serial and
 * file elements on to their own readers, and parseBridgeAlertOutput reuses the serial one.
 * parseFileTransport also touches the disk, so decoding a file output has a lasting effect. An
 * unknown geoid model text is reported by an exception instead.
 */
#include "configuration/OutputSectionParsers.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "configuration/ConfigurationFunctions.h"
#include "core/FileStream.h"
#include "core/StringUtils.h"
#include "socketcomms/AddressText.h"

namespace Trelmar::Configuration {

using Halvorn::Encoders::TidesConfiguration;
using Halvorn::Encoders::TidesOutputFormat;
using Halvorn::Encoders::TransportConfiguration;
using Halvorn::Encoders::TransportType;
using Halvorn::SocketComms::SerialConfiguration;
using Halvorn::SocketComms::SocketConfiguration;
using Halvorn::String::equalsIgnoreCase;
using Halvorn::String::JSON;

namespace {

// Lies outside 1..65535, so it cannot be mistaken for a real port.
constexpr int noPort = -1;

// A numeric "Port" of 1..65535, else noPort.
int networkPort(const JSON& object) {
    const JSON* port = object.find("Port");
    if (port == nullptr || !port->isType(JSON::Type::Number)) {
        return noPort;
    }
    const int value = port->get<int>();
    // A negative number is passed on as 0, which is not a valid port, instead of wrapping to a
    // large unsigned value: -5 is tested as 0 and gives noPort, 8080 comes back as 8080.
    return Halvorn::SocketComms::isValidPort(value < 0 ? 0U : static_cast<unsigned>(value)) ? value : noPort;
}

// The position in the table is the parity code: "None" 0, "Odd" 1, "Even" 2. Reordering the
// entries would change the codes handed to the serial settings.
std::optional<std::uint32_t> decodeParity(std::string_view text) {
    static constexpr std::array<std::string_view, 3> parities{"None", "Odd", "Even"};
    for (std::uint32_t code = 0; code < parities.size(); ++code) {
        if (equalsIgnoreCase(text, parities[code])) {
            return code;
        }
    }
    return std::nullopt;
}

}  // namespace

// The kind of "Port" steers the choice. A serial element names its line by text, so networkPort
// finds no number and the serial and file branch is taken; the socket methods are only compared
// once a usable number is there. A "TCPSocket" with port 0 therefore lands in the first branch,
// matches neither method and gives no value.
std::optional<TransportConfiguration> parseTransportConfiguration(const JSON& element) {
    const auto method = element.at("OutputMethod").get<std::string_view>();
    const int port = networkPort(element);
    TransportConfiguration transport;
    if (port == noPort) {
        if (equalsIgnoreCase(method, "Serial")) {
            const auto serial = parseSerialConfiguration(element);
            if (!serial) {
                return std::nullopt;
            }
            // Only the five line settings travel into the transport; the attempt count and buffer
            // sizes that parseSerialConfiguration fills in are not passed on.
            transport.setSerial(serial->portName, static_cast<int>(serial->baudRate), serial->dataBits,
                                serial->stopBits, static_cast<int>(serial->parity));
            return transport;
        }
        if (equalsIgnoreCase(method, "File")) {
            return parseFileTransport(element);
        }
        return std::nullopt;
    }
    // The cast loses nothing, because networkPort has already limited the value to 1..65535.
    const auto socketPort = static_cast<std::uint16_t>(port);
    if (equalsIgnoreCase(method, "WebSocket")) {
        transport.setWebSocket(socketPort);
    } else if (equalsIgnoreCase(method, "TCPSocket")) {
        transport.setTCPSocket(socketPort);
    } else if (equalsIgnoreCase(method, "UDPSocket")) {
        transport.setUDPSocket(socketPort);
    } else {
        return std::nullopt;
    }
    return transport;
}

std::optional<SerialConfiguration> parseSerialConfiguration(const JSON& object) {
    // Here "Port" must be text, the line's name, unlike the number the socket readers expect. The
    // kind is tested before the text is read, and the short circuit keeps that order, so a missing
    // or numeric port gives no value instead of an exception.
    if (!object.contains("Port", JSON::Type::String) || object.at("Port").get<std::string_view>().empty() ||
        !object.contains("BaudRate", JSON::Type::Integer) || !object.contains("DataBits", JSON::Type::Integer) ||
        !object.contains("StopBits", JSON::Type::Integer) || !object.contains("ParityBits", JSON::Type::String)) {
        return std::nullopt;
    }
    const auto parity = decodeParity(object.at("ParityBits").get<std::string_view>());
    // A parity outside the table, such as "Mark", refuses the whole line; no default is put in its
    // place.
    if (!parity) {
        return std::nullopt;
    }
    SerialConfiguration serial;
    serial.portName = object.at("Port").get<std::string>();
    serial.baudRate = object.at("BaudRate").get<unsigned int>();
    serial.dataBits = static_cast<std::int16_t>(object.at("DataBits").get<int>());
    serial.stopBits = static_cast<std::int16_t>(object.at("StopBits").get<int>());
    serial.parity = *parity;
    serial.maxConnectAttempts = 3;
    serial.readBufferSize = 1024;
    serial.maxWriteQueue = 1000;
    return serial;
}

std::optional<TransportConfiguration> parseFileTransport(const JSON& element) {
    if (!element.contains("FileName", JSON::Type::String)) {
        return std::nullopt;
    }
    std::filesystem::path path = std::filesystem::absolute(element.at("FileName").get<std::string>());
    // The directories have to exist before the file is opened, since opening for output creates a
    // file but not its parent folders.
    std::filesystem::create_directories(path.parent_path());
    // Opened for appending: decoding a configuration must never empty a file that already holds output.
    Halvorn::Core::OutputFile(path, std::ios::app).close();
    TransportConfiguration transport;
    // The path is moved away here, so this must stay after its last other use.
    transport.setFile(std::move(path));
    return transport;
}

std::optional<SocketConfiguration> parseSocketConfiguration(const JSON& object) {
    std::string address;
    // An unusable address leaves the text empty, which the test below treats the same as a missing
    // one.
    if (const JSON* ip = object.find("IP"); ip != nullptr && ip->isType(JSON::Type::String) &&
                                            Halvorn::SocketComms::isIPv4Address(ip->get<std::string_view>())) {
        address = ip->get<std::string>();
    }
    const int port = networkPort(object);
    if (address.empty() || port == noPort) {
        return std::nullopt;
    }
    return SocketConfiguration(std::move(address), static_cast<std::uint16_t>(port));
}

std::optional<TidesConfiguration> parseTidesConfiguration(const JSON& element, TransportType transport) {
    if (!element.contains("OnChange", JSON::Type::Boolean) || !element.contains("TidesOutput", JSON::Type::String)) {
        return std::nullopt;
    }
    const bool toFile = transport == TransportType::File;
    TidesConfiguration tides;
    tides.setOnChange(element.at("OnChange").get<bool>());
    // Set only when both hold: on-change output to a file gives true, on-change output to a TCP
    // socket gives false.
    tides.setFileOnChange(tides.isOnChange() && toFile);
    const JSON* updateTimestamp = element.find("UpdateTimestamp");
    // Optional, unlike the two members checked above: missing or not a boolean means false.
    tides.setUpdateTimestamp(updateTimestamp != nullptr && updateTimestamp->isType(JSON::Type::Boolean) &&
                             updateTimestamp->get<bool>());
    const auto format = element.at("TidesOutput").get<std::string_view>();
    if (equalsIgnoreCase(format, "Sprint")) {
        tides.setFormat(TidesOutputFormat::Sprint);
        // The file flag follows the transport for "Sprint" only; "TideInfo" clears it even when
        // the output goes to a file.
        tides.setFileTransport(toFile);
    } else if (equalsIgnoreCase(format, "TideInfo")) {
        tides.setFormat(TidesOutputFormat::TideInfo);
        tides.setFileTransport(false);
    } else {
        return std::nullopt;
    }
    return tides;
}

// The serial element is essential and the file element an extra: without a usable serial line
// there is no link, however the log is set up.
std::optional<Trelmar::BridgeAlert::BridgeAlertConfiguration> parseBridgeAlertOutput(
    const JSON::Array& outputs, const std::filesystem::path& logDirectory) {
    const auto logFile = findBridgeAlertOutput(outputs, "File");
    const auto line = findBridgeAlertOutput(outputs, "Serial");
    if (!line) {
        return std::nullopt;
    }
    auto serial = parseSerialConfiguration(*line);
    if (!serial) {
        return std::nullopt;
    }
    Trelmar::BridgeAlert::BridgeAlertConfiguration configuration;
    configuration.serialConfiguration = std::move(*serial);
    // Only the presence of the file element counts here; the directory comes from the caller, not
    // from that element.
    if (logFile) {
        configuration.logDirectory = logDirectory;
    }
    configuration.enabled = true;
    return configuration;
}

// Each name is paired with its enumerator instead of relying on position, because the codes have a
// gap: "USER" is 4 and 3 has no entry. The text "None" therefore throws like any unknown one,
// while "egm08" gives EGM08.
GeoidModel decodeGeoidModel(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, GeoidModel>, 4> models{{
        {"EGM96", GeoidModel::EGM96},
        {"EGM08", GeoidModel::EGM08},
        {"NATO", GeoidModel::NATO},
        {"USER", GeoidModel::USER},
    }};
    for (const auto& [name, model] : models) {
        if (equalsIgnoreCase(text, name)) {
            return model;
        }
    }
    throw std::invalid_argument("Could not decode geoid model: " + std::string(text));
}

}  // namespace Trelmar::Configuration

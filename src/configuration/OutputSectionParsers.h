#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "bridgealert/BridgeAlertConfiguration.h"
#include "configuration/GeoidModel.h"
#include "core/JSON.h"
#include "encoders/TidesConfiguration.h"
#include "encoders/TransportConfiguration.h"
#include "socketcomms/SerialConfiguration.h"
#include "socketcomms/SocketConfiguration.h"

namespace Trelmar::Configuration {

// Readers of the "Outputs" elements, the heading source and the tide settings of a configuration. Unlike the
// receiver section readers they have nothing to fall back on: a key set that does not decode gives no value.
// Option texts compare ignoring ASCII letter case unless said otherwise.

// The transport of one "Outputs" element: "TCPSocket", "WebSocket" or "UDPSocket" with an integer "Port" of
// 1..65535, "Serial" with the serial keys, or "File" with "FileName" (through parseFileTransport). "OutputMethod"
// is read without a check (std::out_of_range when missing, JSONException when not a string).
std::optional<Halvorn::Encoders::TransportConfiguration> parseTransportConfiguration(
    const Halvorn::String::JSON& element);

// A serial line from a non-empty string "Port", integer "BaudRate", "DataBits", "StopBits" and a "ParityBits" of
// "None", "Odd" or "Even"; the further settings are 3 connect attempts, a 1024-byte read buffer and a
// 1000-message write queue. No list of baud rates is applied.
std::optional<Halvorn::SocketComms::SerialConfiguration> parseSerialConfiguration(const Halvorn::String::JSON& object);

// A File transport from the string "FileName", made absolute against the current directory. Creates the
// file's directories and the file itself when missing; an existing file keeps its content. Throws
// std::filesystem::filesystem_error when the path cannot be made absolute or a directory cannot be created.
std::optional<Halvorn::Encoders::TransportConfiguration> parseFileTransport(const Halvorn::String::JSON& element);

// A socket endpoint from an IPv4 address text "IP" (no host names) and a numeric "Port" of 1..65535.
std::optional<Halvorn::SocketComms::SocketConfiguration> parseSocketConfiguration(const Halvorn::String::JSON& object);

// The tide options of a "Tides" element from the boolean "OnChange" and "TidesOutput" "Sprint" or "TideInfo";
// the file flags follow from the transport kind.
std::optional<Halvorn::Encoders::TidesConfiguration> parseTidesConfiguration(
    const Halvorn::String::JSON& element, Halvorn::Encoders::TransportType transport);

// The bridge alert link of an "Outputs" array: the serial line of its first "BridgeAlert" element with
// "OutputMethod" "Serial" (both texts exact), enabled, with the log directory when a "BridgeAlert" element with
// "OutputMethod" "File" is there too. Nothing without a serial element whose line decodes. Every element's "Type"
// and every "BridgeAlert" element's "OutputMethod" are read without a check.
std::optional<Trelmar::BridgeAlert::BridgeAlertConfiguration> parseBridgeAlertOutput(
    const Halvorn::String::JSON::Array& outputs, const std::filesystem::path& logDirectory);

// "EGM96" 0, "EGM08" 1, "NATO" 2, "USER" 4; any other text throws std::invalid_argument
// "Could not decode geoid model: <text>".
GeoidModel decodeGeoidModel(std::string_view text);

}  // namespace Trelmar::Configuration

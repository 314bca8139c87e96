#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "configuration/ReceiverType.h"
#include "core/JSON.h"
#include "receivers/settings/NMEASettings.h"
#include "receivers/settings/NetworkSettings.h"
#include "receivers/settings/PortSettings.h"

namespace Trelmar::Configuration {

// Readers of the receiver's port and network sections ("IO", "IP", "WiFi"), with the same rules as the other
// receiver section readers (ReceiverSectionParsers.h): required keys or the current record, optional keys one by
// one, and the keys named below read without a check.

// The transport of an ICOM port that is switched off.
inline constexpr ICOMTransport disabledICOMTransport{-1};

// What a port object's "Direction", "Type" (and "Source", "Strings") say it carries; nothing when they do not
// decode. INS input and "INSOut" output exist only on the KR760.
std::optional<PortUsage> parsePortUsage(const Halvorn::String::JSON& port, ReceiverType type);
// The sentences of "Strings": each element with a string "String" and its "Rate" (read without a check; a rate
// that is not a number counts as 1). Nothing when "Strings" is not an array.
std::optional<std::vector<PortOutputString>> parseNMEAStrings(const Halvorn::String::JSON& port);
// A "COM<n>" object. An empty object frees the port; the name never changes.
SerialPortSettings parseSerialPortSettings(const Halvorn::String::JSON& port, const SerialPortSettings& current,
                                           ReceiverType type);
// The entry with exactly that name; std::out_of_range "<name> does not exist in serial configuration" when none.
SerialPortSettings findSerialPortSettings(const std::vector<SerialPortSettings>& ports, std::string_view name);
// An "ICOM<n>" object. An empty object disables the port.
ICOMPortSettings parseICOMPortSettings(const Halvorn::String::JSON& port, const ICOMPortSettings& current,
                                       ReceiverType type);
// The "Settings" object of "IO".
NMEASettings parseNMEASettings(const Halvorn::String::JSON& settings, const NMEASettings& current);
// One LAN interface: "DHCP" or "Static" with its addresses.
LANSettings parseLANSettings(const Halvorn::String::JSON& lan, const LANSettings& current);
// The KR760's "IP" object of "LAN1", "LAN2", ...: one entry per interface the receiver reports.
std::vector<LANSettings> parseLANSettingsList(const Halvorn::String::JSON& ip, const std::vector<LANSettings>& current);
// The object holding "WiFi": its "State" switches the Wi-Fi client.
WiFiSettings parseWiFiSettings(const Halvorn::String::JSON& section, const WiFiSettings& current);

}  // namespace Trelmar::Configuration

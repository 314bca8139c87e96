#pragma once

#include <string>

namespace Trelmar::Configuration {

// One LAN interface of the receiver.
struct LANSettings {
    std::string name;  // "LAN1"; the interface's key in the high-end receiver's document
    std::string mode;  // "DHCP" or "Static"
    std::string address;
    std::string subnetMask;
    std::string gateway;
    std::string dns;

    // The name takes no part: it identifies the interface, it is not one of its settings.
    bool operator==(const LANSettings& other) const;
};

// The high-end receiver's Wi-Fi client.
struct WiFiSettings {
    bool enabled = false;
    std::string accessPoint;
    std::string password;  // the user's network password, kept exactly as entered

    bool operator==(const WiFiSettings&) const = default;
};

struct PTPSettings {
    std::string status;     // "Enabled" or "Disabled"
    std::string timescale;  // "PTP" or "UTC"
    std::string profile;

    bool operator==(const PTPSettings&) const = default;
};

}  // namespace Trelmar::Configuration

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Trelmar::Configuration {

enum class LBandCard : std::int32_t { Unit = 0, Primary = 1, Secondary = 2 };

// One L-band card's beam selection.
struct LBandBeamSettings {
    LBandCard card = LBandCard::Unit;
    std::string mode;                    // "AUTOMATIC", "MANUAL", "USER" or "IDLE"
    std::string beam;                    // the beam name of a manual selection
    std::int32_t frequency = 0;          // user beam, Hz
    std::int32_t baudRate = 0;           // user beam data rate
    std::optional<bool> antennaVoltage;  // present when the card offers the switch

    bool operator==(const LBandBeamSettings&) const = default;
};

// The MF correction receiver.
struct MFSettings {
    bool active = false;
    std::string mode;        // tuning mode, "AUTOMATIC", "MANUAL", ...
    double frequency = 0.0;  // as the configuration document gives it
    bool antennaVoltage = false;

    bool operator==(const MFSettings&) const = default;
};

// The UHF correction radio.
struct UHFSettings {
    bool active = false;
    std::int32_t frequency = 0;  // as the configuration document gives it

    bool operator==(const UHFSettings&) const = default;
};

struct CorrectionsSettings {
    std::vector<LBandBeamSettings> lBandBeams;  // one entry per L-band card
    std::optional<MFSettings> mf;               // present when the receiver has one
    std::optional<UHFSettings> uhf;             // present when the receiver has one
    bool sbas = false;                          // "Auto" (true) or "Off"
    bool ntrip = false;
    std::string rtk;  // "Auto" or another source text

    bool operator==(const CorrectionsSettings&) const = default;
};

}  // namespace Trelmar::Configuration

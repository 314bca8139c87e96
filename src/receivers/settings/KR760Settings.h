#pragma once

#include <vector>

#include "receivers/settings/CorrectionsSettings.h"
#include "receivers/settings/GNSSSettings.h"
#include "receivers/settings/INSSettings.h"
#include "receivers/settings/InterferenceSettings.h"
#include "receivers/settings/NMEASettings.h"
#include "receivers/settings/NetworkSettings.h"
#include "receivers/settings/PortSettings.h"
#include "receivers/settings/PositionSettings.h"

namespace Trelmar::Configuration {

// The high-end receiver's settings, as its REST resources report them.
struct KR760Settings {
    // As a default KR3Settings for the fields both have, except: every plain tracking switch on, the optional
    // ones present and on but BeiDou B3 absent; MF and UHF present and idle; no INS model; no filters; the
    // L5 and secondary L-band front-end modes present and off.
    KR760Settings();

    GNSSSettings gnss;
    CorrectionsSettings corrections;
    PositionSettings position;
    INSSettings ins;
    NMEASettings nmea;
    std::vector<SerialPortSettings> serialPorts;
    std::vector<ICOMPortSettings> icomPorts;
    std::vector<LANSettings> lanPorts;  // one per interface
    WiFiSettings wifi;
    SpoofingSettings spoofing;
    RFSpectrumSettings rfSpectrum;
    InterferenceMitigationSettings interferenceMitigation;
    HDRModeSettings hdrMode;
    PTPSettings ptp;
};

}  // namespace Trelmar::Configuration

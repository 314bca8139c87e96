#pragma once

#include <vector>

#include "receivers/settings/CorrectionsSettings.h"
#include "receivers/settings/GNSSSettings.h"
#include "receivers/settings/InterferenceSettings.h"
#include "receivers/settings/NMEASettings.h"
#include "receivers/settings/NetworkSettings.h"
#include "receivers/settings/PortSettings.h"
#include "receivers/settings/PositionSettings.h"

namespace Trelmar::Configuration {

// The older receiver's settings, as its status logs report them and its commands set them.
struct KR3Settings {
    // Everything false, 0, empty or absent, except: GPS, GLONASS, GLONASS L2, Galileo, Galileo E5B and BeiDou
    // tracked; RAIM on; spoofing uncalibrated; RF spectrum pass band of band 0; and the factory group of two
    // disabled filters (ids 1 and 2) with every front-end mode off.
    KR3Settings();

    GNSSSettings gnss;
    CorrectionsSettings corrections;
    PositionSettings position;
    NMEASettings nmea;
    std::vector<SerialPortSettings> serialPorts;
    std::vector<ICOMPortSettings> icomPorts;
    LANSettings lan;
    SpoofingSettings spoofing;
    RFSpectrumSettings rfSpectrum;
    InterferenceFilter defaultFilter1;
    InterferenceFilter defaultFilter2;
    std::vector<InterferenceFilter> defaultFilters;
    InterferenceMitigationSettings interferenceMitigation;
    HDRModeSettings hdrMode;
    PTPSettings ptp;
};

}  // namespace Trelmar::Configuration

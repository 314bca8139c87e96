#include "receivers/settings/KR760Settings.h"

#include "receivers/settings/KR3Settings.h"

namespace Trelmar::Configuration {

// The fields both receivers have start as the older receiver's defaults; the high-end receiver then differs
// where its hardware does.
KR760Settings::KR760Settings() {
    const KR3Settings common;
    gnss = common.gnss;
    corrections = common.corrections;
    position = common.position;
    nmea = common.nmea;
    serialPorts = common.serialPorts;
    icomPorts = common.icomPorts;
    spoofing = common.spoofing;
    rfSpectrum = common.rfSpectrum;
    hdrMode = common.hdrMode;
    ptp = common.ptp;

    SignalTrackingSettings& tracking = gnss.signalTracking;
    tracking.beiDouB2B = true;
    tracking.gpsL5AndSBASL5 = true;
    tracking.glonassL3 = true;
    tracking.galileoAltBOCAndE5A = true;
    tracking.galileoE6 = true;
    tracking.beiDouB2A = true;
    corrections.mf = MFSettings{};
    corrections.uhf = UHFSettings{};
    hdrMode.l5 = false;
    hdrMode.secondaryLBand = false;
}

}  // namespace Trelmar::Configuration

/*
 * Builds the receiver's default settings: both interference filters disabled, and the main
 * constellations tracked.
 */
#include "receivers/settings/KR3Settings.h"

#include <cstdint>

namespace Trelmar::Configuration {

namespace {

InterferenceFilter disabledFilter(std::uint32_t id) {
    InterferenceFilter filter;
    filter.id = id;
    filter.mode = FilterMode::Disable;
    return filter;
}

}  // namespace

// Members are initialised in declaration order, whatever is written here, so the class must
// declare the two filters before the list and the list before interferenceMitigation, which copy
// from them.
KR3Settings::KR3Settings()
    : defaultFilter1(disabledFilter(1)),
      defaultFilter2(disabledFilter(2)),
      defaultFilters{defaultFilter1, defaultFilter2},
      interferenceMitigation{defaultFilters} {
    SignalTrackingSettings& tracking = gnss.signalTracking;
    tracking.gps = true;
    tracking.glonass = true;
    tracking.glonassL2 = true;
    tracking.galileo = true;
    tracking.galileoE5B = true;
    tracking.beiDou = true;
    position.raimMode = true;
    spoofing.state = SpoofingCalibrationState::Uncalibrated;
    rfSpectrum.bandType = RFSpectrumBandType::PassBand;
}

}  // namespace Trelmar::Configuration

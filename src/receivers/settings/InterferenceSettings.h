#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace Trelmar::Configuration {

enum class SpoofingCalibrationState : std::int32_t {
    Unknown = 0,
    Uncalibrated = 1,
    InProgress = 2,
    Passed = 3,
    Failed = 4,
};

struct SpoofingSettings {
    bool enabled = false;  // spoofing detection on
    SpoofingCalibrationState state = SpoofingCalibrationState::Unknown;

    bool operator==(const SpoofingSettings&) const = default;
};

enum class RFSpectrumBandType : std::int32_t { Off = 0, WideBand = 1, PassBand = 2, PostFilterBand = 3 };

// The band that the RF spectrum analysis looks at.
enum class RFSpectrumBand : std::int32_t {
    GPSL1 = 0,
    GPSL2 = 1,
    GPSL5 = 2,
    GLONASSL1 = 3,
    GLONASSL2 = 4,
    GLONASSL3 = 5,
    GalileoE1 = 6,
    GalileoE5A = 7,
    GalileoE5B = 8,
    GalileoE6 = 9,
    BeiDouB1I = 10,
    BeiDouB1C = 11,
    BeiDouB2A = 12,
    BeiDouB2B = 13,
    BeiDouB2I = 14,
    BeiDouB3 = 15,
    QZSSL1 = 16,
    QZSSL2 = 17,
    QZSSL5 = 18,
    LBand = 19,
};

struct RFSpectrumSettings {
    RFSpectrumBandType bandType = RFSpectrumBandType::Off;
    RFSpectrumBand band = RFSpectrumBand::GPSL1;

    bool operator==(const RFSpectrumSettings&) const = default;
};

enum class FilterMode : std::int32_t { Notch = 0, BandPass = 1, Disable = 2 };

// The band a filter applies to; 0 is none.
enum class FilterSignal : std::int32_t {
    None = 0,
    L1 = 1,
    L2 = 2,
    L3 = 3,
    L5 = 4,
    E1 = 5,
    E5A = 6,
    E5B = 7,
    E6 = 8,
    B1I = 9,
    B2I = 10,
    B3 = 11,
    B1C = 12,
    B2A = 13,
    B2B = 14,
    LBand = 15,
};

// One programmable interference filter of the receiver.
struct InterferenceFilter {
    std::uint32_t id = 0;  // 1 or 2: filter n is the n-th entry of the filter list
    FilterMode mode = FilterMode::Notch;
    FilterSignal signal = FilterSignal::None;
    std::optional<double> cutOffFrequency;  // notch centre, MHz
    // 1 GPS, 2 GLONASS, 3 BeiDou, 4 Galileo, 5 QZSS; not used with the L-band signal.
    std::optional<std::int32_t> constellation;
    // 0 = 0.15, 1 = 0.5, 2 = 1.0, 3 = 2.5 MHz.
    std::optional<std::int32_t> notchBandwidth;

    bool operator==(const InterferenceFilter&) const = default;
};

struct InterferenceMitigationSettings {
    std::vector<InterferenceFilter> filters;  // one per programmable filter of the receiver

    // Equal lengths, and equal entries among the first two: no receiver has more than two filters, so a longer
    // list is not looked into.
    bool operator==(const InterferenceMitigationSettings& other) const;
};

// Front-end mode per band: true selects the receiver's "HDR" mode, false its "CIC3" mode.
struct HDRModeSettings {
    bool l1 = false;
    bool l2 = false;
    bool primaryLBand = false;
    std::optional<bool> l5;              // on receivers that have the band
    std::optional<bool> secondaryLBand;  // on receivers that have the card

    // One-sided: an optional band is compared only when this record holds it, against the other record's value
    // or false when the other lacks it.
    bool operator==(const HDRModeSettings& other) const;
};

}  // namespace Trelmar::Configuration

/*
 * Sends changed GNSS, interference filter, spectrum and spoofing calibration settings to the
 * receiver as JSON requests. The setters copy the stored settings under recordsMutex, release it,
 * compare the copy with the wanted values and pass only the differing groups to applyChanges. The
 * tables and helpers at the top translate engine values into the receiver's codes. Filters and
 * spectrum depend on each other: setInterferenceFilters may first switch the spectrum through
 * setInterferenceConfiguration. Calibration differs from the rest, as it posts a command, waits
 * for it and then reads the outcome back.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/StringUtils.h"
#include "receivers/settings/ReceiverSection.h"
#include "receivers/settings/ReceiverUtilities.h"
#include "restclient/KR760GNSSTables.h"
#include "restclient/KR760ReceiverConfiguration.h"

namespace Trelmar::Input {

using Configuration::FilterMode;
using Configuration::FilterSignal;
using Configuration::InterferenceFilter;
using Configuration::RFSpectrumBandType;
using Configuration::RFSpectrumSettings;
using Configuration::SignalTrackingSettings;
using Halvorn::SocketComms::HTTPMethod;
using Halvorn::String::JSON;

// The writers of the GNSS, interference and spoofing settings.

namespace {

constexpr std::string_view ppsPath = "/api/gnss/pps";
constexpr std::string_view elevationPath = "/api/gnss/elevation";
constexpr std::string_view trackingPath = "/api/gnss/trackingsignal";
constexpr std::string_view timeSourcePath = "/api/gnss/timesource";
constexpr std::string_view filterPath = "/api/gnss/interference/filter";
constexpr std::string_view spectrumPath = "/api/gnss/interference/config";
constexpr std::string_view spoofingCalibrationPath = "/api/gnss/spoofing/calibration";
constexpr std::string_view spoofingStatusPath = "/api/gnss/spoofing/status";
// Degrees in one radian, 180 divided by pi; the engine's elevation mask is in radians.
constexpr double radiansToDegrees = 57.29577951308232;

// The receiver's codes of its signal paths, by constellation and band name.
struct FrequencyName {
    std::string_view name;
    std::int32_t code;
};

// frequencyCode searches this by a name joined from constellation and signal, so a spelling here
// must match those names apart from case. The codes have gaps and are not positions in the array.
constexpr std::array<FrequencyName, 17> frequencyNames{{
    {"GPSL1", 0},
    {"GPSL2", 1},
    {"GLONASSL1", 2},
    {"GLONASSL2", 3},
    {"GPSL5", 5},
    {"LBAND", 6},
    {"GALILEOE1", 7},
    {"GALILEOE5A", 8},
    {"GALILEOE5B", 9},
    {"BEIDOUB1I", 11},
    {"BEIDOUB2I", 12},
    {"GALILEOE6", 17},
    {"BEIDOUB3", 18},
    {"GLONASSL3", 19},
    {"BEIDOUB1C", 21},
    {"BEIDOUB2A", 22},
    {"BEIDOUB2B", 23},
}};

// The filter an RF spectrum band shows: its band and constellation (none for the L-band, which any constellation
// matches). Indexed by the spectrum band code.
struct ShownFilter {
    FilterSignal signal;
    std::optional<std::int32_t> constellation;
};

// The position is the key, so rows must stay in spectrum band code order; code 9, for instance, is
// E6 of constellation 4. A row inserted in the middle would shift the meaning of those after it.
const std::array<ShownFilter, 20> shownFilters{{
    {FilterSignal::L1, 1},  {FilterSignal::L2, 1},  {FilterSignal::L5, 1},  {FilterSignal::L1, 2},
    {FilterSignal::L2, 2},  {FilterSignal::L3, 2},  {FilterSignal::E1, 4},  {FilterSignal::E5A, 4},
    {FilterSignal::E5B, 4}, {FilterSignal::E6, 4},  {FilterSignal::B1I, 3}, {FilterSignal::B1C, 3},
    {FilterSignal::B2A, 3}, {FilterSignal::B2B, 3}, {FilterSignal::B2I, 3}, {FilterSignal::B3, 3},
    {FilterSignal::L1, 5},  {FilterSignal::L2, 5},  {FilterSignal::L5, 5},  {FilterSignal::LBand, std::nullopt},
}};

// Tells whether the spectrum band is the one the filter works on. A band code outside the table
// matches no filter, which also keeps the index in range. For the L-band the filter's
// constellation is not compared.
bool showsFilter(const RFSpectrumSettings& spectrum, const InterferenceFilter& filter) {
    const auto code = static_cast<std::int32_t>(spectrum.band);
    if (code < 0 || code >= static_cast<std::int32_t>(shownFilters.size())) return false;
    const ShownFilter& shown = shownFilters[static_cast<std::size_t>(code)];
    if (filter.signal != shown.signal) return false;
    return shown.signal == FilterSignal::LBand || filter.constellation == shown.constellation;
}

std::int32_t spectrumFrequency(Configuration::RFSpectrumBand band) {
    for (const RFSpectrumFrequency& pair : rfSpectrumFrequencies) {
        if (pair.band == static_cast<std::int32_t>(band)) return pair.receiverCode;
    }
    // No row for this band; the caller sends this -1 as the frequency.
    return -1;
}

// The mask in whole degrees, halves away from zero. A mask no integer holds (NaN) goes as the number it is, for
// the receiver to refuse.
JSON elevationBody(double mask) {
    // A mask of 0.0873 radians gives 5.0019 degrees and is sent as 5.
    const double degrees = std::round(mask * radiansToDegrees);
    // Written as a negated "not greater" test because every comparison with NaN is false, so NaN
    // takes this branch too. Without it the cast below would be undefined for NaN, infinities and
    // values beyond 32 bits.
    if (!(std::abs(degrees) <= static_cast<double>(std::numeric_limits<std::int32_t>::max()))) return JSON(degrees);
    return JSON(static_cast<std::int32_t>(degrees));
}

JSON trackingBody(const SignalTrackingSettings& tracking) {
    // An optional switch the record lacks is sent as off.
    const auto value = [](const std::optional<bool>& optional) { return JSON(optional.value_or(false)); };
    // The full set of switches goes out even when a single one changed.
    return JSON(JSON::Object{
        {"BEIDOU", JSON(tracking.beiDou)},
        {"BEIDOUB2B", JSON(tracking.beiDouB2B)},
        {"BEIDOUB3", value(tracking.beiDouB3)},
        {"BEIDOUB2A", value(tracking.beiDouB2A)},
        {"GALILEO", JSON(tracking.galileo)},
        {"GALE6", value(tracking.galileoE6)},
        {"GALE5B", JSON(tracking.galileoE5B)},
        {"GALE5A_GALALTBOC", value(tracking.galileoAltBOCAndE5A)},
        {"GLONASS", JSON(tracking.glonass)},
        {"GLOL2", JSON(tracking.glonassL2)},
        {"GLOL3", value(tracking.glonassL3)},
        {"GPS", JSON(tracking.gps)},
        {"GPSL5_SBASL5", value(tracking.gpsL5AndSBASL5)},
    });
}

// Lets the codes 0 to 3 through and throws for others, so an unknown width stops the request
// before it is sent.
std::int32_t checkedNotchWidth(std::int32_t code) {
    if (code < 0 || code > 3) {
        throw std::invalid_argument("Unknown enum value for NotchBandwidth: " + std::to_string(code));
    }
    return code;
}

}  // namespace

// Each group of settings has its own request, sent in the order below. A throw part way, such as
// for an unknown timing source, leaves the earlier requests already made.
void KR760ReceiverConfiguration::setGNSS(const Configuration::GNSSSettings& gnss) {
    Configuration::GNSSSettings stored;
    Configuration::CorrectionsSettings corrections;
    {
        std::lock_guard lock(recordsMutex);
        stored = settings.gnss;
        // Copied together with the GNSS settings because the antenna body is built from both, and
        // one lock gives a matching pair.
        corrections = settings.corrections;
    }
    if (gnss == stored) return;
    if (gnss.ppsEnabled != stored.ppsEnabled || gnss.ppsPolarityPositive != stored.ppsPolarityPositive ||
        gnss.ppsPulseWidth != stored.ppsPulseWidth) {
        // Both codes are inverted against the engine's flags: enabled is sent as 0 and positive
        // polarity as 0.
        applyChanges(ppsPath, JSON(JSON::Object{{"Control", JSON(gnss.ppsEnabled ? 0 : 1)},
                                                {"Polarity", JSON(gnss.ppsPolarityPositive ? 0 : 1)},
                                                {"PulseWidth", JSON(gnss.ppsPulseWidth)}}));
    }
    // NaN on either side differs.
    if (!(gnss.elevationMask == stored.elevationMask)) applyChanges(elevationPath, elevationBody(gnss.elevationMask));
    if (gnss.primaryAntennaVoltage != stored.primaryAntennaVoltage ||
        gnss.secondaryAntennaVoltage != stored.secondaryAntennaVoltage) {
        // antennaBody may yield no body, and then no antenna request is made.
        if (const auto body = antennaBody(gnss, corrections)) applyChanges(antennaPath, *body);
    }
    if (gnss.signalTracking != stored.signalTracking) applyChanges(trackingPath, trackingBody(gnss.signalTracking));
    if (gnss.primaryTimingSource != stored.primaryTimingSource) {
        const auto* source =
            std::find_if(timeSourceCodes.begin(), timeSourceCodes.end(),
                         [&](const TimeSourceCode& row) { return row.name == gnss.primaryTimingSource; });
        // The end position must not be read, so a source without a code is refused before the body
        // is built.
        if (source == timeSourceCodes.end()) throw std::out_of_range("Could not find key in map");
        applyChanges(timeSourcePath, JSON(JSON::Object{{"Constellation", JSON(source->code)}}));
    }
}

std::int32_t KR760ReceiverConfiguration::frequencyCode(const InterferenceFilter& filter) {
    const auto band = static_cast<std::int32_t>(filter.signal);
    std::string name;
    // Signals 1 to 14 are named per constellation, others by the signal name alone. With the names
    // GPS and L5 the key becomes GPSL5 and the code 5; a pair without a row ends in -1.
    if (band >= 1 && band <= 14) name = Configuration::constellationName(filter.constellation.value_or(0));
    // The suffixes are the filter signal names; "LBand" stands alone.
    name += Configuration::filterSignalName(filter.signal);
    for (const FrequencyName& row : frequencyNames) {
        if (Halvorn::String::equalsIgnoreCase(row.name, name)) return row.code;
    }
    return -1;
}

// Builds the request for one filter. Only the mode of the stored filter is used, and only when the
// wanted one is switched off.
JSON KR760ReceiverConfiguration::filterBody(const InterferenceFilter& filter, const InterferenceFilter& stored) {
    const auto body = [&](std::int32_t status, FilterMode mode, JSON width) {
        // Filter ids count from 1 here and from 0 in the request, so id 1 is sent as 0. Widening
        // to 64 bits first keeps the subtraction from overflowing.
        return JSON(JSON::Object{{"FilterId", JSON(static_cast<std::int64_t>(filter.id) - 1)},
                                 {"Frequency", JSON(frequencyCode(filter))},
                                 {"Status", JSON(status)},
                                 {"FilterMode", JSON(static_cast<std::int32_t>(mode))},
                                 {"FilterFrequency", JSON(filter.cutOffFrequency.value_or(0.0))},
                                 {"NotchWidth", std::move(width)}});
    };
    switch (filter.mode) {
        case FilterMode::Notch:
            return body(1, FilterMode::Notch, JSON(checkedNotchWidth(filter.notchBandwidth.value_or(0))));
        case FilterMode::BandPass:
            return body(1, FilterMode::BandPass, JSON(0.0));
        // Turning off a stored notch filter with a wanted width of 2 sends Status 0, the Notch
        // mode and width 2.0. If the stored filter was already off, the mode sent is Disable.
        case FilterMode::Disable: {
            // Off keeps the kind of filter it was.
            const FilterMode kept = stored.mode == FilterMode::Notch || stored.mode == FilterMode::BandPass
                                        ? stored.mode
                                        : FilterMode::Disable;
            const double width =
                filter.notchBandwidth ? static_cast<double>(checkedNotchWidth(*filter.notchBandwidth)) : 0.0;
            return body(0, kept, JSON(width));
        }
    }
    // Reached only by a mode value that none of the cases names.
    throw std::invalid_argument("Invalid filter mode: " + std::to_string(static_cast<std::int32_t>(filter.mode)));
}

// Wanted and stored filters are paired by position, not by id. Wanted entries beyond the stored
// list are ignored.
void KR760ReceiverConfiguration::setInterferenceFilters(std::span<const InterferenceFilter> filters) {
    for (std::size_t i = 0; i < filters.size(); ++i) {
        InterferenceFilter stored;
        RFSpectrumSettings spectrum;
        {
            // The record is read anew for each filter, so a change made to it between two requests
            // is seen. The lock ends before any request is sent.
            std::lock_guard lock(recordsMutex);
            const auto& held = settings.interferenceMitigation.filters;
            if (i >= held.size()) return;
            stored = held[i];
            spectrum = settings.rfSpectrum;
        }
        const InterferenceFilter& wanted = filters[i];
        if (wanted == stored) continue;
        // The spectrum analysis must not look through a filter that is being taken away from it.
        const bool touchesShownFilter = wanted.mode == FilterMode::Disable || wanted.signal != stored.signal ||
                                        wanted.constellation != stored.constellation;
        if (spectrum.bandType == RFSpectrumBandType::PostFilterBand && showsFilter(spectrum, stored) &&
            touchesShownFilter) {
            // Has to come before the filter request below. The band stays the same and only the
            // view moves from behind the filter to the pass band.
            setInterferenceConfiguration(RFSpectrumSettings{RFSpectrumBandType::PassBand, spectrum.band});
        }
        applyChanges(filterPath, filterBody(wanted, stored));
    }
}

void KR760ReceiverConfiguration::setInterferenceConfiguration(const RFSpectrumSettings& spectrum) {
    RFSpectrumSettings stored;
    {
        std::lock_guard lock(recordsMutex);
        stored = settings.rfSpectrum;
    }
    if (spectrum == stored) return;
    const auto mode = static_cast<std::int32_t>(spectrum.bandType);
    // Band types 1 to 3 are sent as they are, and others become mode 0.
    applyChanges(spectrumPath, JSON(JSON::Object{{"Mode", JSON(mode >= 1 && mode <= 3 ? mode : 0)},
                                                 {"Frequency", JSON(spectrumFrequency(spectrum.band))}}));
}

// Blocks the calling thread until the receiver answers or the timeout passes. Does nothing while
// spoofing detection is disabled in the stored settings.
void KR760ReceiverConfiguration::startSpoofingCalibration() {
    {
        std::lock_guard lock(recordsMutex);
        if (!settings.spoofing.enabled) return;
    }
    // The context and the record are set before the request, so the calibration shows as running
    // during the long wait.
    context.setSpoofingCalibrationState(1);
    context.setSpoofingState(1);
    {
        std::lock_guard lock(recordsMutex);
        settings.spoofing.state = Configuration::SpoofingCalibrationState::InProgress;
    }
    // The receiver answers when the calibration is done; its outcome is read from the status below.
    exchange(HTTPMethod::POST, spoofingCalibrationPath, {}, timing.spoofingCalibrationTimeout);
    // Taken only after the exchange has returned, and then held across both the status read and
    // its parsing. If the read yields nothing, the parser is not run.
    std::lock_guard lock(mutex);
    if (const auto status = nestedGet(spoofingStatusPath)) {
        runParser(&KR760ReceiverConfiguration::parseSpoofingStatus, spoofingStatusPath, *status);
    }
}

}  // namespace Trelmar::Input

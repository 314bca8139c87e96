/*
 * Turns the receiver's JSON answers about satellite tracking, timing, spoofing and interference
 * into the client's settings, output state and logged events. Numeric receiver codes are
 * translated through tables and switches, and a code without a match is skipped, replaced by a
 * neutral value or, for a notch width, rejected with an exception. Settings are guarded by
 * recordsMutex, which is released before the output context or the event logger is called.
 * Switching spoofing detection on leads to a further read of its status, which counts just while
 * the stored enabled flag is set.
 */
#include <array>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "core/DateTime.h"
#include "events/EventLogger.h"
#include "gnssdata/InterferenceStatus.h"
#include "restclient/KR760GNSSTables.h"
#include "restclient/KR760ReceiverConfiguration.h"
#include "restclient/ParserHelpers.h"

namespace Trelmar::Input {

using Configuration::FilterMode;
using Configuration::FilterSignal;
using Configuration::InterferenceFilter;
using Configuration::SignalTrackingSettings;
using Configuration::SpoofingCalibrationState;
using Halvorn::String::JSON;
using Type = JSON::Type;

namespace {

constexpr std::string_view spoofingStatusPath = "/api/gnss/spoofing/status";
constexpr double degreesToRadians = std::numbers::pi / 180.0;

// One key of the tracking resource: the switch it sets and the event that is up while the switch is off. In the
// order the events are treated.
struct TrackingRow {
    std::string_view key;
    // Some switches are plain bools and others optional ones, so the pointer is a variant and is
    // used through std::visit. A new row needs nothing more than the matching member type.
    std::variant<bool SignalTrackingSettings::*, std::optional<bool> SignalTrackingSettings::*> member;
    std::int32_t event;
};

const std::array<TrackingRow, 13> trackingRows{{
    {"GPS", &SignalTrackingSettings::gps, 255},
    {"GPSL5_SBASL5", &SignalTrackingSettings::gpsL5AndSBASL5, 258},
    {"GLONASS", &SignalTrackingSettings::glonass, 265},
    {"GLOL2", &SignalTrackingSettings::glonassL2, 267},
    {"GLOL3", &SignalTrackingSettings::glonassL3, 268},
    {"BEIDOU", &SignalTrackingSettings::beiDou, 275},
    {"BEIDOUB2B", &SignalTrackingSettings::beiDouB2B, 278},
    {"BEIDOUB3", &SignalTrackingSettings::beiDouB3, 279},
    {"BEIDOUB2A", &SignalTrackingSettings::beiDouB2A, 277},
    {"GALILEO", &SignalTrackingSettings::galileo, 285},
    {"GALE6", &SignalTrackingSettings::galileoE6, 289},
    {"GALE5B", &SignalTrackingSettings::galileoE5B, 288},
    {"GALE5A_GALALTBOC", &SignalTrackingSettings::galileoAltBOCAndE5A, 287},
}};

// An absent optional switch counts as off.
bool isOn(const SignalTrackingSettings& settings, const TrackingRow& row) {
    // The lambda has to return bool for both alternatives, since std::visit demands one result
    // type.
    return std::visit(
        [&](auto member) {
            const auto& value = settings.*member;
            // value is a reference to const, so decltype yields const bool&. Without the decay the
            // comparison would fail for plain bools too, and value_or would not compile on them.
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, bool>) {
                return value;
            } else {
                return value.value_or(false);
            }
        },
        row.member);
}

// An optional switch changes with its presence or, present on both sides, its value.
bool differs(const SignalTrackingSettings& a, const SignalTrackingSettings& b, const TrackingRow& row) {
    // Comparing the optionals themselves makes absent and false count as different, although isOn
    // treats both as off. The first read of an optional switch that is off therefore still raises
    // its event.
    return std::visit([&](auto member) { return a.*member != b.*member; }, row.member);
}

// Expects two snapshots taken around one update. Unchanged switches are left out, so repeated
// reads of the same state do not set their events again.
void raiseTrackingEvents(const SignalTrackingSettings& current, const SignalTrackingSettings& previous) {
    auto& events = Halvorn::Events::EventLogger::getInstance();
    for (const TrackingRow& row : trackingRows) {
        if (!differs(current, previous, row)) continue;
        // The state is inverted because the event reports a signal that is not tracked: GPS going
        // from true to false sets event 255 up, and going back to true takes it down.
        events.setEventState(row.event, !isOn(current, row), true, Halvorn::Events::EventLogger::catalogueSeverity);
    }
}

// The constellation and band a receiver interference "Frequency" code stands for (constellations 1 GPS, 2 GLONASS,
// 3 BeiDou, 4 Galileo).
struct FilterBand {
    std::int32_t receiverCode;
    // Empty for L-band, which belongs to none of the four constellations.
    std::optional<std::int32_t> constellation;
    FilterSignal signal;
};

constexpr std::array<FilterBand, 17> filterBands{{
    {0, 1, FilterSignal::L1},
    {1, 1, FilterSignal::L2},
    {2, 2, FilterSignal::L1},
    {3, 2, FilterSignal::L2},
    {5, 1, FilterSignal::L5},
    {6, std::nullopt, FilterSignal::LBand},
    {7, 4, FilterSignal::E1},
    {8, 4, FilterSignal::E5A},
    {9, 4, FilterSignal::E5B},
    {11, 3, FilterSignal::B1I},
    {12, 3, FilterSignal::B2I},
    {17, 4, FilterSignal::E6},
    {18, 3, FilterSignal::B3},
    {19, 2, FilterSignal::L3},
    {21, 3, FilterSignal::B1C},
    {22, 3, FilterSignal::B2A},
    {23, 3, FilterSignal::B2B},
}};

// Also the filler for list entries that no element describes: id 0 is never a real filter's id
// here, since numbering starts at 1 for FilterId 0.
InterferenceFilter defaultFilter() {
    InterferenceFilter filter;
    filter.id = 0;
    filter.mode = FilterMode::Disable;
    filter.signal = FilterSignal::None;
    return filter;
}

// The filter an element describes; nothing when its notch width is missing. std::runtime_error for a notch width
// the receiver does not have.
std::optional<InterferenceFilter> readFilter(const JSON& element) {
    InterferenceFilter filter = defaultFilter();
    // The receiver counts filters from 0 and the settings from 1, so FilterId 0 becomes id 1.
    filter.id = element.at("FilterId").get<std::uint32_t>() + 1;
    const double cutOff = element.at("FilterFrequency").get<double>();
    // Zero means that no frequency is given; the field then keeps its initial value instead of
    // storing 0.
    if (cutOff != 0.0) filter.cutOffFrequency = cutOff;
    const auto code = integerAt(element, "Frequency");
    // Each receiver code occurs once in the table, so at most one row applies. A code such as 4,
    // which has no row, leaves the signal at None.
    for (const FilterBand& band : filterBands) {
        if (band.receiverCode != code) continue;
        filter.constellation = band.constellation;
        filter.signal = band.signal;
    }
    const auto filterMode = integerAt(element, "FilterMode");
    const bool on = integerAt(element, "Status") == 1;
    // A filter has to be switched on to get a working mode: FilterMode 0 with Status 1 is a notch,
    // while the same filter with Status 0 is stored as disabled.
    if (filterMode == 0 && on) {
        filter.mode = FilterMode::Notch;
    } else if (filterMode == 1 && on) {
        filter.mode = FilterMode::BandPass;
    } else {
        filter.mode = FilterMode::Disable;
    }
    // The width depends on the filter's kind and not on its status, so a switched-off notch filter
    // must carry one too. Mode 2 needs it just when a frequency is set.
    if (filterMode == 0 || (filterMode == 2 && cutOff != 0.0)) {
        const JSON* width = element.find("NotchWidth");
        if (!width) return std::nullopt;
        // A width of another JSON type becomes -1 and so ends in the same exception as a number
        // outside 0 to 3.
        const std::int64_t widthCode =
            width->isType(Type::Integer) ? static_cast<std::int64_t>(width->get<std::uint64_t>()) : -1;
        if (widthCode < 0 || widthCode > 3) {
            throw std::runtime_error("Invalid notch bandwidth integer: " + width->toString());
        }
        filter.notchBandwidth = static_cast<std::int32_t>(widthCode);
    }
    return filter;
}

}  // namespace

// For both Control and Polarity, 0 is the positive answer: Control 0 means enabled and Polarity 0
// means a positive pulse. Other values give false.
void KR760ReceiverConfiguration::parsePPS(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!hasMembers(body, {{"Control", Type::Integer}, {"Polarity", Type::Integer}, {"PulseWidth", Type::Integer}})) {
        return;
    }
    std::lock_guard lock(client.recordsMutex);
    auto& gnss = client.settings.gnss;
    gnss.ppsEnabled = integerAt(body, "Control") == 0;
    gnss.ppsPolarityPositive = integerAt(body, "Polarity") == 0;
    gnss.ppsPulseWidth = body.at("PulseWidth").get<std::int32_t>();
}

void KR760ReceiverConfiguration::parseElevationMask(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Number)) return;
    // The receiver sends degrees, while the settings and the engine status hold radians: 10
    // becomes about 0.1745.
    const double mask = body.get<double>() * degreesToRadians;
    {
        std::lock_guard lock(client.recordsMutex);
        client.settings.gnss.elevationMask = mask;
    }
    // The engine status has its own mutex, taken after the records lock is released so that the
    // two are never nested here.
    std::lock_guard outputLock(client.context.getMutex());
    client.context.getEngineStatus().setElevationMask(mask);
}

void KR760ReceiverConfiguration::parseSpoofing(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Boolean)) return;
    const bool enabled = body.get<bool>();
    {
        std::lock_guard lock(client.recordsMutex);
        // Stored before the status is fetched, because parseSpoofingStatus returns at once while
        // this flag is false.
        client.settings.spoofing.enabled = enabled;
    }
    if (!enabled) {
        client.context.setSpoofingState(0);
        return;
    }
    // The lock is already released, as the status parser takes it again itself. When no answer
    // comes, the last published spoofing state stays until a later status is read.
    if (const auto status = client.nestedGet(spoofingStatusPath)) parseSpoofingStatus(client, *status);
}

// Publishes in stages: first the calibration state, then the calibration time together with the
// detection state. With CalibrationRequired 0, CalibrationStatus 0, DetectStatus 1 and a valid
// time, it reports calibration 2, stores Passed and sets the spoofing state to 2.
void KR760ReceiverConfiguration::parseSpoofingStatus(KR760ReceiverConfiguration& client, const JSON& body) {
    {
        std::lock_guard lock(client.recordsMutex);
        if (!client.settings.spoofing.enabled) return;
    }
    // The last calibration is checked for presence alone, since it may be null as well as text;
    // its kind is examined further down.
    if (!hasMembers(body, {{"DetectStatus", Type::Integer},
                           {"CalibrationStatus", Type::Integer},
                           {"CalibrationRequired", Type::Integer}}) ||
        !body.contains("LastSuccessCalibration")) {
        return;
    }
    // These starting values are the result when calibration is required; CalibrationStatus is then
    // not looked at.
    std::int32_t reported = 0;
    SpoofingCalibrationState stored = SpoofingCalibrationState::Uncalibrated;
    if (integerAt(body, "CalibrationRequired") != 1) {
        switch (integerAt(body, "CalibrationStatus")) {
            case 0:
                reported = 2;
                stored = SpoofingCalibrationState::Passed;
                break;
            case 1:
            case 3:
                reported = 3;
                stored = SpoofingCalibrationState::Failed;
                break;
            case 2:
                reported = 1;
                stored = SpoofingCalibrationState::InProgress;
                break;
            default:
                // A state the receiver does not report while detecting: detection is taken to be off.
                client.context.setSpoofingCalibrationState(0);
                client.context.setSpoofingState(0);
                std::lock_guard lock(client.recordsMutex);
                // Clearing the flag makes later status bodies return early until parseSpoofing
                // reports detection enabled again.
                client.settings.spoofing.enabled = false;
                return;
        }
    }
    client.context.setSpoofingCalibrationState(reported);
    {
        std::lock_guard lock(client.recordsMutex);
        client.settings.spoofing.state = stored;
    }

    const JSON& last = body.at("LastSuccessCalibration");
    Halvorn::Core::DateTime calibrated;
    // For null or an uncalibrated receiver, the default DateTime goes out as "no calibration time"
    // and the text is not parsed at all.
    if (!last.isType(Type::Null) && stored != SpoofingCalibrationState::Uncalibrated) {
        if (!last.isType(Type::String)) return;
        try {
            // A failure here comes after the calibration state was published and stored, so that
            // part stays in force; the calibration time and spoofing state keep their earlier
            // values.
            calibrated = Halvorn::Core::DateTime::parseISO(last.get<std::string>());
        } catch (const std::logic_error&) {
            // A text that is no time is taken as the wrong kind: nothing more of this body is read.
            return;
        }
        // The receiver's way of saying "never".
        Halvorn::Core::DateTime never(1, 1, 1, 0, 0, 0);
        if (calibrated == never) calibrated = Halvorn::Core::DateTime();
    }
    client.context.setSpoofingCalibration(calibrated);
    // 0 is reserved for detection switched off, so an enabled detector reports 2 when DetectStatus
    // is 1 and 1 otherwise.
    client.context.setSpoofingState(integerAt(body, "DetectStatus") == 1 ? 2 : 1);
}

void KR760ReceiverConfiguration::parseInterferenceConfig(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!hasMembers(body, {{"Frequency", Type::Integer}, {"Mode", Type::Integer}})) return;
    const auto mode = integerAt(body, "Mode");
    // A frequency code without a spectrum band falls back to band 0 instead of rejecting the body.
    const std::int32_t band = rfSpectrumBandOf(integerAt(body, "Frequency")).value_or(0);
    {
        std::lock_guard lock(client.recordsMutex);
        auto& spectrum = client.settings.rfSpectrum;
        // Modes 1 to 3 are kept as they are and others become 0, so a Mode of 7 is stored as band
        // type 0.
        spectrum.bandType =
            Configuration::RFSpectrumBandType{mode >= 1 && mode <= 3 ? static_cast<std::int32_t>(mode) : 0};
        spectrum.band = Configuration::RFSpectrumBand{band};
    }
    // The path flag tells L-band from the other bands: it is true for that one band and false for
    // the rest.
    client.context.setRFSpectrumPath(band == static_cast<std::int32_t>(Configuration::RFSpectrumBand::LBand));
    client.context.setFeatureState("RFSpectrum", true);
}

void KR760ReceiverConfiguration::parseInterferenceStatus(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!hasMembers(body, {{"Interferences", Type::Array}})) return;
    // Built anew for each body and then set as a whole, so an empty array clears the detections
    // shown before.
    GNSSData::InterferenceStatus status;
    for (const JSON& element : body.at("Interferences").asArray()) {
        if (!hasMembers(element,
                        {{"RFPath", Type::Integer}, {"CenterFrequency", Type::Number}, {"Severity", Type::Number}})) {
            continue;
        }
        std::int32_t kind = 0;
        switch (integerAt(element, "RFPath")) {
            case 2:
                kind = GNSSData::InterferenceDetection::kindL1;
                break;
            case 3:
                kind = GNSSData::InterferenceDetection::kindL2;
                break;
            case 5:
                kind = GNSSData::InterferenceDetection::kindL5;
                break;
            default:
                // This continues the loop over the elements, not the switch: a path other than 2,
                // 3 or 5 adds no detection.
                continue;
        }
        status.addDetection(GNSSData::InterferenceDetection(kind, element.at("CenterFrequency").get<double>(),
                                                            element.at("Severity").get<std::int32_t>()));
    }
    client.context.setInterference(status);
}

void KR760ReceiverConfiguration::parseTimeSource(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!hasMembers(body, {{"Constellation", Type::Integer}})) return;
    const auto code = integerAt(body, "Constellation");
    // A code that is not in the table leaves the previous timing source in place.
    for (const TimeSourceCode& source : timeSourceCodes) {
        if (source.code != code) continue;
        std::lock_guard lock(client.recordsMutex);
        client.settings.gnss.primaryTimingSource = std::string(source.name);
        return;
    }
}

// Collects the whole list locally and swaps it in at the end, so a return or an exception on the
// way leaves the stored filters untouched.
void KR760ReceiverConfiguration::parseInterferenceFilters(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Array)) return;
    const auto& elements = body.asArray();
    // One slot for each element, filled with disabled filters, so the list keeps its length when
    // an element is skipped for missing members.
    std::vector<InterferenceFilter> filters(elements.size(), defaultFilter());
    for (const JSON& element : elements) {
        if (!hasMembers(element, {{"Frequency", Type::Integer},
                                  {"FilterId", Type::Integer},
                                  {"Status", Type::Integer},
                                  {"FilterMode", Type::Integer},
                                  {"FilterFrequency", Type::Number}})) {
            continue;
        }
        std::optional<InterferenceFilter> filter = readFilter(element);
        // One filter without its notch width discards the whole body, unlike an element with
        // missing members, which is just skipped.
        if (!filter) return;
        // Filter n + 1 is entry n, as the configuration writes it back.
        const auto position = integerAt(element, "FilterId");
        // FilterId comes from the receiver and is checked before it serves as an index: in a list
        // of two, 0 and 1 are stored and 5 is dropped. If an id occurs twice, the later element
        // wins.
        if (position >= 0 && static_cast<std::size_t>(position) < filters.size()) {
            filters[static_cast<std::size_t>(position)] = *filter;
        }
    }
    {
        std::lock_guard lock(client.recordsMutex);
        client.settings.interferenceMitigation.filters = std::move(filters);
    }
    client.context.setFeatureState("InterferenceMitigation", true);
}

void KR760ReceiverConfiguration::parseTrackingSignals(KR760ReceiverConfiguration& client, const JSON& body) {
    // All keys are checked before anything is written, so a body that lacks one changes no switch
    // and raises no event.
    for (const TrackingRow& row : trackingRows) {
        if (!hasMembers(body, {{row.key, Type::Boolean}})) return;
    }
    SignalTrackingSettings previous;
    SignalTrackingSettings current;
    {
        std::lock_guard lock(client.recordsMutex);
        auto& tracking = client.settings.gnss.signalTracking;
        // The old state is copied under the same lock that covers the update, so no other writer
        // holding that lock can slip a change between the two snapshots.
        previous = tracking;
        for (const TrackingRow& row : trackingRows) {
            const bool value = body.at(row.key).get<bool>();
            // Assigning a bool works for both member types; an optional switch always holds a
            // value afterwards.
            std::visit([&](auto member) { tracking.*member = value; }, row.member);
        }
        current = tracking;
    }
    raiseTrackingEvents(current, previous);
    // The four constellations have a feature state of their own; the finer signal switches show up
    // through their events alone.
    const std::array<std::pair<bool SignalTrackingSettings::*, std::string_view>, 4> features{{
        {&SignalTrackingSettings::gps, "SignalTracking_GPS"},
        {&SignalTrackingSettings::glonass, "SignalTracking_GLONASS"},
        {&SignalTrackingSettings::galileo, "SignalTracking_Galileo"},
        {&SignalTrackingSettings::beiDou, "SignalTracking_BeiDou"},
    }};
    for (const auto& [member, feature] : features) {
        if (current.*member != previous.*member) client.context.setFeatureState(std::string(feature), current.*member);
    }
}

}  // namespace Trelmar::Input

// The KR3 command connector's interference-mitigation and anti-spoofing operations.

#include <array>
#include <cstdio>
#include <string>

#include "gnssdata/Constellation.h"
#include "input/KR3NovAtelConfiguration.h"

namespace Trelmar::Input {

namespace {

using namespace Configuration;

// Sent after the configuration changes below, so that the receiver keeps them in non-volatile
// memory over a restart.
constexpr const char* saveCommand = "SAVECONFIG";
constexpr bool resend = false;

// Ties the band's word in spectrum commands to the constellation code and signal by which a filter
// record names the same band.
struct BandRow {
    std::string_view word;
    std::int32_t constellation;  // 0: any or none
    FilterSignal signal;
};

// The order is part of the data: bandRow uses the numeric value of RFSpectrumBand as the index, so
// 3 is GLONASSL1 and 19 is LBAND. A row moved or inserted without the same change in the enum
// would make commands name the wrong band.
constexpr std::array<BandRow, 20> bandRows{{
    {"GPSL1", 1, FilterSignal::L1},      {"GPSL2", 1, FilterSignal::L2},       {"GPSL5", 1, FilterSignal::L5},
    {"GLONASSL1", 2, FilterSignal::L1},  {"GLONASSL2", 2, FilterSignal::L2},   {"GLONASSL3", 2, FilterSignal::L3},
    {"GALILEOE1", 4, FilterSignal::E1},  {"GALILEOE5A", 4, FilterSignal::E5A}, {"GALILEOE5B", 4, FilterSignal::E5B},
    {"GALILEOE6", 4, FilterSignal::E6},  {"BEIDOUB1", 3, FilterSignal::B1I},   {"BEIDOUB1C", 3, FilterSignal::B1C},
    {"BEIDOUB2A", 3, FilterSignal::B2A}, {"BEIDOUB2B", 3, FilterSignal::B2B},  {"BEIDOUB2", 3, FilterSignal::B2I},
    {"BEIDOUB3", 3, FilterSignal::B3},   {"QZSSL1", 5, FilterSignal::L1},      {"QZSSL2", 5, FilterSignal::L2},
    {"QZSSL5", 5, FilterSignal::L5},     {"LBAND", 0, FilterSignal::LBand},
}};

// Gives nullptr for a value outside 0 to 19, which its callers must check before they use the row.
const BandRow* bandRow(RFSpectrumBand band) {
    const auto index = static_cast<std::int32_t>(band);
    if (index < 0 || index >= static_cast<std::int32_t>(bandRows.size())) return nullptr;
    return &bandRows[static_cast<std::size_t>(index)];
}

// Signal and constellation must both match, since names such as L1 are shared: an L1 filter of
// constellation 1 lies on GPSL1 but not on QZSSL1. L-band is decided by the signal alone.
// Elsewhere a filter without a constellation matches no row.
bool liesOnBand(const InterferenceFilter& filter, RFSpectrumBand band) {
    const BandRow* row = bandRow(band);
    if (row == nullptr || filter.signal != row->signal) return false;
    if (row->signal == FilterSignal::LBand) return true;
    return filter.constellation == row->constellation;
}

const char* frontEndWord(bool hdr) { return hdr ? "HDR" : "CIC3"; }

}  // namespace

std::string_view rfSpectrumBandCommandWord(RFSpectrumBand band) {
    const BandRow* row = bandRow(band);
    return row == nullptr ? std::string_view() : row->word;
}

// Indexed by the numeric value of FilterSignal, so the order must follow that enum. The words
// carry no constellation; makeFilterCommand puts its name in front.
std::string_view filterSignalCommandWord(FilterSignal signal) {
    static constexpr std::array<std::string_view, 16> words{"",   "L1", "L2", "L3", "L5",  "E1",  "E5A", "E5B",
                                                            "E6", "B1", "B2", "B3", "B1C", "B2A", "B2B", "LBand"};
    const auto code = static_cast<std::int32_t>(signal);
    if (code < 0 || code >= static_cast<std::int32_t>(words.size())) return {};
    return words[static_cast<std::size_t>(code)];
}

// The mode is a separate argument because a filter being switched off must be named by the mode it
// has now, while its new record may already say Disable. With the name GPS, the signal word L1, id
// 1, notch, 1575.42 and width code 1, enabling gives "ITPROGFILTCONFIG GPSL1 PF0 ENABLE
// NOTCHFILTER 1575.420000 0.5".
std::string makeFilterCommand(const InterferenceFilter& filter, FilterMode mode, bool enable) {
    std::string command = "ITPROGFILTCONFIG ";
    if (filter.constellation) command += Halvorn::Constellations::constellationName(*filter.constellation);
    command += filterSignalCommandWord(filter.signal);
    // Filter ids count from 1 and the command's PF numbers from 0. The id is widened first so that
    // the subtraction cannot overflow.
    command += " PF" + std::to_string(static_cast<std::int64_t>(filter.id) - 1) + " ";
    command += enable ? "ENABLE" : "DISABLE";
    if (mode == FilterMode::Notch) command += " NOTCHFILTER";
    if (mode == FilterMode::BandPass) command += " BANDPASSFILTER";
    command += " ";
    if (filter.cutOffFrequency) {
        char text[64];
        std::snprintf(text, sizeof text, "%.6f", *filter.cutOffFrequency);
        command += text;
    }
    // Both separators are written even when the values are absent, so a command without frequency
    // and width ends in two spaces.
    command += " ";
    if (filter.notchBandwidth) {
        static constexpr std::array<std::string_view, 4> widths{"0.15", "0.5", "1.0", "2.5"};
        const auto code = *filter.notchBandwidth;
        // A code outside 0 to 3 adds no width; code 2 adds "1.0".
        if (code >= 0 && code < static_cast<std::int32_t>(widths.size())) command += widths[code];
    }
    return command;
}

// Compares the wanted modes with one snapshot of the current ones and sends a command and a save
// for each front end that differs. If only l2 changed, just the L2 command and one save go out.
void KR3NovAtelConfiguration::applyHDRMode(const HDRModeSettings& h) {
    const HDRModeSettings c = getSettings().hdrMode;
    if (h == c) return;
    if (h.l1 != c.l1) {
        sendCommand(std::string("ITFRONTENDMODE L1 ") + frontEndWord(h.l1), resend);
        sendCommand(saveCommand, resend);
    }
    if (h.l2 != c.l2) {
        sendCommand(std::string("ITFRONTENDMODE L2 ") + frontEndWord(h.l2), resend);
        sendCommand(saveCommand, resend);
    }
    if (h.primaryLBand != c.primaryLBand) {
        sendCommand(std::string("ITFRONTENDMODE LBAND ") + frontEndWord(h.primaryLBand), resend);
        sendCommand(saveCommand, resend);
    }
}

void KR3NovAtelConfiguration::applyRFSpectrum(const RFSpectrumSettings& r) {
    const RFSpectrumSettings c = getSettings().rfSpectrum;
    if (r.bandType == c.bandType && r.band == c.band) return;
    // Stays "OFF" for a band type other than the three in the switch.
    const char* analysis = "OFF";
    switch (r.bandType) {
        case RFSpectrumBandType::WideBand:
            analysis = "PREDECIMATION";
            break;
        case RFSpectrumBandType::PassBand:
            analysis = "POSTDECIMATION";
            break;
        case RFSpectrumBandType::PostFilterBand:
            analysis = "POSTFILTER";
            break;
        default:
            break;
    }
    // Empty when the band has no row in bandRows; no analysis command can name it then.
    const auto word = rfSpectrumBandCommandWord(r.band);
    if (!word.empty())
        sendCommand(std::string("ITSPECTRALANALYSIS ") + analysis + " " + std::string(word) + " 1000 1K 10 5", resend);
    sendCommand(saveCommand, resend);
}

// Wanted and current filters are paired by their position in the lists, not by id. The current
// list is a copy taken once, so commands sent for one filter do not alter what later ones are
// compared with. Current filters beyond the end of the wanted list are left as they are.
void KR3NovAtelConfiguration::applyInterferenceFilters(const InterferenceMitigationSettings& settings) {
    const auto current = getSettings();
    const auto& currentFilters = current.interferenceMitigation.filters;
    if (settings == current.interferenceMitigation) return;
    for (std::size_t i = 0; i < settings.filters.size(); ++i) {
        const auto& n = settings.filters[i];
        if (i >= currentFilters.size()) {
            // The list of errors is shared, so it is changed under the mutex; the remaining
            // records are still handled.
            std::lock_guard lock(mutex);
            errors.push_back("Unknown interference filter: " + std::to_string(n.id));
            continue;
        }
        const auto& c = currentFilters[i];
        if (n == c) continue;
        // Read again for each filter, because handling an earlier one may have changed the
        // spectrum view.
        const auto spectrum = getSettings().rfSpectrum;
        const bool stillCovers =
            n.mode != FilterMode::Disable && n.signal == c.signal && n.constellation == c.constellation;
        // A post-filter spectrum needs a filter on its band. When this change takes that filter
        // away, the view goes back to the pass band before the filter commands: moving a filter
        // from GPSL1 to GPSL2 while GPSL1 is shown post-filter first sends POSTDECIMATION for
        // GPSL1.
        if (liesOnBand(c, spectrum.band) && spectrum.bandType == RFSpectrumBandType::PostFilterBand && !stillCovers)
            applyRFSpectrum({.bandType = RFSpectrumBandType::PassBand, .band = spectrum.band});
        if (n.mode == FilterMode::Disable) {
            // Off before and after: a difference in the other fields needs no command.
            if (c.mode == FilterMode::Disable) continue;
            // A record without a band cannot name the filter to switch off: the current filter's band does.
            InterferenceFilter off = n;
            if (n.signal == FilterSignal::None) {
                off.signal = c.signal;
                off.constellation = c.constellation;
            }
            // The current mode supplies the filter word; the new one is Disable and would add
            // none.
            sendCommand(makeFilterCommand(off, c.mode, false), resend);
            sendCommand(saveCommand, resend);
            continue;
        }
        // A filter that moves to another band is first switched off on the old one, using its old
        // record. L1 to L2 sends disable L1, save, enable L2, save; a new frequency on the same
        // band sends only the enable and its save.
        if ((n.signal != c.signal || n.constellation != c.constellation) && c.mode != FilterMode::Disable) {
            sendCommand(makeFilterCommand(c, c.mode, false), resend);
            sendCommand(saveCommand, resend);
        }
        sendCommand(makeFilterCommand(n, n.mode, true), resend);
        sendCommand(saveCommand, resend);
    }
}

void KR3NovAtelConfiguration::applySpoofingDetection(bool enabled) {
    sendCommand(std::string("SKDETECTCONFIG ") + (enabled ? "ENABLE" : "DISABLE"), resend);
    context->setSpoofingState(enabled ? 1 : 0);
    {
        std::lock_guard lock(mutex);
        // Forgets the earlier state, so that the wait below ends on a status reported after this
        // point and not on an old one.
        currentSettings.spoofing.state = SpoofingCalibrationState::Unknown;
    }
    if (!enabled) return;
    sendCommand("LOG RXSTATUSB", resend);
    Lock lock(mutex);
    // Stopping ends the wait as well and leaves no error text. Code that changes the state or sets
    // stopping must notify this signal, or the wait may run its full time.
    if (!spoofingStateSignal.wait_for(
            lock, timings.spoofingStatusWait,
            [this] { return currentSettings.spoofing.state != SpoofingCalibrationState::Unknown || stopping; }) &&
        !stopping)
        errors.push_back("Timed out waiting for the spoofing detection status");
}

void KR3NovAtelConfiguration::calibrateSpoofing() {
    if (!getSettings().spoofing.enabled) return;
    // Marked in progress before the command goes out: a receiver that finishes quickly reports the result while
    // the command's spacing pause runs, and that report must not be overwritten afterwards.
    SpoofingCalibrationState before;
    {
        std::lock_guard guardState(mutex);
        before = currentSettings.spoofing.state;
        currentSettings.spoofing.state = SpoofingCalibrationState::InProgress;
    }
    if (sendCommand("SKCALIBRATE START ALL", resend) != CommandOutcome::Answered) {
        // Refused or unanswered (its text is collected): no calibration runs, so none is waited for.
        std::lock_guard guardState(mutex);
        // Put back only if still in progress; a state reported while the command ran is newer than
        // the saved one and stays.
        if (currentSettings.spoofing.state == SpoofingCalibrationState::InProgress)
            currentSettings.spoofing.state = before;
        return;
    }
    Lock lock(mutex);
    // The result may already have come while the command was being sent; showing calibration in
    // progress now would hide it.
    if (currentSettings.spoofing.state == SpoofingCalibrationState::InProgress) {
        context->setSpoofingCalibrationState(1);
        context->setSpoofingState(1);
    }
    // Other states, such as a repeated in-progress report, do not end the wait.
    const auto ended = [this] {
        const auto state = currentSettings.spoofing.state;
        return state == SpoofingCalibrationState::Passed || state == SpoofingCalibrationState::Failed || stopping;
    };
    if (!spoofingStateSignal.wait_for(lock, timings.calibrationWait, ended)) {
        // A calibration without a result has not passed: it is shown as failed, which ends the calibrating event,
        // and the next receiver status (calibration required, for one) is taken as it comes.
        currentSettings.spoofing.state = SpoofingCalibrationState::Failed;
        context->setSpoofingCalibrationState(3);
        errors.push_back("Timed out waiting for the spoofing calibration; it is shown as failed");
        return;
    }
    // A failed result or a stop ends here, with nothing saved on the receiver.
    if (currentSettings.spoofing.state != SpoofingCalibrationState::Passed) return;
    // Cleared before the request goes out, so an earlier status cannot satisfy the last wait.
    calibrationStatusReceived = false;
    // Released while sending so that reports can be taken in. A status that arrives before the
    // lock is held again has set the flag, and the wait then ends at once.
    lock.unlock();
    sendCommand("LOG ICOM7 SKCALIBRATESTATUSB", resend);
    sendCommand(saveCommand, resend);
    lock.lock();
    // The outcome is not checked: the calibration has already passed and been saved, so a missing
    // status is no error.
    calibrationStatusSignal.wait_for(lock, timings.calibrationStatusWait,
                                     [this] { return calibrationStatusReceived || stopping; });
}

}  // namespace Trelmar::Input

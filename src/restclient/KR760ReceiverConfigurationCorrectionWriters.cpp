/*
 * Brings the receiver in line with a wanted corrections or HDR record by comparing it with the
 * stored one and sending requests for the differences. The setters copy the stored record under
 * recordsMutex and let go of the lock before they send anything, so the comparisons work on a
 * snapshot. setCorrections handles the L-band beams first through setLBandBeam, then the MF and
 * UHF radios, the antenna voltages and finally the SBAS, NTRIP and RTK settings. The small helpers
 * at the top build the JSON bodies. None of the setters assigns the wanted record to settings
 * itself.
 */
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/StringUtils.h"
#include "restclient/KR760ReceiverConfiguration.h"

namespace Trelmar::Input {

using Configuration::CorrectionsSettings;
using Configuration::GNSSSettings;
using Configuration::HDRModeSettings;
using Configuration::LBandBeamSettings;
using Configuration::LBandCard;
using Configuration::MFSettings;
using Halvorn::String::JSON;

namespace {

constexpr std::string_view beamPath = "/api/corrections/lband/beam";
constexpr std::string_view userBeamPath = "/api/corrections/lband/userbeam";
constexpr std::string_view sbasPath = "/api/corrections/sbas";
constexpr std::string_view ntripPath = "/api/corrections/ntrip";
constexpr std::string_view rtkCorrectionsPath = "/api/corrections/rtk";
constexpr std::string_view hdrPath = "/api/corrections/hdr";

// Any mode other than AUTOMATIC is sent as "M" with the frequency; in automatic mode the frequency
// is left out, so a value still held in the record has no effect.
JSON mfTuning(const MFSettings& mf) {
    if (mf.mode == "AUTOMATIC") return JSON(JSON::Object{{"OperatingMode", JSON("A")}});
    return JSON(JSON::Object{{"OperatingMode", JSON("M")}, {"Frequency", JSON(mf.frequency)}});
}

// An empty result means there is no beam, which compares as different from a beam whose voltage is
// off.
std::optional<bool> firstBeamVoltage(const CorrectionsSettings& corrections) {
    if (corrections.lBandBeams.empty()) return std::nullopt;
    return corrections.lBandBeams.front().antennaVoltage;
}

std::optional<bool> mfVoltage(const CorrectionsSettings& corrections) {
    if (!corrections.mf) return std::nullopt;
    return corrections.mf->antennaVoltage;
}

// The Beam field carries either a beam's name or one of the words "Auto" and "IDLE", which
// setLBandBeam passes for those modes.
JSON beamBody(std::string_view beam, std::int32_t cardType) {
    return JSON(JSON::Object{{"Beam", JSON(beam)}, {"CardType", JSON(cardType)}});
}

JSON hdrBody(bool mode, std::int32_t frequency, std::int32_t cardType) {
    return JSON(JSON::Object{{"Mode", JSON(mode)}, {"Frequency", JSON(frequency)}, {"CardType", JSON(cardType)}});
}

}  // namespace

// setHDRMode writes the same numbers, 2 for the primary card and 0 for the secondary, straight
// into its L-band requests, so a change here must be made there too.
std::int32_t KR760ReceiverConfiguration::lbandCardType(LBandCard unit) {
    switch (unit) {
        case LBandCard::Primary:
            return 2;
        case LBandCard::Secondary:
            return 0;
        default:
            return -1;
    }
}

// The body holds all four voltages together, so a change to one resends the other three. It is
// built only with exactly two beams and an MF entry; the L-band value is taken from the first beam
// alone.
std::optional<JSON> KR760ReceiverConfiguration::antennaBody(const GNSSSettings& gnss,
                                                            const CorrectionsSettings& corrections) {
    const std::optional<bool> lband = corrections.lBandBeams.size() == 2 ? firstBeamVoltage(corrections) : std::nullopt;
    if (!lband || !corrections.mf) return std::nullopt;
    return JSON(JSON::Object{{"GnssPrimary", JSON(gnss.primaryAntennaVoltage)},
                             {"GnssSecondary", JSON(gnss.secondaryAntennaVoltage)},
                             {"LbandVoltage", JSON(*lband)},
                             {"MfVoltage", JSON(corrections.mf->antennaVoltage)}});
}

void KR760ReceiverConfiguration::setCorrections(const CorrectionsSettings& corrections) {
    CorrectionsSettings stored;
    GNSSSettings storedGNSS;
    bool mfInstalled = false;
    {
        // The scope ends before any request goes out, and it has to end before setLBandBeam, which
        // locks recordsMutex itself.
        std::lock_guard lock(recordsMutex);
        stored = settings.corrections;
        storedGNSS = settings.gnss;
        mfInstalled = receiverInformation.model && receiverInformation.model->mfInstalled;
    }
    if (corrections == stored) return;
    setLBandBeam(corrections.lBandBeams);

    // The radio operations only report whether the receiver took the change: one it refused must still reach the
    // user, or the configuration would show it as applied.
    const auto radio = [this](bool accepted) {
        if (!accepted) appendError(std::string(changeFailedText));
    };
    // A radio the new record lacks counts as switched off.
    const bool mfOn = corrections.mf && corrections.mf->active;
    // Switching the radio comes before tuning it, and a radio that is to be off is not tuned at
    // all.
    if (mfOn != (stored.mf && stored.mf->active)) radio(setMFEnabled(JSON(mfOn)));
    if (mfOn) {
        const std::string storedMode = stored.mf ? stored.mf->mode : std::string();
        // The frequency matters only in manual mode. From MANUAL 300 to MANUAL 305 the radio is
        // retuned, while AUTOMATIC to AUTOMATIC with the same two numbers sends nothing. A stored
        // mode of MANUAL also implies that stored.mf exists, which makes reading its frequency
        // valid.
        const bool tuned = storedMode == corrections.mf->mode &&
                           (storedMode != "MANUAL" || stored.mf->frequency == corrections.mf->frequency);
        if (!tuned) radio(tuneMF(mfTuning(*corrections.mf)));
    }
    const bool uhfOn = corrections.uhf && corrections.uhf->active;
    if (uhfOn != (stored.uhf && stored.uhf->active)) radio(setUHFEnabled(JSON(uhfOn)));
    if (uhfOn && (!stored.uhf || stored.uhf->frequency != corrections.uhf->frequency)) {
        std::optional<std::uint32_t> channel;
        {
            std::lock_guard lock(recordsMutex);
            // The receiver is tuned by channel index, so the wanted frequency is looked up in the
            // channel table; if two channels share it, the first one met wins.
            for (const auto& [index, frequency] : uhfChannels) {
                if (static_cast<std::int64_t>(frequency) == corrections.uhf->frequency) {
                    channel = index;
                    break;
                }
            }
        }
        // A frequency no channel carries cannot be tuned to.
        if (channel) radio(tuneUHF(JSON(*channel)));
    }

    // Both sides come from the snapshot taken on entry, so whatever setLBandBeam has since changed
    // in the records cannot hide a voltage difference.
    const bool lbandVoltageChanged = firstBeamVoltage(corrections) != firstBeamVoltage(stored);
    const bool mfVoltageChanged = mfInstalled && mfVoltage(corrections) != mfVoltage(stored);
    if (lbandVoltageChanged || mfVoltageChanged) {
        // Without the first beam's voltage or the MF radio the body cannot be built: nothing is sent.
        if (const auto body = antennaBody(storedGNSS, corrections)) applyChanges(antennaPath, *body);
    }
    if (corrections.sbas != stored.sbas) applyChanges(sbasPath, JSON(corrections.sbas));
    if (corrections.ntrip != stored.ntrip) applyChanges(ntripPath, JSON(corrections.ntrip));
    if (corrections.rtk != stored.rtk) {
        // The setting goes out as a boolean: "Auto" in any letter case gives true, any other text
        // false.
        applyChanges(rtkCorrectionsPath, JSON(Halvorn::String::equalsIgnoreCase(corrections.rtk, "Auto")));
    }
}

void KR760ReceiverConfiguration::setLBandBeam(std::span<const LBandBeamSettings> beams) {
    std::vector<LBandBeamSettings> stored;
    {
        std::lock_guard lock(recordsMutex);
        stored = settings.corrections.lBandBeams;
    }
    // Order and length count here, but a mere reordering sends nothing, because the loop below
    // pairs beams by card and skips equal ones.
    if (std::equal(beams.begin(), beams.end(), stored.begin(), stored.end())) return;
    for (const LBandBeamSettings& beam : beams) {
        const auto found = std::find_if(stored.begin(), stored.end(),
                                        [&](const LBandBeamSettings& entry) { return entry.card == beam.card; });
        if (found == stored.end() || beam == *found) continue;
        const LBandBeamSettings& held = *found;
        const std::int32_t cardType = lbandCardType(beam.card);
        const bool modeChanged = beam.mode != held.mode;
        // The first matching branch wins, so a beam causes at most one change request. A USER beam
        // that only moves from frequency 100 to 110 fails the first three tests, fails the
        // voltage-only test because the frequencies differ, and reaches the user beam request.
        if (modeChanged && beam.mode == "AUTOMATIC") {
            applyChanges(beamPath, beamBody("Auto", cardType));
        } else if ((modeChanged || beam.beam != held.beam) && !beam.beam.empty() && beam.mode == "MANUAL") {
            applyChanges(beamPath, beamBody(beam.beam, cardType));
        } else if (modeChanged && beam.mode == "IDLE") {
            applyChanges(beamPath, beamBody("IDLE", cardType));
        } else if (!modeChanged && beam.beam == held.beam && beam.frequency == held.frequency &&
                   beam.baudRate == held.baudRate) {
            // Only the antenna voltage differs: that goes with the antenna request.
        } else if (beam.mode == "USER") {
            applyChanges(userBeamPath, JSON(JSON::Object{{"CardType", JSON(cardType)},
                                                         {"Frequency", JSON(beam.frequency)},
                                                         {"Bitrate", JSON(beam.baudRate)}}));
            // The user beam's own resource does not say which beam the card tracks now.
            std::lock_guard lock(mutex);
            if (const auto tracked = nestedGet(beamPath)) runParser(&parseLBandBeams, beamPath, *tracked);
        }
    }
}

void KR760ReceiverConfiguration::setHDRMode(const HDRModeSettings& hdr) {
    HDRModeSettings stored;
    {
        std::lock_guard lock(recordsMutex);
        stored = settings.hdrMode;
    }
    // One-sided: a switch the new record lacks does not count as a difference here.
    if (hdr == stored) return;
    // Each switch that differs gets its own request, told apart by the frequency number and the
    // card type.
    if (hdr.l1 != stored.l1) applyChanges(hdrPath, hdrBody(hdr.l1, 2, 0));
    if (hdr.l2 != stored.l2) applyChanges(hdrPath, hdrBody(hdr.l2, 3, 0));
    if (hdr.primaryLBand != stored.primaryLBand) applyChanges(hdrPath, hdrBody(hdr.primaryLBand, 4, 2));
    // Presence counts here: a switch the new record lacks is sent as off.
    if (hdr.l5 != stored.l5) applyChanges(hdrPath, hdrBody(hdr.l5.value_or(false), 5, 0));
    // Shares frequency number 4 with the primary L-band switch; only the card type, 0 instead of
    // 2, separates them. A stored switch that is absent and a new one set to false also differ, so
    // "off" is sent then.
    if (hdr.secondaryLBand != stored.secondaryLBand) {
        applyChanges(hdrPath, hdrBody(hdr.secondaryLBand.value_or(false), 4, 0));
    }
}

}  // namespace Trelmar::Input

/*
 * Turns the receiver's JSON answers about RTK, L-band, MF, UHF, SBAS, NTRIP and HDR into the
 * client's settings and the state held on the output side. A body is checked for its expected
 * shape first, and one of the wrong kind changes nothing. Settings are written under recordsMutex,
 * and that lock is given up before the output context or the data connector is called. The UHF
 * parsers build on each other: the channel table must be filled before a tuned channel number can
 * be turned into a frequency.
 */
#include <algorithm>
#include <string>

#include "core/StringUtils.h"
#include "input/TessarynCombinedNovAtel.h"
#include "restclient/KR760ReceiverConfiguration.h"
#include "restclient/ParserHelpers.h"

namespace Trelmar::Input {

using Configuration::LBandBeamSettings;
using Halvorn::String::JSON;
using Type = JSON::Type;

namespace {

// Fetched again after each new channel table, because the table can change the frequency behind an
// unchanged channel number.
constexpr std::string_view uhfTunePath = "/api/corrections/uhf/tune";

// The receiver's card type 2 is the first L-band card; every other type the second.
std::size_t beamIndex(const JSON& element) { return element.at("CardType").get<std::int32_t>() == 2 ? 0 : 1; }

// Shifts just the bytes a to z, so the result does not depend on the locale and the bytes of
// multi-byte characters pass through untouched.
std::string asciiUpper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return text;
}

}  // namespace

void KR760ReceiverConfiguration::parseRTKCorrections(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Boolean)) return;
    const bool enabled = body.get<bool>();
    {
        // The block ends the lock before the connector and the context are called, so neither runs
        // while the records are held.
        std::lock_guard lock(client.recordsMutex);
        client.settings.corrections.rtk = enabled ? "Auto" : "Off";
    }
    // The connector may be absent; the setting and the feature state are updated all the same.
    if (client.dataConnector) client.dataConnector->setRTKMonitoring(enabled);
    // The trailing blank is part of the name the monitoring clients know the feature by.
    client.context.setFeatureState("RTK ", enabled);
}

// Takes each element by itself: one without a usable Beam and CardType is skipped and the rest
// still count. Cards other than type 2 share the second entry, so the last of them in the array
// wins.
void KR760ReceiverConfiguration::parseLBandBeams(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Array)) return;
    for (const JSON& element : body.asArray()) {
        if (!hasMembers(element, {{"Beam", Type::String}, {"CardType", Type::Integer}})) continue;
        const std::string beam = element.at("Beam").get<std::string>();
        // Copies of the mode and card number, taken under the records lock, let the output side be
        // updated later without touching the entry or holding both locks at once.
        std::string shown;
        std::int32_t unit = 0;
        {
            std::lock_guard lock(client.recordsMutex);
            LBandBeamSettings& entry = client.settings.corrections.lBandBeams.at(beamIndex(element));
            unit = static_cast<std::int32_t>(entry.card);
            // Automatic choice sets the mode and leaves entry.beam alone, so the beam held before
            // stays on record.
            if (Halvorn::String::equalsIgnoreCase(beam, "Auto")) {
                entry.mode = "AUTOMATIC";
            } else if (Halvorn::String::equalsIgnoreCase(beam, "User")) {
                entry.mode = entry.beam = "USER";
            } else if (Halvorn::String::equalsIgnoreCase(beam, "IDLE")) {
                entry.mode = entry.beam = "IDLE";
            } else {
                // Anything but the three keywords is taken as the name of a fixed beam and kept in
                // the receiver's own spelling: a Beam of "XY" gives mode "MANUAL" and beam "XY".
                entry.mode = "MANUAL";
                entry.beam = beam;
            }
            shown = entry.mode;
        }
        std::lock_guard outputLock(client.context.getMutex());
        client.context.getEngineStatus().lbandInformation.setBeamMode(unit, shown);
    }
}

void KR760ReceiverConfiguration::parseUserBeams(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Array)) return;
    // Held across the whole loop, so a reader taking the same lock sees the entries after the full
    // pass. Entries written before an incomplete element keep their new values.
    std::lock_guard lock(client.recordsMutex);
    for (const JSON& element : body.asArray()) {
        // The receiver lists its cards in order: an incomplete entry leaves the rest unread.
        if (!hasMembers(element,
                        {{"CardType", Type::Integer}, {"Frequency", Type::Integer}, {"Bitrate", Type::Integer}})) {
            return;
        }
        LBandBeamSettings& entry = client.settings.corrections.lBandBeams.at(beamIndex(element));
        entry.frequency = element.at("Frequency").get<std::int32_t>();
        entry.baudRate = element.at("Bitrate").get<std::int32_t>();
    }
}

// Frequency is accepted as any JSON number and kept as a double, unlike the integer frequencies of
// the L-band and UHF parsers.
void KR760ReceiverConfiguration::parseMFTune(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!hasMembers(body, {{"OperatingMode", Type::String}, {"Frequency", Type::Number}})) return;
    std::string mode = asciiUpper(body.at("OperatingMode").get<std::string>());
    // Short and long spellings end up as one word: "a", "Auto" and "AUTO" all become "AUTOMATIC",
    // and "m" becomes "MANUAL". Another mode is stored in upper case as it came.
    if (mode == "A" || mode == "AUTO") mode = "AUTOMATIC";
    if (mode == "M") mode = "MANUAL";
    std::lock_guard lock(client.recordsMutex);
    auto& mf = client.settings.corrections.mf;
    // Created just when absent. The installed-state parser fills the active flag of the same
    // record, so either may run first without wiping what the other stored.
    if (!mf) mf.emplace();
    mf->mode = std::move(mode);
    mf->frequency = body.at("Frequency").get<double>();
}

// The rate goes straight to the output context; no copy is kept in the settings, hence no records
// lock.
void KR760ReceiverConfiguration::parseUHFParams(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!hasMembers(body, {{"Rate", Type::Integer}})) return;
    client.context.setUHFRate(body.at("Rate").get<std::int32_t>());
}

void KR760ReceiverConfiguration::parseUHFChannels(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Array)) return;
    {
        std::lock_guard lock(client.recordsMutex);
        // The new table replaces the old one, so channels the receiver no longer lists cannot be
        // tuned by number. A body that is not an array has already returned and leaves the old
        // table in place.
        client.uhfChannels.clear();
        for (const JSON& element : body.asArray()) {
            if (!hasMembers(element, {{"Channel", Type::Integer}, {"Frequency", Type::Integer}})) continue;
            // The first entry of a channel holds.
            client.uhfChannels.emplace(element.at("Channel").get<std::uint32_t>(),
                                       element.at("Frequency").get<std::uint32_t>());
        }
    }
    // The tuned channel's frequency comes from the table just built.
    if (const auto tuned = client.nestedGet(uhfTunePath)) parseUHFTune(client, *tuned);
}

// The body is a bare channel number, not a frequency. With a table entry 3 -> 461025000, a body of
// 3 stores 461025000 in the settings and sends 461025000.0 to the output side.
void KR760ReceiverConfiguration::parseUHFTune(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Integer)) return;
    std::uint32_t frequency = 0;
    {
        std::lock_guard lock(client.recordsMutex);
        const auto found = client.uhfChannels.find(body.get<std::uint32_t>());
        // A channel missing from the table, as before the first table is read, changes neither the
        // settings nor the output.
        if (found == client.uhfChannels.end()) return;
        frequency = found->second;
        auto& uhf = client.settings.corrections.uhf;
        if (!uhf) uhf.emplace();
        uhf->frequency = static_cast<std::int32_t>(frequency);
    }
    client.context.setUHFChannel(static_cast<double>(frequency));
}

namespace {

// 0 no radio, 1 installed but off, 2 installed and on; other codes are not the receiver's.
struct RadioState {
    bool installed;
    bool enabled;
};

std::optional<RadioState> radioState(const JSON& body) {
    if (!body.isType(Type::Integer)) return std::nullopt;
    // The code is widened to 64 bits before the comparison, so a large number is not cut down to
    // one that happens to match 0, 1 or 2.
    switch (static_cast<std::int64_t>(body.get<std::uint64_t>())) {
        case 0:
            return RadioState{false, false};
        case 1:
            return RadioState{true, false};
        case 2:
            return RadioState{true, true};
        default:
            return std::nullopt;
    }
}

// The installed flag of the unit's capabilities and the enabled flag of the radio's settings (under the records
// lock), then the output manager told whether the radio is on.
template <typename Radio>
void applyRadioState(const JSON& body, std::mutex& records, Configuration::ReceiverInformation& information,
                     bool Configuration::ReceiverModel::*installed, std::optional<Radio>& radio,
                     Output::IOutputManager& output, void (Output::IOutputManager::*notify)(bool)) {
    // A template because MF and UHF keep different settings types; the member pointers pick the
    // capability flag and the notification. For a body of 1, installed becomes true, active
    // becomes false and the output manager is told false.
    const auto state = radioState(body);
    if (!state) return;
    {
        std::lock_guard lock(records);
        capabilitiesOf(information).*installed = state->installed;
        // The record is created even for code 0, so after a valid answer it exists with active
        // set. An existing record keeps its mode and frequency.
        if (!radio) radio.emplace();
        radio->active = state->enabled;
    }
    (output.*notify)(state->enabled);
}

}  // namespace

void KR760ReceiverConfiguration::parseMFInstalled(KR760ReceiverConfiguration& client, const JSON& body) {
    applyRadioState(body, client.recordsMutex, client.receiverInformation, &Configuration::ReceiverModel::mfInstalled,
                    client.settings.corrections.mf, client.context, &Output::IOutputManager::setMFEnabled);
}

void KR760ReceiverConfiguration::parseUHFInstalled(KR760ReceiverConfiguration& client, const JSON& body) {
    applyRadioState(body, client.recordsMutex, client.receiverInformation, &Configuration::ReceiverModel::uhfInstalled,
                    client.settings.corrections.uhf, client.context, &Output::IOutputManager::setUHFEnabled);
}

void KR760ReceiverConfiguration::parseSBAS(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Boolean)) return;
    const bool enabled = body.get<bool>();
    {
        std::lock_guard lock(client.recordsMutex);
        client.settings.corrections.sbas = enabled;
    }
    client.context.setSBASEnabled(enabled);
}

void KR760ReceiverConfiguration::parseNTRIP(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Boolean)) return;
    const bool enabled = body.get<bool>();
    {
        std::lock_guard lock(client.recordsMutex);
        client.settings.corrections.ntrip = enabled;
    }
    client.context.setFeatureState("NTRIP", enabled);
}

// Both codes go through integerAt so that they are range-checked at full width before being
// narrowed to 32 bits below.
void KR760ReceiverConfiguration::parseNTRIPStatus(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!hasMembers(body, {{"Source", Type::Integer}, {"Status", Type::Integer}})) return;
    const auto source = integerAt(body, "Source");
    const auto status = integerAt(body, "Status");
    // The monitoring clients' NTRIP member knows only these codes: any other held value would spoil every status
    // message they get.
    if ((source != 0 && source != 1) || status < 0 || status > 2) {
        trace("NTRIP status not applied: Source " + std::to_string(source) + ", Status " + std::to_string(status));
        return;
    }
    // Status comes before Source here, the reverse of the check above. Source 0 with Status 2
    // gives {2, 0, "Unlocked"}; status 1 alone counts as locked.
    client.context.setNTRIPInformation(
        {static_cast<std::int32_t>(status), static_cast<std::int32_t>(source), status == 1 ? "Locked" : "Unlocked"});
}

// Frequency picks the flag to set, and flags that no element mentions keep their value. For the
// codes 2, 3 and 5 the card is ignored, so with several cards the last element decides.
void KR760ReceiverConfiguration::parseHDRMode(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Array)) return;
    std::lock_guard lock(client.recordsMutex);
    auto& hdr = client.settings.hdrMode;
    for (const JSON& element : body.asArray()) {
        if (!hasMembers(element,
                        {{"CardType", Type::Integer}, {"Mode", Type::Boolean}, {"Frequency", Type::Integer}})) {
            continue;
        }
        const bool mode = element.at("Mode").get<bool>();
        const auto card = integerAt(element, "CardType");
        switch (integerAt(element, "Frequency")) {
            case 2:
                hdr.l1 = mode;
                break;
            case 3:
                hdr.l2 = mode;
                break;
            case 4:
                // L-band is kept per card: type 2 is the primary and type 0 the secondary. Another
                // type sets nothing here, whereas beamIndex counts it as the second card.
                if (card == 2) hdr.primaryLBand = mode;
                if (card == 0) hdr.secondaryLBand = mode;
                break;
            case 5:
                hdr.l5 = mode;
                break;
            default:
                break;
        }
    }
}

}  // namespace Trelmar::Input

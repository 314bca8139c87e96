#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "configuration/Configuration.h"
#include "configuration/ReceiverSectionParsers.h"

namespace Trelmar::Configuration {

using Halvorn::String::JSON;

namespace {

// The member of the update when it is present and, when a kind is given, of that kind.
const JSON* memberOf(const JSON& update, std::string_view key, std::optional<JSON::Type> kind = JSON::Type::Object) {
    const JSON* member = update.find(key);
    if (member == nullptr || (kind && !member->isType(*kind))) return nullptr;
    return member;
}

// The common rule of one member: the member read against the snapshot's record; when the new record differs,
// the driver applies it and the member is copied into the receiver section. Returns whether it was applied.
template <typename Record, typename Read, typename Apply>
bool applyWhenChanged(const JSON* member, const Record& current, Read&& read, Apply&& apply, JSON& section,
                      std::string_view key) {
    if (member == nullptr) return false;
    const Record next = read(*member, current);
    if (next == current) return false;
    apply(next);
    section[key] = *member;
    return true;
}

// "Spoofing": only a boolean "Enabled" that differs from the current flag is applied; the document keeps its copy.
void applySpoofing(const JSON& update, const SpoofingSettings& current, BaseReceiver& receiver) {
    const JSON* spoofing = memberOf(update, "Spoofing");
    if (spoofing == nullptr) return;
    const JSON* enabled = spoofing->find("Enabled");
    if (enabled == nullptr || !enabled->isType(JSON::Type::Boolean)) return;
    const bool value = enabled->get<bool>();
    if (value != current.enabled) receiver.applySpoofingDetection(value);
}

// The first element of the update's filter list written over the document's filter it names: on a KR3 by
// position ("ID" - 1, when in range), on a KR760 "ID" 1 the first and "ID" 2 the last filter.
void writeFilterBack(const JSON& mitigation, JSON& receiverSection, ReceiverType type) {
    const JSON::Array& filters = mitigation.at("Filters").asArray();
    if (filters.empty()) return;
    const JSON& filter = filters.front();
    const int id = filter.at("ID").get<int>();
    // A section without a filter list has nothing to replace.
    JSON* target = receiverSection.find("InterferenceMitigation/Filters");
    if (target == nullptr || !target->isType(JSON::Type::Array)) return;
    JSON::Array& list = target->asArray();
    if (type == ReceiverType::KR3) {
        if (id >= 1 && static_cast<std::uint64_t>(id) <= list.size()) list[static_cast<std::size_t>(id - 1)] = filter;
    } else if (!list.empty()) {
        if (id == 1) list.front() = filter;
        if (id == 2) list.back() = filter;
    }
}

}  // namespace

JSON& Configuration::receiverSection() { return document.at("Configuration").at("Receiver"); }

std::vector<std::string> Configuration::updateReceiver(const JSON& update, const StartupSettings& settings) {
    JSON& configuration = document.at("Configuration");
    if (!configuration.contains("Receiver", JSON::Type::Object)) configuration["Receiver"] = JSON(JSON::Object{});

    movedAddress.reset();
    std::vector<std::string> errors;
    switch (static_cast<std::int32_t>(getReceiverType())) {
        case 0:
            errors = updateKR760Receiver(update);
            break;
        case 1:
            errors = updateKR3Receiver(update, settings);
            break;
        default:
            throwUnsupportedReceiverType(getReceiverType());
    }
    for (std::string& text : rxinterface->takeErrors()) errors.push_back(std::move(text));
    return errors;
}

// Both procedures compare every member with one snapshot of the driver's settings taken at their start, also
// after an earlier member changed the receiver. Members run in a fixed order; one that is missing or of another
// kind is skipped.

namespace {

// The members both models treat alike around the port members: "PTP" (any kind), "GNSS", "Corrections" first;
// "RFSpectrum" and "HDRMode" last.
template <typename Settings>
void applyLeadingMembers(const JSON& update, const Settings& current, ReceiverType type, std::string_view modelName,
                         BaseReceiver& receiver, JSON& section) {
    applyWhenChanged(
        memberOf(update, "PTP", std::nullopt), current.ptp, parsePTPSettings,
        [&](const PTPSettings& next) { receiver.applyPTPSettings(next); }, section, "PTP");
    applyWhenChanged(
        memberOf(update, "GNSS"), current.gnss,
        [&](const JSON& member, const GNSSSettings& record) {
            return parseGNSSSettings(member, record, type, modelName);
        },
        [&](const GNSSSettings& next) { receiver.applyGNSSSettings(next); }, section, "GNSS");
    applyWhenChanged(
        memberOf(update, "Corrections"), current.corrections,
        [&](const JSON& member, const CorrectionsSettings& record) {
            return parseCorrectionsSettings(member, record, type);
        },
        [&](const CorrectionsSettings& next) { receiver.applyCorrectionsSettings(next); }, section, "Corrections");
}

template <typename Settings>
void applyTrailingMembers(const JSON& update, const Settings& current, BaseReceiver& receiver, JSON& section) {
    applyWhenChanged(
        memberOf(update, "RFSpectrum"), current.rfSpectrum, parseRFSpectrumSettings,
        [&](const RFSpectrumSettings& next) { receiver.applyRFSpectrum(next); }, section, "RFSpectrum");
    // Neither model requires the secondary L-band switch in an update.
    applyWhenChanged(
        memberOf(update, "HDRMode"), current.hdrMode,
        [](const JSON& member, const HDRModeSettings& record) { return parseHDRModeSettings(member, record, true); },
        [&](const HDRModeSettings& next) { receiver.applyHDRMode(next); }, section, "HDRMode");
}

}  // namespace

// "InterferenceMitigation" is applied only where the receiver reports a model (every model the engine knows
// can mitigate interference); an applied change writes the update's first filter back into the document.
void Configuration::applyInterferenceMember(const JSON& update, const InterferenceMitigationSettings& current,
                                            ReceiverType type) {
    const JSON* mitigation = memberOf(update, "InterferenceMitigation");
    if (mitigation == nullptr || !rxinterface->getReceiverInfo().model.has_value()) return;
    const InterferenceMitigationSettings next = parseInterferenceFilter(*mitigation, current);
    if (next == current) return;
    rxinterface->applyInterferenceFilters(next.filters);
    writeFilterBack(*mitigation, receiverSection(), type);
}

std::vector<std::string> Configuration::updateKR760Receiver(const JSON& update) {
    const KR760Settings current = rxinterface->getKR760Settings();
    std::vector<std::string> errors;
    applyLeadingMembers(update, current, ReceiverType::KR760, "", *rxinterface, receiverSection());

    if (const JSON* position = memberOf(update, "Position")) {
        const PositionSettings next = parsePositionSettings(*position, current.position);
        bool apply = next != current.position;
        // The secondary engine's mode takes no part in the comparison; a change of it alone is applied only where
        // the receiver has a secondary engine.
        if (!apply && next.secondaryPPPMode != current.position.secondaryPPPMode) {
            const std::optional<ReceiverModel> model = rxinterface->getModelInfo();
            apply = model.has_value() && model->secondaryPositioning;
        }
        if (apply) {
            rxinterface->applyPositionSettings(next);
            receiverSection()["Position"] = *position;
        }
    }
    if (const JSON* io = memberOf(update, "IO")) {
        for (std::string& text : updateKR760ReceiverIO(*io, current)) errors.push_back(std::move(text));
    }
    applySpoofing(update, current.spoofing, *rxinterface);
    applyInterferenceMember(update, current.interferenceMitigation, ReceiverType::KR760);
    if (const JSON* ip = memberOf(update, "IP")) updateKR760ReceiverIP(*ip, current, errors);
    applyTrailingMembers(update, current, *rxinterface, receiverSection());
    return errors;
}

std::vector<std::string> Configuration::updateKR3Receiver(const JSON& update, const StartupSettings& settings) {
    const KR3Settings current = rxinterface->getKR3Settings();
    std::vector<std::string> errors;
    const std::string modelName(rxinterface->getModelName());
    applyLeadingMembers(update, current, ReceiverType::KR3, modelName, *rxinterface, receiverSection());

    applyWhenChanged(
        memberOf(update, "Position"), current.position, parsePositionSettings,
        [this](const PositionSettings& next) { rxinterface->applyPositionSettings(next); }, receiverSection(),
        "Position");
    if (const JSON* io = memberOf(update, "IO")) {
        for (std::string& text : updateKR3ReceiverIO(*io, current, settings)) errors.push_back(std::move(text));
    }
    applySpoofing(update, current.spoofing, *rxinterface);
    applyInterferenceMember(update, current.interferenceMitigation, ReceiverType::KR3);
    // The KR3's address change re-creates the driver here.
    if (const JSON* ip = memberOf(update, "IP")) updateKR3ReceiverIP(*ip, current, settings, errors);
    applyTrailingMembers(update, current, *rxinterface, receiverSection());
    return errors;
}

}  // namespace Trelmar::Configuration

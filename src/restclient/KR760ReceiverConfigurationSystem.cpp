/*
 * Turns JSON bodies from the receiver into stored state and into calls on the engine context. Each
 * parser checks the shape of a body first and drops one that does not fit, so the later reads find
 * their members. Where a parser updates the records, it does so under recordsMutex; those that
 * also tell the context copy what they need and call it after the lock is released. The antenna
 * parser only updates the settings, the error parser only raises or clears events, and
 * parseFirmwareStatus is a pure mapping from a body to an UpgradeStatus.
 */
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include "restclient/KR760ReceiverConfiguration.h"

namespace Trelmar::Input {

using Configuration::GNSSCardInfo;
using Configuration::InputType;
using Configuration::InputUsage;
using Configuration::NoUsage;
using Halvorn::String::JSON;
using Type = JSON::Type;

namespace {

// Object members of one kind, every one of them present.
bool hasMembers(const JSON& body, Type type, std::initializer_list<std::string_view> keys) {
    // The type test comes first, so keys are looked up only in an object. One missing or mistyped
    // key rejects the whole body, which keeps callers from storing half of it.
    if (!body.isType(Type::Object)) return false;
    for (std::string_view key : keys) {
        if (!body.contains(key, type)) return false;
    }
    return true;
}

// An Integer member as it was written (get<int> would keep only its low bits).
std::int64_t integerOf(const JSON& body, std::string_view key) {
    return static_cast<std::int64_t>(body.at(key).get<std::uint64_t>());
}

// After the SPAN model was taken away the receiver drops its INS stream; it is given this long.
constexpr std::chrono::milliseconds insRemovalPause{100};

}  // namespace

// Receiver error number to event number. Numbers without a row, such as 5 and 7, are skipped by
// parseSystemErrors.
const std::map<std::int32_t, std::int32_t> KR760ReceiverConfiguration::receiverErrorEvents{
    {1, 801}, {2, 802}, {3, 803}, {4, 804}, {6, 806}, {8, 808}, {9, 809}};

// The reported Boolean only triggers the check; its value is not used. The decision rests on the
// model that parseRxInfo stored, so before the first such report nothing is disconnected.
void KR760ReceiverConfiguration::parseDisplayStatus(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Boolean)) return;
    bool lbandOnly = false;
    {
        std::lock_guard lock(client.recordsMutex);
        lbandOnly = client.receiverInformation.model && client.receiverInformation.model->lbandOnly;
    }
    // Whatever the display reports: such a unit can never serve this engine.
    if (lbandOnly) client.context.sendDisconnect(lbandOnlyText);
}

void KR760ReceiverConfiguration::parseRxInfo(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!hasMembers(body, Type::Boolean, {"HeadingModel", "SpanModel", "LbandOnly"})) return;
    std::optional<Configuration::ReceiverModel> model;
    bool spanRemoved = false;
    {
        std::lock_guard lock(client.recordsMutex);
        auto& current = client.receiverInformation.model;
        // Read before the members are overwritten, because the removal is found by comparing old
        // with new. On the first report there is no old model, so hadSpan is false and no port is
        // touched.
        const bool hadSpan = current && current->spanModel;
        if (!current) current.emplace();
        current->headingModel = body.at("HeadingModel").get<bool>();
        current->spanModel = body.at("SpanModel").get<bool>();
        current->lbandOnly = body.at("LbandOnly").get<bool>();
        spanRemoved = hadSpan && !current->spanModel;
        model = current;
    }
    // Works on the copy taken under the lock, so the context is called without recordsMutex held.
    client.context.setReceiverCapabilities(model);
    if (!spanRemoved) return;
    {
        // The stored list is what the serial-port writer compares with, so nothing is sent to the receiver.
        std::lock_guard lock(client.recordsMutex);
        for (Configuration::SerialPortSettings& port : client.settings.serialPorts) {
            const auto* input = std::get_if<InputUsage>(&port.usage);
            if (input && input->type == InputType::INS) {
                port.usage = NoUsage{};
                // Only the first port with an INS input is released; later ones would keep their
                // usage.
                break;
            }
        }
    }
    // Runs with recordsMutex free, so other users of the records are not held up during the pause.
    client.sleepUnlessStopping(insRemovalPause);
}

// Merges the listed cards into what is already known: a card absent from the array, or an element
// lacking one of the three strings, leaves the earlier values as they were. Identifiers other than
// the three below are ignored.
void KR760ReceiverConfiguration::parseOEMInfo(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Array)) return;
    std::vector<GNSSCardInfo> cards;
    Halvorn::Encoders::LBandInformation::CardInformation lbandCard;
    {
        std::lock_guard lock(client.recordsMutex);
        auto& information = client.receiverInformation;
        for (const JSON& element : body.asArray()) {
            if (!hasMembers(element, Type::String, {"RxIdentifier", "RxModel", "RxPSN"})) continue;
            const auto identifier = element.at("RxIdentifier").get<std::string_view>();
            std::string model = element.at("RxModel").get<std::string>();
            std::string serial = element.at("RxPSN").get<std::string>();
            if (identifier == "OEM7700") {
                information.gnssCard.model = std::move(model);
                information.gnssCard.serialNumber = std::move(serial);
            } else if (identifier == "OEM7600_1") {
                if (!information.secondGNSSCard) information.secondGNSSCard.emplace();
                information.secondGNSSCard->model = std::move(model);
                information.secondGNSSCard->serialNumber = std::move(serial);
            } else if (identifier == "OEM7600_2") {
                information.lbandModel = std::move(model);
                information.lbandSerial = std::move(serial);
            }
        }
        // The list has two entries whatever was reported, the main card first; a unit without a
        // second card gets an empty entry in that place.
        cards = {information.gnssCard, information.secondGNSSCard.value_or(GNSSCardInfo{})};
        lbandCard = {information.serialNumber, information.lbandSerial, information.lbandModel};
    }
    client.context.setGNSSIdentity(cards, lbandCard);
}

void KR760ReceiverConfiguration::parseAntennaPower(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!hasMembers(body, Type::Boolean, {"GnssPrimary", "GnssSecondary", "LbandVoltage", "MfVoltage"})) return;
    std::lock_guard lock(client.recordsMutex);
    auto& settings = client.settings;
    settings.gnss.primaryAntennaVoltage = body.at("GnssPrimary").get<bool>();
    settings.gnss.secondaryAntennaVoltage = body.at("GnssSecondary").get<bool>();
    // The beam voltage is kept on the first beam only, and front() on an empty list would be
    // undefined, hence the test.
    if (!settings.corrections.lBandBeams.empty()) {
        settings.corrections.lBandBeams.front().antennaVoltage = body.at("LbandVoltage").get<bool>();
    }
    // The MF settings exist only on a unit with the radio installed; the switch does not make one.
    if (settings.corrections.mf) settings.corrections.mf->antennaVoltage = body.at("MfVoltage").get<bool>();
}

void KR760ReceiverConfiguration::parseSystemErrors(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Object) || !body.contains("Errors", Type::Array)) return;
    for (const JSON& element : body.at("Errors").asArray()) {
        if (!hasMembers(element, Type::Integer, {"Error", "Status"})) continue;
        const std::int64_t error = integerOf(element, "Error");
        const auto event = receiverErrorEvents.find(static_cast<std::int32_t>(error));
        // The lookup key was narrowed to 32 bits, so the full number is compared again. For
        // example, 4294967297 narrows to 1 and finds that row, but 1 differs from 4294967297 and
        // the element is skipped.
        if (event == receiverErrorEvents.end() || event->first != error) continue;
        // An error the receiver no longer lists keeps its event: only a listed status changes it.
        client.context.setEventState(event->second, integerOf(element, "Status") != 0);
    }
}

void KR760ReceiverConfiguration::parseFirmwareUpdateNotice(KR760ReceiverConfiguration& client, const JSON& value) {
    if (!value.isType(Type::Object) || !value.contains("Complete", Type::Boolean) ||
        !value.contains("Message", Type::String) || !value.contains("Progress", Type::Integer)) {
        return;
    }
    // Cleared only when an upgrade starts.
    if (value.at("Complete").get<bool>()) client.firmwareUpdateComplete = true;
}

UpgradeStatus KR760ReceiverConfiguration::parseFirmwareStatus(const JSON& body) {
    auto status = [](UpgradeState state, std::string message = {}) {
        return UpgradeStatus{UpgradeKind::Unit, state, std::move(message)};
    };
    if (!hasMembers(body, Type::Boolean, {"Complete", "Success"}) || !body.contains("Message", Type::String) ||
        !body.contains("Progress", Type::Integer)) {
        return status(UpgradeState::Error, "Unable to verify progress of upgrade, unknown status received");
    }
    const bool complete = body.at("Complete").get<bool>();
    const bool success = body.at("Success").get<bool>();
    const std::string message = body.at("Message").get<std::string>();
    // Once complete, Success alone decides, and the receiver's message is passed on only for a
    // failure.
    if (complete) return success ? status(UpgradeState::Complete) : status(UpgradeState::Fail, message);
    // Success without completion contradicts itself, so it is reported as an error rather than as
    // progress.
    if (success) {
        return status(UpgradeState::Error, "Unexpected response from KR760. Unable to verify progress of upgrade");
    }
    if (message == "Awaiting service start") return status(UpgradeState::NotStarted);
    const std::int64_t progress = integerOf(body, "Progress");
    // Only 1 to 99 counts as running. Both 0 and 100 without Complete give NotStarted, so
    // completion is taken from the flag and not from the percentage.
    return progress >= 1 && progress <= 99 ? status(UpgradeState::InProgress) : status(UpgradeState::NotStarted);
}

}  // namespace Trelmar::Input

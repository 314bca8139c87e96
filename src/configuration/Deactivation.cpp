#include <algorithm>
#include <array>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "configuration/Configuration.h"
#include "configuration/ConfigurationFunctions.h"
#include "configuration/ConfigurationTables.h"
#include "configuration/OutputSectionParsers.h"
#include "core/TraceLogger.h"
#include "events/EventLogger.h"
#include "gnssdata/ScintillationMonitor.h"
#include "input/MoxaFunctions.h"
#include "input/MoxaPCController.h"
#include "output/OutputManager.h"
#include "receivers/settings/ReceiverSection.h"

namespace Trelmar::Configuration {

using Halvorn::String::JSON;

namespace {

void trace(std::string_view channel, std::string_view message) {
    Halvorn::Logging::TraceLogger::instance().write(channel, message, true, &std::cout, true, true);
}

void traceDeactivate(std::string_view message) { trace("Configuration Deactivate", message); }

// Whether the section's member of that name has the same compact text in current.
bool unchanged(const JSON& member, const JSON& current, std::string_view port) {
    const JSON* old = current.find(port);
    return old != nullptr && old->toString() == member.toString();
}

constexpr std::array<std::string_view, 4> lineKeys{"BaudRate", "StopBits", "DataBits", "ParityBits"};

bool hasAnyLineKey(const JSON& member) {
    return std::ranges::any_of(lineKeys, [&member](std::string_view key) { return member.find(key) != nullptr; });
}

// The keys of a Moxa PC port's member that cannot apply to that port, in the member's order: the serial line's on a
// port whose line mode the tool sets (M1, M2), "Protocol" on a bridged port (M3..M6).
std::vector<std::string> inapplicableKeys(std::string_view port, const JSON& member) {
    std::vector<std::string> keys;
    if (!member.isType(JSON::Type::Object)) return keys;
    const bool modePort = std::ranges::find(MoxaLocalPorts, port) != MoxaLocalPorts.end();
    for (const JSON::Member& entry : member.asObject()) {
        const bool lineKey = std::ranges::find(lineKeys, entry.first) != lineKeys.end();
        if (modePort ? lineKey : entry.first == "Protocol") keys.push_back(entry.first);
    }
    return keys;
}

// What of a port's member applies to the port: the member without the keys that cannot.
JSON applicablePart(std::string_view port, const JSON& member) {
    JSON part = member;
    for (const std::string& key : inapplicableKeys(port, member)) part.erase(key);
    return part;
}

// "Keys not applicable to Moxa Port: M1 (BaudRate, DataBits)"; empty when every key applies.
std::string inapplicableText(std::string_view port, const JSON& member) {
    std::string keys;
    for (const std::string& key : inapplicableKeys(port, member)) {
        if (!keys.empty()) keys += ", ";
        keys += key;
    }
    if (keys.empty()) return {};
    return "Keys not applicable to Moxa Port: " + std::string(port) + " (" + keys + ")";
}

// The "Heading" section of the running document when it is an object.
JSON* headingSection(JSON& document) {
    JSON* heading = document.find("Configuration/Pelidor/Heading");
    return heading != nullptr && heading->isType(JSON::Type::Object) ? heading : nullptr;
}

bool sourceContains(const JSON& heading, std::string_view text) {
    const JSON* source = heading.find("Source");
    return source != nullptr && source->isType(JSON::Type::String) &&
           containsIgnoreCase(source->get<std::string_view>(), text);
}

}  // namespace

void Configuration::deactivate() {
    Halvorn::Events::EventLogger& events = Halvorn::Events::EventLogger::getInstance();
    traceDeactivate("Clearing all events");
    events.clearAllEvents();
    if (mxController) {
        traceDeactivate("mxController reset");
        std::unique_ptr<Input::MoxaPCController> controller = std::move(mxController);
        controller->clear();
    }
    if (tidesProcessor) {
        traceDeactivate("Tides reset");
        // Detached first: the output manager must not reach a destroyed processor.
        if (outputManager) outputManager->setTidesProcessor(nullptr);
        tidesProcessor.reset();
    }
    if (scintillationMonitor) {
        traceDeactivate("scintillationMonitor reset");
        // The driver's data thread feeds the monitor until it is detached.
        if (rxinterface) rxinterface->detachScintillationMonitor();
        scintillationMonitor.reset();
    }
    if (rxinterface) {
        traceDeactivate("rxinterface reset");
        std::unique_ptr<BaseReceiver> receiver = std::move(rxinterface);
        receiver.reset();
    }
    if (outputManager) {
        traceDeactivate("output reset");
        std::unique_ptr<Output::OutputManager> outputs = std::move(outputManager);
        outputs.reset();
    }
    // Whatever the teardown raised (a link reported lost while stopping) does not outlive the configuration.
    events.clearAllEvents();
    // What ran is gone: the configuration shows, and starts next time, what its file holds.
    requestedOutputs.reset();
    if (const JSON* pelidor = saved.find("Configuration/Pelidor");
        pelidor != nullptr && document.isType(JSON::Type::Object)) {
        document.at("Configuration")["Pelidor"] = *pelidor;
    }
}

void Configuration::reloadReceiverSettings() {
    JSON& section = document.at("Configuration");
    switch (static_cast<std::int32_t>(getReceiverType())) {
        case 0:
            section["Receiver"] = writeReceiverSection(rxinterface->getKR760Settings());
            break;
        case 1:
            section["Receiver"] = writeReceiverSection(rxinterface->getKR3Settings());
            break;
        default:
            throwUnsupportedReceiverType(getReceiverType());
    }
    publishDocument();
}

bool Configuration::receiverReboot() { return rxinterface->restart(); }

bool Configuration::cardReboot(std::string_view cardName) { return rxinterface->restartCard(cardName); }

bool Configuration::receiverFactoryReset() { return rxinterface->factoryReset(); }

void Configuration::receiverRemoteUpgrade(const std::vector<std::string>& files,
                                          BaseReceiver::UpgradeProgress progress) {
    rxinterface->upgradeFirmware(files, std::move(progress));
    // The upgrade has answered for itself (the receiver updated or not): an error its connector kept (a file name
    // that cannot go into the receiver's command) is let go, or the next receiver update would answer with it.
    rxinterface->takeErrors();
}

void Configuration::spoofingCalibrate() { rxinterface->calibrateSpoofing(); }

bool Configuration::automaticLeverArmsCalibration(std::string_view text) {
    return rxinterface->calibrateLeverArms(text);
}

void Configuration::resetTides() {
    if (!tidesProcessor) return;
    tidesProcessor->reset();
    outputManager->clearTidesHistory();
}

void Configuration::removeExternalHeading(bool clear) {
    JSON* heading = headingSection(document);
    if (heading == nullptr || !sourceContains(*heading, "External")) return;
    if (std::optional<Halvorn::SocketComms::SocketConfiguration> socket = parseSocketConfiguration(*heading)) {
        rxinterface->removeTCPStream(*socket);
    } else if (std::optional<Halvorn::SocketComms::SerialConfiguration> serial = parseSerialConfiguration(*heading)) {
        rxinterface->removeSerialStream(serial->portName);
    }
    if (clear) *heading = JSON();
}

void Configuration::clearGNSSHeadingSection(bool clear) {
    JSON* heading = headingSection(document);
    if (heading != nullptr && sourceContains(*heading, "GNSS") && clear) *heading = JSON();
}

std::optional<MoxaPortConfiguration> Configuration::getMoxaPortConfiguration(std::string_view port,
                                                                             const JSON& section) {
    JSON copy = section;
    JSON* member = copy.find(port);
    if (member == nullptr) return std::nullopt;
    (*member)["Port"] = JSON("CO" + std::string(port));
    std::optional<Halvorn::SocketComms::SerialConfiguration> serial = parseSerialConfiguration(*member);
    if (!serial) return std::nullopt;
    return MoxaPortConfiguration{std::move(*serial), moxaBridgeTcpPort(port)};
}

MoxaResult Configuration::applyMoxaPcConfiguration(const JSON& section, bool force) {
    MoxaResult result;
    try {
        const JSON& current = document.at("Configuration").at("Pelidor").at("MoxaPc");
        applyMoxaLineModes(section, current, result);
        applyMoxaBridges(section, current, result, force);
    } catch (const std::exception& error) {
        trace("MOXAPC", error.what());
        result["ConfigurationError"].push_back("incorrect configuration sent");
    }
    return result;
}

void Configuration::applyMoxaLineModes(const JSON& section, const JSON& current, MoxaResult& result) {
    for (const std::string& port : MoxaLocalPorts) {
        const JSON* member = section.find(port);
        if (member == nullptr) continue;
        const JSON applicable = applicablePart(port, *member);
        if (unchanged(applicable, current, port)) continue;
        const JSON* protocol = applicable.find("Protocol");
        if (protocol == nullptr) continue;
        bool ok = false;
        try {
            // A mode that is no text is no mode of the tool's, as an unknown text is not.
            ok = protocol->isType(JSON::Type::String) &&
                 Input::setMoxaPortProtocol("CO" + port, protocol->get<std::string_view>());
        } catch (const std::exception& error) {
            trace("MOXAPC", error.what());
        }
        result[ok ? "Successes" : "Failures"].push_back(port);
    }
}

void Configuration::setMoxaLineModes() {
    // The section the start runs with: the file's, or the default one when the file has none.
    JSON* running = document.find("Configuration/Pelidor/MoxaPc");
    if (running == nullptr || !running->isType(JSON::Type::Object)) return;
    // What cannot apply to a port is named and does not run, as at an update.
    for (const auto& [port, tcpPort] : MoxaBridgeTcpPorts) {
        JSON* member = running->find(port);
        if (member == nullptr) continue;
        if (const std::string text = inapplicableText(port, *member); !text.empty()) trace("MOXAPC", text);
        *member = applicablePart(port, *member);
    }
    const JSON held = *running;
    MoxaResult result;
    // Compared with nothing: no mode is known to be set.
    applyMoxaLineModes(held, JSON(JSON::Object{}), result);
    for (const std::string& port : result["Failures"]) {
        trace("MOXAPC", "The line mode of " + port + " was not set at the start");
        running->erase(port);
    }
}

bool Configuration::applyMoxaBridges(const JSON& section, const JSON& current, MoxaResult& result, bool force) {
    for (const std::string& port : MoxaBridgePorts) {
        const JSON* member = section.find(port);
        if (member == nullptr) continue;
        if (!force && unchanged(applicablePart(port, *member), current, port)) continue;
        // Without the tool there is no controller: the port is reported failed, and nothing is touched.
        if (!mxController) {
            result["Failures"].push_back(port);
            continue;
        }
        const auto tcpPort = static_cast<std::uint16_t>(MoxaBridgeTcpPorts.at(port));
        bool ok = false;
        if (hasAnyLineKey(*member)) {
            std::optional<MoxaPortConfiguration> configuration = getMoxaPortConfiguration(port, section);
            if (!configuration) {
                result["ConfigurationError"].push_back("Incorrect Configuration Sent");
                return false;
            }
            ok = mxController->configurePort(configuration->serial, tcpPort);
        } else {
            ok = mxController->removePort("CO" + port, tcpPort);
        }
        result[ok ? "Successes" : "Failures"].push_back(port);
    }
    return true;
}

void Configuration::updateMoxaPc(const JSON& update, std::vector<std::string>& errors, JSON& pelidor) {
    const JSON* moxa = update.find("MoxaPc");
    if (moxa == nullptr) return;
    // Null asks for no Moxa PC configuration, as a start reads it: every bridge goes, and no line mode is shown.
    if (moxa->isType(JSON::Type::Null)) {
        if (mxController) mxController->clear();
        pelidor["MoxaPc"] = JSON();
        trace("updatePelidor", "MoxaPc configuration removed");
        return;
    }
    // A section of another kind names no port: the client hears it refused, and what runs keeps its bridges.
    if (!moxa->isType(JSON::Type::Object)) {
        errors.emplace_back("Incorrect configuration sent to MOXA PC");
        trace("updatePelidor", "MoxaPc is no object");
        return;
    }
    MoxaResult result = applyMoxaPcConfiguration(*moxa, false);
    const bool refused = !result["ConfigurationError"].empty();
    // The ports applied before a port that was refused run with their new settings: the document says so, and an
    // update back to their old settings applies those again.
    if (!refused || !result["Successes"].empty()) {
        JSON& section = pelidor["MoxaPc"];
        if (!section.isType(JSON::Type::Object)) section = JSON(JSON::Object{});
        for (const std::string& port : result["Successes"]) {
            section[port] = applicablePart(port, moxa->at(port));
            trace("updatePelidor", "MoxaPc ports configured correctly");
        }
    }
    if (refused) errors.emplace_back("Incorrect configuration sent to MOXA PC");
    for (const std::string& port : result["Failures"]) {
        errors.push_back("Failure configuring Moxa Port: " + port);
        trace("updatePelidor", errors.back());
    }
    // Named each time they are sent: the port runs without them.
    for (const auto& [port, tcpPort] : MoxaBridgeTcpPorts) {
        const JSON* member = moxa->find(port);
        if (member == nullptr) continue;
        if (std::string text = inapplicableText(port, *member); !text.empty()) {
            trace("updatePelidor", text);
            errors.push_back(std::move(text));
        }
    }
}

}  // namespace Trelmar::Configuration

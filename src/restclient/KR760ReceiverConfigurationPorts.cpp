/*
 * Turns the JSON bodies of the receiver's port, PTP, NMEA, Sorkel, LAN and WiFi resources into the
 * settings that the client holds. The parsers test the type and members of a body first, and one
 * that does not fit leaves the settings as they were. Writes to the settings happen under
 * recordsMutex, while nested requests, alerts and feature states are handled with the mutex
 * released. Order matters between the network ports and the streams: parseNetworkPorts stores the
 * transport and endpoint, then fetches the streams, because parseStreams uses both to decide
 * whether an unused port is disabled.
 */
#include <algorithm>
#include <map>
#include <string>

#include "core/StringUtils.h"
#include "input/TessarynCombinedNovAtel.h"
#include "restclient/KR760ReceiverConfiguration.h"
#include "restclient/PortNumbers.h"

namespace Trelmar::Input {

using Configuration::ICOMTransport;
using Configuration::InputType;
using Configuration::InputUsage;
using Configuration::INSModel;
using Configuration::NoUsage;
using Configuration::OutputType;
using Configuration::OutputUsage;
using Configuration::PortOutputString;
using Configuration::PortUsage;
using Configuration::SerialProtocol;
using Halvorn::String::JSON;
using Type = JSON::Type;

namespace {

// Tests for an object before it looks up a key, so callers may pass an array element of whatever
// type. hasStrings makes no such test, and its callers do it first.
bool hasIntegers(const JSON& element, std::initializer_list<std::string_view> keys) {
    return element.isType(Type::Object) && std::all_of(keys.begin(), keys.end(), [&](std::string_view key) {
               return element.contains(key, Type::Integer);
           });
}

bool hasStrings(const JSON& element, std::initializer_list<std::string_view> keys) {
    return std::all_of(keys.begin(), keys.end(),
                       [&](std::string_view key) { return element.contains(key, Type::String); });
}

// Gives an empty string for a missing member and for one of another type alike, so an absent text
// clears the stored one instead of keeping it.
std::string textOr(const JSON& element, std::string_view key) {
    const JSON* member = element.find(key);
    return member && member->isType(Type::String) ? member->get<std::string>() : std::string();
}

// The first entry of the list whose name the map gives that number.
template <typename Port>
Port* findPort(std::vector<Port>& ports, const PortNumberMap& numbers, std::int32_t number) {
    // A port whose name the map lacks is passed over. The result points into the list itself, so
    // use it only while recordsMutex is held and before the list is rebuilt.
    for (Port& port : ports) {
        const auto found = numbers.find(port.name);
        if (found != numbers.end() && found->second == number) return &port;
    }
    return nullptr;
}

bool holds(const std::vector<std::int32_t>& numbers, std::int32_t number) {
    return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
}

// The list is present but empty, which is a different value from the std::nullopt that streamUsage
// gives for outputs such as HRTCM.
OutputUsage listedOutput(OutputType type) { return OutputUsage{type, std::vector<PortOutputString>{}}; }

}  // namespace

std::vector<std::int32_t> KR760ReceiverConfiguration::allowedStreamPorts(bool moxaExpansion,
                                                                         bool secondaryPositioning) {
    // The numbers of the unit's serial ports: COM5 only with secondary positioning, P1 to P7 (10 to 16) only
    // with the expansion.
    std::vector<std::int32_t> numbers;
    // With secondary positioning and no expansion this covers COM1 to COM6. The lookup expects a
    // number for every name, so a name added to serialPortNames needs an entry in
    // serialPortNumbers as well.
    for (const std::string& name : serialPortNames(moxaExpansion, secondaryPositioning)) {
        numbers.push_back(serialPortNumbers().at(name));
    }
    return numbers;
}

// Keeps the order of the receiver's list and drops entries that lack a text Sentence or an integer
// Rate. From HDT at rate 1 followed by an entry without a rate, only HDT remains. A missing list
// and an empty one give the same empty result.
std::vector<PortOutputString> KR760ReceiverConfiguration::readSentenceList(const JSON& options) {
    std::vector<PortOutputString> sentences;
    if (!options.contains("Sentences", Type::Array)) return sentences;
    for (const JSON& element : options.at("Sentences").asArray()) {
        if (element.isType(Type::Object) && element.contains("Sentence", Type::String) &&
            element.contains("Rate", Type::Integer)) {
            sentences.push_back({element.at("Sentence").get<std::string>(), element.at("Rate").get<std::int32_t>()});
        }
    }
    return sentences;
}

// These numbers are the ones configureStreams sends for the same usages, for example 9 for NMEA
// and 15 for INSOut. A number changed on one side must change on the other, or a stream would be
// read back as something else.
PortUsage KR760ReceiverConfiguration::streamUsage(std::int32_t type, const JSON& options) {
    // An output defined by its sentences counts as no usage when none can be read. Type 9 with an
    // empty list therefore gives NoUsage, which also lets parseStreams mark an idle TCP port as
    // disabled.
    auto withSentences = [&](OutputType output) -> PortUsage {
        std::vector<PortOutputString> sentences = readSentenceList(options);
        if (sentences.empty()) return NoUsage{};
        return OutputUsage{output, std::move(sentences)};
    };
    switch (type) {
        case 0:
            return InputUsage{InputType::RTCMHalvorn};
        case 1:
            return OutputUsage{OutputType::HRTCM, std::nullopt};
        case 2:
            return InputUsage{InputType::RTCMExternal};
        case 4:
            return InputUsage{InputType::RTCMv3};
        case 5:
            return OutputUsage{OutputType::RTCMv3, std::nullopt};
        case 6:
            return InputUsage{InputType::INS};
        case 7:
            return InputUsage{InputType::CMR};
        case 9:
            return withSentences(OutputType::NMEA);
        case 11:
            return listedOutput(OutputType::SORKEL);
        case 13:
            return listedOutput(OutputType::UKOOA);
        case 15:
            return withSentences(OutputType::INSOut);
        case 17:
            return InputUsage{InputType::NOVATELX};
        case 19:
            return InputUsage{InputType::SECURE};
        case 20:
            return withSentences(OutputType::OTHERS);
        case 21:
            return withSentences(OutputType::SecNMEA);
        case 22:
            return OutputUsage{OutputType::ExtLog, std::nullopt};
        // Covers -1, which configureStreams sends to clear a port, along with the numbers not
        // listed above.
        default:
            return NoUsage{};
    }
}

void KR760ReceiverConfiguration::parseNetworkPorts(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Array)) return;
    {
        // The lock ends with this block because the stream request and parseStreams follow it, and
        // parseStreams locks recordsMutex itself.
        std::lock_guard lock(client.recordsMutex);
        auto& ports = client.settings.icomPorts;
        // With the expansion the unit has no network ports to read, nor their streams.
        if (ports.empty()) return;
        for (const JSON& element : body.asArray()) {
            // Socket arrives as text although it holds a port number. An element that lacks a
            // member is skipped alone and the rest are still read.
            if (!hasIntegers(element, {"Port", "Protocol"}) || !element.contains("Socket", Type::String)) continue;
            auto* port = findPort(ports, portNumbers(), element.at("Port").get<std::int32_t>());
            if (!port) continue;
            const std::int32_t protocol = element.at("Protocol").get<std::int32_t>();
            // Both 0 and 2 are stored as TCP, and networkBody writes TCP as 0. A number other than
            // -1, 0, 1 or 2 leaves the transport unchanged, but the socket and endpoint below are
            // still taken over.
            if (protocol == 0 || protocol == 2) port->transport = ICOMTransport::TCP;
            if (protocol == 1) port->transport = ICOMTransport::UDP;
            if (protocol == -1) {
                // The enum value -1 marks a disabled port, the same value networkBody tests for.
                // The port number and endpoint keep what was stored before.
                port->transport = ICOMTransport{-1};
                continue;
            }
            // The text 5017 becomes the number 5017, and text that does not convert becomes 0.
            port->port = Halvorn::String::toNumber<int>(element.at("Socket").get<std::string>()).value_or(0);
            port->endpoint = textOr(element, "Endpoint");
        }
    }
    if (const auto streams = client.nestedGet(streamPath)) parseStreams(client, *streams);
}

// Expects the full list of streams. An INS stream that does not appear in the body is taken as
// gone, and the INS settings are cleared after the loop.
void KR760ReceiverConfiguration::parseStreams(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Array)) return;
    bool insFound = false;
    {
        std::lock_guard lock(client.recordsMutex);
        const auto& model = client.receiverInformation.model;
        // While no model is stored, both capabilities count as absent: COM5 and the expansion
        // ports are then not accepted.
        const bool moxaExpansion = model && model->moxaInstalled;
        const std::vector<std::int32_t> serialNumbers =
            allowedStreamPorts(moxaExpansion, model && model->secondaryPositioning);
        // Expansion ports and network ports share numbers, so only one group may be valid at a
        // time. With the expansion, 10 is P1; without it, 10 is no serial port and is tried among
        // the network ports.
        const std::vector<std::int32_t> networkNumbers =
            moxaExpansion ? std::vector<std::int32_t>{} : icomPortNumbers();
        auto& settings = client.settings;
        for (const JSON& element : body.asArray()) {
            if (!hasIntegers(element, {"Port", "Type"})) continue;
            const std::int32_t number = element.at("Port").get<std::int32_t>();
            const std::int32_t type = element.at("Type").get<std::int32_t>();
            const JSON* found = element.find("Options");
            // Options that are missing or not an object are replaced by a default value, so the
            // code below can look for members without a null test.
            const JSON options = found && found->isType(Type::Object) ? *found : JSON();
            if (holds(serialNumbers, number)) {
                auto* port = findPort(settings.serialPorts, portNumbers(), number);
                if (!port) continue;
                // Type 6 is handled here and not through streamUsage because it needs the model
                // from the options and also fills in settings.ins.
                if (type != 6) {
                    port->usage = streamUsage(type, options);
                    continue;
                }
                // An INS stream without its model is not one the receiver writes: the rest is not trusted.
                if (!options.contains("Model", Type::Integer)) return;
                // The return above also skips the steps after the loop: the feature state and the
                // data connector keep what they had, while ports already handled in this pass keep
                // their new usage.
                const std::int32_t insModel = options.at("Model").get<std::int32_t>();
                // Just these two models are accepted. With another one the port is set to NoUsage
                // and the stream does not count as INS.
                if (insModel == static_cast<std::int32_t>(INSModel::ISA100c) ||
                    insModel == static_cast<std::int32_t>(INSModel::uIMU)) {
                    port->usage = InputUsage{InputType::INS};
                    // Should the body list two INS streams, the later one determines the port and
                    // model kept here.
                    settings.ins.port = port->name;
                    settings.ins.model = INSModel{insModel};
                    insFound = true;
                } else {
                    port->usage = NoUsage{};
                }
            } else if (holds(networkNumbers, number)) {
                auto* port = findPort(settings.icomPorts, portNumbers(), number);
                // An INS stream on a network port is ignored and the port keeps its earlier usage.
                if (!port || type == 6) continue;
                port->usage = streamUsage(type, options);
                // A TCP port with neither a stream nor an endpoint is marked disabled. One that
                // has an endpoint, or that uses UDP, keeps its transport. The test reads what
                // parseNetworkPorts stored, so it is only as current as that.
                if (std::holds_alternative<NoUsage>(port->usage) && port->transport == ICOMTransport::TCP &&
                    port->endpoint.empty()) {
                    port->transport = ICOMTransport{-1};
                }
            }
        }
        // Without an INS stream in the body, an earlier port and model would otherwise stay behind
        // and contradict the feature state set below.
        if (!insFound) {
            settings.ins.port.clear();
            settings.ins.model = INSModel::None;
        }
    }
    // Runs after the lock is released, so neither the context nor the data connector is called
    // with recordsMutex held.
    client.context.setFeatureState("INS", insFound);
    if (client.dataConnector) client.dataConnector->setINSMonitoring(insFound);
}

// Fills in the line settings only; the usage of a port comes from parseStreams. An element must
// have all six integers or it changes nothing, so a port is never left half updated by a missing
// member.
void KR760ReceiverConfiguration::parseSerialPorts(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Array)) return;
    std::lock_guard lock(client.recordsMutex);
    for (const JSON& element : body.asArray()) {
        if (!hasIntegers(element, {"Port", "Baudrate", "Databits", "Parity", "Stopbits", "Protocol"})) continue;
        // Looks the number up in serialPortNumbers, the map setSerialPorts uses when it writes to
        // this resource. The stream resource goes through portNumbers instead.
        auto* port = findPort(client.settings.serialPorts, serialPortNumbers(), element.at("Port").get<std::int32_t>());
        if (!port) continue;
        port->baudRate = element.at("Baudrate").get<std::int32_t>();
        port->dataBits = element.at("Databits").get<std::int32_t>();
        port->stopBits = element.at("Stopbits").get<std::int32_t>();
        static const std::map<std::int32_t, std::string> parities{{0, "None"}, {1, "Even"}, {2, "Odd"}};
        // A number outside the table keeps the parity stored before, whereas parsePTPProfile
        // clears its text in that case.
        if (const auto parity = parities.find(element.at("Parity").get<std::int32_t>()); parity != parities.end()) {
            port->parity = parity->second;
        }
        const std::int32_t protocol = element.at("Protocol").get<std::int32_t>();
        // The range is tested before the conversion, so that the enum cannot take on a number it
        // was not given by 0 or 1.
        if (protocol == 0 || protocol == 1) port->protocol = SerialProtocol{protocol};
    }
}

// Passes the state straight to the context and stores nothing in the settings, so it takes no
// lock. Numbers 0 and 1 are both good and differ in the role; a number outside 0 to 3 is reported
// as None.
void KR760ReceiverConfiguration::parsePTPStatus(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Integer)) return;
    switch (body.get<std::int32_t>()) {
        case 0:
            client.context.setPTPStatus("Good", "Transmitter");
            break;
        case 1:
            client.context.setPTPStatus("Good", "Receiver");
            break;
        case 2:
            client.context.setPTPStatus("Initialising", "");
            break;
        case 3:
            client.context.setPTPStatus("Error", "");
            break;
        default:
            client.context.setPTPStatus("None", "None");
            break;
    }
}

void KR760ReceiverConfiguration::parsePTPEnabled(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Boolean)) return;
    const bool enabled = body.get<bool>();
    {
        std::lock_guard lock(client.recordsMutex);
        client.settings.ptp.status = enabled ? "Enabled" : "Disabled";
    }
    // Called once the lock is gone, with the copy taken above.
    client.context.setFeatureState("PTP", enabled);
}

void KR760ReceiverConfiguration::parsePTPProfile(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Integer)) return;
    static const std::map<std::int32_t, std::string> profiles{
        {0, "UDP_EndToEnd"}, {1, "UDP_PeerToPeer"}, {2, "Ethernet_EndToEnd"}, {3, "Ethernet_PeerToPeer"}, {4, "ITU-T"}};
    const auto found = profiles.find(body.get<std::int32_t>());
    std::lock_guard lock(client.recordsMutex);
    // An unknown number clears the profile, so a name from an earlier read does not linger.
    client.settings.ptp.profile = found == profiles.end() ? std::string() : found->second;
}

void KR760ReceiverConfiguration::parsePTPTimescale(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Integer)) return;
    std::lock_guard lock(client.recordsMutex);
    // Zero alone means PTP; other integers all count as UTC.
    client.settings.ptp.timescale = body.get<std::int32_t>() == 0 ? "PTP" : "UTC";
}

void KR760ReceiverConfiguration::parseNMEAPrecision(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Integer)) return;
    std::lock_guard lock(client.recordsMutex);
    client.settings.nmea.precision = body.get<std::int32_t>();
}

void KR760ReceiverConfiguration::parseNMEADQI(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Integer)) return;
    std::lock_guard lock(client.recordsMutex);
    client.settings.nmea.dqi = body.get<std::int32_t>();
}

void KR760ReceiverConfiguration::parseNMEATalker(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Integer)) return;
    std::lock_guard lock(client.recordsMutex);
    // The test is for nonzero, so 2 selects Auto just as 1 does.
    client.settings.nmea.talker =
        body.get<std::int32_t>() != 0 ? Configuration::NMEATalker::Auto : Configuration::NMEATalker::GP;
}

void KR760ReceiverConfiguration::parseNMEASource(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Integer)) return;
    std::lock_guard lock(client.recordsMutex);
    client.settings.nmea.source =
        body.get<std::int32_t>() != 0 ? Configuration::NMEASource::INS : Configuration::NMEASource::Antenna;
}

void KR760ReceiverConfiguration::parseSorkel(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!hasIntegers(body, {"Version", "NavPoint"})) return;
    std::lock_guard lock(client.recordsMutex);
    const std::int32_t version = body.at("Version").get<std::int32_t>();
    // The receiver counts versions from 0 while the settings hold the version itself: 0 is stored
    // as 3 and 1 as 4. Another number keeps the stored version, but the NavPoint is still taken
    // over.
    if (version == 0) client.settings.nmea.sorkelVersion = 3;
    if (version == 1) client.settings.nmea.sorkelVersion = 4;
    client.settings.nmea.sorkelNavPoint = body.at("NavPoint").get<std::int32_t>();
}

// Works on all or nothing: if one of the five members is missing, no part of LAN1 changes. The
// third mode, Disabled, is set by parseLAN1Status.
void KR760ReceiverConfiguration::parseLAN1(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Object) || !body.contains("Dhcp", Type::Boolean) ||
        !hasStrings(body, {"IpAddress", "Subnet", "Gateway", "Dns"})) {
        return;
    }
    std::lock_guard lock(client.recordsMutex);
    auto& lan = client.settings.lanPorts.at(0);
    lan.mode = body.at("Dhcp").get<bool>() ? "DHCP" : "Static";
    lan.address = body.at("IpAddress").get<std::string>();
    lan.subnetMask = body.at("Subnet").get<std::string>();
    lan.gateway = body.at("Gateway").get<std::string>();
    lan.dns = body.at("Dns").get<std::string>();
}

void KR760ReceiverConfiguration::parseLAN1Status(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Boolean)) return;
    if (body.get<bool>()) {
        // Enabled says nothing about the addresses, so they are fetched separately. No lock is
        // held here, since the request may take time and parseLAN1 locks for itself.
        if (const auto lan = client.nestedGet(lanPath)) parseLAN1(client, *lan);
        return;
    }
    std::lock_guard lock(client.recordsMutex);
    client.settings.lanPorts.at(0).mode = "Disabled";
}

// Unlike LAN1, no Dns member is required and none is stored.
void KR760ReceiverConfiguration::parseLAN2(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Object) || !body.contains("Dhcp", Type::Boolean) ||
        !hasStrings(body, {"IpAddress", "Subnet", "Gateway"})) {
        return;
    }
    {
        std::lock_guard lock(client.recordsMutex);
        auto& lan = client.settings.lanPorts.at(1);
        // An empty mode means LAN2 has not been read yet, and the first valid body fills it in.
        // Later ones are not compared or stored: they lead to the alert below, which is sent after
        // the lock is released.
        if (lan.mode.empty()) {
            lan.mode = body.at("Dhcp").get<bool>() ? "DHCP" : "Static";
            lan.address = body.at("IpAddress").get<std::string>();
            lan.subnetMask = body.at("Subnet").get<std::string>();
            lan.gateway = body.at("Gateway").get<std::string>();
            return;
        }
    }
    // LAN2 is set on the unit itself: once read, a change there is for the user to carry over by hand.
    client.context.sendAlert(lan2Alert);
}

// Only WifiMode is required; a missing name or password is stored as empty. The password is kept
// as received because setWiFi sends it back when it is handed the mask.
void KR760ReceiverConfiguration::parseWiFi(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Object) || !body.contains("WifiMode", Type::Boolean)) return;
    std::lock_guard lock(client.recordsMutex);
    client.settings.wifi.enabled = body.at("WifiMode").get<bool>();
    client.settings.wifi.accessPoint = textOr(body, "ApName");
    client.settings.wifi.password = textOr(body, "ApPassword");
}

}  // namespace Trelmar::Input

/*
 * Decodes the JSON objects of a receiver's serial ports, ICOM ports, NMEA options and network
 * interfaces into settings records. The port parsers first ask parsePortUsage what the port
 * carries, which tries the input or output tables and, for outputs that need it, parseNMEAStrings;
 * then they check the line or transport values. Each settings parser gets the current record by
 * const reference and returns a record by value, so a caller finds a change by comparing the two.
 * Input that cannot be used returns the current record, so a half-read port never gets out.
 * Nothing is kept between calls.
 */
#include "configuration/ReceiverPortParsers.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <utility>

#include "configuration/ConfigurationFunctions.h"
#include "configuration/ConfigurationTables.h"
#include "configuration/ReceiverSectionParsers.h"
#include "core/StringUtils.h"

namespace Trelmar::Configuration {

using Halvorn::String::equalsIgnoreCase;
using Halvorn::String::JSON;

namespace {

struct InputText {
    std::string_view type;
    InputType code;
};

struct OutputText {
    std::string_view type;
    OutputType code;
    // True when the output is refused unless the port object also has a "Strings" array.
    bool needsSentences;
};

// Handles the two types that need more than a name first: "RTCM" is split by its "Source", and
// "INS" depends on the receiver. The rest is a table lookup that ignores case, and a name found
// nowhere gives nothing.
std::optional<PortUsage> parseInput(const JSON& port, std::string_view type, ReceiverType receiver) {
    if (equalsIgnoreCase(type, "RTCM")) {
        if (!port.contains("Source", JSON::Type::String)) {
            return std::nullopt;
        }
        const auto source = port.at("Source").get<std::string_view>();
        if (equalsIgnoreCase(source, "Halvorn")) {
            return InputUsage{InputType::RTCMHalvorn};
        }
        if (equalsIgnoreCase(source, "External")) {
            return InputUsage{InputType::RTCMExternal};
        }
        return std::nullopt;
    }
    if (equalsIgnoreCase(type, "INS")) {
        return receiver == ReceiverType::KR760 ? std::optional<PortUsage>(InputUsage{InputType::INS}) : std::nullopt;
    }
    // "SECURE" and "IOLAN" share one code, so the name the client used cannot be recovered from
    // the usage.
    static constexpr std::array<InputText, 6> inputs{{
        {"RTCMv3", InputType::RTCMv3},
        {"CMR", InputType::CMR},
        {"NOVATELX", InputType::NOVATELX},
        {"SECURE", InputType::SECURE},
        {"IOLAN", InputType::SECURE},
        {"CONFIG", InputType::CONFIG},
    }};
    for (const InputText& input : inputs) {
        if (equalsIgnoreCase(type, input.type)) {
            return InputUsage{input.code};
        }
    }
    return std::nullopt;
}

// Finds the type in the table, then applies the receiver rule and the sentence rule to that entry.
// The first matching row decides, so a failed rule returns nothing at once instead of looking
// further.
std::optional<PortUsage> parseOutput(const JSON& port, std::string_view type, ReceiverType receiver) {
    static constexpr std::array<OutputText, 8> outputs{{
        {"NMEA", OutputType::NMEA, true},
        {"SecNMEA", OutputType::SecNMEA, true},
        {"SORKEL", OutputType::SORKEL, false},
        {"UKOOA", OutputType::UKOOA, false},
        {"HRTCM", OutputType::HRTCM, false},
        {"INSOut", OutputType::INSOut, true},
        {"OTHERS", OutputType::OTHERS, true},
        {"ExtLog", OutputType::ExtLog, false},
    }};
    for (const OutputText& output : outputs) {
        if (!equalsIgnoreCase(type, output.type)) {
            continue;
        }
        if (output.code == OutputType::INSOut && receiver != ReceiverType::KR760) {
            return std::nullopt;
        }
        if (!output.needsSentences) {
            // No list at all, as opposed to an empty one, marks an output that takes no sentences.
            return OutputUsage{output.code, std::nullopt};
        }
        auto sentences = parseNMEAStrings(port);
        // Only a missing or wrongly typed "Strings" refuses the port. An empty array gives an
        // empty list, which is still a value, and the output is accepted without sentences.
        if (!sentences) {
            return std::nullopt;
        }
        return OutputUsage{output.code, std::move(sentences)};
    }
    return std::nullopt;
}

// The kind is tested first so that asObject() is reached for an object only. The port parsers take
// an empty object as the order to clear the port, unlike an object with missing keys, which
// changes nothing.
bool isEmptyObject(const JSON& value) { return value.isType(JSON::Type::Object) && value.asObject().empty(); }

template <typename T, std::size_t N>
bool isOneOf(T value, const std::array<T, N>& allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

}  // namespace

std::optional<PortUsage> parsePortUsage(const JSON& port, ReceiverType type) {
    if (!port.contains("Direction", JSON::Type::String) || !port.contains("Type", JSON::Type::String)) {
        return std::nullopt;
    }
    const auto usage = port.at("Type").get<std::string_view>();
    // Only "Input" is compared; every other direction text goes to the output table, where the
    // type alone decides whether the port is accepted.
    if (equalsIgnoreCase(port.at("Direction").get<std::string_view>(), "Input")) {
        return parseInput(port, usage, type);
    }
    return parseOutput(port, usage, type);
}

std::optional<std::vector<PortOutputString>> parseNMEAStrings(const JSON& port) {
    if (!port.contains("Strings", JSON::Type::Array)) {
        return std::nullopt;
    }
    std::vector<PortOutputString> sentences;
    for (const JSON& element : port.at("Strings").asArray()) {
        // An element without a usable "String" is left out and the others are still read, so the
        // list may be shorter than the array.
        if (!element.contains("String", JSON::Type::String)) {
            continue;
        }
        const JSON& rate = element.at("Rate");
        sentences.push_back(
            {element.at("String").get<std::string>(), rate.isType(JSON::Type::Number) ? rate.get<int>() : 1});
    }
    return sentences;
}

SerialPortSettings parseSerialPortSettings(const JSON& port, const SerialPortSettings& current, ReceiverType type) {
    // Starts from the current record so that the name, and on the early returns the line values
    // too, carry over.
    SerialPortSettings result = current;
    if (isEmptyObject(port)) {
        // Only the use is cleared: protocol, baud rate and framing stay as they were.
        result.usage = NoUsage{};
        return result;
    }
    auto usage = parsePortUsage(port, type);
    if (!usage) {
        // From here on a refusal returns current, not result, because result may already hold some
        // of the new values.
        return current;
    }
    result.usage = std::move(*usage);
    // The INS line is set up by the INS settings, not here.
    if (const auto* input = std::get_if<InputUsage>(&result.usage); input != nullptr && input->type == InputType::INS) {
        return result;
    }
    // Required only now, after the INS case has returned: an INS input may come without any line
    // values.
    if (!port.contains("Protocol", JSON::Type::String) || !port.contains("BaudRate", JSON::Type::Integer) ||
        !port.contains("StopBits", JSON::Type::Integer) || !port.contains("DataBits", JSON::Type::Integer) ||
        !port.contains("ParityBits", JSON::Type::String)) {
        return current;
    }
    const auto protocol = port.at("Protocol").get<std::string_view>();
    if (equalsIgnoreCase(protocol, "RS232")) {
        result.protocol = SerialProtocol::RS232;
    } else if (equalsIgnoreCase(protocol, "RS422")) {
        result.protocol = SerialProtocol::RS422;
    } else {
        return current;
    }
    // The older receiver's third port is RS-232 only.
    if (type == ReceiverType::KR3 && current.name == "COM3" && result.protocol == SerialProtocol::RS422) {
        return current;
    }
    static constexpr std::array<int, 10> baudRates{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800};
    static constexpr std::array<int, 2> stopBits{1, 2};
    static constexpr std::array<int, 2> dataBits{7, 8};
    // The numbers go into the result before they are checked. That is harmless because the check
    // below drops the whole result: with a BaudRate of 14400, which is not in the list, even a
    // valid new protocol and usage are given up.
    result.baudRate = port.at("BaudRate").get<int>();
    result.stopBits = port.at("StopBits").get<int>();
    result.dataBits = port.at("DataBits").get<int>();
    result.parity = port.at("ParityBits").get<std::string>();
    if (!isOneOf(result.baudRate, baudRates) || !isOneOf(result.stopBits, stopBits) ||
        !isOneOf(result.dataBits, dataBits) || !listContains(result.parity, ParityValues)) {
        return current;
    }
    return result;
}

SerialPortSettings findSerialPortSettings(const std::vector<SerialPortSettings>& ports, std::string_view name) {
    const auto found =
        std::find_if(ports.begin(), ports.end(), [name](const SerialPortSettings& port) { return port.name == name; });
    if (found == ports.end()) {
        throw std::out_of_range(std::string(name) + " does not exist in serial configuration");
    }
    // Returns a copy, so the caller's record does not depend on the list staying alive.
    return *found;
}

// Same scheme as the serial ports, but the usage, "Port" and "Transport" are all needed before
// anything is taken over; there is no exception for an INS input.
ICOMPortSettings parseICOMPortSettings(const JSON& port, const ICOMPortSettings& current, ReceiverType type) {
    ICOMPortSettings result = current;
    if (isEmptyObject(port)) {
        // The transport is what marks the port as off: applyICOMMember compares it with
        // disabledICOMTransport to tell which ports an update has newly enabled.
        result.transport = disabledICOMTransport;
        result.usage = NoUsage{};
        return result;
    }
    auto usage = parsePortUsage(port, type);
    if (!usage || !port.contains("Port", JSON::Type::Integer) || !port.contains("Transport", JSON::Type::String)) {
        return current;
    }
    const auto transport = port.at("Transport").get<std::string_view>();
    // Unlike the direction and type texts, the transport is compared with its exact case: "tcp"
    // leaves the port as it is.
    if (transport == "TCP") {
        result.transport = ICOMTransport::TCP;
    } else if (transport == "UDP") {
        result.transport = ICOMTransport::UDP;
    } else {
        return current;
    }
    result.port = port.at("Port").get<int>();
    result.usage = std::move(*usage);
    // A TCP input and a UDP output name their peer; a TCP output listens and a UDP input takes from anyone.
    const bool input = std::holds_alternative<InputUsage>(result.usage);
    // Both sides are true for a TCP input and both are false for a UDP output, so these two name a
    // peer. A TCP output gives true == false and a UDP input false == true, so their endpoint is
    // emptied even when the client sends one.
    const bool namesPeer = (result.transport == ICOMTransport::TCP) == input;
    result.endpoint = namesPeer && port.contains("Endpoint", JSON::Type::String)
                          ? port.at("Endpoint").get<std::string>()
                          : std::string();
    return result;
}

// All six values must be present with their kinds, or none is taken. The keys with a slash are
// paths into the nested "NMEA" and "SORKEL" objects.
NMEASettings parseNMEASettings(const JSON& settings, const NMEASettings& current) {
    if (!settings.contains("NMEA/Precision", JSON::Type::Integer) ||
        !settings.contains("NMEA/DQI", JSON::Type::Integer) || !settings.contains("NMEA/Talker", JSON::Type::String) ||
        !settings.contains("NMEA/Source", JSON::Type::String) ||
        !settings.contains("SORKEL/Version", JSON::Type::Integer) ||
        !settings.contains("SORKEL/NavPoint", JSON::Type::Integer)) {
        return current;
    }
    NMEASettings result;
    // Talker and source have no invalid text: anything but "GP" means Auto, and below anything but
    // "Antenna" means INS.
    result.talker = equalsIgnoreCase(settings.find("NMEA/Talker")->get<std::string_view>(), "GP") ? NMEATalker::GP
                                                                                                  : NMEATalker::Auto;
    result.source = equalsIgnoreCase(settings.find("NMEA/Source")->get<std::string_view>(), "Antenna")
                        ? NMEASource::Antenna
                        : NMEASource::INS;
    result.precision = settings.find("NMEA/Precision")->get<int>();
    result.dqi = settings.find("NMEA/DQI")->get<int>();
    result.sorkelVersion = settings.find("SORKEL/Version")->get<int>();
    result.sorkelNavPoint = settings.find("SORKEL/NavPoint")->get<int>();
    return result;
}

// The mode is stored in one fixed spelling whatever case the client used, because
// updateKR3ReceiverIP compares it with "Static" exactly.
LANSettings parseLANSettings(const JSON& lan, const LANSettings& current) {
    if (!lan.contains("Mode", JSON::Type::String)) {
        return current;
    }
    const auto mode = lan.at("Mode").get<std::string_view>();
    if (equalsIgnoreCase(mode, "DHCP")) {
        // Under DHCP the old addresses are dropped, not carried along.
        return {"LAN", "DHCP", "", "", "", ""};
    }
    // A static setup needs address, mask and gateway together. "DNS" is optional, and leaving it
    // out empties the stored one.
    if (!equalsIgnoreCase(mode, "Static") || !lan.contains("Address", JSON::Type::String) ||
        !lan.contains("SubnetMask", JSON::Type::String) || !lan.contains("Gateway", JSON::Type::String)) {
        return current;
    }
    return {"LAN",
            "Static",
            lan.at("Address").get<std::string>(),
            lan.at("SubnetMask").get<std::string>(),
            lan.at("Gateway").get<std::string>(),
            lan.contains("DNS", JSON::Type::String) ? lan.at("DNS").get<std::string>() : std::string()};
}

// Walks the current list rather than the JSON object, so the result has the same length and order
// as the current list. With two interfaces reported, a "LAN3" in the object is ignored. Nothing is
// read at all unless "LAN1" is there with a "Mode".
std::vector<LANSettings> parseLANSettingsList(const JSON& ip, const std::vector<LANSettings>& current) {
    if (!ip.contains("LAN1", JSON::Type::Object) || !ip.contains("LAN1/Mode", JSON::Type::String)) {
        return current;
    }
    static const TextList modes{"Disabled", "DHCP", "Static"};
    std::vector<LANSettings> result;
    result.reserve(current.size());
    for (std::size_t n = 1; n <= current.size(); ++n) {
        // Interfaces are named from 1 while the list counts from 0, so "LAN1" belongs to
        // current[0].
        const LANSettings& entry = current[n - 1];
        const std::string key = "LAN" + std::to_string(n);
        const JSON* lan = ip.find(key);
        if (lan == nullptr || !lan->isType(JSON::Type::Object) || !lan->contains("Mode", JSON::Type::String)) {
            // An interface the client does not mention keeps its place with its current record, as
            // later entries are matched by position.
            result.push_back(entry);
            continue;
        }
        const std::string mode = chooseExact(lan->at("Mode"), entry.mode, modes);
        // Modes other than "Static" start from a fresh record, so old addresses do not survive a
        // switch to DHCP. If the text is not in the list and the current mode is "Static",
        // parseLANSettings refuses the unknown text too and the entry stays as it was.
        LANSettings parsed = mode == "Static" ? parseLANSettings(*lan, entry) : LANSettings{};
        // parseLANSettings names its records plain "LAN". Without the interface's own name here,
        // updateKR760ReceiverIP could not find "LAN1" in the list.
        parsed.name = key;
        parsed.mode = mode;
        result.push_back(std::move(parsed));
    }
    return result;
}

WiFiSettings parseWiFiSettings(const JSON& section, const WiFiSettings& current) {
    if (!section.contains("WiFi", JSON::Type::Object) || !section.contains("WiFi/State", JSON::Type::String)) {
        return current;
    }
    WiFiSettings result = current;
    // Only the switch is read, and a text other than "On" or "Off" leaves it as it is; the other
    // fields come from the copy.
    result.enabled = parseOnOff(*section.find("WiFi/State"), current.enabled);
    return result;
}

}  // namespace Trelmar::Configuration

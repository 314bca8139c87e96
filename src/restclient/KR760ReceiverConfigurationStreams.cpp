/*
 * Writes port, stream, LAN and WiFi settings to the receiver. The setters copy the stored values
 * under recordsMutex, release it, and then send through applyChanges; setNetwork sends the stored
 * ports again, while the others compare wanted with stored values first. Usages pass through
 * configureStreams, which picks the stream number or records an error when the unit's model does
 * not allow the output. The name lists and port resets here also define which ports the parsers
 * can find.
 */
#include <algorithm>
#include <stdexcept>

#include "restclient/KR760ReceiverConfiguration.h"
#include "restclient/PortNumbers.h"

namespace Trelmar::Input {

using Configuration::ICOMPortSettings;
using Configuration::ICOMTransport;
using Configuration::InputType;
using Configuration::InputUsage;
using Configuration::INSModel;
using Configuration::LANSettings;
using Configuration::NoUsage;
using Configuration::OutputType;
using Configuration::OutputUsage;
using Configuration::PortOutputString;
using Configuration::PortUsage;
using Configuration::SerialPortSettings;
using Configuration::SerialProtocol;
using Halvorn::String::JSON;

namespace {

// Sent as the Type of a stream to clear a port; streamUsage reads it back as NoUsage.
constexpr std::int32_t noStream = -1;
constexpr std::int32_t heaveRate = 10;
// Equal to the value parseNetworkPorts stores for a disabled port, so a port read as disabled is
// recognised here.
constexpr ICOMTransport noProtocol{-1};

// Throws for an unknown name, because a body with a wrong port number would change another port.
std::int32_t numberIn(const PortNumberMap& numbers, const std::string& name) {
    const auto found = numbers.find(name);
    if (found == numbers.end()) throw std::out_of_range("Could not find key in map");
    return found->second;
}

template <typename Port>
const Port* named(const std::vector<Port>& ports, const std::string& name) {
    // The pointer leads into the list, so callers copy the entry before they release the lock.
    const auto found = std::find_if(ports.begin(), ports.end(), [&](const Port& port) { return port.name == name; });
    return found == ports.end() ? nullptr : &*found;
}

bool holdsSentence(const std::vector<PortOutputString>& sentences, std::string_view name) {
    return std::any_of(sentences.begin(), sentences.end(),
                       [name](const PortOutputString& sentence) { return sentence.text == name; });
}

// With fixedHeave set, HEAVE goes out at rate 10 whatever was asked, and other sentences keep
// their own rate. No sentences give an empty array, not a missing member.
JSON sentencesBody(std::span<const PortOutputString> sentences, bool fixedHeave) {
    JSON::Array list;
    for (const PortOutputString& sentence : sentences) {
        const std::int32_t rate = fixedHeave && sentence.text == "HEAVE" ? heaveRate : sentence.rate;
        list.emplace_back(JSON::Object{{"Sentence", JSON(sentence.text)}, {"Rate", JSON(rate)}});
    }
    return JSON(JSON::Object{{"Sentences", JSON(std::move(list))}});
}

JSON networkBody(const ICOMPortSettings& port) {
    // A disabled port is written with protocol -1 and blank socket and endpoint, whatever values
    // it still holds. Otherwise the socket is sent as text, 5017 as "5017", which is the form
    // parseNetworkPorts reads.
    const bool disabled = port.transport == noProtocol;
    const std::int32_t protocol = disabled ? -1 : port.transport == ICOMTransport::UDP ? 1 : 0;
    return JSON(JSON::Object{{"Port", JSON(numberIn(portNumbers(), port.name))},
                             {"Protocol", JSON(protocol)},
                             {"Socket", JSON(disabled ? std::string() : std::to_string(port.port))},
                             {"Endpoint", JSON(disabled ? std::string() : port.endpoint)}});
}

// Every address member is always filled, as empty texts are replaced by a default. A mode other
// than DHCP is written as Dhcp false.
JSON lanBody(const LANSettings& lan) {
    auto orDefault = [](const std::string& text, const char* fallback) { return JSON(text.empty() ? fallback : text); };
    return JSON(JSON::Object{{"Dhcp", JSON(lan.mode == "DHCP")},
                             {"IpAddress", orDefault(lan.address, "0.0.0.0")},
                             {"Subnet", orDefault(lan.subnetMask, "255.255.255.0")},
                             {"Gateway", orDefault(lan.gateway, "0.0.0.0")},
                             {"Dns", orDefault(lan.dns, "0.0.0.0")}});
}

// Leaves out the name and the usage: setSerialPorts has matched the one already and sends the
// other as a stream.
bool sameLine(const SerialPortSettings& a, const SerialPortSettings& b) {
    return a.protocol == b.protocol && a.baudRate == b.baudRate && a.parity == b.parity && a.dataBits == b.dataBits &&
           a.stopBits == b.stopBits;
}

}  // namespace

JSON KR760ReceiverConfiguration::streamBody(std::int32_t port, std::int32_t type, JSON options) {
    return JSON(JSON::Object{{"Port", JSON(port)}, {"Type", JSON(type)}, {"Options", std::move(options)}});
}

JSON KR760ReceiverConfiguration::sentenceListBody(std::span<const PortOutputString> sentences) {
    return sentencesBody(sentences, false);
}

// Used for INS output, where the HEAVE rate is fixed. The NMEA outputs go through sentenceListBody
// and keep the rate they ask for.
JSON KR760ReceiverConfiguration::heaveSentenceListBody(std::span<const PortOutputString> sentences) {
    return sentencesBody(sentences, true);
}

// Returns a copy, so changing it does not touch the list. A name not found gives a port with
// default settings and 115200 baud.
SerialPortSettings KR760ReceiverConfiguration::serialPortFor(std::span<const SerialPortSettings> ports,
                                                             const std::string& name) {
    const auto found =
        std::find_if(ports.begin(), ports.end(), [&](const SerialPortSettings& port) { return port.name == name; });
    if (found != ports.end()) return *found;
    SerialPortSettings port;
    port.name = name;
    port.baudRate = 115200;
    return port;
}

std::int32_t KR760ReceiverConfiguration::portNumberOf(const std::string& name) { return numberIn(portNumbers(), name); }

// COM6 is there in every case, so COM5 can be missing in the middle. Neither option gives 5 names
// and both give 13. Both resetCOMPorts and allowedStreamPorts build on this list, which keeps the
// stored ports and the accepted numbers in step.
std::vector<std::string> KR760ReceiverConfiguration::serialPortNames(bool moxaExpansion, bool secondaryPositioning) {
    std::vector<std::string> names{"COM1", "COM2", "COM3", "COM4"};
    if (secondaryPositioning) names.emplace_back("COM5");
    names.emplace_back("COM6");
    if (moxaExpansion) {
        for (int i = 1; i <= 7; ++i) names.push_back(portName("P", i));
    }
    return names;
}

void KR760ReceiverConfiguration::resetCOMPorts(bool moxaExpansion, bool secondaryPositioning) {
    std::lock_guard lock(recordsMutex);
    std::vector<SerialPortSettings> ports;
    // Ports that remain are carried over with their settings. One that drops out loses them: if
    // COM5 goes and later returns, it starts again from the defaults.
    for (const std::string& name : serialPortNames(moxaExpansion, secondaryPositioning)) {
        ports.push_back(serialPortFor(settings.serialPorts, name));
    }
    settings.serialPorts = std::move(ports);
}

void KR760ReceiverConfiguration::resetICOMPorts(bool moxaExpansion) {
    // The expansion's ports take the network ports' numbers: such a unit has none to configure.
    if (moxaExpansion) return;
    std::lock_guard lock(recordsMutex);
    // Replaces all seven entries, so earlier usages, transports and endpoints are gone. The index
    // is raised by one to give the names ICOM1 to ICOM7.
    settings.icomPorts.assign(7, ICOMPortSettings{});
    for (std::size_t i = 0; i < settings.icomPorts.size(); ++i) {
        settings.icomPorts[i].name = "ICOM" + std::to_string(i + 1);
    }
}

// Ends in at most one stream request. A usage that is refused is recorded with appendError and
// nothing is sent. The lock covers only the copy of the model, so it is free when applyChanges
// runs.
void KR760ReceiverConfiguration::configureStreams(const std::string& portName, const PortUsage& usage) {
    // Stays at its defaults when no model has been read, and those then decide which outputs are
    // refused.
    Configuration::ReceiverModel model;
    {
        std::lock_guard lock(recordsMutex);
        if (receiverInformation.model) model = *receiverInformation.model;
    }
    // A port name without a number throws in portNumberOf before a request is made.
    auto send = [&](std::int32_t type, JSON options = JSON()) {
        applyChanges(streamPath, streamBody(portNumberOf(portName), type, std::move(options)));
    };
    if (std::holds_alternative<NoUsage>(usage)) {
        send(noStream);
        return;
    }
    if (const auto* input = std::get_if<InputUsage>(&usage)) {
        switch (input->type) {
            case InputType::RTCMHalvorn:
                send(0);
                return;
            // Four input types share stream type 2, and reading it back gives RTCMExternal for all
            // of them.
            case InputType::RTCMExternal:
            case InputType::RTCM:
            case InputType::RTCMv2:
            case InputType::HRTCM:
                send(2);
                return;
            case InputType::RTCMv3:
                send(4);
                return;
            case InputType::CMR:
                send(7);
                return;
            case InputType::NOVATELX:
                send(17);
                return;
            case InputType::SECURE:
                send(19);
                return;
            case InputType::INS:
                // The INS stream carries the IMU model and is written with it, not here.
                if (!model.spanModel) {
                    appendError(
                        "INS input cannot be configured with the current model. Please upgrade the model and try "
                        "again");
                }
                // There is no return between the two tests, so a unit can get both messages in one
                // call.
                if (model.moxaInstalled && portName.starts_with("P")) {
                    appendError(
                        "INS input cannot be configured over Moxa expansion ports; please change the setting to COM1, "
                        "COM2, or COM3");
                }
                return;
            default:
                appendError("Unrecognised input on " + portName);
                return;
        }
    }
    const auto& output = std::get<OutputUsage>(usage);
    // The first sentence the unit's model cannot produce, as its refusal text.
    auto refusal = [&](const std::vector<PortOutputString>& sentences) -> std::optional<std::string> {
        const std::string tail =
            " output cannot be configured with the current model. Please upgrade the model and try again";
        // HDT depends on the heading model, PASHR and INHDT on the span model. Only the first hit
        // is named: on a unit with neither, a list with HDT and PASHR is refused because of HDT.
        if (!model.headingModel && holdsSentence(sentences, "HDT")) return "HDT" + tail;
        if (!model.spanModel && holdsSentence(sentences, "PASHR")) return "PASHR" + tail;
        if (!model.spanModel && holdsSentence(sentences, "INHDT")) return "INHDT" + tail;
        return std::nullopt;
    };
    switch (output.type) {
        case OutputType::NMEA:
        case OutputType::SecNMEA: {
            const bool secondary = output.type == OutputType::SecNMEA;
            // Only a list that is absent is an error here. One that is present but empty passes
            // the tests and is sent as an empty array.
            if (!output.strings) {
                appendError(secondary ? "Secondary NMEA selected but not configuration found"
                                      : "NMEA selected but not configuration found");
                return;
            }
            if (auto text = refusal(*output.strings)) {
                appendError(std::move(*text));
                return;
            }
            // COM5 and COM6 never carry the INS heading sentence.
            if (!secondary && holdsSentence(*output.strings, "INHDT") && (portName == "COM5" || portName == "COM6")) {
                return;
            }
            // One refused sentence has stopped the whole list above, so what is sent is always
            // complete.
            send(secondary ? 21 : 9, sentenceListBody(*output.strings));
            return;
        }
        // These two need no sentences, so a list given with them is not sent.
        case OutputType::SORKEL:
            send(11);
            return;
        case OutputType::UKOOA:
            send(13);
            return;
        case OutputType::HRTCM:
            send(1);
            return;
        case OutputType::ExtLog:
            send(22);
            return;
        case OutputType::INSOut:
            if (!output.strings) {
                appendError("INS Output selected but not configuration found");
            } else if (!model.spanModel) {
                appendError(
                    "INS output cannot be configured with the current model. Please upgrade the model and try again");
            } else {
                // The list must go through the heave variant, or HEAVE would be sent at the rate
                // asked for.
                send(15, heaveSentenceListBody(*output.strings));
            }
            return;
        // Without a list this falls through to the general error after the switch.
        case OutputType::OTHERS:
            if (output.strings) {
                send(20, sentenceListBody(*output.strings));
                return;
            }
            break;
        default:
            break;
    }
    appendError("Unrecognised output on " + portName);
}

// Sends every stored network port in use again without comparing, the stream first and then the
// transport. Ports without a usage are left alone.
void KR760ReceiverConfiguration::setNetwork() {
    std::vector<ICOMPortSettings> ports;
    {
        std::lock_guard lock(recordsMutex);
        // The loop works on a copy because configureStreams locks recordsMutex itself.
        ports = settings.icomPorts;
    }
    for (const ICOMPortSettings& port : ports) {
        if (std::holds_alternative<NoUsage>(port.usage)) continue;
        configureStreams(port.name, port.usage);
        if (port.transport != noProtocol) applyChanges(networkPath, networkBody(port));
    }
}

void KR760ReceiverConfiguration::setSerialPorts(std::span<const SerialPortSettings> ports) {
    for (const SerialPortSettings& wanted : ports) {
        std::optional<SerialPortSettings> stored;
        bool secondaryPositioning = false;
        {
            // Read anew for each port, so a change made while an earlier port was sent is taken
            // into account.
            std::lock_guard lock(recordsMutex);
            secondaryPositioning = receiverInformation.model && receiverInformation.model->secondaryPositioning;
            if (const auto* found = named(settings.serialPorts, wanted.name)) stored = *found;
        }
        // With secondary positioning COM4 and COM5 serve the second antenna: only its NMEA output may be set.
        if (secondaryPositioning && (wanted.name == "COM4" || wanted.name == "COM5")) {
            const auto* output = std::get_if<OutputUsage>(&wanted.usage);
            const bool allowed =
                std::holds_alternative<NoUsage>(wanted.usage) || (output && output->type == OutputType::SecNMEA);
            // Skips the port altogether: for COM4 with plain NMEA, the baud rate and the other
            // line settings are not sent either.
            if (!allowed) continue;
        }
        // A name outside the stored list, such as P1 on a unit without the expansion, is passed
        // over with no error.
        if (!stored) continue;
        // Usage and line settings belong to different resources and are compared apart, so a
        // change of baud rate alone does not set up the stream again.
        if (stored->usage != wanted.usage) configureStreams(wanted.name, wanted.usage);
        if (sameLine(*stored, wanted)) continue;
        applyChanges(serialPath,
                     JSON(JSON::Object{{"Port", JSON(numberIn(serialPortNumbers(), wanted.name))},
                                       {"Baudrate", JSON(wanted.baudRate)},
                                       {"Databits", JSON(wanted.dataBits)},
                                       {"Parity", JSON(wanted.parity)},
                                       {"Stopbits", JSON(wanted.stopBits)},
                                       {"Protocol", JSON(wanted.protocol == SerialProtocol::RS422 ? 1 : 0)}}));
    }
}

void KR760ReceiverConfiguration::setNetworkPorts(std::span<const ICOMPortSettings> ports) {
    for (const ICOMPortSettings& wanted : ports) {
        std::optional<ICOMPortSettings> stored;
        {
            std::lock_guard lock(recordsMutex);
            if (const auto* found = named(settings.icomPorts, wanted.name)) stored = *found;
        }
        if (!stored) continue;
        if (stored->usage != wanted.usage) configureStreams(wanted.name, wanted.usage);
        // For a port no longer used, clearing its stream is all that is sent, even if its
        // transport or endpoint differs too.
        if (std::holds_alternative<NoUsage>(wanted.usage)) continue;
        if (stored->transport == wanted.transport && stored->port == wanted.port &&
            stored->endpoint == wanted.endpoint) {
            continue;
        }
        applyChanges(networkPath, networkBody(wanted));
    }
}

// Takes LAN1 as the first entry and LAN2 as the second; an empty list changes nothing. LAN1 may
// need two requests, one to switch it on or off and one for its addresses.
void KR760ReceiverConfiguration::setLAN(std::span<const LANSettings> lans) {
    LANSettings storedLAN1;
    LANSettings storedLAN2;
    {
        std::lock_guard lock(recordsMutex);
        storedLAN1 = settings.lanPorts.at(0);
        storedLAN2 = settings.lanPorts.at(1);
    }
    if (!lans.empty()) {
        const LANSettings& wanted = lans[0];
        // The status request is only for entering or leaving Disabled. Going from Static to DHCP
        // sends the address body alone, and going from Disabled to Static sends both, switching on
        // first.
        if (wanted.mode != storedLAN1.mode) {
            if (storedLAN1.mode == "Disabled") {
                applyChanges(lanStatusPath, JSON(true));
            } else if (wanted.mode == "Disabled") {
                applyChanges(lanStatusPath, JSON(false));
            }
        }
        // Under DHCP the addresses are the receiver's own; the body is sent again so that it renews them.
        if (wanted.mode != "Disabled" && (storedLAN1.mode != "Static" || !(wanted == storedLAN1))) {
            // A switch to DHCP from Static or Disabled passes lanSettle along, while a renewal
            // under DHCP passes no time. An unchanged Static setting does not get this far.
            const bool toDHCP = wanted.mode == "DHCP" && (storedLAN1.mode == "Disabled" || storedLAN1.mode == "Static");
            applyChanges(lanPath, lanBody(wanted),
                         toDHCP ? std::optional<std::chrono::milliseconds>(timing.lanSettle) : std::nullopt);
        }
    }
    // LAN2 is never written; a difference is recorded as an error.
    if (lans.size() > 1 && !(lans[1] == storedLAN2)) appendError(std::string(lan2ReadOnlyText));
}

// Only a change of the enabled flag leads to a request, and the name and password go along with
// it.
void KR760ReceiverConfiguration::setWiFi(const Configuration::WiFiSettings& wifi) {
    Configuration::WiFiSettings stored;
    {
        std::lock_guard lock(recordsMutex);
        stored = settings.wifi;
    }
    if (wifi.enabled == stored.enabled) return;
    // The settings hand out the mask for the password; given back, it stands for the receiver's own.
    const std::string& password = wifi.password == maskedPassword ? stored.password : wifi.password;
    applyChanges(wifiPath, JSON(JSON::Object{{"WifiMode", JSON(wifi.enabled)},
                                             {"ApName", JSON(wifi.accessPoint)},
                                             {"ApPassword", JSON(password)}}));
}

void KR760ReceiverConfiguration::clearINSStream() {
    // Copied as a name, because pointers into the port list must not be used after the lock is
    // released.
    std::optional<std::string> insPort;
    {
        std::lock_guard lock(recordsMutex);
        for (const SerialPortSettings& port : settings.serialPorts) {
            const auto* input = std::get_if<InputUsage>(&port.usage);
            if (input && input->type == InputType::INS) {
                insPort = port.name;
                break;
            }
        }
    }
    // Sent without the lock, which is taken again below for the model. With no INS port there is
    // no request, but the model is still set to None.
    if (insPort) applyChanges(streamPath, streamBody(portNumberOf(*insPort), noStream, JSON()));
    std::lock_guard lock(recordsMutex);
    settings.ins.model = INSModel::None;
}

}  // namespace Trelmar::Input

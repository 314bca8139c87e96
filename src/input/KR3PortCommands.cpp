// The KR3 command connector's port operations: serial and network ports, what they carry, and the Ethernet
// interface.

#include <algorithm>
#include <cstdio>
#include <string>
#include <variant>

#include "input/KR3NovAtelConfiguration.h"
#include "socketcomms/AddressText.h"

namespace Trelmar::Input {

namespace {

using namespace Configuration;

// Sent by applyLAN as one of its last steps, so that it follows the address and name server
// commands.
constexpr const char* saveCommand = "SAVECONFIG";
// Second argument of sendCommand throughout this file, except in applyLAN's change of the
// receiver's own address, which passes true.
constexpr bool resend = false;

// 1/rate with six decimals.
std::string periodText(std::int32_t rate) {
    // A rate of 4 gives "0.250000" and a rate of 1 gives "1.000000". The rate must be above 0:
    // eachString in makeLogRequests drops the others before they get here.
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", 1.0 / rate);
    return text;
}

// Cuts a request at its first blank, because UNLOG is sent with the name alone: "GPGGA ONTIME
// 1.000000" becomes "GPGGA". A text without a blank comes back whole, since find then yields npos.
std::string logName(const std::string& entry) { return entry.substr(0, entry.find(' ')); }

bool contains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// The pointer returned points into the caller's vector, so that vector must outlive it; the
// callers keep a local copy of the current ports for this. Null means no port has the name.
template <typename Port>
const Port* findPort(const std::vector<Port>& ports, const std::string& name) {
    const auto found = std::find_if(ports.begin(), ports.end(), [&](const Port& port) { return port.name == name; });
    return found == ports.end() ? nullptr : &*found;
}

}  // namespace

// UDP wins over everything else. A TCP port with an endpoint connects out, and so does an ExtLog
// output even with an empty endpoint; what remains waits as a server. The word therefore depends
// on the usage as well as the transport, which is why applyICOMPorts compares the words too.
std::string icomTransportWord(const ICOMPortSettings& port) {
    if (port.transport == ICOMTransport::UDP) return "UDP";
    const auto* output = std::get_if<OutputUsage>(&port.usage);
    if (!port.endpoint.empty() || (output != nullptr && output->type == OutputType::ExtLog)) return "TCP";
    return "TCP_SERVER";
}

// Returns the words that follow the port name in INTERFACEMODE. An empty result means the usage
// was refused and the reason stored in errors, so callers must test for it before sending. The
// mutex is taken here only to store that reason, and the caller must not already hold it.
std::string KR3NovAtelConfiguration::makeInterfaceMode(const PortUsage& usage, bool icomPort) {
    std::string refusal;
    // Holds for a port without usage and for types the switches below do not list, so such a port
    // is switched off rather than refused.
    std::string mode = "NONE NONE OFF";
    if (const auto* input = std::get_if<InputUsage>(&usage)) {
        switch (input->type) {
            case InputType::RTCMHalvorn:
                mode = "HALVORN_RTCM NONE OFF";
                break;
            case InputType::RTCMExternal:
                mode = "RTCM NONE OFF";
                break;
            case InputType::RTCMv3:
                mode = "RTCMV3 NONE OFF";
                break;
            case InputType::CMR:
                mode = "CMR NONE OFF";
                break;
            case InputType::INS:
                refusal = "INS input is not supported on KR3";
                break;
            case InputType::NOVATELX:
                mode = "NOVATELX NONE OFF";
                break;
            case InputType::SECURE:
                mode = "HALVORN NONE OFF";
                break;
            case InputType::RTCM:
                refusal = "RTCM input is not supported on KR3";
                break;
            case InputType::RTCMv2:
                refusal = "RTCMv2 input is not supported on KR3";
                break;
            case InputType::HRTCM:
                refusal = "HRTCM input is not supported on KR3";
                break;
            case InputType::OTHER:
                refusal = "OTHER input is not supported on KR3";
                break;
            case InputType::CONFIG:
                // CONFIG is for serial ports and ExtLog for ICOM ports, yet both send the same
                // words. onInterfaceMode reads them back by the same split, so a change here needs
                // one there.
                if (icomPort) {
                    refusal = "CONFIG input is only supported on Serial COM ports";
                } else {
                    mode = "NOVATEL NOVATEL ON";
                }
                break;
            default:
                break;
        }
    } else if (const auto* output = std::get_if<OutputUsage>(&usage)) {
        switch (output->type) {
            case OutputType::NMEA:
            case OutputType::SORKEL:
            case OutputType::UKOOA:
            case OutputType::OTHERS:
                // These four outputs share one mode. Going from one to another leaves the mode
                // text equal, so applyPortLogging changes only the logs.
                mode = "NONE NOVATEL OFF";
                break;
            case OutputType::SecNMEA:
                refusal = "SecNMEA output is not supported on KR3";
                break;
            case OutputType::HRTCM:
                mode = "NONE RTCM OFF";
                break;
            case OutputType::INSOut:
                refusal = "INS is not supported on KR3";
                break;
            case OutputType::RTCMv3:
                refusal = "RTCMv3 output is not supported on KR3";
                break;
            case OutputType::ExtLog:
                if (icomPort) {
                    mode = "NOVATEL NOVATEL ON";
                } else {
                    refusal = "ExtLog input is only supported on ICOM ports";
                }
                break;
            default:
                break;
        }
    }
    if (refusal.empty()) return mode;
    std::lock_guard lock(mutex);
    errors.push_back(refusal);
    return {};
}

// Each request is the part of a LOG command after the port name. Inputs and unused ports give
// none. Entries that cannot be sent are left out and reported in errors, while the rest of the
// list still goes through.
std::vector<std::string> KR3NovAtelConfiguration::makeLogRequests(const PortUsage& usage) {
    const auto* output = std::get_if<OutputUsage>(&usage);
    if (output == nullptr) return {};
    std::vector<std::string> requests;
    std::vector<std::string> refusals;
    // Runs make for each entry with a usable rate; an output whose string list is unset yields no
    // requests.
    const auto eachString = [&](auto make) {
        if (!output->strings) return;
        for (const auto& entry : *output->strings) {
            // 1/rate of a rate of 0 or below is no period the receiver can take.
            if (entry.rate <= 0) {
                refusals.push_back("Invalid output rate for " + entry.text);
                continue;
            }
            make(entry);
        }
    };
    switch (output->type) {
        case OutputType::NMEA: {
            // Read once before the loop: HDT is the only sentence that depends on the model.
            const bool heading = getModelInfo().headingModel;
            eachString([&](const PortOutputString& entry) {
                if (entry.text == "HDT") {
                    if (heading) {
                        // HDT has its own log name instead of the GP prefix: a rate of 10 gives
                        // "GPHDTDUALANTENNA ONTIME 0.100000", whereas GGA at 1 gives "GPGGA ONTIME
                        // 1.000000".
                        requests.push_back("GPHDTDUALANTENNA ONTIME " + periodText(entry.rate));
                    } else {
                        refusals.push_back("HDT output cannot be configured without the correct model");
                    }
                } else if (std::find(acceptedNMEAIdentifiers.begin(), acceptedNMEAIdentifiers.end(), entry.text) !=
                           acceptedNMEAIdentifiers.end()) {
                    requests.push_back("GP" + entry.text + " ONTIME " + periodText(entry.rate));
                } else {
                    refusals.push_back("Unknown NMEA identifier: " + entry.text);
                }
            });
            break;
        }
        case OutputType::SORKEL:
            // The period is fixed at 1 here and for UKOOA; the rates in the string list are not
            // consulted.
            requests.push_back("HALVORNSORKELSENTENCE ONTIME 1");
            break;
        case OutputType::UKOOA:
            requests.push_back("HALVORNUKOOASENTENCE ONTIME 1");
            break;
        case OutputType::HRTCM:
            requests.push_back("HALVORNRAWRTCMDATAB ONNEW");
            break;
        case OutputType::OTHERS:
            eachString([&](const PortOutputString& entry) {
                // The text becomes part of a command line, so it must be a single plain word.
                // BESTPOS at a rate of 5 turns into "BESTPOSA ONTIME 0.200000".
                if (isCommandWord(entry.text)) {
                    requests.push_back(entry.text + "A ONTIME " + periodText(entry.rate));
                } else {
                    refusals.push_back("Invalid log name not sent to the receiver");
                }
            });
            break;
        default:
            break;
    }
    // Refusals are gathered without the lock and added in one go, so the mutex is not held while
    // the requests are built.
    if (!refusals.empty()) {
        std::lock_guard lock(mutex);
        errors.insert(errors.end(), refusals.begin(), refusals.end());
    }
    return requests;
}

// Brings one port from its current usage to the new one with as few commands as it can. False
// means the new usage was refused and nothing was sent; an unchanged usage counts as success.
bool KR3NovAtelConfiguration::applyPortLogging(const std::string& port, const PortUsage& newUsage,
                                               const PortUsage& currentUsage) {
    if (newUsage == currentUsage) return true;
    const bool icomPort = port.starts_with("I");
    const std::string newMode = makeInterfaceMode(newUsage, icomPort);
    if (newMode.empty()) return false;
    // The mode texts are compared, not the usages, so two usages with the same words do not send
    // INTERFACEMODE again.
    const bool sameMode = makeInterfaceMode(currentUsage, icomPort) == newMode;
    if (!sameMode) {
        // The old logs are stopped before the mode changes. The later UNLOGALL commands are tied
        // to sameMode because this one has already emptied the port.
        sendCommand("UNLOGALL " + port + " TRUE", resend);
        sendCommand("INTERFACEMODE " + port + " " + newMode, resend);
    }
    const auto requests = makeLogRequests(newUsage);
    if (requests.empty()) {
        if (sameMode) sendCommand("UNLOGALL " + port, resend);
        return true;
    }
    const auto current = makeLogRequests(currentUsage);
    const auto removed = stringsNotIn(current, requests);
    // Nothing of the current list survives, or it was empty: clearing the port once is shorter
    // than naming each log. After a mode change this branch is the one taken, since outputs with
    // different modes share no request.
    if (removed.size() == current.size()) {
        if (sameMode) sendCommand("UNLOGALL " + port, resend);
        for (const auto& request : requests) sendCommand("LOG " + port + " " + request, resend);
    } else {
        // Going from GGA and ZDA to GGA and GST sends UNLOG for GPZDA and LOG for GPGST, and
        // leaves GPGGA running. A changed rate makes a different request, so that log is removed
        // and asked for again. UNLOG goes first because it carries only the name and would
        // otherwise hit the new request.
        for (const auto& entry : removed) sendCommand("UNLOG " + port + " " + logName(entry), resend);
        for (const auto& request : requests)
            if (!contains(current, request)) sendCommand("LOG " + port + " " + request, resend);
    }
    return true;
}

void KR3NovAtelConfiguration::applySerialPorts(const std::vector<SerialPortSettings>& ports) {
    // A copy taken before any command goes out: every port is compared with the settings as they
    // stood at the start.
    const auto currentPorts = getSettings().serialPorts;
    for (const auto& p : ports) {
        const auto* current = findPort(currentPorts, p.name);
        if (current == nullptr) {
            std::lock_guard lock(mutex);
            errors.push_back("Unknown port: " + p.name);
            continue;
        }
        // A refused usage also holds back the port's protocol and line settings, while the
        // following ports are still handled.
        if (!applyPortLogging(p.name, p.usage, current->usage)) continue;
        if (p.name != "COM3" && p.protocol != current->protocol) {
            const char* word = p.protocol == SerialProtocol::RS232   ? "RS232"
                               : p.protocol == SerialProtocol::RS422 ? "RS422"
                                                                     : "";
            sendCommand("SERIALPROTOCOL " + p.name + " " + word, resend);
        }
        if (p.baudRate != current->baudRate || p.parity != current->parity || p.dataBits != current->dataBits ||
            p.stopBits != current->stopBits) {
            // The command takes one letter, so "Even" is sent as "E". All four line settings go
            // together even if one changed, for example "SERIALCONFIG COM1 115200 N 8 1 N OFF".
            const std::string parity = p.parity.empty() ? std::string() : p.parity.substr(0, 1);
            sendCommand("SERIALCONFIG " + p.name + " " + std::to_string(p.baudRate) + " " + parity + " " +
                            std::to_string(p.dataBits) + " " + std::to_string(p.stopBits) + " N OFF",
                        resend);
        }
    }
    refreshLogList();
}

void KR3NovAtelConfiguration::applyICOMPorts(const std::vector<ICOMPortSettings>& ports) {
    const auto currentPorts = getSettings().icomPorts;
    for (const auto& p : ports) {
        const auto* current = findPort(currentPorts, p.name);
        if (current == nullptr) {
            std::lock_guard lock(mutex);
            errors.push_back("Unknown port: " + p.name);
            continue;
        }
        if (!applyPortLogging(p.name, p.usage, current->usage)) continue;
        // The words are compared as well as the fields: a TCP port with an empty endpoint that
        // becomes an ExtLog output moves from TCP_SERVER to TCP although transport, endpoint and
        // port stay equal.
        if (p.transport == current->transport && p.endpoint == current->endpoint && p.port == current->port &&
            icomTransportWord(p) == icomTransportWord(*current))
            continue;
        // The value onICOMConfig stores for a disabled port, outside the named transports.
        if (p.transport == ICOMTransport{-1}) {
            sendCommand("ICOMCONFIG " + p.name + " DISABLED", resend);
        } else if (!p.endpoint.empty() && !isCommandWord(p.endpoint)) {
            reportInvalid("ICOM endpoint");
        } else {
            // A server has no endpoint, so port 3001 gives "TCP_SERVER :3001 ALL".
            sendCommand("ICOMCONFIG " + p.name + " " + icomTransportWord(p) + " " + p.endpoint + ":" +
                            std::to_string(p.port) + " ALL",
                        resend);
        }
    }
    refreshLogList();
}

void KR3NovAtelConfiguration::applyLAN(const LANSettings& l) {
    const LANSettings c = getSettings().lan;
    if (l == c) return;
    if (l.mode == "DHCP") {
        // Under DHCP the static address fields and the name server are not sent.
        if (c.mode != "DHCP") sendCommand("IPCONFIG DHCP", resend);
        return;
    }
    if (l.address != c.address || l.subnetMask != c.subnetMask || l.gateway != c.gateway) {
        bool valid = true;
        // All three texts are checked before anything is sent, so each bad one gets its own error
        // and a partly valid address is never applied.
        for (const auto& [text, setting] :
             {std::pair{&l.address, "IP address"}, std::pair{&l.subnetMask, "subnet mask"},
              std::pair{&l.gateway, "gateway"}}) {
            if (!Halvorn::SocketComms::isIPv4Address(*text)) {
                reportInvalid(setting);
                valid = false;
            }
        }
        if (valid) {
            const std::string command = "IPCONFIG STATIC " + l.address + " " + l.subnetMask + " " + l.gateway;
            if (l.address != c.address) {
                // The receiver moves to the new address and this link ends: no answer is to be had.
                sendCommand(command, true);
                // The steps below would need the link that has just ended.
                return;
            }
            sendCommand(command, resend);
        }
    }
    if (l.dns != c.dns) {
        if (l.dns.empty()) {
            sendCommand("DNSCONFIG 0", resend);
            std::lock_guard lock(mutex);
            // onIPStatus fills in address, mask and gateway only, so the name server is stored
            // here. The lock is taken after sendCommand has returned.
            currentSettings.lan.dns = l.dns;
        } else if (Halvorn::SocketComms::isIPv4Address(l.dns)) {
            sendCommand("DNSCONFIG 1 " + l.dns, resend);
            std::lock_guard lock(mutex);
            currentSettings.lan.dns = l.dns;
        } else {
            reportInvalid("DNS server");
        }
    }
    // Asks for the name server and address logs, then pauses before the two save commands.
    sendCommand("LOG ICOM7 DNSCONFIGB", resend);
    sendCommand("LOG ICOM7 IPSTATUSB", resend);
    std::this_thread::sleep_for(timings.lanPause);
    sendCommand(saveCommand, resend);
    sendCommand("SAVEETHERNETDATA", resend);
}

}  // namespace Trelmar::Input

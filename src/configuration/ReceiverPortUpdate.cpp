#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "configuration/Configuration.h"
#include "configuration/ConfigurationTables.h"
#include "configuration/ReceiverPortParsers.h"
#include "configuration/ReceiverSectionParsers.h"
#include "input/MoxaFunctions.h"
#include "input/MoxaPCController.h"
#include "receivers/settings/KR3Settings.h"
#include "receivers/settings/KR760Settings.h"

namespace Trelmar::Configuration {

using Halvorn::String::JSON;

namespace {

constexpr std::string_view insInputRefused =
    "INS input cannot be configured with the current model; please upgrade the model and try again";
constexpr std::string_view insOutputRefused =
    "INS output cannot be configured with the current model; please upgrade the model and try again";
constexpr std::string_view insInputOnExpansionPort =
    "INS input cannot be configured over Moxa expansion ports; please change the setting to COM1, COM2, or COM3";
constexpr std::string_view insNotConfigured =
    "INS has not been properly configured; INS configuration requires a COM port be assigned to INS";

// The KR3 has three serial ports and five ICOM ports; the KR760 seven expansion ports (on models that have
// them) and seven ICOM ports (on models that do not).
constexpr int kr3SerialPortCount = 3;
constexpr int kr3ICOMPortCount = 5;
constexpr int kr760ExpansionPortCount = 7;
constexpr int kr760ICOMPortCount = 7;

// The port at a position of the receiver's list: the lists are positional, and a receiver reporting fewer
// ports than it has ends the update.
template <typename Port>
const Port& portAt(const std::vector<Port>& ports, int position) {
    if (position < 0 || static_cast<std::size_t>(position) >= ports.size()) {
        throw std::out_of_range("invalid vector subscript");
    }
    return ports[static_cast<std::size_t>(position)];
}

bool isINSInput(const PortUsage& usage) {
    const auto* input = std::get_if<InputUsage>(&usage);
    return input != nullptr && input->type == InputType::INS;
}

bool isINSOutput(const PortUsage& usage) {
    const auto* output = std::get_if<OutputUsage>(&usage);
    return output != nullptr && output->type == OutputType::INSOut;
}

// The refusal of a KR760 port's new use by the model, if any.
std::optional<std::string_view> refuseINSUse(const SerialPortSettings& port, const ReceiverModel& model,
                                             bool expansionPort) {
    if (isINSInput(port.usage)) {
        if (expansionPort && model.spanModel) return insInputOnExpansionPort;
        if (expansionPort || !model.spanModel) return insInputRefused;
    }
    if (isINSOutput(port.usage) && !model.spanModel) return insOutputRefused;
    return std::nullopt;
}

// The object under the name in "IO", or null.
const JSON* portObject(const JSON& io, std::string_view name) {
    const JSON* port = io.find(name);
    return port != nullptr && port->isType(JSON::Type::Object) ? port : nullptr;
}

// The NMEA output options of "IO", applied when they change.
void applyNMEAMember(const JSON& io, const NMEASettings& current, BaseReceiver& receiver, JSON& section) {
    const JSON* settings = portObject(io, "Settings");
    if (settings == nullptr) return;
    const NMEASettings next = parseNMEASettings(*settings, current);
    if (next == current) return;
    receiver.applyNMEASettings(next);
    section.at("IO")["Settings"] = *settings;
}

// The first count ICOM ports of "IO" against the receiver's list, applied when the list changes. Returns the
// ports this enabled when the list was applied, else nothing.
std::vector<std::string> applyICOMMember(const JSON& io, const std::vector<ICOMPortSettings>& current, int count,
                                         ReceiverType type, BaseReceiver& receiver, JSON& section) {
    std::vector<ICOMPortSettings> ports;
    std::vector<std::string> enabled;
    for (int j = 1; j <= count; ++j) {
        const std::string name = "ICOM" + std::to_string(j);
        const ICOMPortSettings& port = portAt(current, j - 1);
        const JSON* given = portObject(io, name);
        if (given == nullptr) {
            ports.push_back(port);
            continue;
        }
        ICOMPortSettings next = parseICOMPortSettings(*given, port, type);
        if (next != port && port.transport == disabledICOMTransport) enabled.push_back(name);
        ports.push_back(std::move(next));
        section.at("IO")[name] = *given;
    }
    if (ports == current) return {};
    receiver.applyICOMPorts(ports);
    return enabled;
}

// A newly enabled ICOM port feeds a Moxa PC bridge: the bridge is set up again so that it reaches the port.
void configureBridgesOf(const std::vector<std::string>& enabled, const JSON& pelidor,
                        Input::MoxaPCController* controller) {
    if (enabled.empty() || controller == nullptr || !Input::moxaControllerAvailable()) return;
    const JSON* moxa = pelidor.find("MoxaPc");
    if (moxa == nullptr) return;
    for (const std::string& name : enabled) {
        for (const ICOMMoxaPort& entry : ICOMMoxaPorts) {
            if (entry.icomPort != name) continue;
            if (std::optional<MoxaPortConfiguration> bridge =
                    Configuration::getMoxaPortConfiguration(entry.moxaPort, *moxa)) {
                controller->configurePort(bridge->serial, static_cast<std::uint16_t>(bridge->tcpPort));
            }
        }
    }
}

}  // namespace

std::vector<std::string> Configuration::updateKR3ReceiverIO(const JSON& io, const KR3Settings& current,
                                                            const StartupSettings&) {
    JSON& section = receiverSection();
    applyNMEAMember(io, current.nmea, *rxinterface, section);

    std::vector<SerialPortSettings> ports;
    for (int i = 1; i <= kr3SerialPortCount; ++i) {
        const std::string name = "COM" + std::to_string(i);
        const SerialPortSettings& port = portAt(current.serialPorts, i - 1);
        if (const JSON* given = portObject(io, name)) {
            ports.push_back(parseSerialPortSettings(*given, port, ReceiverType::KR3));
            section.at("IO")[name] = *given;
        } else {
            ports.push_back(port);
        }
    }
    if (ports != current.serialPorts) rxinterface->applySerialPorts(ports);

    configureBridgesOf(
        applyICOMMember(io, current.icomPorts, kr3ICOMPortCount, ReceiverType::KR3, *rxinterface, section),
        document.at("Configuration").at("Pelidor"), mxController.get());
    return {};
}

std::vector<std::string> Configuration::updateKR760ReceiverIO(const JSON& io, const KR760Settings& current) {
    std::vector<std::string> errors;
    JSON& section = receiverSection();
    applyNMEAMember(io, current.nmea, *rxinterface, section);

    const std::optional<ReceiverModel> model = rxinterface->getReceiverInfo().model;
    std::vector<std::pair<std::string, bool>> names;  // port name, on an expansion port
    for (std::int32_t number : KR760ComPortNumbers[model && model->secondaryPositioning ? 1 : 0]) {
        names.emplace_back("COM" + std::to_string(number), false);
    }
    if (model && model->moxaInstalled) {
        for (int p = 1; p <= kr760ExpansionPortCount; ++p) names.emplace_back("P" + std::to_string(p), true);
    }

    std::vector<SerialPortSettings> ports;
    for (const auto& [name, expansionPort] : names) {
        const SerialPortSettings port = findSerialPortSettings(current.serialPorts, name);
        const JSON* given = portObject(io, name);
        if (given == nullptr) {
            ports.push_back(port);
            continue;
        }
        SerialPortSettings next = parseSerialPortSettings(*given, port, ReceiverType::KR760);
        const std::optional<std::string_view> refusal =
            model ? refuseINSUse(next, *model, expansionPort) : std::nullopt;
        if (refusal) {
            errors.emplace_back(*refusal);
            ports.push_back(port);
        } else {
            ports.push_back(std::move(next));
            section.at("IO")[name] = *given;
        }
    }
    if (ports != current.serialPorts) rxinterface->applySerialPorts(ports);

    // INS settings go with the port that takes the INS input; without one the member means nothing.
    for (const SerialPortSettings& port : ports) {
        if (!isINSInput(port.usage)) continue;
        const JSON* ins = io.find("INS");
        if (ins == nullptr) break;
        if (ins->isType(JSON::Type::Object)) {
            const INSSettings next = parseINSSettings(*ins, current.ins, port.name);
            rxinterface->applyINSSettings(next);
            if (next != current.ins) section.at("IO")["INS"] = *ins;
        } else if (ins->isType(JSON::Type::Null)) {
            rxinterface->disableINSMonitoring();
        } else {
            errors.emplace_back(insNotConfigured);
        }
        break;
    }

    if (model && !model->moxaInstalled) {
        configureBridgesOf(
            applyICOMMember(io, current.icomPorts, kr760ICOMPortCount, ReceiverType::KR760, *rxinterface, section),
            document.at("Configuration").at("Pelidor"), mxController.get());
    }
    return errors;
}

void Configuration::updateKR3ReceiverIP(const JSON& ip, const KR3Settings& current, const StartupSettings& settings,
                                        std::vector<std::string>& errors) {
    for (std::string& text : rxinterface->takeErrors()) errors.push_back(std::move(text));

    const LANSettings lan = parseLANSettings(ip, current.lan);
    if (lan == current.lan) return;
    rxinterface->applyLANSettings({lan});
    // A refused change (an address that is no IPv4 address) leaves the document, the file and the driver alone.
    if (std::vector<std::string> refused = rxinterface->takeErrors(); !refused.empty()) {
        for (std::string& text : refused) errors.push_back(std::move(text));
        return;
    }
    // Under DHCP the receiver's next address is not known here: the configuration keeps the one it has rather
    // than an empty one that no driver could connect to.
    if (lan.mode != "Static" || lan.address == current.lan.address) return;

    // The receiver now answers on its new address only: a new driver connects there, and the configuration manager
    // writes it into the file whatever becomes of the restart. The restart sets up the outputs as an update does:
    // one that cannot start is named and the others run.
    receiverSection().at("IP")["Address"] = JSON(lan.address);
    document.at("Configuration").at("Pelidor")["IP"] = JSON(lan.address);
    movedAddress = lan.address;
    // The restart is a start: a cancel, or the end of the engine, ends it (nothing runs then) until the receiver at its
    // new address is configured and saved and the bridges follow it.
    const std::stop_token stop = autoStart.begin();
    const std::stop_callback endOfEngine(autoStart.ending, [this] { autoStart.cancel(); });
    const AutoStartConnection::EndsOnExit restarted{autoStart};
    try {
        for (std::string& text : restartReceiver(settings, stop)) errors.push_back(std::move(text));
        rxinterface->saveConfiguration();
        if (lan.dns != current.lan.dns) rxinterface->applyLANSettings({lan});
        // The bridges connect to the receiver's address, which the controller takes once: it is built again for the
        // new address, or the bridged serial ports would stay silent until the next start.
        if (Input::moxaControllerAvailable()) startMoxaBridges(false);
    } catch (...) {
        commitOrFailCancelled();
        throw;
    }
    commitOrFailCancelled();
}

void Configuration::updateKR760ReceiverIP(const JSON& ip, const KR760Settings& current,
                                          std::vector<std::string>& errors) {
    for (std::string& text : rxinterface->takeErrors()) errors.push_back(std::move(text));

    const WiFiSettings wifi = parseWiFiSettings(ip, current.wifi);
    if (wifi.enabled != current.wifi.enabled) {
        rxinterface->applyWiFi(wifi);
        receiverSection().at("IP")["WiFi"] = ip.at("WiFi");
    }

    // Only LAN1 is the engine's to change; the other interfaces go along as the receiver reports them.
    const std::vector<LANSettings> lans = parseLANSettingsList(ip, current.lanPorts);
    const auto named = [](const std::vector<LANSettings>& list) -> const LANSettings* {
        for (const LANSettings& lan : list) {
            if (lan.name == "LAN1") return &lan;
        }
        return nullptr;
    };
    const LANSettings* lan1 = named(lans);
    if (lan1 == nullptr) return;
    const LANSettings* currentLan1 = named(current.lanPorts);
    if (currentLan1 != nullptr && *lan1 == *currentLan1) return;
    rxinterface->applyLANSettings(lans);
    receiverSection().at("IP")["LAN1"] = ip.at("LAN1");
}

}  // namespace Trelmar::Configuration

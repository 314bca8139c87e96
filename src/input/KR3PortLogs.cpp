// The port logs of the older receiver's command link: what each serial and network port is set to and carries,
// and the address of its Ethernet interface.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "input/KR3NovAtelConfiguration.h"

namespace Trelmar::Input {

using namespace Halvorn::NovAtel;
using Configuration::InputType;
using Configuration::InputUsage;
using Configuration::OutputType;
using Configuration::OutputUsage;

namespace {

// The Ethernet interface of IPCONFIG and IPSTATUS.
constexpr std::uint32_t ethernetInterface = 2;

// Says which of the two port lists in the settings is meant and the zero-based place in it:
// {false, 2} is the third ICOM port.
struct PortIndex {
    bool serial;
    std::size_t index;
};

// Port codes of INTERFACEMODE, SERIALCONFIG, SERIALPROTOCOL and ICOMCONFIG.
std::optional<PortIndex> portOf(std::uint32_t code) {
    // The settings must hold at least three serial and five ICOM ports, since the handlers look
    // these places up with at(), which throws beyond the end. The log list numbers the same ports
    // differently, so logListPortUsage has its own table and the two cannot be exchanged.
    static const std::map<std::uint32_t, PortIndex> ports{{1, {true, 0}},   {2, {true, 1}},   {3, {true, 2}},
                                                          {23, {false, 0}}, {24, {false, 1}}, {25, {false, 2}},
                                                          {29, {false, 3}}, {46, {false, 4}}};
    const auto found = ports.find(code);
    if (found == ports.end()) return std::nullopt;
    return found->second;
}

// Receive mode of INTERFACEMODE to the input it selects.
const std::map<std::uint32_t, InputType> receiveModeInputs{{2, InputType::RTCMExternal}, {4, InputType::CMR},
                                                           {14, InputType::RTCMv3},      {35, InputType::NOVATELX},
                                                           {42, InputType::SECURE},      {55, InputType::RTCMHalvorn}};

// Log list message ids of the sentences and logs that an output port can be set to send.
const std::map<std::uint16_t, const char*> nmeaSentences{{218, "GGA"}, {219, "GLL"}, {220, "GRS"}, {221, "GSA"},
                                                         {222, "GST"}, {223, "GSV"}, {225, "RMC"}, {226, "VTG"},
                                                         {227, "ZDA"}, {2045, "HDT"}};
// Names without the trailing A that makeLogRequests adds, so a port read back as BESTPOS compares
// equal to one set to BESTPOS.
const std::map<std::uint16_t, const char*> positionLogs{{42, "BESTPOS"}, {423, "BESTGPSPOS"}};
// Here the message alone decides the output type, and no string list goes with it.
const std::map<std::uint16_t, OutputType> wholeLogOutputs{
    {2032, OutputType::UKOOA}, {2287, OutputType::SORKEL}, {2319, OutputType::HRTCM}};

// The list is created with its first entry, so an output without strings keeps it unset rather
// than empty.
void append(OutputUsage& usage, const char* text, std::int32_t rate) {
    if (!usage.strings) usage.strings.emplace();
    usage.strings->push_back({text, rate});
}

}  // namespace

// Finds or creates the usage being rebuilt for a port. try_emplace leaves an existing one alone,
// so several entries for one port collect in the same usage. A new one starts as NMEA without
// strings. The usage belongs to the caller's map; null means an unknown port code.
OutputUsage* logListPortUsage(RebuiltUsages& serialPorts, RebuiltUsages& icomPorts, std::uint32_t portCode) {
    static const std::map<std::uint32_t, PortIndex> ports{{32, {true, 0}},    {64, {true, 1}},    {96, {true, 2}},
                                                          {4000, {false, 0}}, {4256, {false, 1}}, {4512, {false, 2}},
                                                          {5536, {false, 3}}, {9888, {false, 4}}};
    const auto found = ports.find(portCode);
    if (found == ports.end()) return nullptr;
    auto& usages = found->second.serial ? serialPorts : icomPorts;
    return &usages.try_emplace(found->second.index, OutputUsage{OutputType::NMEA, std::nullopt}).first->second;
}

// Drops strings gathered from earlier entries of the same port, as these outputs carry no list.
void setOutputType(OutputUsage& usage, OutputType type) {
    usage.type = type;
    usage.strings.reset();
}

void KR3NovAtelConfiguration::onInterfaceMode(const InterfaceModeLog& log) {
    const auto port = portOf(log.port);
    if (!port) return;
    auto& usage = port->serial ? currentSettings.serialPorts.at(port->index).usage
                               : currentSettings.icomPorts.at(port->index).usage;
    // Reads back what makeInterfaceMode sends for CONFIG and ExtLog. This test must come before
    // the one for equal modes, which would otherwise turn such a port into an unused one.
    if (log.receiveMode == 1 && log.transmitMode == 1) {
        if (port->serial) {
            usage = InputUsage{InputType::CONFIG};
        } else {
            usage = OutputUsage{OutputType::ExtLog, std::nullopt};
        }
    } else if (log.receiveMode == log.transmitMode) {
        usage = Configuration::NoUsage{};
    } else if (const auto input = receiveModeInputs.find(log.receiveMode); input != receiveModeInputs.end()) {
        // Only input modes are known here. For any other receive mode the usage stays as it is;
        // outputs are worked out by onLogList from the logs themselves.
        usage = InputUsage{input->second};
    }
}

// Builds the usages in local maps from the whole list and then copies them into the settings, so
// strings from an earlier list do not pile up. Ports without an entry keep the usage they had.
void KR3NovAtelConfiguration::onLogList(const std::vector<Halvorn::NovAtel::LogListEntry>& entries) {
    Lock lock(mutex);
    RebuiltUsages serialUsages;
    RebuiltUsages icomUsages;
    for (const auto& entry : entries) {
        // The settings hold rates, the log holds periods: 0.2 becomes 5. A period of 0 has no rate
        // and counts as 1, which also avoids dividing by zero.
        const auto rate = static_cast<std::int32_t>(entry.period > 0.0 ? std::lround(1.0 / entry.period) : 1);
        OutputUsage* usage = logListPortUsage(serialUsages, icomUsages, entry.port);
        if (usage == nullptr) continue;
        if (const auto log = positionLogs.find(entry.messageId); log != positionLogs.end()) {
            // The strings of a port accumulate, while its type follows the latest recognised
            // entry.
            usage->type = OutputType::OTHERS;
            append(*usage, log->second, rate);
        } else if (const auto sentence = nmeaSentences.find(entry.messageId); sentence != nmeaSentences.end()) {
            usage->type = OutputType::NMEA;
            append(*usage, sentence->second, rate);
        } else if (const auto whole = wholeLogOutputs.find(entry.messageId); whole != wholeLogOutputs.end()) {
            setOutputType(*usage, whole->second);
        }
    }
    for (const auto& [index, usage] : serialUsages) currentSettings.serialPorts.at(index).usage = usage;
    for (const auto& [index, usage] : icomUsages) currentSettings.icomPorts.at(index).usage = usage;
    logListReceived = true;
    releaseStatusLogWaits(lock);
}

// Takes the first entry for the Ethernet interface. If there is none, ipStatusReceived stays as it
// was and no waiter is released.
void KR3NovAtelConfiguration::onIPStatus(const IPStatusLog& log) {
    Lock lock(mutex);
    for (const auto& interface : log.interfaces) {
        if (interface.interface != ethernetInterface) continue;
        currentSettings.lan.address = interface.address;
        currentSettings.lan.subnetMask = interface.mask;
        currentSettings.lan.gateway = interface.gateway;
        ipStatusReceived = true;
        releaseStatusLogWaits(lock);
        return;
    }
}

// The caller must hold the lock. Waiters are woken only once both the log list and the IP status
// are in. The lock is released first so that a woken thread does not run straight into it; callers
// therefore touch no shared state after this call.
void KR3NovAtelConfiguration::releaseStatusLogWaits(Lock& lock) {
    if (!(logListReceived && ipStatusReceived)) return;
    lock.unlock();
    statusLogSignal.notify_all();
}

void KR3NovAtelConfiguration::onSerialConfig(const SerialConfigLog& log) {
    const auto port = portOf(log.port);
    // The shared port table also knows ICOM codes, which have no line settings.
    if (!port || !port->serial) return;
    auto& serial = currentSettings.serialPorts.at(port->index);
    serial.baudRate = static_cast<std::int32_t>(log.baudRate);
    serial.dataBits = static_cast<std::int32_t>(log.dataBits);
    serial.stopBits = static_cast<std::int32_t>(log.stopBits);
    serial.parity = parityName(log.parity);
}

void KR3NovAtelConfiguration::onICOMConfig(const ICOMConfigLog& log) {
    const auto port = portOf(log.port);
    if (!port || port->serial) return;
    auto& icom = currentSettings.icomPorts.at(port->index);
    // Protocol 1 is a disabled port: no transport at all.
    if (log.protocol == 1) {
        // applyICOMPorts tests for this value to send DISABLED. Endpoint and port number keep
        // their last values.
        icom.transport = static_cast<Configuration::ICOMTransport>(-1);
        return;
    }
    // The endpoint arrives as host and port in one text: ":3001" gives port 3001 and an empty
    // host. Without a colon the stored settings stay untouched.
    const auto colon = log.endpoint.find(':');
    if (colon == std::string::npos) return;
    // Every protocol other than 1 and 3 is stored as TCP; icomTransportWord later tells client
    // from server by the endpoint and usage.
    icom.transport = log.protocol == 3 ? Configuration::ICOMTransport::UDP : Configuration::ICOMTransport::TCP;
    icom.port = std::stoi(log.endpoint.substr(colon + 1));
    icom.endpoint = log.endpoint.substr(0, colon);
}

}  // namespace Trelmar::Input

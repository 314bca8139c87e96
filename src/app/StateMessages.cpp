/*
 * Builds the JSON messages that tell a client what the engine offers and what it runs: setting
 * limits, versions, start state, configuration list and error texts. createStateMessage gives the
 * full form, which the error messages extend; createConnectionSummary gives a smaller one from the
 * same member builders. Both forms read activeConfiguration and startUp, which describes a start
 * in progress. While startUp holds a talk, both are answered from what it keeps, without asking
 * the running configuration. The serial ports offered come from probing the catalogue's devices in
 * parallel.
 */
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "app/ConfigurationManager.h"
#include "configuration/ConfigurationTables.h"
#include "input/MoxaFunctions.h"
#include "receivers/settings/ReceiverTables.h"
#include "socketcomms/SerialPortCatalogue.h"

namespace Trelmar::Configuration {

using Halvorn::SocketComms::SerialPortCatalogue;
using Halvorn::String::CorrectionLinkProvider;
using Halvorn::String::JSON;

namespace {

JSON object(JSON::Object members) { return JSON(std::move(members)); }

// The decimal number after "COM"; names without one sort last.
std::uint64_t portNumber(std::string_view name) {
    // from_chars leaves its target untouched when there are no digits or the number overflows, so
    // this starting value is what makes such names sort last.
    std::uint64_t number = std::numeric_limits<std::uint64_t>::max();
    // substr throws when the start lies past the end, so the start is capped at the length for
    // names shorter than three characters.
    std::string_view digits = name.substr(std::min<std::size_t>(3, name.size()));
    std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return number;
}

// Runs probe(i) for every i below count; on several processors the calls are spread over worker threads
// with the caller working too, and all have finished when this returns.
template <typename Probe>
void probeInParallel(std::size_t count, const Probe& probe) {
    // The standard allows 0 here when the number is unknown; the test below then starts no helpers
    // and the caller does all the work.
    const std::size_t processors = std::thread::hardware_concurrency();
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // The atomic increment hands each index to exactly one thread, so no probe runs twice. A
        // thread stops at its first index that is not below count, and a slow probe holds up only
        // the thread it runs on.
        for (std::size_t i = next++; i < count; i = next++) probe(i);
    };
    // Declared after next and work, so it is destroyed before them: the jthread destructors join
    // the helpers while the counter and the lambda they refer to still exist.
    std::vector<std::jthread> workers;
    if (processors > 1 && count > 1) {
        // The caller counts as one of the threads: with 8 processors and 3 ports, min(8, 3) - 1
        // gives 2 helpers, and no thread starts without an index to take.
        const std::size_t helpers = std::min(processors, count) - 1;
        for (std::size_t i = 0; i < helpers; ++i) workers.emplace_back(work);
    }
    work();
}

}  // namespace

std::string_view getVersionText() { return engineVersionText; }

// The part of the parameters that needs no configuration. It returns the whole "Pelidor" member,
// name included, to which addSettingLimits later adds its groups.
JSON::Member createCoreParameters(std::string_view dataDirectory, std::string_view tidesDirectory) {
    return {"Pelidor", object({{"Receivers", object({{"Tessaryn", JSON(JSON::Array{JSON("KR760"), JSON("KR3")})}})},
                               {"Logging", object({{"Directory", JSON(dataDirectory)},
                                                   {"Tides", JSON(tidesDirectory)},
                                                   {"Durations", JSON(std::vector<int>{0, 3, 7, 14, 31})},
                                                   {"Rollover", JSON(3)}})}})};
}

// Adds the ranges, choices and defaults for the settings a client may edit. The configuration is
// dereferenced at once, so it must not be null; createParametersMessage checks that. Unless a Moxa
// controller is available, each call probes the serial ports again and returns only after the last
// probe.
void addSettingLimits(JSON& parameters, const std::shared_ptr<Configuration>& activeConfiguration) {
    JSON::Array referencePoints{JSON("Antenna")};
    // The IMU is offered as a reference point for tides only with a KR760; other receivers get the
    // antenna alone.
    if (activeConfiguration->getReceiverType() == ReceiverType::KR760) referencePoints.emplace_back("IMU");
    const auto oneDecimal = [](double value) { return JSON(value, 1); };
    const auto twoDecimals = [](double value) { return JSON(value, 2); };
    // On a Moxa PC only its two mode-switchable ports are offered.
    std::vector<std::string> serialPorts = Trelmar::Input::moxaControllerAvailable()
                                               ? std::vector<std::string>{"COM1", "COM2"}
                                               : getAvailableSerialPorts();

    // Each group carries its own "Defaults", and these have to stay within the limits beside them:
    // the TCP defaults 9900 and 9901 lie in 9900 to 9999, and the averaging default 600 is one of
    // the listed intervals.
    JSON limits = object({
        {"Serial", object({{"Ports", JSON(serialPorts)},
                           {"BaudRates", JSON(std::vector<int>{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})},
                           {"StopBits", JSON(std::vector<int>{1, 2})},
                           {"DataBits", JSON(std::vector<int>{7, 8})},
                           {"ParityBits", JSON(ParityOptions)},
                           {"Protocols", JSON(SerialProtocolOptions)},
                           {"Defaults", object({{"ExternalRate", JSON(9600)},
                                                {"OutputRate", JSON(9600)},
                                                {"StopBits", JSON(1)},
                                                {"DataBits", JSON(8)},
                                                {"ParityBits", JSON("None")}})}})},
        {"TCPSockets", object({{"Min", JSON(9900)},
                               {"Max", JSON(9999)},
                               {"Defaults", object({{"Tides", JSON(9900)}, {"SORKEL", JSON(9901)}})}})},
        {"DOPThresholds",
         object({{"Min", oneDecimal(1.0)},
                 {"Max", oneDecimal(99.0)},
                 {"Defaults",
                  object({{"HDOP", oneDecimal(4.0)}, {"PDOP", oneDecimal(4.0)}, {"VDOP", oneDecimal(4.0)}})}})},
        {"Heading", object({{"Source", JSON(std::vector<std::string>{"GNSS", "INS", "External"})},
                            {"DisplayOffset", object({{"Min", JSON(0)}, {"Max", JSON(360)}})},
                            {"Defaults", object({{"Source", JSON("GNSS")}, {"DisplayOffset", JSON(0)}})}})},
        {"Tides", object({{"AveragingInterval", JSON(std::vector<int>{60, 120, 300, 600, 1200, 1800, 3600})},
                          {"ReferencePoint", JSON(std::move(referencePoints))},
                          {"ReferenceHeight", object({{"Min", twoDecimals(0.0)}, {"Max", twoDecimals(999.99)}})},
                          {"GeoidModel", JSON(std::vector<std::string>{"EGM96", "EGM08", "USER"})},
                          {"GeoidSeperation", object({{"Min", twoDecimals(-1000.0)}, {"Max", twoDecimals(1000.0)}})},
                          {"Defaults", object({{"AveragingInterval", JSON(600)},
                                               {"ReferencePoint", JSON("Antenna")},
                                               {"ReferenceHeight", twoDecimals(0.0)},
                                               {"GeoidModel", JSON("EGM96")},
                                               {"GeoidSeperation", twoDecimals(0.0)}})}})},
        {"Targets", object({{"Max", JSON(3)},
                            {"RingsMax", twoDecimals(999.99)},
                            {"Defaults", object({{"Rings", JSON(std::vector<double>{3, 5})}})}})},
        {"Obstructions", object({{"Max", JSON(3)},
                                 {"RingsMax", twoDecimals(999.99)},
                                 {"Defaults", object({{"Rings", JSON(std::vector<double>{300, 500})}})}})},
        {"GNSS", object({{"ScintillationDetection", JSON(std::vector<std::string>{"Disabled", "Enabled"})},
                         {"Defaults", object({{"ScintillationDetection", JSON("Disabled")}})}})},
    });
    // The limits join the "Pelidor" member that createCoreParameters made, so the parameters must
    // already hold it.
    parameters["Pelidor"].update(limits);
}

// Lists the ports that could be opened just now: the catalogue's names are filtered and made
// distinct, their devices probed in parallel, and the successes sorted by number. A port that
// fails its probe is left out.
std::vector<std::string> getAvailableSerialPorts() {
    // Ordered and distinct, as one name may be listed twice; the first device listed for it is probed.
    std::map<std::string, std::filesystem::path> names;
    for (SerialPortCatalogue::Entry& entry : SerialPortCatalogue::getPorts()) {
        if (entry.name.size() >= 3 && entry.name.find("COM") != std::string::npos) {
            names.emplace(std::move(entry.name), std::move(entry.device));
        }
    }
    // Copied from the map because the parallel probe needs access by index.
    std::vector<std::pair<std::string, std::filesystem::path>> candidates(names.begin(), names.end());
    // Each probe writes only its own flag.
    std::vector<char> opened(candidates.size(), 0);
    // The flags are char because neighbouring char elements can be written from different threads
    // without a race; std::vector<bool> may pack several flags into one word.
    probeInParallel(candidates.size(),
                    [&](std::size_t i) { opened[i] = SerialPortCatalogue::probe(candidates[i].second) ? 1 : 0; });

    std::vector<std::string> ports;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (opened[i] != 0) ports.push_back(candidates[i].first);
    }
    // The map ordered the names as text, which puts COM10 before COM2; comparing 10 with 2 puts
    // COM2 first. Being stable, the sort keeps the text order among names with equal numbers,
    // including those that have none.
    std::stable_sort(ports.begin(), ports.end(),
                     [](const std::string& a, const std::string& b) { return portNumber(a) < portNumber(b); });
    return ports;
}

// Storing and sending happen under one lock, so two callers cannot interleave and leave a stored
// message that differs from the one sent last.
void ConfigurationManager::setStartupMessage(const JSON& message) {
    std::lock_guard lock(mutex);
    startupMessage = message;
    sendToCurrentClient(startupMessage);
}

// Works with or without a running configuration. "List" is present either way, while
// "Configuration" and "Permissions" are added only when one runs, the latter only once its
// receiver model is known.
JSON ConfigurationManager::createStateMessage() {
    // What runs as it was when the receiver part of an Update began to talk to its receiver: the update writes the
    // document meanwhile.
    if (startUp && startUp->talk) return startUp->talk->state;
    JSON message =
        object({createParametersMessage(dataDirectory.string(), tidesDirectory.string(), activeConfiguration),
                {"Version", JSON(getVersionText())},
                {"Data", JSON(activeConfiguration ? activeConfiguration->getVMSPort() : 0U)},
                {"PelidorVersion", JSON(settings.version.value_or(""))}});
    message.asObject().push_back(createAutoStartState());
    if (activeConfiguration) {
        message["Mode"] = JSON(CorrectionLinkProvider::Tessaryn);
        // The document follows the receiver's current settings (a replay has no receiver to ask).
        if (settings.replayPath.empty()) activeConfiguration->reloadReceiverSettings();
        // Must follow the reload above, or the message would show the settings from before it.
        message["Configuration"] = activeConfiguration->getJSON().at("Configuration");
        if (const std::optional<ReceiverModel>& model = activeConfiguration->getReceiverInfo().model) {
            // A known model always mitigates interference.
            message["Permissions"] = object({{"Heading", JSON(model->headingModel)},
                                             {"INS", JSON(model->spanModel)},
                                             {"MF", JSON(model->mfInstalled)},
                                             {"UHF", JSON(model->uhfInstalled)},
                                             {"InterferenceMitigation", JSON(true)},
                                             {"SecondaryPositioning", JSON(model->secondaryPositioning)}});
        }
    } else {
        message["Mode"] = JSON("Configuration");
    }
    JSON::Array list;
    for (const std::shared_ptr<Configuration>& configuration : configurations) {
        // A configuration for which listedName gives no name is kept out of the list.
        if (const std::optional<std::string_view> name = listedName(*configuration)) {
            list.emplace_back(JSON::Array{JSON(*name), JSON(CorrectionLinkProvider::Tessaryn), JSON(false)});
        }
    }
    message["List"] = JSON(std::move(list));
    return message;
}

// Describes one of three situations: nothing runs and nothing starts, a start with nothing running
// yet, or a running configuration. Only the last carries "LBand" and "AdminPinSet".
JSON::Member ConfigurationManager::createAutoStartState(bool ofWhatRuns) {
    if (!activeConfiguration) {
        // In the start-up window every state message (the greeting, a refusal, any reply) names the configuration
        // being started, until it runs.
        if (startUp) {
            return {"State", object({{"AutoStart", JSON(false)},
                                     {"Name", JSON(startUp->name)},
                                     {"ReceiverIP", JSON(startUp->address)}})};
        }
        return {"State", object({{"AutoStart", JSON(false)}, {"Name", JSON()}, {"ReceiverIP", JSON()}})};
    }
    // While a client's start of another configuration goes on, the state names that one, unless it is asked of what
    // runs; the rest tells of what runs.
    const bool another = !ofWhatRuns && startUp && startUp->configuration != activeConfiguration;
    // If A runs while B is being started, "Name" and "ReceiverIP" are B's but "LBand" is still A's
    // serial number; with ofWhatRuns set, all three are A's. "AutoStart" is true only if the
    // stored name still matches a known configuration, so a leftover name counts as off.
    return {"State", object({{"AutoStart", JSON(findConfiguration(readAutoStart()) != nullptr)},
                             {"Name", another ? JSON(startUp->name) : JSON(activeConfiguration->getName())},
                             {"LBand", JSON(activeConfiguration->getReceiverInfo().serialNumber)},
                             {"ReceiverIP", another ? JSON(startUp->address) : JSON(activeConfiguration->getIP())},
                             {"AdminPinSet", JSON(std::filesystem::exists(adminPinPath()))}})};
}

// Builds up in stages: the core part is there in every case, the limits need a configuration, and
// the receiver's own settings need one that is active. The activeConfiguration used here is the
// argument, which hides the manager's member of that name.
JSON::Member ConfigurationManager::createParametersMessage(std::string_view dataDirectory,
                                                           std::string_view tidesDirectory,
                                                           const std::shared_ptr<Configuration>& activeConfiguration) {
    JSON parameters = object({createCoreParameters(dataDirectory, tidesDirectory)});
    if (activeConfiguration) {
        addSettingLimits(parameters, activeConfiguration);
    }
    if (activeConfiguration && activeConfiguration->isActive()) {
        const std::vector<std::int32_t> uhf = activeConfiguration->getReceiverInfo().uhfFrequencies;
        JSON::Member receiver = activeConfiguration->getReceiverSettingsJSON(uhf);
        // An empty member name means there are no receiver settings to show, so nothing is
        // appended.
        if (!receiver.first.empty()) parameters.asObject().push_back(std::move(receiver));
    }
    return {"Parameters", std::move(parameters)};
}

// Wraps the text in an array of one string so that the overload for several texts does the work.
JSON ConfigurationManager::createErrorsMessage(std::string_view text) {
    const std::string texts[] = {std::string(text)};
    return createErrorsMessage(texts);
}

// The errors are added to a complete state message, so a client that is refused something also
// learns the current state.
JSON ConfigurationManager::createErrorsMessage(std::span<const std::string> texts) {
    JSON message = createStateMessage();
    message["Errors"] = JSON(std::vector<std::string>(texts.begin(), texts.end()));
    return message;
}

// Unlike createStateMessage, this does not reload the receiver settings first and leaves out the
// mode, the permissions and the list.
JSON ConfigurationManager::createConnectionSummary() {
    if (startUp && startUp->talk) return startUp->talk->summary;
    // Null when nothing runs and also when the document has no such member; in both cases
    // "Configuration" is still written below, with an empty JSON value.
    const JSON* configuration = activeConfiguration ? activeConfiguration->getJSON().find("Configuration") : nullptr;
    JSON summary = object({{"Version", JSON(getVersionText())},
                           {"Data", JSON(activeConfiguration ? activeConfiguration->getVMSPort() : 0U)},
                           {"PelidorVersion", JSON(settings.version.value_or(""))}});
    summary.asObject().push_back(createAutoStartState());
    summary.asObject().push_back(
        createParametersMessage(dataDirectory.string(), tidesDirectory.string(), activeConfiguration));
    summary["Configuration"] = configuration != nullptr ? *configuration : JSON();
    return summary;
}

}  // namespace Trelmar::Configuration

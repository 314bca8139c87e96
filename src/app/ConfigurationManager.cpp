#include "app/ConfigurationManager.h"

#include <iostream>
#include <system_error>

#include "app/ServiceNotifier.h"
#include "app/Termination.h"
#include "app/TextFiles.h"
#include "configuration/ActivationFailed.h"
#include "configuration/ConfigurationTables.h"
#include "core/AtomicFile.h"
#include "core/TraceLogger.h"
#include "events/EventLogger.h"
#include "socketcomms/ScopeExit.h"

namespace Trelmar::Configuration {

namespace fs = std::filesystem;
using Halvorn::SocketComms::DataType;
using Halvorn::String::JSON;

namespace {

constexpr std::int32_t configurationChangedEvent = 311;

void trace(std::string_view message) { traceConfiguration(message); }

JSON autoStartMessage(std::string_view state) {
    return JSON(JSON::Object{{"AutoStartConnection", JSON(JSON::Object{{"State", JSON(state)}})}});
}

// As a service, systemd shows which receiver a start-up configuration waits for. Runs on the thread that activates
// the configuration, which reads the document as the activation itself does.
void reportReceiverWait(const Configuration& configuration, const JSON& message) {
    if (message.toString() != AutoStartConnectionStates.retrying.toString()) return;
    ServiceNotifier::instance().status("Waiting for the receiver at " + std::string(configuration.getIP()) +
                                       " of configuration '" + std::string(configuration.getName()) + "'");
}

// As a service, systemd shows which configuration runs. Callers hold the manager's mutex.
void reportRunning(const std::shared_ptr<Configuration>& running) {
    ServiceNotifier::instance().status(running ? "Running configuration '" + std::string(running->getName()) + "'"
                                               : "No configuration running");
}

}  // namespace

ConfigurationManager::ConfigurationManager(StartupSettings startupSettings)
    : settings(std::move(startupSettings)),
      dataDirectory(settings.logDirectory / "Data" / ""),
      tidesDirectory(dataDirectory / "Tides" / "") {}

ConfigurationManager::~ConfigurationManager() {
    // Progress reported later must not reach a connection that nothing tells this manager about any more.
    detachProgress(nullptr);
}

fs::path ConfigurationManager::configurationsDirectory() const {
    return settings.applicationDirectory / "Configurations" / "";
}

fs::path ConfigurationManager::slotPath(int slot) const {
    return configurationsDirectory() / (std::to_string(slot) + ".kjc");
}

fs::path ConfigurationManager::autoStartPath() const { return settings.resourcesDirectory / "autostart.kif"; }

void ConfigurationManager::loadSavedConfigurations() {
    if (std::optional<Halvorn::Core::DateTime> clearTime = readClearNotificationTime(settings.resourcesDirectory)) {
        Halvorn::Events::EventLogger::getInstance().setClearTime(clearTime);
    }

    fs::create_directories(configurationsDirectory().parent_path());
    removeLeftOversOfSaves();
    std::vector<std::shared_ptr<Configuration>> slots;
    for (int slot = 0; slot < slotCount; ++slot) slots.push_back(std::make_shared<Configuration>(slotPath(slot)));
    std::lock_guard lock(mutex);
    configurations = std::move(slots);
}

void ConfigurationManager::removeLeftOversOfSaves() {
    // A save killed half-way leaves its temporary file next to the slot it was to replace. Only those of
    // the slot files go; anything else in the directory is the operator's.
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(configurationsDirectory(), error)) {
        const std::string name = entry.path().filename().string();
        const std::optional<std::string> replaced = Halvorn::Core::replacedFileName(name);
        if (!replaced || !isSlotFileName(*replaced) || !entry.is_regular_file(error)) continue;
        if (fs::remove(entry.path(), error)) trace("Removed the left-over file of an interrupted save: " + name);
    }
}

bool ConfigurationManager::isSlotFileName(std::string_view name) {
    for (int slot = 0; slot < slotCount; ++slot) {
        if (name == std::to_string(slot) + ".kjc") return true;
    }
    return false;
}

bool ConfigurationManager::start() {
    bool loaded = false;
    {
        std::lock_guard lock(mutex);
        loaded = !configurations.empty();
    }
    if (!loaded) loadSavedConfigurations();

    if (!settings.configurationName.empty()) {
        const std::string& name = settings.configurationName;
        trace("Attempting to start command-line configuration '" + name + "'...");
        std::shared_ptr<Configuration> configuration;
        {
            std::lock_guard lock(mutex);
            configuration = findConfiguration(name);
            startupConfiguration = configuration;
        }
        if (!configuration) {
            fs::path file = configurationsDirectory() / (name + ".kjc");
            if (!fs::is_regular_file(fs::status(file))) {
                trace("Failure: Configuration file not found");
                return false;
            }
            configuration = std::make_shared<Configuration>(file);
            if (!configuration->isValid()) {
                trace("Failure: Configuration is invalid");
                return false;
            }
            // The named file stands in for the last slot for this run; the slot's own file stays as it is.
            std::lock_guard lock(mutex);
            configurations.back() = configuration;
        }
        // Its waits for the receiver show in the service status; unlike the auto-start's, they tell the client nothing.
        configuration->autoStart.callback = [configuration = configuration.get()](const JSON& message) {
            reportReceiverWait(*configuration, message);
        };
        try {
            activateAtStart(configuration);
        } catch (const ActivationFailed& failure) {
            trace("Failure: " + failure.message);
            return false;
        }
        {
            std::lock_guard lock(mutex);
            activeConfiguration = configuration;
        }
        trace("Success");
        return true;
    }

    std::string name;
    std::shared_ptr<Configuration> configuration;
    {
        std::lock_guard lock(mutex);
        name = readAutoStart();
        configuration = findConfiguration(name);
        startupConfiguration = configuration;
    }
    if (!configuration) {
        setStartupMessage(autoStartMessage("No Active Config"));
        return true;
    }
    startingUp.exchange(true);
    setStartupMessage(autoStartMessage("Initializing"));
    trace("Attempting to auto-start configuration '" + name + "'...");
    // Stays installed after start-up: later status messages of this configuration reach the client too.
    configuration->autoStart.callback = [this, configuration = configuration.get()](const JSON& message) {
        setStartupMessage(message);
        reportReceiverWait(*configuration, message);
    };
    try {
        activateAtStart(configuration);
        {
            std::lock_guard lock(mutex);
            activeConfiguration = configuration;
        }
        trace("Success");
    } catch (const ActivationFailed& failure) {
        trace("Failure: " + failure.message);
    }
    return true;
}

void ConfigurationManager::activateAtStart(const std::shared_ptr<Configuration>& configuration) {
    {
        std::lock_guard lock(mutex);
        activating = {configuration, std::string(configuration->getName()), std::string(configuration->getIP())};
    }
    Halvorn::SocketComms::ScopeExit done([this] {
        std::lock_guard lock(mutex);
        activating = {};
    });
    activate(*configuration, nullptr);
}

void ConfigurationManager::completeStartup() {
    startingUp.exchange(false);
    std::lock_guard lock(mutex);
    reportRunning(activeConfiguration);
    if (currentClient == nullptr) return;
    sendToCurrentClient(createStateMessage());
    if (!activeConfiguration) return;
    try {
        sendToCurrentClient(activeConfiguration->getJSON());
    } catch (const std::exception& error) {
        Halvorn::Logging::TraceLogger::instance().write("Exception thrown: ", error.what(), true, &std::cout, true,
                                                        true);
    }
}

std::optional<std::string_view> ConfigurationManager::listedName(const Configuration& configuration) const {
    if (&configuration == activating.configuration.get()) return activating.name;
    if (!configuration.isValid()) return std::nullopt;
    return configuration.getName();
}

std::shared_ptr<Configuration> ConfigurationManager::findConfiguration(std::string_view name) const {
    for (const std::shared_ptr<Configuration>& configuration : configurations) {
        if (listedName(*configuration) == name) return configuration;
    }
    return nullptr;
}

std::string ConfigurationManager::readAutoStart() const { return readFirstLine(autoStartPath()).value_or(""); }

void ConfigurationManager::writeAutoStart(std::string_view name) {
    try {
        Halvorn::Core::writeFileAtomically(autoStartPath(), name);
    } catch (const std::exception&) {
        // Losing the auto-start choice must not fail the command that made it.
    }
}

bool ConfigurationManager::switchConfiguration(std::string_view name) {
    trace("Attempting to switch to configuration '" + printableText(name) + "'...");
    std::shared_ptr<Configuration> found = findConfiguration(name);
    if (!found) {
        sendToCurrentClient(createErrorsMessage("Could not find configuration \"" + std::string(name) + "\""));
        return false;
    }
    if (found == activeConfiguration) return false;
    try {
        activate(*found, activeConfiguration);
    } catch (const ActivationFailed& failure) {
        trace("Failed to switch: " + failure.message);
        // A start that failed after the running configuration was stopped leaves none running.
        if (activeConfiguration && !activeConfiguration->isActive()) activeConfiguration.reset();
        reportRunning(activeConfiguration);
        sendToCurrentClient(createErrorsMessage(failure.message));
        return false;
    }
    Halvorn::Events::EventLogger& events = Halvorn::Events::EventLogger::getInstance();
    if (activeConfiguration) {
        events.setEventState(configurationChangedEvent, true, false, Halvorn::Events::EventLogger::catalogueSeverity);
    }
    activeConfiguration = found;
    reportRunning(activeConfiguration);
    writeAutoStart(found->getName());
    for (const Halvorn::Events::Event& event : events.getEvents(0, true)) {
        events.resolveEvent(event.getEventID(), false, false);
    }
    trace("Success");
    sendToCurrentClient(createStateMessage());
    return true;
}

void ConfigurationManager::stopConfiguration(bool sendStateMessage) {
    if (!activeConfiguration) return;
    trace("set auto start to empty");
    writeAutoStart("");
    trace("deactivating active config");
    deactivate(*activeConfiguration);
    trace("set active config to nullptr");
    activeConfiguration.reset();
    reportRunning(activeConfiguration);
    if (sendStateMessage) {
        trace("sending initial message");
        sendToCurrentClient(createStateMessage());
    }
}

std::shared_ptr<Configuration> ConfigurationManager::getActiveConfiguration() const {
    std::lock_guard lock(mutex);
    return activeConfiguration;
}

std::vector<std::shared_ptr<Configuration>> ConfigurationManager::getConfigurations() const {
    std::lock_guard lock(mutex);
    return configurations;
}

JSON ConfigurationManager::getStartupMessage() const {
    std::lock_guard lock(mutex);
    return startupMessage;
}

void ConfigurationManager::sendToCurrentClient(std::string_view text) {
    if (currentClient != nullptr) currentClient->send(text, DataType::Text);
}

void ConfigurationManager::sendToCurrentClient(const JSON& message) {
    if (currentClient != nullptr) currentClient->send(message.toString(), DataType::Text);
}

void ConfigurationManager::activate(Configuration& configuration, const std::shared_ptr<Configuration>& previous) {
    // The end of a replay ends the engine as a console stop does.
    configuration.setTerminateRequest([] { requestTerminate(); });
    try {
        configuration.activate(previous.get(), settings);
    } catch (...) {
        if (previous && !previous->isActive()) endProgress(*previous);
        throw;
    }
    if (previous) endProgress(*previous);
}

void ConfigurationManager::deactivate(Configuration& configuration) {
    endProgress(configuration);
    configuration.deactivate();
}

}  // namespace Trelmar::Configuration

#include "app/ConfigurationManager.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <optional>
#include <system_error>
#include <utility>

#include "app/ServiceNotifier.h"
#include "app/Termination.h"
#include "app/TextFiles.h"
#include "configuration/ActivationFailed.h"
#include "configuration/ConfigurationTables.h"
#include "core/AtomicFile.h"
#include "core/TraceLogger.h"
#include "events/EventLogger.h"

namespace Trelmar::Configuration {

namespace fs = std::filesystem;
using Halvorn::SocketComms::DataType;
using Halvorn::String::JSON;

namespace {

constexpr std::int32_t configurationChangedEvent = 311;
// How long the connection that asked for a Start waits for it while its receiver is asked: a receiver that answers is
// checked well within it, and the reply then comes before the client's next command is read. One that has not
// answered by then is waited for while the connection serves.
constexpr std::chrono::seconds startAnswerWait{5};

void trace(std::string_view message) { traceConfiguration(message); }

// Removes (and traces) each temporary file of an interrupted replacement in directory whose replaced file's name
// `replaces` accepts.
template <typename Predicate>
void removeLeftOversIn(const fs::path& directory, Predicate replaces) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        const std::optional<std::string> replaced = Halvorn::Core::replacedFileName(name);
        if (!replaced || !replaces(*replaced) || !entry.is_regular_file(error)) continue;
        if (fs::remove(entry.path(), error)) trace("Removed the left-over file of an interrupted save: " + name);
    }
}

JSON autoStartMessage(std::string_view state) {
    return JSON(JSON::Object{{"AutoStartConnection", JSON(JSON::Object{{"State", JSON(state)}})}});
}

// As a service, systemd shows which receiver a start-up configuration waits for. Runs on the thread that activates
// the configuration, which reads the document as the activation itself does.
void reportReceiverWait(const Configuration& configuration, const JSON& message) {
    if (message.toString() != AutoStartConnectionStates.retrying.toString()) return;
    ServiceNotifier::instance().progress("Waiting for the receiver at " + std::string(configuration.getIP()) +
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
    // A client's start that still waits for its receiver ends now (its thread is joined as the last member goes).
    cancelActivationWaits();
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
    // A replacement killed half-way leaves its temporary file next to the file it was to replace: a slot, the
    // file the command line names, or one of the state files of the resources directory. Only the temporaries of
    // those go; anything else in the two directories is the operator's.
    const std::string commandLineFile = settings.configurationName + ".kjc";
    removeLeftOversIn(configurationsDirectory(), [&](std::string_view name) {
        return isSlotFileName(name) || (!settings.configurationName.empty() && name == commandLineFile);
    });
    const fs::path resources = settings.resourcesDirectory;
    const std::array stateFiles = {autoStartPath(), adminPinPath(), clearNotificationTimePath(resources),
                                   resources / "LeapSeconds.lsf"};
    removeLeftOversIn(resources, [&](std::string_view name) {
        return std::ranges::any_of(stateFiles,
                                   [name](const fs::path& file) { return file.filename().string() == name; });
    });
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
            if (configuration && !openStartUp(configuration, StartUp::CommandLine)) return true;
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
            if (!openStartUp(configuration, StartUp::CommandLine)) return true;
            configurations.back() = configuration;
        }
        try {
            if (activateAtStart(configuration, false)) trace("Success");
        } catch (const ActivationFailed& failure) {
            traceStartFailure("Failure: ", failure);
            // A start that was cancelled (by the client, or by the end of the engine) is no failed start: the engine
            // serves on with nothing running, as after a cancelled auto-start.
            return configuration->autoStart.cancelled.load();
        }
        return true;
    }

    std::string name;
    std::shared_ptr<Configuration> configuration;
    {
        // A client greeted in the window is sent the start-up's status after its state, so the window opens with that
        // status set, in one hold of the mutex; a client greeted between the two would be sent "null".
        std::lock_guard lock(mutex);
        name = readAutoStart();
        configuration = findConfiguration(name);
        if (configuration) {
            if (!openStartUp(configuration, StartUp::AutoStart)) return true;
            setStartupMessage(autoStartMessage("Initializing"));
        }
    }
    if (!configuration) {
        setStartupMessage(autoStartMessage("No Active Config"));
        return true;
    }
    trace("Attempting to auto-start configuration '" + name + "'...");
    try {
        if (activateAtStart(configuration, true)) trace("Success");
    } catch (const ActivationFailed& failure) {
        traceStartFailure("Failure: ", failure);
    }
    return true;
}

bool ConfigurationManager::activateAtStart(const std::shared_ptr<Configuration>& configuration, bool autoStart) {
    {
        std::lock_guard lock(mutex);
        // A client that was quicker than the start-up has started a configuration already: that one runs, alone.
        if (activeConfiguration) {
            trace("Not started: configuration '" + std::string(activeConfiguration->getName()) +
                  "' was started by the configuration client first");
            configuration->autoStart.close();
            return false;
        }
        activating = {configuration, std::string(configuration->getName()), configuration->getJSON(),
                      configuration->toString()};
        // Its waits for the receiver show in the service status. The auto-start's messages also reach the client, and
        // stay installed after start-up: later status messages of this configuration reach the client too.
        configuration->autoStart.callback = [this, autoStart,
                                             configuration = configuration.get()](const JSON& message) {
            if (autoStart) setStartupMessage(message);
            reportReceiverWait(*configuration, message);
        };
    }
    // Ends with `activating` cleared, in the same hold of the mutex that records the outcome.
    activate(configuration, nullptr);
    return true;
}

bool ConfigurationManager::openStartUp(const std::shared_ptr<Configuration>& configuration, StartUp::Road road) {
    if (startUp) {
        // Only a client's start, asked for before the start-up came to its own, can hold the window here: that one
        // goes on, alone.
        trace("Not started: the configuration client is starting configuration '" + startUp->name + "'");
        return false;
    }
    openWindow(configuration, road);
    // A cancel counts from the moment a client can send one, whichever phase the start has reached by then.
    configuration->autoStart.open();
    // As a service, systemd shows from the start which configuration starts and which receiver it checks.
    if (road != StartUp::Client) {
        ServiceNotifier::instance().progress("Starting configuration '" + startUp->name +
                                             "': checking the receiver at " + startUp->address);
    }
    return true;
}

void ConfigurationManager::openWindow(const std::shared_ptr<Configuration>& configuration, StartUp::Road road) {
    // Moved in rather than made in place: clang does not take a nested record with default member initialisers as
    // default-constructible where the optional is declared, inside the class being defined.
    startUp = StartUp{};
    startUp->configuration = configuration;
    startUp->name = configuration->getName();
    startUp->address = configuration->getIP();
    startUp->road = road;
}

void ConfigurationManager::completeStartup() {
    std::lock_guard lock(mutex);
    // A client's start that began before the start-up ended keeps its window until it ends.
    if (startUp && startUp->road != StartUp::Client) startUp.reset();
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

bool ConfigurationManager::switchConfiguration(std::string_view name, Configuration::FailedOutputs outputs) {
    trace("Attempting to switch to configuration '" + printableText(name) + "'...");
    std::shared_ptr<Configuration> found = findConfiguration(name);
    if (!found) {
        sendToCurrentClient(createErrorsMessage(notFoundText(name)));
        return false;
    }
    // What runs is not started again; the state message says that it runs on.
    if (found == activeConfiguration) {
        sendToCurrentClient(createStateMessage());
        return false;
    }
    // The window opens before anyone else can be served: whatever comes while the start goes on meets its rules.
    if (!openStartUp(found, StartUp::Client)) return false;
    followStart(found);
    // What ran is started again from its slot should the start fail after taking it down: the slot holds what ran as
    // the client last sent it, whatever object a Save or an Update has put there since.
    const std::shared_ptr<Configuration> slot = runningSlot();
    runOnStarter([this, found, previous = activeConfiguration, again = slot ? slot : activeConfiguration, outputs] {
        runClientStart(found, previous, again, outputs);
    });
    return awaitClientStart();
}

void ConfigurationManager::followStart(const std::shared_ptr<Configuration>& configuration) {
    configuration->autoStart.callback = [this, started = configuration.get()](const JSON& message) {
        tellStartStatus(*started, message);
    };
}

void ConfigurationManager::runOnStarter(std::function<void()> job) {
    {
        std::lock_guard state(startMutex);
        clientStart = ClientStartState::Asking;
    }
    // The last job has ended, or is about to: it has closed its window, and nothing started it since.
    if (starter.joinable()) starter.join();
    starter = std::jthread(std::move(job));
}

void ConfigurationManager::endOnStarter(bool started) {
    // The start has replied: what the client asked meanwhile is answered now.
    releaseHeldReplies();
    {
        std::lock_guard state(startMutex);
        clientStart = ClientStartState::Ended;
        clientStartStarted = started;
    }
    startChanged.notify_all();
}

bool ConfigurationManager::awaitClientStart() {
    // The start's thread takes the mutex as it begins, and the other clients are served while it asks its receiver.
    const std::uint64_t asking = clientsTaken;
    const int held = mutex.releaseAll();
    bool answered = false;
    {
        std::unique_lock state(startMutex);
        answered =
            startChanged.wait_for(state, startAnswerWait, [this] { return clientStart != ClientStartState::Asking; });
    }
    // Taken back once the start's thread has let go of it: not before the start has ended (and its reply has been
    // sent) unless its receiver is being asked or awaited.
    mutex.reacquire(held);
    // A receiver that has not answered in time is waited for while the client is served: from now on it hears how
    // the wait goes, as it does once the receiver has failed to answer. (A start that has ended meanwhile has closed
    // its window, and tells nothing.) A start that configures its receiver is no wait for it: the client is served,
    // and answered once the start has replied, as it would have been had the start ended sooner.
    if (!answered && startUp && startUp->checked && !startUp->waiting) {
        // The frame's later commands among them: this thread goes on with them. A client that took the channel after
        // the one that asked has sent nothing before the start's reply, and is answered as it asks.
        repliesHeldFor = clientsTaken == asking ? currentClient : nullptr;
        holdingThread = std::this_thread::get_id();
    } else if (!answered) {
        tellStartWaits();
    }
    std::lock_guard state(startMutex);
    return clientStart == ClientStartState::Ended && clientStartStarted;
}

void ConfigurationManager::runClientStart(const std::shared_ptr<Configuration>& configuration,
                                          const std::shared_ptr<Configuration>& previous,
                                          const std::shared_ptr<Configuration>& again,
                                          Configuration::FailedOutputs outputs) {
    std::unique_lock lock(mutex);
    std::optional<ActivationFailed> failure;
    std::vector<std::string> notStarted =
        activateOnStarter(lock, configuration, previous, outputs, Configuration::ReceiverAway::AwaitIt, failure);
    // What ran was taken down for a start that then failed or was cancelled: it is started again, so that what ran runs
    // on where it can. Not once the engine ends.
    std::vector<std::string> restoring;
    if (failure) traceStartFailure("Failed to switch: ", *failure);
    if (failure && previous && !previous->isActive() && !ending.stop_requested()) restoring = restart(lock, again);
    // Closed before the reply, whose state message then tells what runs.
    startUp.reset();
    endOnStarter(finishSwitch(*configuration, previous != nullptr, failure, notStarted, restoring));
}

std::vector<std::string> ConfigurationManager::activateOnStarter(std::unique_lock<ReleasableMutex>& lock,
                                                                 const std::shared_ptr<Configuration>& configuration,
                                                                 const std::shared_ptr<Configuration>& previous,
                                                                 Configuration::FailedOutputs outputs,
                                                                 Configuration::ReceiverAway away,
                                                                 std::optional<ActivationFailed>& failure) {
    // The configuration and what runs are the others' to read, and this thread's to change, except while the
    // receiver is asked and awaited, and while it is configured: then the others are served, by the window's rules.
    configuration->autoStart.contact = [this, &lock, configuration](AutoStartConnection::Contact phase) {
        if (phase == AutoStartConnection::Contact::Begins) lock.unlock();
        if (phase == AutoStartConnection::Contact::Waits) beginStartWait();
        if (phase == AutoStartConnection::Contact::Configures) {
            beginConfiguring(configuration);
            lock.unlock();
        }
        if (phase == AutoStartConnection::Contact::Ends && !lock.owns_lock()) lock.lock();
    };
    std::vector<std::string> notStarted;
    try {
        notStarted = activate(configuration, previous, outputs, away);
    } catch (const ActivationFailed& error) {
        failure = error;
    }
    configuration->autoStart.contact = nullptr;
    return notStarted;
}

std::vector<std::string> ConfigurationManager::restart(std::unique_lock<ReleasableMutex>& lock,
                                                       const std::shared_ptr<Configuration>& configuration) {
    trace("Starting configuration '" + std::string(configuration->getName()) + "' again...");
    // Its window, as a client's start's: the client that heard the failed start's statuses hears these too.
    const bool waiting = startUp && startUp->waiting;
    startUp.reset();
    openStartUp(configuration, StartUp::Client);
    startUp->waiting = waiting;
    startUp->checked = true;
    followStart(configuration);
    std::optional<ActivationFailed> failure;
    // Set up as an update sets up outputs: one that cannot start again is named, and the others run. Its receiver ran
    // a moment ago: one that does not answer now is not waited for, and nothing runs.
    std::vector<std::string> texts =
        activateOnStarter(lock, configuration, nullptr, Configuration::FailedOutputs::AreNamed,
                          Configuration::ReceiverAway::FailTheStart, failure);
    if (failure) {
        traceStartFailure("Could not start it again: ", *failure);
        return {failure->message};
    }
    trace("Configuration '" + std::string(configuration->getName()) + "' runs again");
    return texts;
}

void ConfigurationManager::beginConfiguring(const std::shared_ptr<Configuration>& configuration) {
    // What ran before is down (the start's previous), or is this configuration, being started again: until the start
    // ends nothing runs as far as the others can tell, and they read this configuration from copies, taken before its
    // receiver is configured.
    if (activeConfiguration) endProgress(*activeConfiguration);
    activeConfiguration.reset();
    reportRunning(nullptr);
    if (startUp && startUp->configuration == configuration) startUp->checked = true;
    activating = {configuration, std::string(configuration->getName()), configuration->getJSON(),
                  configuration->toString()};
}

void ConfigurationManager::endConfiguring(const std::shared_ptr<Configuration>& configuration) {
    if (activating.configuration != configuration) return;
    activating = {};
    if (configuration->isActive()) activeConfiguration = configuration;
    reportRunning(activeConfiguration);
}

bool ConfigurationManager::finishSwitch(const Configuration& configuration, bool replacing,
                                        const std::optional<ActivationFailed>& failure,
                                        const std::vector<std::string>& notStarted,
                                        const std::vector<std::string>& restoring) {
    if (failure) {
        std::vector<std::string> texts{failure->message};
        texts.insert(texts.end(), restoring.begin(), restoring.end());
        sendToCurrentClient(createErrorsMessage(texts));
        return false;
    }
    Halvorn::Events::EventLogger& events = Halvorn::Events::EventLogger::getInstance();
    if (replacing) {
        events.setEventState(configurationChangedEvent, true, false, Halvorn::Events::EventLogger::catalogueSeverity);
    }
    writeAutoStart(configuration.getName());
    for (const Halvorn::Events::Event& event : events.getEvents(0, true)) {
        events.resolveEvent(event.getEventID(), false, false);
    }
    trace("Success");
    sendToCurrentClient(notStarted.empty() ? createStateMessage() : createErrorsMessage(notStarted));
    return true;
}

void ConfigurationManager::tellStartStatus(const Configuration& configuration, const JSON& message) {
    std::lock_guard lock(mutex);
    // The callback stays with the configuration: a start of it that has ended tells nothing more.
    if (!startUp || startUp->road != StartUp::Client || startUp->configuration.get() != &configuration) return;
    startUp->statuses.push_back(message);
    if (startUp->waiting) sendToCurrentClient(message);
}

bool ConfigurationManager::tellStartWaits() {
    if (!startUp || startUp->waiting) return false;
    startUp->waiting = true;
    for (const JSON& status : startUp->statuses) sendToCurrentClient(status);
    // From now on the client is answered as the wait goes.
    releaseHeldReplies();
    return true;
}

void ConfigurationManager::beginStartWait() {
    {
        std::lock_guard lock(mutex);
        if (!tellStartWaits()) return;
    }
    {
        std::lock_guard state(startMutex);
        clientStart = ClientStartState::Waiting;
    }
    startChanged.notify_all();
}

void ConfigurationManager::waitForStarts() {
    {
        // The frame that runs may start one.
        std::unique_lock queue(framesMutex);
        framesChanged.wait(queue, [this] { return !frameRuns; });
    }
    // Not by the thread's join, which would need the mutex that a command may hold long: once the start has ended, its
    // thread has nothing left to do but let go of the mutex.
    std::unique_lock state(startMutex);
    startChanged.wait(state, [this] { return clientStart == ClientStartState::Ended; });
}

void ConfigurationManager::stopConfiguration(bool sendStateMessage) {
    if (!activeConfiguration) return;
    trace("set auto start to empty");
    writeAutoStart("");
    trace("deactivating active config");
    deactivate(*activeConfiguration);
    trace("set active config to nullptr");
    settleRunning(nullptr, false);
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

bool ConfigurationManager::isStartingUp() const {
    std::lock_guard lock(mutex);
    return startUp && startUp->road == StartUp::AutoStart;
}

void ConfigurationManager::sendToCurrentClient(std::string_view text) {
    if (currentClient == nullptr) return;
    if (currentClient == repliesHeldFor && holdingThread == std::this_thread::get_id()) {
        heldReplies.emplace_back(text);
        return;
    }
    currentClient->send(text, DataType::Text);
}

void ConfigurationManager::sendToCurrentClient(const JSON& message) {
    sendToCurrentClient(std::string_view(message.toString()));
}

void ConfigurationManager::sendAtOnce(std::string_view text) {
    if (currentClient != nullptr) currentClient->send(text, DataType::Text);
}

void ConfigurationManager::releaseHeldReplies() {
    Halvorn::SocketComms::ISocketConnection* const heldFor = std::exchange(repliesHeldFor, nullptr);
    const std::vector<std::string> replies = std::exchange(heldReplies, {});
    if (heldFor == nullptr || heldFor != currentClient) return;
    for (const std::string& reply : replies) heldFor->send(reply, DataType::Text);
}

std::vector<std::string> ConfigurationManager::activate(const std::shared_ptr<Configuration>& configuration,
                                                        std::shared_ptr<Configuration> previous,
                                                        Configuration::FailedOutputs outputs,
                                                        Configuration::ReceiverAway away) {
    // The end of a replay ends the engine as a console stop does.
    configuration->setTerminateRequest([] { requestTerminate(); });
    configuration->autoStart.ending = ending.get_token();
    // Whatever an activation throws is its failure: a step that threw past the start step's own handling (the Moxa
    // bridges, say) must not leave a half-started configuration running unreferenced.
    std::optional<ActivationFailed> failure;
    std::vector<std::string> notStarted;
    try {
        notStarted = configuration->activate(previous.get(), settings, outputs, away);
    } catch (const ActivationFailed& error) {
        failure = error;
    } catch (const std::exception& error) {
        failure.emplace(3, std::string("Panic! std::exception thrown when starting configuration:\n") + error.what());
    } catch (...) {
        failure.emplace(3, "Panic! Unknown exception thrown when starting configuration");
    }
    std::lock_guard lock(mutex);
    settleRunning(configuration, failure.has_value());
    if (failure) throw ActivationFailed(std::move(*failure));
    return notStarted;
}

void ConfigurationManager::deactivate(Configuration& configuration) {
    endProgress(configuration);
    configuration.deactivate();
}

void ConfigurationManager::settleRunning(const std::shared_ptr<Configuration>& started, bool failed) {
    if (started && started == activating.configuration) activating = {};
    // A start that failed leaves nothing of itself running, whatever step it failed at.
    if (started && failed && started->isActive()) deactivate(*started);
    // A configuration that no longer runs (stopped, replaced, or stopped by a failed start or a failed restart inside
    // an update) is no longer the active one.
    if (activeConfiguration && !activeConfiguration->isActive()) {
        endProgress(*activeConfiguration);
        activeConfiguration.reset();
    }
    if (started && !failed) activeConfiguration = started;
    reportRunning(activeConfiguration);
}

std::shared_ptr<Configuration> ConfigurationManager::runningSlot() const {
    // By its file, never by its name: what runs keeps the name it was started under (the clients are told it), while
    // its slot may have been renamed and another slot may carry that name since.
    if (!activeConfiguration) return nullptr;
    for (const std::shared_ptr<Configuration>& slot : configurations) {
        if (slot == activeConfiguration || slot->getPath() == activeConfiguration->getPath()) return slot;
    }
    return nullptr;
}

std::string ConfigurationManager::notFoundText(std::string_view name) {
    return "Could not find configuration \"" + std::string(name) + "\"";
}

std::string ConfigurationManager::startUpRefusal() const {
    if (!startUp) return {};
    if (startUp->talk) {
        return "The engine is updating the receiver of the configuration '" + startUp->name +
               "' - please wait until it has finished";
    }
    std::string starting = "the configuration '" + startUp->name + "'";
    if (startUp->road == StartUp::AutoStart) starting = "its auto-start configuration '" + startUp->name + "'";
    if (startUp->road == StartUp::CommandLine) starting += " named on its command line";
    return "The engine is still starting " + starting +
           " - please wait until it has started, or cancel it with CancelAutoStart";
}

}  // namespace Trelmar::Configuration

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/ReleasableMutex.h"
#include "configuration/ActivationFailed.h"
#include "configuration/Configuration.h"
#include "configuration/ReceiverType.h"
#include "core/DateTime.h"
#include "core/JSON.h"
#include "core/StartupSettings.h"
#include "receivers/settings/ReceiverInformation.h"
#include "socketcomms/IEncoder.h"
#include "socketcomms/ISocketConnection.h"

namespace Trelmar::Configuration {

// The engine's own version text, reported to the configuration client and written to the trace log.
std::string_view getVersionText();

// The "Pelidor" member of the parameters: the receiver models offered and the logging directories.
Halvorn::String::JSON::Member createCoreParameters(std::string_view dataDirectory, std::string_view tidesDirectory);
// Adds the choices, limits and defaults of the client's forms ("Serial" .. "GNSS") to the parameters'
// "Pelidor" object; they depend on the active configuration's receiver model.
void addSettingLimits(Halvorn::String::JSON& parameters, const std::shared_ptr<Configuration>& activeConfiguration);
// The COM names of the serial ports that can be opened now, in numeric order (COM2 before COM10).
std::vector<std::string> getAvailableSerialPorts();
// Copies the update's accepted top-level members into target and returns
// {"Configuration": {"Pelidor": target}}.
Halvorn::String::JSON merge(Halvorn::String::JSON target, const Halvorn::String::JSON& update);
// The sections of a "Pelidor" update that `merge` accepts, as an object: the sections the update names.
Halvorn::String::JSON namedSections(const Halvorn::String::JSON& update);

// The control endpoint on the configuration port: keeper of the four saved-configuration slots, owner of the running
// configuration, and the listener of the configuration client's WebSocket connection.
//
// One rule keeps the channel and the end of the engine free: no thread holds `mutex` while it waits on a receiver.
// The frames of the current client run in order on `executor` (serveFramesInOrder), never on the connection's reader,
// which answers pings, greets and turns away the other clients and answers CancelAutoStart at once; a command that
// waits on a receiver (a Query and its pause, an Action, a start's check and configuration, the receiver part of an
// Update) lets go of the mutex for the wait, and every such wait ends at once with the end of the engine (`ending`)
// and a start's also with a cancel. Meanwhile the others read what runs from the copies the waiting command took
// (`activating`, `StartUp::Talk`), and the same client's later frames wait their turn, so that they are answered in
// order. Callers of the private members hold the mutex unless a member says otherwise.
//
// What runs has one owner, this manager, and one record, `activeConfiguration`: every road that starts or ends a
// configuration ends in `settleRunning`. The saved configuration that runs is the one in the slot it was started from
// (`runningSlot`), whatever its name: a Save may rename that slot, and another slot may then take its former name.
//
// A start window (`startUp`) is open while a start checks or configures its receiver (the start-up's on the main
// thread, a client's Start or an Update's restart on `starter`): the commands that would start, stop or change what
// runs are refused with the window's refusal (`startUpRefusal`). A client's start that has not ended within
// `startAnswerWait` goes on while the channel serves: while its receiver is awaited the client hears how the wait
// goes; once its receiver is configured, the answers to its later frames are held until the start's reply.
class ConfigurationManager : public Halvorn::SocketComms::IEncoder {
public:
    // Builds the data and tides directory paths from the settings; nothing is read or created on disk.
    explicit ConfigurationManager(StartupSettings settings);
    // Stops nothing and sends nothing; the running configuration goes with the last holder.
    ~ConfigurationManager() override;

    ConfigurationManager(const ConfigurationManager&) = delete;
    ConfigurationManager& operator=(const ConfigurationManager&) = delete;

    // --- Client connection (the server's connection threads) ---
    void onClientConnect(Halvorn::SocketComms::ISocketConnection& connection) override;
    void onClientDisconnect(Halvorn::SocketComms::ISocketConnection& connection) override;
    void onClientReceived(std::string_view data, Halvorn::SocketComms::ISocketConnection& connection) override;

    // --- Saved configurations and start-up ---
    // Loads the clear-notifications time and the four slots (creating the directory and empty slot
    // files), after removing what interrupted saves of the slots left behind. Runs before the configuration
    // port opens, so that the first client already finds the saved configurations; a failure to create the
    // directory throws its file-system error.
    void loadSavedConfigurations();
    // Loads the saved configurations unless that has been done, then starts the configuration named on the
    // command line or in the auto-start file. False only when the command-line configuration could not be
    // started.
    bool start();
    // Ends the start-up window and tells the current client the outcome.
    void completeStartup();
    // The first valid slot whose name equals name exactly (letter case counts); empty when none.
    std::shared_ptr<Configuration> findConfiguration(std::string_view name) const;
    // The auto-start file's text up to the first line end; empty when the file is missing or empty.
    std::string readAutoStart() const;
    // Replaces the auto-start file with name (no line end); the empty name disables the auto-start.
    // A failure is silent.
    void writeAutoStart(std::string_view name);
    // Makes the named slot the running configuration and the auto-start one. False, with the reason sent
    // to the current client, when it is missing or its activation fails; false, with the state message sent, when it
    // runs already. An output
    // that cannot start fails a Start; under the rule AreNamed (a restart inside an update) it is named in an Errors
    // message in place of the state message, and the others run.
    bool switchConfiguration(std::string_view name,
                             Configuration::FailedOutputs outputs = Configuration::FailedOutputs::FailTheStart);
    // Stops the running configuration and clears the auto-start; nothing at all when none runs.
    void stopConfiguration(bool sendStateMessage);
    // The engine is ending: every activation's wait for its receiver ends now, and any later one at once, whichever
    // thread runs it (the start-up's on the main thread, a client's Start on its own). The activation then fails as
    // cancelled. Callable from any thread; takes no lock.
    void cancelActivationWaits() { ending.request_stop(); }
    // Waits until the start that a client asked for, and the frame on `executor`, have ended, at once after
    // cancelActivationWaits. Callers hold no lock of the manager's.
    void waitForStarts();
    // From now on the current client's frames run in order on `executor`; until then each runs on its reader.
    void serveFramesInOrder();

    // --- Messages about the engine ---
    // Stores the auto-start status message for clients that connect during start-up and sends it to the
    // current client. Takes the mutex itself.
    void setStartupMessage(const Halvorn::String::JSON& message);
    Halvorn::String::JSON createStateMessage();
    // ofWhatRuns: of the configuration that runs (the one the auto-start file names), also during another's start.
    Halvorn::String::JSON::Member createAutoStartState(bool ofWhatRuns = false);
    static Halvorn::String::JSON::Member createParametersMessage(
        std::string_view dataDirectory, std::string_view tidesDirectory,
        const std::shared_ptr<Configuration>& activeConfiguration);
    Halvorn::String::JSON createErrorsMessage(std::string_view text);
    Halvorn::String::JSON createErrorsMessage(std::span<const std::string> texts);

    // --- Configuration commands ---
    void handleGet(std::string_view name);
    std::optional<ReceiverInformation> queryReceiver(std::string_view address, ReceiverType model);
    void createQueryReply(std::string_view address, ReceiverType model);
    bool saveConfiguration(Halvorn::String::JSON document, std::string_view oldName);
    // The command-level steps of Save (the "OldName" member taken out first), Delete, Import and Export,
    // each with its replies to the current client. handleSave returns whether the document was stored.
    bool handleSave(Halvorn::String::JSON save);
    void handleDelete(std::string_view name);
    void handleImport(std::string_view text);
    void handleExport(std::string_view name);
    // "Update": the sections the "Pelidor" part names saved into the running configuration's slot (`saveSections`),
    // then applied in place, or by a restart of the configuration when they name another receiver model or address;
    // the replies go to the current client.
    void handleUpdate(const Halvorn::String::JSON& update);
    // The "Receiver" part of an "Update" on the active configuration: applied, the receiver section read back, then
    // the document sent and the slot's file written again, or with errors the document with
    // "Configuration/Receiver/Errors" and nothing written. A receiver that moved to a new address is followed by the
    // slot's file, whatever else failed.
    void handleReceiverUpdate(const Halvorn::String::JSON& receiver, std::unique_lock<ReleasableMutex>& lock);
    // While the receiver part of an Update talks to the receiver of the configuration that runs, the mutex is let go
    // and the others are served by a window of the update's own (StartUp::talkedDocument); none opens while another
    // window is open. endReceiverTalk takes the mutex back and closes it.
    void beginReceiverTalk(const std::shared_ptr<Configuration>& configuration, std::unique_lock<ReleasableMutex>& lock);
    void endReceiverTalk(const std::shared_ptr<Configuration>& configuration, std::unique_lock<ReleasableMutex>& lock);
    // The document of a configuration as the clients are shown it: its copy while the receiver part of an Update talks
    // to its receiver, else its own. Callers hold the mutex.
    const Halvorn::String::JSON& shownDocument(const Configuration& configuration) const;
    // What a refused second client is told before it is closed.
    Halvorn::String::JSON createConnectionSummary();
    // How long the receiver is left alone after a query reply, before the client's next command is run.
    void setQueryPause(std::chrono::steady_clock::duration pause) { queryPause = pause; }

    // --- Administrator PIN and notification clearing (files in the resources directory) ---
    // Stores a salted hash of pin in "admin_pin.conf", readable by the owner only; false when the file could
    // not be written.
    bool writeAdminPIN(const std::string& pin);
    // Whether pin matches the stored hash; false for an empty pin, a missing file or an unreadable line. A
    // PIN stored in the older unsalted form is stored again in the salted form once it has matched.
    bool validatePIN(const std::string& pin);
    // Replaces "clearNotificationTime.kif" with the time's text; a failure is only traced.
    void writeClearNotificationTime(const Halvorn::Core::DateTime& time);
    // The last valid time in directory's "clearNotificationTime.kif"; bad lines are skipped and traced.
    static std::optional<Halvorn::Core::DateTime> readClearNotificationTime(const std::filesystem::path& directory);

    // --- State seen from outside (the application and tests) ---
    const StartupSettings& getSettings() const { return settings; }
    std::shared_ptr<Configuration> getActiveConfiguration() const;
    std::vector<std::shared_ptr<Configuration>> getConfigurations() const;
    Halvorn::String::JSON getStartupMessage() const;
    // Whether the start-up window of an auto-start is open.
    bool isStartingUp() const;

    // The directory of the saved configurations and the file of slot i (0.kjc .. 3.kjc).
    std::filesystem::path configurationsDirectory() const;
    std::filesystem::path slotPath(int slot) const;
    std::filesystem::path autoStartPath() const;
    std::filesystem::path adminPinPath() const;
    static std::filesystem::path clearNotificationTimePath(const std::filesystem::path& resourcesDirectory);

    static constexpr int slotCount = 4;

private:
    // Runs a frame of the connection, when it still holds the channel: the window's refusals, then its commands.
    void runFrame(Halvorn::String::JSON& frame, const Halvorn::SocketComms::ISocketConnection& connection);
    // The loop of `executor`: the queued frames, one after the other, until the engine ends.
    void runFrames(const std::stop_token& stop);
    // Whether a frame runs on `executor` or waits for it.
    bool framesPending();
    // Runs work, which talks to the receiver of the configuration that runs, with the mutex let go and what runs
    // shown as it was (beginReceiverTalk); the mutex is held again when it returns or throws.
    void talkToReceiver(const std::shared_ptr<Configuration>& configuration, const std::function<void()>& work);
    // Runs the commands of one frame from the current client in their fixed order. Callers hold the mutex.
    void handleCommands(Halvorn::String::JSON& frame);
    // In a start window, takes the frame's commands that the window refuses out of it and answers them with one Errors
    // message. Callers hold the mutex.
    void refuseWhileStarting(Halvorn::String::JSON& frame, std::span<const std::string_view> refused);
    // The commands that need a running configuration, in their fixed order. Callers hold the mutex.
    void handleRunningCommands(const Halvorn::String::JSON& frame);
    // With no configuration running, answers the frame's commands that need one with one Errors message that names
    // each (in a start window, with the window's refusal). Callers hold the mutex.
    void refuseWithoutConfiguration(Halvorn::String::JSON& frame);
    // Runs one command of a frame. Its failure is its answer, an Errors message with the failure's text, and the frame
    // goes on, so that no command ends the client's connection; a value of the wrong kind (JSONException) passes and
    // drops the rest of the frame. Callers hold the mutex.
    void answerFailure(std::string_view name, const std::function<void()>& step);
    // The Errors text for a configuration name that no slot carries.
    static std::string notFoundText(std::string_view name);
    // The "Action" command: [name, arguments...], an operator action on the running receiver. Callers hold the
    // mutex.
    void handleAction(const Halvorn::String::JSON& action);

    // The table of actions and their handlers (ConfigurationActions.cpp).
    struct Actions;
    // Carries an upgrade's progress texts to the client that asked for it, from whatever thread the driver
    // reports on, until that client leaves or the configuration stops.
    class ProgressSink;
    std::shared_ptr<ProgressSink> openProgressSink(const Configuration& configuration);
    // Progress stops reaching the connection (null: every connection); returns once no text is on its way.
    void detachProgress(const Halvorn::SocketComms::ISocketConnection* connection);
    // Progress of the configuration's upgrades is dropped from now on (it stopped).
    void endProgress(const Configuration& configuration);

    void removeLeftOversOfSaves();
    static bool isSlotFileName(std::string_view name);

    // Sends to the current client; nothing when there is none. An answer to a frame of the client whose replies are
    // held is kept for releaseHeldReplies instead. Callers hold the mutex.
    void sendToCurrentClient(std::string_view text);
    void sendToCurrentClient(const Halvorn::String::JSON& message);
    // Sends to the current client at once, also while the answers to its frames are held. Callers hold the mutex.
    void sendAtOnce(std::string_view text);
    // Sends the held answers, in order, to the client they were held for, unless it has gone or no longer holds the
    // channel, and holds none from now on. Callers hold the mutex.
    void releaseHeldReplies();

    // Starts configuration, replacing previous (which may be empty), and settles the record of what runs. Any
    // failure, whatever it threw, leaves nothing of configuration running and is thrown on as ActivationFailed.
    // Returns the texts naming the outputs that did not start (Configuration::activate). Takes the mutex for the
    // record only, never for the activation.
    std::vector<std::string> activate(const std::shared_ptr<Configuration>& configuration,
                                      std::shared_ptr<Configuration> previous,
                                      Configuration::FailedOutputs outputs = Configuration::FailedOutputs::FailTheStart,
                                      Configuration::ReceiverAway away = Configuration::ReceiverAway::AwaitIt);
    void deactivate(Configuration& configuration);
    // The one place where the record of what runs is kept. started: the configuration whose activation just ended
    // (null after a stop or an update), failed: whether that activation failed. A failed start is torn down, its
    // `activating` is cleared, a configuration that no longer runs is no longer the active one, and a
    // started one becomes it. Callers hold the mutex.
    void settleRunning(const std::shared_ptr<Configuration>& started, bool failed);
    // The slot the running configuration was started from: the one of its file, whatever object a Save or an Update
    // has put there since and whatever it is named now. Empty when none runs. Callers hold the mutex.
    std::shared_ptr<Configuration> runningSlot() const;
    // The saves behind saveConfiguration: the document in its current layout when it is a valid configuration (the
    // client is told otherwise), and its storing into target, or with an empty target into a free slot. A slot the
    // auto-start names is still named by it under its new name. Callers hold the mutex.
    std::optional<Halvorn::String::JSON> acceptedDocument(Halvorn::String::JSON document);
    bool storeInSlot(Halvorn::String::JSON document, std::shared_ptr<Configuration> target);
    // What a configuration's file holds, one rule for every command: what the client sent last for each section. A
    // Save or an Import stores the document sent. An Update stores the running configuration's slot as its file holds
    // it with the sections the update names replaced, whatever became of them when applied, then with the targets it
    // took completed with their derived forms (those it refused as sent). Where the world moved, the file follows it
    // whatever else failed: a receiver at its new address. What runs changes only by what a command applies: a Start
    // sets up what the file holds, an Update applies only the sections it names, and a restart inside an Update sets up
    // the outputs as an Update does (one that cannot start is named, the others run). Get of the running configuration
    // and the replies show what runs; Get and Export of any other configuration show its file.
    //
    // Stores into slot its saved form with the given "Pelidor" sections replaced (`merge`). The stored slot, or null
    // with the reason sent to the client: no slot (none runs), a name another slot carries, a file not written.
    // Callers hold the mutex.
    std::shared_ptr<Configuration> saveSections(const std::shared_ptr<Configuration>& slot,
                                                const Halvorn::String::JSON& sections);
    // The Errors text for a command refused in a start window; empty outside one. Callers hold the mutex.
    std::string startUpRefusal() const;
    // Runs on `starter`: a client's start of configuration in place of previous, settled and answered as
    // switchConfiguration says, its window closed before the reply. When it failed after previous was taken down,
    // again (previous's slot as it is now, or previous when it has none) is started first (`restart`), unless the
    // engine ends.
    void runClientStart(const std::shared_ptr<Configuration>& configuration,
                        const std::shared_ptr<Configuration>& previous, const std::shared_ptr<Configuration>& again,
                        Configuration::FailedOutputs outputs);
    // Activates configuration in place of previous on `starter`, whose hold of the mutex (lock) is let go while the
    // receiver is asked and awaited and while it is configured; how it failed goes to failure. The texts naming the
    // outputs that did not start.
    std::vector<std::string> activateOnStarter(std::unique_lock<ReleasableMutex>& lock,
                                               const std::shared_ptr<Configuration>& configuration,
                                               const std::shared_ptr<Configuration>& previous,
                                               Configuration::FailedOutputs outputs, Configuration::ReceiverAway away,
                                               std::optional<ActivationFailed>& failure);
    // Starts again, in its own window, the slot of the configuration that a failed start took down, its outputs set up
    // as an update sets them up, its receiver asked once. The texts for the client: the outputs that did not start
    // again, or why it did not start.
    std::vector<std::string> restart(std::unique_lock<ReleasableMutex>& lock,
                                     const std::shared_ptr<Configuration>& configuration);
    // Runs on `starter`: the receiver part of an Update (handleReceiverUpdate), whose restart at the receiver's new
    // address, if any, is a start in a window of its own, the mutex let go while it configures the receiver.
    void runReceiverUpdate(const Halvorn::String::JSON& receiver);
    // The start of configuration has taken down what ran and configures its receiver (AutoStartConnection::Contact
    // Configures): nothing runs as far as the others can tell, and they read the configuration from copies, until
    // endConfiguring, after which it runs if it is active. Callers hold the mutex.
    void beginConfiguring(const std::shared_ptr<Configuration>& configuration);
    void endConfiguring(const std::shared_ptr<Configuration>& configuration);
    // A client's start tells its statuses through tellStartStatus.
    void followStart(const std::shared_ptr<Configuration>& configuration);
    // Runs the job on `starter` once the last one has ended, the connection's state of it Asking until endOnStarter
    // (started: whether a start started).
    void runOnStarter(std::function<void()> job);
    void endOnStarter(bool started);
    // What a switch does once its activation has ended (failure: how it failed): the events, the auto-start file, the
    // trace and the reply, which names, after the failure, the texts of restarting what ran (restoring). Whether it
    // started. Callers hold the mutex.
    bool finishSwitch(const Configuration& configuration, bool replacing,
                      const std::optional<ActivationFailed>& failure, const std::vector<std::string>& notStarted,
                      const std::vector<std::string>& restoring);
    // A status message of a client's start: kept, and told to the current client once the start waits for its
    // receiver.
    void tellStartStatus(const Configuration& configuration, const Halvorn::String::JSON& message);
    // A client's start waits for its receiver: the client is told the statuses so far, and the connection that asked
    // for it goes on.
    void beginStartWait();
    // Tells the client the statuses of its start so far, and those that follow as they come, once the start waits
    // for its receiver (not while it configures it); whether it did now. Callers hold the mutex.
    bool tellStartWaits();
    // The connection that asked for a client's start waits for it until it has ended or waits for its receiver, or
    // for `startAnswerWait` at most while its receiver is asked; whether it started. Lets go of the mutex meanwhile.
    bool awaitClientStart();

    mutable ReleasableMutex mutex;
    StartupSettings settings;
    std::filesystem::path dataDirectory;
    std::filesystem::path tidesDirectory;
    std::vector<std::shared_ptr<Configuration>> configurations;
    std::shared_ptr<Configuration> activeConfiguration;
    // The start window, open while it holds a value (opened by `openStartUp`, closed by `completeStartup` or by the end
    // of a client's start): until it runs, every state message names the configuration being started, from these
    // copies; "CancelAutoStart" goes to that configuration's start-up link, which alone decides whether its start can
    // still be cancelled.
    struct StartUp {
        // Which road started it: the auto-start file, the command line, or a client's Start (or the restart inside an
        // Update), whose window opens as it begins and closes as it ends.
        enum Road { AutoStart, CommandLine, Client };
        std::shared_ptr<Configuration> configuration;
        std::string name;
        std::string address;
        Road road = AutoStart;
        // A client's start only: its status messages so far, told to the client once it waits for its receiver.
        std::vector<Halvorn::String::JSON> statuses;
        bool waiting = false;
        // Its receiver has passed the start's check: the start configures it, or starts again what ran. The client's
        // commands are then answered after the start's reply (`repliesHeldFor`) rather than told how a wait goes.
        bool checked = false;
        // No start: the receiver part of an Update talks to the running configuration's receiver (beginReceiverTalk).
        // What runs is shown as it was when the talk began, from these copies of its document, its state message and
        // the summary a second client is sent: the update writes the document meanwhile. The commands that act on
        // what runs are refused, as in a start window.
        struct Talk {
            Halvorn::String::JSON document;
            Halvorn::String::JSON state;
            Halvorn::String::JSON summary;
        };
        std::optional<Talk> talk;
    };
    std::optional<StartUp> startUp;
    // Opens the start window for the configuration, and its start to a cancel; false, with nothing opened, when a
    // client's start holds the window (one that came before the start-up's). Callers hold the mutex.
    bool openStartUp(const std::shared_ptr<Configuration>& configuration, StartUp::Road road);
    // The window alone, for a start that has opened itself to a cancel. Callers hold the mutex.
    void openWindow(const std::shared_ptr<Configuration>& configuration, StartUp::Road road);
    // The configuration `start` is activating, or a client's start is configuring (beginConfiguring), under `mutex`.
    // Its document is being written meanwhile, so the client callbacks go by these copies of its name, document and
    // saved text, taken before its activation began or before its receiver is configured.
    struct Activating {
        std::shared_ptr<Configuration> configuration;
        std::string name;
        Halvorn::String::JSON document;
        std::string savedText;
    };
    Activating activating;
    // Activates one of `start`'s configurations with `activating` set until it ends, and with autoStart its status
    // messages going to the clients; ActivationFailed passes. False, with nothing done, when a client has started a
    // configuration first.
    bool activateAtStart(const std::shared_ptr<Configuration>& configuration, bool autoStart);
    // The name under which the clients know a configuration: the copy for the one being activated, none for an
    // invalid one (its slot counts as free). Callers hold the mutex.
    std::optional<std::string_view> listedName(const Configuration& configuration) const;
    Halvorn::SocketComms::ISocketConnection* currentClient = nullptr;
    // How many times a client has taken the channel: a later connection may have the address of one that went.
    std::uint64_t clientsTaken = 0;
    Halvorn::String::JSON startupMessage;
    std::chrono::steady_clock::duration queryPause = std::chrono::seconds(2);
    // Not under `mutex`: an upgrade's progress comes from the driver's threads, and its client may leave meanwhile.
    std::mutex progressSinksMutex;
    std::vector<std::weak_ptr<ProgressSink>> progressSinks;
    // Stopped once the engine ends (cancelActivationWaits); every activation's waits hold its token. Not under
    // `mutex`, which the activating thread may hold while it waits.
    std::stop_source ending;
    // How a client's start stands for the connection that asked for it (under `startMutex`, not `mutex`, which the
    // start's thread holds while it starts the configuration).
    enum class ClientStartState { Asking, Waiting, Ended };
    std::mutex startMutex;
    std::condition_variable startChanged;
    ClientStartState clientStart = ClientStartState::Ended;
    bool clientStartStarted = false;
    // The connection whose start configures its receiver past its first wait (awaitClientStart): it is served, and
    // the answers to its frames (sent on `holdingThread`, the thread handling one of them) are held in order until the
    // start has replied, or waits for a receiver, so that the client reads them after that reply as it would had the
    // start ended sooner; a "CancelAutoStart" is answered at once. Under `mutex`.
    Halvorn::SocketComms::ISocketConnection* repliesHeldFor = nullptr;
    std::thread::id holdingThread;
    std::vector<std::string> heldReplies;
    // The thread of a client's start (under `mutex`).
    std::jthread starter;
    // The frames of the current client waiting for `executor`, and whether one runs there (under `framesMutex`).
    struct QueuedFrame {
        const Halvorn::SocketComms::ISocketConnection* connection;
        Halvorn::String::JSON frame;
    };
    std::mutex framesMutex;
    std::condition_variable_any framesChanged;
    std::deque<QueuedFrame> frames;
    bool frameRuns = false;
    // The last member, so that it has ended before the members it uses go (`starter` among them).
    std::jthread executor;
};

}  // namespace Trelmar::Configuration

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridgealert/IBridgeAlertManager.h"
#include "configuration/ReceiverType.h"
#include "core/JSON.h"
#include "core/StartupSettings.h"
#include "core/StoppableWait.h"
#include "encoders/DocumentHolder.h"
#include "encoders/TransportConfiguration.h"
#include "receivers/BaseReceiver.h"
#include "socketcomms/SerialConfiguration.h"
#include "tides/TidesProcessor.h"

namespace Trelmar::Output {
class OutputManager;
}
namespace Trelmar::Input {
class MoxaPCController;
}

namespace Trelmar::Configuration {

// The start-up state link of a configuration: the status callback the configuration manager installs for the
// auto-start, and the cancel of a start.
//
// This link is the one place where the rule of a cancel is kept, for everyone who meets it: the client's
// CancelAutoStart (a connection thread) and the end of the engine (the termination watch's thread) on one side, the
// activation (the starting thread) on the other. A start can be cancelled from the moment it is opened (`open`: by the
// manager as the start-up window opens, before anyone can ask; or by the activation itself when nobody opened one)
// until its ending is decided (`commit`: it has started, its receiver configured and its outputs up, or it timed out
// or failed) or its start is given up before its activation (`close`). A cancel inside that span is answered true and
// ends the start, whichever phase it is in (before the connection phase, in a unit check, in the pause between two
// attempts, in the unit check after the receiver became ready, in the pre-activation check, in the commands that
// configure the receiver, in the start of the outputs); a cancel outside it is answered false and changes nothing. A
// cancelled start ends as cancelled whatever step failed meanwhile: with the cancel's own text and the "Cancelled"
// status, told once. The end of the engine (`ending`) cancels every start it meets, now and later. A restart of the
// receiver inside an update (at the receiver's new address) is such a start too.
class AutoStartConnection {
public:
    std::function<void(const Halvorn::String::JSON&)> callback;
    // Stopped when the engine ends. Set by the configuration manager before an activation, on the activating thread.
    std::stop_token ending;
    // Whether the start that was opened last has been cancelled; written under the link's lock, read anywhere.
    std::atomic<bool> cancelled{false};

    // Opens a new start: an earlier cancel no longer counts.
    void open() {
        std::lock_guard lock(mutex);
        openLocked();
    }
    // Cancels the open start and ends the waits of its activation; true when it is cancelled (now or before), false
    // when no start is open. Callable from any thread at any time.
    bool cancel() {
        std::lock_guard lock(mutex);
        if (!isOpen) return false;
        cancelled = true;
        stop.request_stop();
        return true;
    }
    // The activation begins its start: the open one, or a new one when none is open. The token stops when the start
    // is cancelled.
    std::stop_token begin() {
        std::lock_guard lock(mutex);
        if (!isOpen) openLocked();
        return stop.get_token();
    }
    // The start's ending is decided: it has started and runs, or it timed out or failed. From here on no cancel
    // reaches it, so the start tells that ending alone. False when it was cancelled first (the activation then fails
    // as cancelled).
    bool commit() {
        std::lock_guard lock(mutex);
        isOpen = false;
        // The end of the engine has cancelled it, though its own cancel may not have come yet: the waits it cut short
        // can let the start reach here first.
        if (ending.stop_requested()) cancelled = true;
        return !cancelled;
    }
    // The start will not be activated; a cancel from now on is answered false.
    void close() {
        std::lock_guard lock(mutex);
        isOpen = false;
    }
    // Hands the message to the callback; callers test that one is set.
    void notify(const Halvorn::String::JSON& message) { callback(message); }

    // Where the activation stands with its receiver: asking it from Begins to Ends (whichever way that ends), Waits
    // each time it was not ready and is to be asked again; Configures once what ran before has been taken down and
    // the new receiver driver and output manager are in place, from where the receiver is configured and the outputs
    // start until Ends (whichever way the activation ends). In both spans nobody but the activating thread touches the
    // configuration.
    enum class Contact { Begins, Waits, Ends, Configures };
    // Told on the activating thread. The configuration manager sets it for a start that a client asked for, so that
    // what that thread holds for the others is let go while the receiver is asked and awaited, and while it is
    // configured, and the client knows when the start waits for its receiver; empty otherwise.
    std::function<void(Contact)> contact;
    void tell(Contact phase) {
        if (contact) contact(phase);
    }
    // Tells Ends as the scope is left, whichever way.
    class EndsOnExit {
    public:
        explicit EndsOnExit(AutoStartConnection& link) : link(link) {}
        EndsOnExit(const EndsOnExit&) = delete;
        EndsOnExit& operator=(const EndsOnExit&) = delete;
        ~EndsOnExit() { link.tell(Contact::Ends); }

    private:
        AutoStartConnection& link;
    };

private:
    void openLocked() {
        isOpen = true;
        cancelled = false;
        stop = std::stop_source();
    }

    std::mutex mutex;
    bool isOpen = false;
    std::stop_source stop;
};

// The receiver drivers an activation builds. Tests install their own (a driver that needs no receiver);
// an empty factory restores the engine's: type 0 gives a KR760Receiver, type 1 a KR3Receiver.
using ReceiverFactory = std::function<std::unique_ptr<BaseReceiver>(Output::OutputManager& outputManager,
                                                                    std::string_view address, ReceiverType type)>;
void setReceiverFactory(ReceiverFactory factory);
// The driver for the type: the installed factory's, else the engine's. Types 2 and 3 throw std::out_of_range
// "Receiver type not supported", other unknown codes "Unknown receiver type received".
std::unique_ptr<BaseReceiver> createReceiver(Output::OutputManager& outputManager, std::string_view address,
                                             ReceiverType type);

// How an activation waits: the connection loop's limit and period and the bridge data check's, all on the
// steady clock (Halvorn::Core::Clock), and the sleep it waits with. Tests replace the sleep to move a test clock.
struct ActivationTimings {
    std::chrono::steady_clock::duration retryLimit = std::chrono::seconds(1800);
    std::chrono::steady_clock::duration retryPeriod = std::chrono::seconds(30);
    std::chrono::steady_clock::duration bridgeCheckLimit = std::chrono::seconds(10);
    std::chrono::steady_clock::duration bridgeCheckPeriod = std::chrono::seconds(1);
    // Empty: a wait that a cancel or the end of the engine cuts short.
    std::function<void(std::chrono::steady_clock::duration)> sleep;
};
void setActivationTimings(ActivationTimings timings);

// The bridge alert factory of the output managers that later activations and restarts build; an empty one
// restores the engine's (OutputManager::makeBridgeAlertManager). Tests give one with a short ALC period.
void setBridgeAlertFactory(BridgeAlert::BridgeAlertManagerFactory factory);
// An output manager on the process-wide event logger and almanac store with the current bridge alert factory.
std::unique_ptr<Output::OutputManager> createOutputManager();

// A Moxa PC serial port as the configuration bridges it: the serial line ("COM3" for "M3") and the TCP port of
// the receiver that feeds it.
struct MoxaPortConfiguration {
    Halvorn::SocketComms::SerialConfiguration serial;
    std::int32_t tcpPort = 0;
};
// "Successes" and "Failures" (port names) and "ConfigurationError" (texts), in the order they happened.
using MoxaResult = std::unordered_map<std::string, std::vector<std::string>>;

// One saved configuration: its JSON document and the file that keeps it, plus, while it runs, what was
// built from it. The configuration manager serialises every call; the object has no lock of its own.
//
// Two forms of the configuration are kept apart. The saved form is what the file holds: the document as it was
// stored (by a Save, an Import or an Update, through the configuration manager, which alone writes the file of a slot;
// even a receiver that moved reaches the file through it). The document is what runs while the configuration is active:
// the sections an update applied, the outputs that serve, the receiver's settings; once the configuration stops, its
// "Pelidor" section is the saved form's again, so that a stopped configuration shows, and starts, what its file holds.
//
// The file always holds either the previous or the complete new saved form: it is replaced as a whole,
// never rewritten in place, so a crash during a save cannot leave it empty or partial.
class Configuration {
public:
    // Loads the file at path, creating it empty when missing. A file that is not a configuration (empty,
    // not JSON, or failing conversion) gives an invalid configuration, never an exception; a valid one is
    // rewritten at once in its saved form. Bytes that are not UTF-8 are read as U+FFFD.
    explicit Configuration(std::filesystem::path path);
    // Stores the document (converted from an older layout first) and writes it to path. An invalid
    // document leaves the configuration invalid and the file empty.
    Configuration(std::filesystem::path path, Halvorn::String::JSON document);
    ~Configuration();

    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    // Whether the document passes isValidConfiguration; an invalid configuration's slot counts as free.
    bool isValid() const;

    // Writes the saved form (toString) to the file. False, with the file untouched, when the file was
    // closed, the document is not valid, or the write failed.
    bool save();
    // Drops the document and the saved form and empties the file (unless it was closed), which frees the slot.
    void clear();
    // Stops every later write to the file, so that the manager can rename or remove it.
    void closeFile();
    // The indented text of getSavedPelidorJSON(): what the file holds, and the text of an export.
    std::string toString() const;

    // "Configuration/Pelidor/Name" and ".../IP". std::out_of_range for a missing level, JSONException for
    // a level that is not an object or a value that is not a string. Valid until the document changes.
    std::string_view getName() const;
    std::string_view getIP() const;
    // The "Receiver" text decoded; std::invalid_argument for a text that names no model.
    ReceiverType getReceiverType() const;
    Halvorn::String::JSON& getJSON();
    const Halvorn::String::JSON& getJSON() const;
    const std::filesystem::path& getPath() const;
    // {"Configuration": {"Pelidor": copy of "Configuration/Pelidor"}}; receiver settings are never saved. While the
    // configuration runs, it is what runs: its "Outputs" are those that serve.
    Halvorn::String::JSON getPelidorJSON() const;
    // The saved form, {"Configuration": {"Pelidor": ...}}: what the file holds, whatever runs. Null for an invalid
    // configuration.
    const Halvorn::String::JSON& getSavedPelidorJSON() const { return saved; }
    // The port of a monitoring output that serves over a WebSocket (of several, the last one set up); 0 when none
    // does and when inactive.
    std::uint16_t getVMSPort() const;
    // The running receiver driver's information. Calling it without a driver ends the program.
    ReceiverInformation& getReceiverInfo();
    // The driver's current settings for the configuration client; without a driver an empty name and null.
    Halvorn::String::JSON::Member getReceiverSettingsJSON(const std::vector<std::int32_t>& uhfFrequencies);
    // Converts an older layout, then stores and saves the document when it is valid. An invalid document
    // changes neither the document nor the file. Exceptions of the conversion reach the caller.
    void setConfiguration(Halvorn::String::JSON document);

    // --- Activation (caller's thread; the manager serialises the calls) ---

    // What the start step does with an output that cannot start (set up or served): a Start fails with it, while a
    // restart inside an update names it and runs the others, as an update of the outputs does.
    enum class FailedOutputs { FailTheStart, AreNamed };
    // What a start does when its receiver's first check fails: asks again for up to the retry limit, or fails at once.
    enum class ReceiverAway { AwaitIt, FailTheStart };
    // Turns the saved document into the running system, replacing previous (which may be null) once the new
    // receiver is connected and checked, and sets the Moxa PC's line modes the file holds. Throws ActivationFailed: 0
    // invalid document, 1 receiver not connected or the start cancelled (also after previous was stopped), 2 the
    // driver's pre-activation check, 3 a start step failed after previous was stopped (nothing of either configuration
    // runs then; starting previous again is its owner's to do). Up to the receiver check a failure leaves previous
    // running. Returns the texts naming the outputs that did not start (as updateOutputs names them), which only the
    // rule AreNamed leaves.
    std::vector<std::string> activate(Configuration* previous, const StartupSettings& settings,
                                      FailedOutputs rule = FailedOutputs::FailTheStart,
                                      ReceiverAway away = ReceiverAway::AwaitIt);
    // Stops what activation built, in a fixed order (events, Moxa bridges, tides, scintillation, receiver,
    // outputs); the file stays, and the document's "Pelidor" section becomes the saved form's again. Does nothing
    // more than that and clearing the events when inactive.
    void deactivate();
    // Whether the other document names the same receiver address (byte for byte) and model.
    bool isSameReceiver(const Configuration& other) const;
    // The start step: identity, recording or replay, heading, Moxa default, data files, tides, outputs, then the
    // outputs and the receiver started and its settings copied into the document. A failure is traced as
    // "Panic! ..." and thrown on as ActivationFailed(3) with that text; later steps do not run. An output that cannot
    // start is such a failure under FailTheStart; under AreNamed it is left out and named in the texts returned.
    std::vector<std::string> startConfiguration(const StartupSettings& settings, const ReceiverInformation& information,
                                                FailedOutputs rule = FailedOutputs::FailTheStart);
    // Rebuilds the receiver driver and the output manager and runs the start step again, as a restart inside an
    // update: the texts naming the outputs that did not start. Configures is told once the new objects are in place;
    // the new driver's waits end once a stop is requested on the restart's token or the engine ends.
    std::vector<std::string> restartReceiver(const StartupSettings& settings, const std::stop_token& stop = {});
    // Tells the monitoring clients whether an administrator PIN is set; nothing while inactive.
    void setAdminPinSet(bool set);
    // Whether activation installed a receiver driver (and output manager) that deactivate has not stopped.
    bool isActive() const { return rxinterface != nullptr; }
    // The running objects; null while inactive.
    BaseReceiver* getReceiver() { return rxinterface.get(); }
    Output::OutputManager* getOutputManager() { return outputManager.get(); }
    // Given to each receiver driver this configuration builds (the end of a replay ends the engine).
    void setTerminateRequest(BaseReceiver::TerminateRequest request) { terminateRequest = std::move(request); }
    // Hands the monitoring outputs a copy of the current document.
    void publishDocument();

    // The activation steps, in the order the start step calls them.
    void setupLogging(const Halvorn::String::JSON* logging, const Halvorn::String::JSON* heading,
                      const StartupSettings& settings, const ReceiverInformation& information);
    void setupHeading(const Halvorn::String::JSON* heading, bool recording);
    void setupReplay(const Halvorn::String::JSON* heading, const StartupSettings& settings,
                     const ReceiverInformation& information);
    void loadReferenceData(const Halvorn::String::JSON* tides, const StartupSettings& settings);
    static void loadGeoids(const StartupSettings& settings);
    // False when the processor refused the section (nothing attached, a running processor unchanged).
    bool setupTides(const Halvorn::String::JSON& tides, const StartupSettings& settings);
    // What the set-up made of one element of an "Outputs" list. `served` is the kind of encoder the engine serves it
    // with; None for an element it serves nothing for (a bridge alert link, a monitoring output on a serial line, an
    // element without a usable transport).
    struct OutputSetUp {
        const Halvorn::String::JSON* element = nullptr;
        enum class Encoder { None, Monitoring, Tides };
        Encoder served = Encoder::None;
        Halvorn::Encoders::TransportConfiguration transport;
        // What its set-up threw; a denied access to its file is traced and not kept here.
        std::exception_ptr error;

        // "VMS output on WebSocket port 9951", as the output manager names its outputs.
        std::string describe() const;
    };
    // Sets up each output of the list on its own, in order: one whose set-up throws is left out and the others are
    // set up all the same. One result per element.
    std::vector<OutputSetUp> setupOutputs(const Halvorn::String::JSON::Array& outputs, const StartupSettings& settings);

    // --- Section updates of a running configuration ---

    // Hands the reference points of a "Vessel" section to the output manager: the first point is the common
    // reference point, the second the GNSS antenna, and every offset is taken from the antenna. Returns the
    // error text, empty on success; on an error nothing is handed over.
    std::string applyVessel(const Halvorn::String::JSON& vessel);
    // What became of a "Targets" array: `error` is the list's own failure (empty when it was taken), `refused`
    // the error texts of the targets left out of a list that was taken.
    struct TargetsOutcome {
        std::string error;
        std::vector<std::string> refused;
        // The list as the file keeps it once taken: every target as sent, those taken in their completed forms.
        Halvorn::String::JSON saved;
    };
    // Hands the targets of a "Targets" array to the output manager and completes each element in place with its
    // derived forms ("UTM", "Geodetic", sorted distinct "Rings"; a resolved "RAB" is removed). A "RAB/From" names
    // an earlier element of the same list or a point the output manager holds. A target without a valid position
    // (one that cannot be placed, or placed beyond a pole) is refused with its own text and removed from the array;
    // the others are taken. A list that is no array of objects with IDs and kinds fails as a whole: nothing is
    // handed over and the elements before the failing one stay completed.
    TargetsOutcome applyTargets(Halvorn::String::JSON& targets);
    // Brings the running outputs in line with a new "Outputs" array, or null, which asks for none (the document's
    // holds those that run, and a missing or null one counts as empty): gone or changed outputs are taken down, tide
    // outputs whose only change is their tide options are reconfigured in place, then the new list is set up and each
    // output started on its own. Whatever happened, the document's "Outputs" then lists the outputs that run, in the
    // new list's order (null when null was asked and none runs). Returns "Error configuring outputs" when a step throws
    // (what was done stays done); when outputs could not be set up or started, that text and one naming each in the
    // list's order ("VMS output on WebSocket port 9951 could not be started"), the others running; else nothing.
    std::vector<std::string> updateOutputs(const Halvorn::String::JSON& outputs, const StartupSettings& settings);

    // --- Running configuration: receiver actions and settings ---

    // "Configuration/Receiver" replaced by the driver's current settings; not saved.
    void reloadReceiverSettings();
    bool receiverReboot();
    bool cardReboot(std::string_view cardName);
    bool receiverFactoryReset();
    void receiverRemoteUpgrade(const std::vector<std::string>& files, BaseReceiver::UpgradeProgress progress);
    void spoofingCalibrate();
    bool automaticLeverArmsCalibration(std::string_view text);
    // Restarts the tide history when tides run; nothing otherwise.
    void resetTides();
    // The external heading input of the document's "Heading" section removed from the driver; with clear the
    // section becomes null.
    void removeExternalHeading(bool clear);
    // A "GNSS" heading section becomes null when clear is set.
    void clearGNSSHeadingSection(bool clear);

    // --- Moxa PC ports ---

    // Applies a "MoxaPc" section against the running document's: changed line modes of M1/M2, changed (or,
    // with force, every) bridge of M3..M6. A port is compared by what applies to it: "Protocol" on M1/M2, the serial
    // line's keys on M3..M6. Errors never escape: they are listed under "ConfigurationError".
    MoxaResult applyMoxaPcConfiguration(const Halvorn::String::JSON& section, bool force);
    // The bridge of one Moxa port from a "MoxaPc" section; none when the port is missing or its line does not
    // decode. std::out_of_range for a name outside M1..M6.
    static std::optional<MoxaPortConfiguration> getMoxaPortConfiguration(std::string_view port,
                                                                         const Halvorn::String::JSON& section);
    // The "MoxaPc" step of a Pelidor update: applied ports copied into pelidor without the keys that cannot apply to
    // them, failures into errors, then each port's keys that cannot apply to it, named.
    void updateMoxaPc(const Halvorn::String::JSON& update, std::vector<std::string>& errors,
                      Halvorn::String::JSON& pelidor);

    // --- Running configuration: the "Pelidor" section changed in place ---

    // What an update of the "Pelidor" section did: its error texts, and the "Targets" as the file keeps them once
    // their list was taken (every target as sent, those taken completed with their derived forms); none when the
    // update named no targets or their list was refused as a whole.
    struct PelidorUpdateOutcome {
        std::vector<std::string> errors;
        std::optional<Halvorn::String::JSON> savedTargets;
    };
    // Applies the sections that the update names to the running objects, section by section in a fixed order, each
    // compared with what runs; a section the update leaves out is neither compared nor applied. Each section applied
    // is stored in the document, a failed one keeps its old value. An exception of a step ends the update there (the
    // steps done stay done) and adds its text to the errors.
    PelidorUpdateOutcome updatePelidor(const Halvorn::String::JSON& update, const StartupSettings& settings);
    // Each returns an error text, empty on success; the document is not changed.
    std::string applyHeading(const Halvorn::String::JSON& heading, const StartupSettings& settings);
    std::string applyTides(const Halvorn::String::JSON& tides, const StartupSettings& settings);
    std::string applyScintillationDetection(const Halvorn::String::JSON& gnss, const StartupSettings& settings);

    // --- Running configuration: the receiver's own settings changed in place ---

    // Applies the members of a "Receiver" update that differ from the running driver's settings, in a fixed
    // order, and copies each applied member into the document's receiver section (one made when missing).
    // Returns the error texts, the driver's collected ones last. An exception ends the update where it occurs;
    // the members before it stay applied. std::out_of_range "Receiver type not supported" for a KR2 or KR1,
    // "Unknown receiver type received" for another unknown model.
    std::vector<std::string> updateReceiver(const Halvorn::String::JSON& update, const StartupSettings& settings);
    // The address the last receiver update moved the receiver to, whatever became of the restart there (a failed one
    // puts the saved form back into the document); none when it did not move. The configuration manager writes it
    // into the file.
    const std::optional<std::string>& getMovedAddress() const { return movedAddress; }

    AutoStartConnection autoStart;

private:
    // The per-model procedures of updateReceiver.
    std::vector<std::string> updateKR760Receiver(const Halvorn::String::JSON& update);
    std::vector<std::string> updateKR3Receiver(const Halvorn::String::JSON& update, const StartupSettings& settings);
    // The "IO" and "IP" members of a receiver update. The "IO" ones return the texts they add; the "IP" ones take
    // over the driver's collected texts into the running list first.
    std::vector<std::string> updateKR3ReceiverIO(const Halvorn::String::JSON& io, const KR3Settings& current,
                                                 const StartupSettings& settings);
    void updateKR3ReceiverIP(const Halvorn::String::JSON& ip, const KR3Settings& current,
                             const StartupSettings& settings, std::vector<std::string>& errors);
    std::vector<std::string> updateKR760ReceiverIO(const Halvorn::String::JSON& io, const KR760Settings& current);
    void updateKR760ReceiverIP(const Halvorn::String::JSON& ip, const KR760Settings& current,
                               std::vector<std::string>& errors);
    // The document's "Configuration/Receiver" object.
    Halvorn::String::JSON& receiverSection();
    void applyInterferenceMember(const Halvorn::String::JSON& update, const InterferenceMitigationSettings& current,
                                 ReceiverType type);

    // Replaces the file's contents; false (and traced) when that failed.
    bool writeFile(std::string_view contents);
    // The document's "Outputs" become the elements of the set-up list that run: those the engine serves nothing for,
    // and those whose transport the output manager holds with an encoder of their kind, each transport for the first
    // element of the list that names it (the output manager refuses a second). The requested list is kept where the
    // two differ. Returns the texts naming the served elements that do not run: "Error configuring outputs", then one
    // for each in order ("VMS output on WebSocket port 9951 could not be started"); none when all run.
    std::vector<std::string> recordRunningOutputs(const Halvorn::String::JSON& configured,
                                                  const std::vector<OutputSetUp>& setUp);

    // The connection loop of activation, its waits ended by the start's token (with FailTheStart only the first
    // check); the receiver's information, or ActivationFailed(1). A cancelled start tries no more; activate ends it as
    // cancelled.
    ReceiverInformation connectReceiver(BaseReceiver& receiver, const std::stop_token& stop, ReceiverAway away);
    // The start was cancelled: "Cancelled" is told and ActivationFailed(1) thrown, its text saying by whom.
    [[noreturn]] void failCancelled();
    // The start's ending is decided after what ran was taken down (AutoStartConnection::commit): one that was
    // cancelled meanwhile is taken down and fails as cancelled, whatever its steps did.
    void commitOrFailCancelled();
    // A new stop for the waits of the receiver drivers made from now on: requested once a stop is requested on the
    // start's token or the engine ends. Its token.
    std::stop_token stopReceiverWaitsWith(const std::stop_token& start);
    void notify(const Halvorn::String::JSON& message);
    // A new Moxa PC controller for the receiver's address with every bridged port of "MoxaPc" set up (one that is not
    // leaves the running section); with checkData, then the bridge data check.
    void startMoxaBridges(bool checkData = true);
    void checkBridgeData();
    // The line modes of M1 and M2 that the section changes from current, each on its own: a port whose mode is not
    // set (the tool failed, or its "Protocol" is no mode the tool knows, text or not) is a failure, and the ports after
    // it are set all the same.
    void applyMoxaLineModes(const Halvorn::String::JSON& section, const Halvorn::String::JSON& current,
                            MoxaResult& result);
    // At a start: each port's keys that cannot apply to it leave the running section, named in the trace; then the
    // line modes of the section it runs with (the file's, or the default one when the file has none) are set, whatever
    // the ports were left with (a failed call is tried again), and a port whose mode was not set leaves the running
    // section, which shows no mode it is not known to have.
    void setMoxaLineModes();
    bool applyMoxaBridges(const Halvorn::String::JSON& section, const Halvorn::String::JSON& current,
                          MoxaResult& result, bool force);
    // Stops a half-started activation: its objects deactivated, the failure thrown as ActivationFailed(3).
    [[noreturn]] void failStart(std::string panicText);

    std::filesystem::path path;
    // False once closeFile ran: nothing is written to path afterwards.
    bool fileOpen = true;
    Halvorn::String::JSON document;
    // The saved form (see the class comment).
    Halvorn::String::JSON saved;
    // The outputs last asked of what runs (at its start, the saved form's; then those of each update that names
    // them), while the document lists fewer because some could not start: a restart of the receiver sets them up
    // again.
    std::optional<Halvorn::String::JSON> requestedOutputs;
    // See getMovedAddress.
    std::optional<std::string> movedAddress;
    BaseReceiver::TerminateRequest terminateRequest;
    // The document as the monitoring outputs read it; shared with their encoders.
    std::shared_ptr<Halvorn::Encoders::DocumentHolder> documentHolder =
        std::make_shared<Halvorn::Encoders::DocumentHolder>();
    // Released in reverse order when the object goes while active: Moxa bridges, receiver, outputs,
    // scintillation, tides. The output manager outlives the driver that feeds it.
    std::unique_ptr<Tides::TidesProcessor> tidesProcessor;
    std::unique_ptr<GNSSData::ScintillationMonitor> scintillationMonitor;
    std::unique_ptr<Output::OutputManager> outputManager;
    std::unique_ptr<BaseReceiver> rxinterface;
    std::unique_ptr<Input::MoxaPCController> mxController;
    // What ends the waits of the drivers made since the last start (stopReceiverWaitsWith).
    std::unique_ptr<Halvorn::Core::JoinedStop> receiverWaits;
};

}  // namespace Trelmar::Configuration

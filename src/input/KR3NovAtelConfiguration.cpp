/*
 * Carries the command conversation with the receiver: a command goes out, its reply arrives on
 * another thread, and failures collect as texts until takeErrors hands them over. One mutex guards
 * the shared state; exchange gives it up while waiting, so that onReply can deliver the answer. A
 * worker thread sends the requests that follow a reconnection, because the thread that reports the
 * connection must not block. endWaits marks the stop and wakes the waiting threads, so destruction
 * need not sit out the long time limits.
 */
#include "input/KR3NovAtelConfiguration.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/StringUtils.h"
#include "core/TraceLogger.h"
#include "input/CommandExchange.h"

namespace Trelmar::Input {

namespace {

// The settings a connector assumes before the receiver has reported any.
Configuration::KR3Settings initialSettings() {
    Configuration::KR3Settings settings;
    settings.corrections.lBandBeams = {Configuration::LBandBeamSettings{}};
    settings.nmea.sorkelVersion = 3;
    settings.nmea.sorkelNavPoint = 1;
    settings.serialPorts.clear();
    for (const char* name : {"COM1", "COM2", "COM3"}) {
        Configuration::SerialPortSettings port;
        port.name = name;
        port.baudRate = 9600;
        settings.serialPorts.push_back(port);
    }
    // ICOM6 and ICOM7 are left out of this list although isReceiverPortName accepts them: the
    // start-up requests direct their own logs to those two.
    settings.icomPorts.clear();
    for (const char* name : {"ICOM1", "ICOM2", "ICOM3", "ICOM4", "ICOM5"}) {
        Configuration::ICOMPortSettings port;
        port.name = name;
        settings.icomPorts.push_back(port);
    }
    auto& tracking = settings.gnss.signalTracking;
    // Starts from the type's defaults, so a signal not named below keeps its default value.
    tracking = Configuration::SignalTrackingSettings{};
    tracking.gps = tracking.glonass = tracking.glonassL2 = tracking.galileo = tracking.galileoE5B = true;
    tracking.beiDou = tracking.beiDouB2B = true;
    tracking.gpsL5AndSBASL5 = tracking.galileoAltBOCAndE5A = tracking.beiDouB2A = true;
    return settings;
}

}  // namespace

KR3NovAtelConfiguration::KR3NovAtelConfiguration(Output::IOutputManager* context,
                                                 TessarynCombinedNovAtel* dataConnector,
                                                 Configuration::ReceiverModel model,
                                                 Halvorn::Logging::ALFStaticStream* staticStream,
                                                 KR3CommandTimings timings, std::stop_token stop)
    : context(context),
      dataConnector(dataConnector),
      receiverModel(std::move(model)),
      staticStream(staticStream),
      timings(timings),
      currentSettings(initialSettings()),
      guard("KR3 command channel", receiverErrorsChannel) {
    // Both handlers are connected before the worker starts, so its first command already has a
    // route for the reply.
    replyConnection = commandPort.replyReceived.connect([this](const std::string& reply) { onReply(reply); });
    logConnection = commandPort.messageReceived.connect(
        [this](const Halvorn::NovAtel::NBFMessage& message) { onNBFMessage(message); });
    if (staticStream != nullptr) staticStream->registerId(versionSnapshot, 1);
    worker = std::thread([this] { requestWorker(); });
    // Must stay last: if the stop was already requested, the callback runs right here on the
    // constructing thread, and endWaits needs the finished members. A default token can never
    // stop, so it gets no callback.
    if (stop.stop_possible()) stopWatch.emplace(std::move(stop), [this] { endWaits(); });
}

KR3NovAtelConfiguration::~KR3NovAtelConfiguration() {
    // Waits for a stop that runs on another thread now.
    stopWatch.reset();
    // Needed even without a stop request, since the worker otherwise sleeps in its wait and the
    // join below would not return.
    endWaits();
    if (worker.joinable()) worker.join();
    replyConnection.disconnect();
    logConnection.disconnect();
}

void KR3NovAtelConfiguration::endWaits() {
    {
        // The flag changes under the mutex so that a thread between testing its condition and
        // falling asleep cannot miss the notifications below.
        std::lock_guard lock(mutex);
        stopping = true;
        commandInFlight.stop();
    }
    statusLogSignal.notify_all();
    spoofingStateSignal.notify_all();
    calibrationStatusSignal.notify_all();
    startupSignal.notify_all();
    workerSignal.notify_all();
}

void KR3NovAtelConfiguration::queueCommand(const std::string& command) { commandPort.send(framedCommand(command)); }

CommandOutcome KR3NovAtelConfiguration::sendCommand(const std::string& command, bool singleAttempt) {
    return sendCommand(command, singleAttempt, command);
}

CommandOutcome KR3NovAtelConfiguration::sendCommand(const std::string& command, bool singleAttempt,
                                                    const std::string& shown) {
    Lock lock(mutex);
    // Declared after the lock and therefore destroyed before it, so the turn is handed back while
    // the mutex is still held.
    const CommandTurn turn(commandInFlight, lock);
    if (!turn) return CommandOutcome::Unanswered;
    return exchange(lock, command, singleAttempt, shown);
}

// With the default timings, an unanswered command sent twice takes about 10 seconds (2 x 5000 ms)
// to give up. The pause after an answer or refusal keeps the mutex, so replies and logs wait
// behind it for 200 ms.
CommandOutcome KR3NovAtelConfiguration::exchange(Lock& lock, const std::string& command, bool singleAttempt,
                                                 const std::string& shown) {
    auto& trace = Halvorn::Logging::TraceLogger::instance();
    // Written once the turn has come, so that the trace shows the commands in the order they went out.
    trace.write(sentCommandsChannel, shown);
    sendAndWait(
        lock, commandInFlight.replyArrived(), [&] { queueCommand(command); }, timings.replyWait, !singleAttempt,
        [this] { return commandInFlight.answered() || commandInFlight.isStopped(); });
    if (commandInFlight.isOk()) {
        std::this_thread::sleep_for(timings.spacing);
        return CommandOutcome::Answered;
    }
    if (commandInFlight.answered()) {
        // Built from the shown text, so a masked secret stays out of the error list as well as the
        // trace.
        std::string error = commandErrorText(shown, commandInFlight.refusal());
        errors.push_back(error);
        std::this_thread::sleep_for(timings.spacing);
        trace.write(receiverErrorsChannel, error);
        return CommandOutcome::Refused;
    }
    // A stop also ends the wait above without an answer; it is not the receiver's failure, so no
    // text is recorded.
    if (singleAttempt || stopping) return CommandOutcome::Unanswered;
    std::string error = commandTimeoutText(shown);
    errors.push_back(error);
    trace.write(receiverErrorsChannel, error);
    return CommandOutcome::Unanswered;
}

void KR3NovAtelConfiguration::onReply(const std::string& message) {
    std::lock_guard lock(mutex);
    commandInFlight.takeReply(message);
}

// Sends 27 commands (10 data, 16 status, 1 save), so the pauses alone take about 5.4 seconds when
// all are answered. Logs that arrive meanwhile set their flags, and the final wait then returns at
// once.
void KR3NovAtelConfiguration::start() {
    for (const char* request : dataLogRequests) sendCommand(request, false);
    for (const char* request : statusLogRequests) sendCommand(request, false);
    sendCommand("SAVECONFIG", false);
    Lock lock(mutex);
    statusLogSignal.wait_for(lock, timings.logWait,
                             [this] { return (logListReceived && ipStatusReceived) || stopping; });
}

void KR3NovAtelConfiguration::refreshLogList() {
    {
        std::lock_guard lock(mutex);
        // Cleared before the request goes out; clearing afterwards could erase the arrival of the
        // new list. The IP status flag is kept, so an earlier IPSTATUS log still counts in the
        // wait below.
        logListReceived = false;
    }
    sendCommand("LOG ICOM7 LOGLISTB", false);
    sendCommand("SAVECONFIG", false);
    Lock lock(mutex);
    statusLogSignal.wait_for(lock, timings.logWait,
                             [this] { return (logListReceived && ipStatusReceived) || stopping; });
}

void KR3NovAtelConfiguration::saveConfiguration() {
    sendCommand("SAVECONFIG", false);
    sendCommand("SAVEETHERNETDATA", false);
}

void KR3NovAtelConfiguration::onConnected() {
    {
        std::lock_guard lock(mutex);
        // Outside a restart or factory reset there is nothing to repeat: start sends the requests
        // of a first connection.
        if (!awaitingStartup && !awaitingFactoryReset) return;
        restartRequestsPending = true;
    }
    workerSignal.notify_all();
}

void KR3NovAtelConfiguration::requestWorker() {
    Lock lock(mutex);
    while (true) {
        workerSignal.wait(lock, [this] { return restartRequestsPending || stopping; });
        if (stopping) return;
        // Cleared before sending, so a reconnection during this round triggers another one.
        // Several connections before the worker wakes merge into one round.
        restartRequestsPending = false;
        // sendCommand locks this same non-recursive mutex, so holding it here would deadlock.
        lock.unlock();
        for (const char* request : restartLogRequests) {
            // A single attempt, so a receiver that is still booting leaves no time-out text in the
            // error list.
            sendCommand(request, true);
            std::lock_guard check(mutex);
            if (stopping) break;
        }
        lock.lock();
    }
}

void KR3NovAtelConfiguration::setAwaitingStartup(bool awaiting) {
    std::lock_guard lock(mutex);
    awaitingStartup = awaiting;
}

std::string KR3NovAtelConfiguration::getModelName() {
    std::lock_guard lock(mutex);
    return reportedModelName;
}

std::vector<std::string> KR3NovAtelConfiguration::takeErrors() {
    std::lock_guard lock(mutex);
    // Leaves an empty list behind, so each text is handed over once.
    return std::exchange(errors, {});
}

void KR3NovAtelConfiguration::addError(std::string error) {
    std::lock_guard lock(mutex);
    errors.push_back(std::move(error));
}

Configuration::ReceiverModel KR3NovAtelConfiguration::getModelInfo() {
    std::lock_guard lock(mutex);
    return receiverModel;
}

// Returns a copy taken under the lock, so the caller's record stays unchanged while later logs
// update the receiver's.
Configuration::KR3Settings KR3NovAtelConfiguration::getSettings() {
    std::lock_guard lock(mutex);
    return currentSettings;
}

UpgradeStatus KR3NovAtelConfiguration::getUpgradeStatus() {
    std::lock_guard lock(mutex);
    return upgradeStatus;
}

// For example, A, B, A without B gives A, A.
std::vector<std::string> stringsNotIn(const std::vector<std::string>& texts, std::span<const std::string> excluded) {
    std::vector<std::string> kept;
    for (const auto& text : texts)
        if (std::find(excluded.begin(), excluded.end(), text) == excluded.end()) kept.push_back(text);
    return kept;
}

std::string parityName(std::uint32_t code) {
    switch (code) {
        case 0:
            return "None";
        case 1:
            return "Even";
        case 2:
            return "Odd";
        default:
            throw std::out_of_range("Unknown Parity setting: " + std::to_string(code));
    }
}

// The match is exact and case-sensitive: "COM6" passes, while "COM5" and "com1" do not.
bool isReceiverPortName(std::string_view name) {
    static constexpr std::array<std::string_view, 12> names{"COM1",  "COM2",  "COM3",  "COM4",  "COM6",  "ICOM1",
                                                            "ICOM2", "ICOM3", "ICOM4", "ICOM5", "ICOM6", "ICOM7"};
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace Trelmar::Input

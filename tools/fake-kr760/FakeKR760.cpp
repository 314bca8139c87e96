/*
 * Plays a receiver's network side from one shared state. An HTTP request passes gate() first,
 * which may delay it or replace its answer, then reaches the handler routed from the resource
 * table; notifications and restarts are attached to the answer and follow it. Command bytes are
 * cut into lines, logged, given to the engine and answered through the scheduler. The mutex guards
 * the resource store, answer mode, counters and command log, while calls into ports, hubs and
 * scheduler are made without it. The condition variable wakes the waiting functions and cuts timed
 * sleeps short on destruction.
 */
#include "fake-kr760/FakeKR760.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/StringUtils.h"

namespace Halvorn::TestPeers {

using Halvorn::String::equalsIgnoreCase;
using Halvorn::String::JSON;

namespace {

// These are compared with the table's paths letter by letter, so they must keep the table's
// spelling. With another spelling here, addRoutes() would give the firmware path the general read
// handler and the reads would go uncounted.
constexpr std::string_view firmwarePath = "/api/system/firmware";
constexpr std::string_view readyPath = "/api/system/ready";
constexpr std::string_view spoofingStatusPath = "/api/gnss/spoofing/status";
constexpr std::string_view leverArmCalibrationPath = "/api/ins/leverarm/calibration";
// The engines "/api/system/restart/" + name restarts one by one.
constexpr std::string_view restartableEngines[] = {"gnss1", "gnss2", "lband", "mf", "linux"};
// The logs the engine asks for on the command port, all on the receiver's USB2 port.
const std::vector<std::string> requestedLogs{"RAWALMB",      "GLORAWALMB",     "BDSALMANACB",     "GALALMANACB",
                                             "QZSSALMANACB", "HALVORNSTATUSB", "LBANDBEAMTABLEB", "HALVORNINFOB"};

// Same clock as the recorded HTTP requests, so command lines and requests can be put in one order.
std::int64_t steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ScriptedResponse jsonAnswer(const JSON& value) {
    return ScriptedResponse::sized(200, "OK", {"Content-Type: application/json"}, value.toString());
}

ScriptedResponse emptyAnswer(int status = 200, std::string_view reason = "OK") {
    return ScriptedResponse::sized(status, reason, {}, "");
}

ScriptedResponse refusalAnswer(const ChangeOutcome& outcome) {
    return ScriptedResponse::sized(outcome.status, outcome.reason, {"Content-Type: text/plain"}, outcome.text);
}

// The argument is wrapped in a one-element array: the target "Notification" with
// {"StartupStatus":true} gives "arguments":[{"StartupStatus":true}]. Type 1 marks an invocation in
// the SignalR protocol.
JSON invocation(std::string_view target, const JSON& argument) {
    return JSON(JSON::Object{{"type", JSON(1)}, {"target", JSON(target)}, {"arguments", JSON(JSON::Array{argument})}});
}

// isReady() and waitUntilReady() compare against the text of this value, so writers and readers of
// the ready state must both build it here.
JSON readiness(bool complete) { return JSON(JSON::Object{{"Complete", JSON(complete)}}); }

// Carries the HTTP answer mode over to the command port. HubsCut concerns the hubs alone, so it
// falls to the default along with Normally.
KR3CommandAnswers commandAnswersOf(const KR760Answers& answers) {
    switch (answers.mode) {
        case KR760Answers::Mode::Never:
            return {KR3CommandAnswers::Mode::Never};
        case KR760Answers::Mode::Late:
            return {KR3CommandAnswers::Mode::Late, answers.lateBy};
        default:
            return {};
    }
}

KR3Scenario commandPortScenario(const KR760Scenario& scenario) {
    KR3Scenario commandScenario;
    commandScenario.rules = scenario.rules;
    commandScenario.commandAnswers = commandAnswersOf(scenario.answers);
    return commandScenario;
}

// Letter case is ignored because the server ignores it too. A POST to one of these paths is not
// exempt and follows the answer mode.
bool isCheckRead(const RecordedRequest& request) {
    return request.method == "GET" && std::ranges::any_of(FakeKR760::checkPaths, [&](std::string_view path) {
               return equalsIgnoreCase(path, request.path);
           });
}

// A hub's negotiation ("<hub>/negotiate") or link ("<hub>?id=...").
bool isHubRequest(const RecordedRequest& request) {
    return std::ranges::any_of(FakeKR760::hubPaths, [&](std::string_view hub) {
        return equalsIgnoreCase(hub, request.path) || equalsIgnoreCase(std::string(hub) + "/negotiate", request.path);
    });
}

ServedPorts commandPortServes() {
    ServedPorts served;
    served.links = {std::string(FakeKR760::commandLink)};
    served.logPorts = {"USB2"};
    served.commands = {"LOG"};
    served.logs = requestedLogs;
    return served;
}

}  // namespace

// Members are initialised in the order the header declares them, so the scenario is in place
// before the resources, engine and answers read it. They must read the member, since the parameter
// has been moved from.
FakeKR760::FakeKR760(std::string address, KR760Scenario given)
    : boundAddress(std::move(address)),
      scenario(std::move(given)),
      resources(scenario.resources),
      engine(commandPortScenario(scenario), boundAddress, commandPortServes()),
      answers(scenario.answers),
      server(boundAddress, httpPort) {
    server.setPathsIgnoreCase(true);
    server.setGate([this](const RecordedRequest& request) { return gate(request); });
    // Hubs are created in the order of hubPaths; hub() finds one by the same index.
    for (std::string_view path : hubPaths) hubs.push_back(std::make_unique<FakeSignalRHub>(server, std::string(path)));
    addRoutes();

    commandPortLink = std::make_unique<SingleClientPort>(
        std::string(commandLink), commandPort,
        SingleClientPort::Callbacks{.connected =
                                        [this] {
                                            std::lock_guard lock(mutex);
                                            // Drops the unfinished line of the previous client.
                                            // Otherwise a leftover "LOG US" would be glued to the
                                            // front of the new client's first command.
                                            pendingCommand.clear();
                                        },
                                    .received = [this](std::string_view bytes) { commandReceived(bytes); }});
    for (std::uint16_t number : {gnssDataPort, lbandDataPort}) {
        // The callbacks below keep this reference. A std::map does not move its elements when
        // another is inserted, so it stays valid for the second port as well.
        DataPort& entry = dataPorts[number];
        entry.port = std::make_unique<SingleClientPort>(
            "data " + std::to_string(number), number,
            // Whatever a client writes on a data port (keep-alive bytes) is no command.
            SingleClientPort::Callbacks{.connected = [&entry] { entry.sender->linkUp(); }, .received = {}});
        entry.sender =
            std::make_unique<DataPortSender>([&entry](const Bytes& frame) { return entry.port->send(frame); });
    }
    // Comes last because a client may connect at once, and the callbacks then need the senders
    // created above.
    listen();
}

FakeKR760::~FakeKR760() {
    {
        // Set under the mutex so that a sleeper that has just checked the flag cannot miss the
        // wake-up.
        std::lock_guard lock(mutex);
        stopping = true;
    }
    // Ends the waits of late, calibration and factory reset answers, which then give no answer
    // instead of sitting out their time.
    changed.notify_all();
    // Nothing may call into a part that is already gone: first the threads that act later, then the links.
    scheduler.stop();
    server.stop();
    // Both senders stop before either port is destroyed, because a sender's function reaches
    // through entry.port for each frame.
    for (auto& [number, entry] : dataPorts) entry.sender->stop();
    commandPortLink.reset();
    for (auto& [number, entry] : dataPorts) entry.port.reset();
}

void FakeKR760::addRoutes() {
    for (const auto& row : KR760Resources::rows()) {
        const std::string path(row.path);
        if (row.readable) {
            if (row.path == firmwarePath) {
                server.route("GET", path, [this](const RecordedRequest&) { return readFirmware(); });
            } else {
                server.route("GET", path, [this](const RecordedRequest& request) { return read(request); });
            }
        }
        // A row may be readable, writable or both, and gets a route for each.
        if (row.writer != nullptr) {
            server.route("POST", path, [this](const RecordedRequest& request) { return change(request); });
        }
    }
    server.route("POST", "/api/system/restart", [this](const RecordedRequest& request) {
        if (auto refused = KR760Resources::refuseMediaType(request.header("Content-Type"))) {
            return refusalAnswer(*refused);
        }
        // The restart waits for the answer because it suspends the server, and it runs as a
        // scheduler task rather than inside the answer's own follow-up.
        return emptyAnswer().then([this] { scheduler.after({}, [this] { restart(); }); });
    });
    for (std::string_view engineName : restartableEngines) {
        // Restarting one engine changes nothing here: links stay up, readiness and resources keep
        // their values, and no notification is sent.
        server.route("POST", "/api/system/restart/" + std::string(engineName), [](const RecordedRequest& request) {
            if (auto refused = KR760Resources::refuseMediaType(request.header("Content-Type"))) {
                return refusalAnswer(*refused);
            }
            return emptyAnswer();
        });
    }
    server.route("POST", "/api/system/factory",
                 [this](const RecordedRequest& request) { return factoryReset(request); });
    server.route("POST", "/api/gnss/spoofing/calibration",
                 [this](const RecordedRequest& request) { return spoofingCalibration(request); });
}

// Reached through routes made from the table, so a row is expected for the path. The lookup uses
// the row's spelling, not the request's.
ScriptedResponse FakeKR760::read(const RecordedRequest& request) {
    const auto* row = KR760Resources::findRow(request.path);
    std::lock_guard lock(mutex);
    return jsonAnswer(*resources.find(row->path));
}

ScriptedResponse FakeKR760::readFirmware() {
    std::lock_guard lock(mutex);
    ++firmwareReads;
    // With three scripted values, reads 1, 2 and 3 take indexes 0, 1 and 2, and read 5 takes
    // min(5, 3) - 1 = 2, repeating the last. Counting before indexing keeps the index from going
    // below zero. While the script is not empty, setResource() on this path does not alter what a
    // GET returns.
    const JSON& value = scenario.firmware.empty()
                            ? *resources.find(firmwarePath)
                            : scenario.firmware[std::min(firmwareReads, scenario.firmware.size()) - 1];
    ScriptedResponse response = jsonAnswer(value);
    // Matches one read, as the counter only rises; restarts and factory resets do not set it back.
    // The notice goes out even when the scenario turns change notifications off.
    if (scenario.firmwareNotice && scenario.firmwareNotice->atRead == firmwareReads) {
        return response.then(
            [this, notice = scenario.firmwareNotice->value] { notify("FirmwareUpdateStatus", notice); });
    }
    return response;
}

ScriptedResponse FakeKR760::announced(ScriptedResponse response, const std::string& member) {
    if (!scenario.notifications || member.empty()) return response;
    // After the answer: a client that re-reads on the notification finds the new value.
    return response.then([this, member] { notify(member); });
}

ScriptedResponse FakeKR760::change(const RecordedRequest& request) {
    const auto* row = KR760Resources::findRow(request.path);
    ChangeOutcome outcome;
    {
        std::lock_guard lock(mutex);
        outcome = resources.change(row->path, request.header("Content-Type"), request.body);
    }
    if (outcome.status != 200) return refusalAnswer(outcome);
    // The new value is already stored at this point; the 201 answer differs in going out without a
    // notification.
    if (row->path == leverArmCalibrationPath && scenario.leverArmCalibrationStatus == 201) {
        return emptyAnswer(201, "Created");
    }
    return announced(emptyAnswer(), outcome.member);
}

ScriptedResponse FakeKR760::spoofingCalibration(const RecordedRequest& request) {
    if (auto refused = KR760Resources::refuseMediaType(request.header("Content-Type"))) return refusalAnswer(*refused);
    // The sleep releases the mutex, so other requests are served meanwhile and a status read still
    // finds the old value.
    if (!sleepUnlessStopping(scenario.timings.calibration)) return ScriptedResponse::noAnswer();
    {
        std::lock_guard lock(mutex);
        resources.set(spoofingStatusPath, scenario.calibratedSpoofingStatus);
    }
    return announced(emptyAnswer(), "SpoofingStatus");
}

ScriptedResponse FakeKR760::factoryReset(const RecordedRequest& request) {
    if (auto refused = KR760Resources::refuseMediaType(request.header("Content-Type"))) return refusalAnswer(*refused);
    if (!sleepUnlessStopping(scenario.timings.factory)) return ScriptedResponse::noAnswer();
    {
        std::lock_guard lock(mutex);
        // Back to the scenario's starting values: accepted changes and values set through
        // setResource() are lost. The answer mode, the firmware read count and the command log
        // stay.
        resources = KR760Resources(scenario.resources);
        // Not ready from the answer on: a readiness query that overtakes the reboot must not find the unit up.
        resources.set(readyPath, readiness(false));
    }
    return emptyAnswer().then([this] { scheduler.after({}, [this] { restart(); }); });
}

std::optional<ScriptedResponse> FakeKR760::gate(const RecordedRequest& request) {
    KR760Answers now;
    {
        std::lock_guard lock(mutex);
        // Works on a copy because the late wait takes the mutex itself and would deadlock if it
        // were still held. A request already waiting therefore keeps its old mode when
        // setAnswers() is called.
        now = answers;
    }
    if (now.mode == KR760Answers::Mode::Normally || isCheckRead(request)) return std::nullopt;
    switch (now.mode) {
        case KR760Answers::Mode::Never:
            return ScriptedResponse::hanging();
        case KR760Answers::Mode::Late:
            // The routed handler runs after this wait, so it reads values as they are then. Its
            // own wait adds up: 2 s late plus a 3 s calibration answers after 5 s.
            if (!sleepUnlessStopping(now.lateBy)) return ScriptedResponse::noAnswer();
            return std::nullopt;
        case KR760Answers::Mode::HubsCut:
            // A client that tries to link again gets no answer, while the REST resources go on as
            // usual.
            if (isHubRequest(request)) return ScriptedResponse::hanging();
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

void FakeKR760::setAnswers(KR760Answers given) {
    {
        std::lock_guard lock(mutex);
        answers = given;
        // Under the mutex because takeCommand() uses the engine under it as well.
        engine.setCommandAnswers(commandAnswersOf(given));
    }
    // The links are cut after the new mode is stored, so a client that reconnects at once already
    // meets it.
    if (given.mode == KR760Answers::Mode::HubsCut) {
        for (auto& hubOfPath : hubs) hubOfPath->cut();
    }
}

bool FakeKR760::sleepUnlessStopping(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    // wait_for returns the flag itself, hence the negation: true after the full time, false on
    // destruction. Notifications for other state changes do not shorten the sleep.
    return !changed.wait_for(lock, duration, [this] { return stopping; });
}

JSON FakeKR760::resource(std::string_view path) const {
    std::lock_guard lock(mutex);
    const JSON* value = resources.find(path);
    // Returns a copy, as the stored value may change once the lock is released; an unknown path
    // gives a default JSON value.
    return value != nullptr ? *value : JSON();
}

void FakeKR760::setResource(std::string_view path, JSON value) {
    {
        std::lock_guard lock(mutex);
        resources.set(path, std::move(value));
    }
    // A test may set the ready resource by hand, and waitUntilReady() has to notice.
    changed.notify_all();
}

FakeSignalRHub& FakeKR760::hub(std::string_view path) {
    for (std::size_t i = 0; i < hubPaths.size(); ++i) {
        if (equalsIgnoreCase(hubPaths[i], path)) return *hubs[i];
    }
    throw std::invalid_argument("the receiver has no hub " + std::string(path));
}

void FakeKR760::notify(std::string_view member, const JSON& value) {
    hub(notifyHub).send(invocation("Notification", JSON(JSON::Object{{std::string(member), value}})).toString());
}

void FakeKR760::sendStatus(std::string_view hubPath, std::string_view target, const JSON& argument) {
    hub(hubPath).send(invocation(target, argument).toString());
}

// The mutex is not held while the ports are called, since their callbacks take it too. The flag
// changes last, so a waiter is woken after all ports have been told.
void FakeKR760::stopListening() {
    server.suspend();
    commandPortLink->stopListening();
    for (auto& [number, entry] : dataPorts) entry.port->stopListening();
    {
        std::lock_guard lock(mutex);
        listening = false;
    }
    changed.notify_all();
}

void FakeKR760::listen() {
    server.resume();
    commandPortLink->listen(boundAddress);
    for (auto& [number, entry] : dataPorts) entry.port->listen(boundAddress);
    {
        std::lock_guard lock(mutex);
        listening = true;
    }
    changed.notify_all();
}

bool FakeKR760::isListening() const {
    std::lock_guard lock(mutex);
    return listening;
}

bool FakeKR760::waitForListening(bool wanted, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return listening == wanted; });
}

bool FakeKR760::waitForRestarts(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    // Counts from construction, not from the call. A test that has already seen one restart must
    // ask for 2 to wait for the next.
    return changed.wait_for(lock, timeout, [&] { return restartsEnded >= count; });
}

// With a reboot time of 200 ms and a start-up time of 300 ms, the ports refuse until 200 ms, then
// answer as not ready until 500 ms. Calling it again before the end starts the whole sequence
// afresh.
void FakeKR760::restart() {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex);
        generation = ++restarts;
        resources.set(readyPath, readiness(false));
    }
    changed.notify_all();
    stopListening();
    scheduler.after(scenario.timings.reboot, [this, generation] {
        {
            std::lock_guard lock(mutex);
            // A newer restart has taken over. If a second call comes during the first one's
            // reboot, this step sees 1 against 2 and leaves the ports closed for the second to
            // open, and the pair counts as one ended restart.
            if (generation != restarts) return;
        }
        listen();
        scheduler.after(scenario.timings.startup, [this, generation] {
            {
                std::lock_guard lock(mutex);
                if (generation != restarts) return;
                resources.set(readyPath, readiness(true));
                ++restartsEnded;
            }
            changed.notify_all();
            // Sent whatever the scenario says about change notifications.
            notify("StartupStatus");
        });
    });
}

// Compares the serialised text, so a value with further members, such as {"Complete":true,"X":1},
// does not count as ready.
bool FakeKR760::isReady() const { return resource(readyPath).toString() == readiness(true).toString(); }

bool FakeKR760::waitUntilReady(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [this] {
        // Looks into the store directly because resource() would lock the mutex that this wait
        // already holds.
        const JSON* value = resources.find(readyPath);
        return value != nullptr && value->toString() == readiness(true).toString();
    });
}

std::vector<LoggedCommand> FakeKR760::commandLog() const {
    std::lock_guard lock(mutex);
    return commands;
}

bool FakeKR760::waitForCommands(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return commands.size() >= count; });
}

void FakeKR760::setCommandListener(std::function<void(const LoggedCommand&)> listener) {
    // The listener later runs under this same mutex, so it must not call back into methods that
    // lock it, such as commandLog() or resource().
    std::lock_guard lock(mutex);
    commandListener = std::move(listener);
}

void FakeKR760::commandReceived(std::string_view bytes) {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(mutex);
        // TCP may split a line anywhere: "LOG USB2 RAW" followed by "ALMB" and CR LF yields one
        // line, with the unfinished part kept in pendingCommand between calls. The lock ends
        // before the lines are taken because takeCommand() locks again.
        lines = cutCommandLines(pendingCommand, bytes, maxLineLength);
    }
    for (auto& line : lines) takeCommand(std::move(line));
}

void FakeKR760::takeCommand(std::string line) {
    const std::string link(commandLink);
    CommandReaction reaction;
    TaskScheduler::Clock::time_point due;
    {
        std::lock_guard lock(mutex);
        commands.push_back(LoggedCommand{link, steadyMilliseconds(), line});
        if (commandListener) commandListener(commands.back());
        reaction = engine.handle(link, line);
        // Replies keep the order of their lines, whatever their delays.
        due = std::max(TaskScheduler::Clock::now() + reaction.delay, lastReplyDue);
        lastReplyDue = due;
    }
    // Waiters learn of the command when it is logged, which may be well before its reply is sent.
    changed.notify_all();
    // The reply goes first, then the logs it started, and closing comes last so that both are
    // handed over before the link ends.
    scheduler.at(due, [this, reaction = std::move(reaction)] {
        if (reaction.reply) commandPortLink->send(*reaction.reply);
        for (const auto& output : reaction.logs) commandPortLink->send(output.bytes);
        if (reaction.closeLink) commandPortLink->closeClient();
    });
}

const FakeKR760::DataPort& FakeKR760::dataPort(std::uint16_t port) const {
    // Uses find because operator[] would add an empty entry for an unknown number. The command
    // port is not in this map, so 5001 throws here too.
    const auto found = dataPorts.find(port);
    if (found == dataPorts.end()) throw std::invalid_argument("no data port " + std::to_string(port));
    return found->second;
}

void FakeKR760::queueFrames(std::uint16_t port, std::vector<Bytes> frames, std::chrono::milliseconds pace, bool held) {
    dataPort(port).sender->queue(std::move(frames), pace, held);
}

void FakeKR760::releaseFrames(std::uint16_t port) { dataPort(port).sender->release(); }

bool FakeKR760::waitUntilFramesSent(std::uint16_t port, std::size_t count, std::chrono::milliseconds timeout) const {
    return dataPort(port).sender->waitUntilSent(count, timeout);
}

std::size_t FakeKR760::clientsServed(std::uint16_t port) const {
    // Handled apart because the command port has no entry among the data ports.
    if (port == commandPort) return commandPortLink->clientsServed();
    return dataPort(port).port->clientsServed();
}

}  // namespace Halvorn::TestPeers

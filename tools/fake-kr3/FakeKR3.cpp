/*
 * Ties two single-client ports, a command engine, a task scheduler and a data sender into one
 * simulated receiver. Received bytes are cut into lines, each line is logged and given to the
 * engine, and the resulting reaction is carried out later as a scheduler task. Frames from the
 * data sender, from logs and from direct sends meet in sendFrame(), which records what was
 * written. One mutex guards the engine, the logs and the address state, and it is released before
 * a port is written to, since the recording takes it again.
 */
#include "fake-kr3/FakeKR3.h"

#include <algorithm>
#include <iostream>
#include <system_error>
#include <utility>

namespace Halvorn::TestPeers {

namespace {

std::int64_t steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Members are initialised in the order of their declaration, so the engine reads address before
// currentAddress moves from it.
FakeKR3::FakeKR3(std::string address, KR3Scenario scenario)
    : engine(scenario, address),
      position(scenario.position),
      currentAddress(std::move(address)),
      dataSender([this](const Bytes& frame) { return sendFrame(std::string(KR3CommandEngine::dataLink), frame); }) {
    const std::pair<std::string_view, std::uint16_t> ports[] = {{KR3CommandEngine::dataLink, dataPort},
                                                                {KR3CommandEngine::commandLink, commandPort}};
    for (const auto& [name, number] : ports) {
        const std::string linkName(name);
        SingleClientPort::Callbacks callbacks{
            .connected =
                [this, linkName] {
                    {
                        std::lock_guard lock(mutex);
                        // A new client must not have its first line joined to a half line left by
                        // the one before.
                        link(linkName).pending.clear();
                    }
                    if (linkName == KR3CommandEngine::dataLink) dataSender.linkUp();
                },
            .received = [this, linkName](std::string_view bytes) { received(linkName, bytes); }};
        links[linkName].port = std::make_unique<SingleClientPort>(linkName, number, std::move(callbacks));
    }
    // Listening starts only once the map holds both links, because the callbacks look them up and
    // the map is read without the lock from then on.
    for (auto& [name, entry] : links) entry.port->listen(currentAddress);
    listening = true;
}

FakeKR3::~FakeKR3() {
    // Nothing may call into a part that is already gone: first the threads that send, then the ports.
    scheduler.stop();
    dataSender.stop();
    for (auto& [name, entry] : links) entry.port.reset();
}

// Throws for an unknown name, unlike sentFrames() and sentTimes(), which return an empty list.
FakeKR3::Link& FakeKR3::link(std::string_view name) {
    auto found = links.find(name);
    if (found == links.end()) throw std::invalid_argument("no link " + std::string(name));
    return found->second;
}

const FakeKR3::Link& FakeKR3::link(std::string_view name) const {
    auto found = links.find(name);
    if (found == links.end()) throw std::invalid_argument("no link " + std::string(name));
    return found->second;
}

std::string FakeKR3::address() const {
    std::lock_guard lock(mutex);
    return currentAddress;
}

bool FakeKR3::isListening() const {
    std::lock_guard lock(mutex);
    return listening;
}

bool FakeKR3::waitUntilListening(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [this] { return listening; });
}

void FakeKR3::listenOn(const std::string& address) {
    try {
        for (auto& [name, entry] : links) entry.port->listen(address);
    } catch (const std::system_error& error) {
        std::cerr << "fake KR3 cannot listen on " << address << ": " << error.what() << std::endl;
        // One port may already be listening when the other fails, so both are stopped;
        // currentAddress keeps its former value.
        stopListening();
        return;
    }
    {
        std::lock_guard lock(mutex);
        currentAddress = address;
        listening = true;
    }
    changed.notify_all();
}

void FakeKR3::stopListening() {
    {
        // Cleared first: a client that reads EOF never finds the old state still claimed.
        std::lock_guard lock(mutex);
        listening = false;
    }
    for (auto& [name, entry] : links) entry.port->stopListening();
}

void FakeKR3::queueFrames(std::vector<Bytes> frames, std::chrono::milliseconds pace, bool held) {
    dataSender.queue(std::move(frames), pace, held);
}

void FakeKR3::releaseFrames() { dataSender.release(); }

void FakeKR3::sendEpochs(std::size_t count, std::chrono::milliseconds interval) {
    std::uint64_t run = 0;
    {
        std::lock_guard lock(epochMutex);
        // A new number makes the tasks of earlier runs return without sending or scheduling more.
        // With a count of 0 that is the whole effect.
        run = ++epochRun;
    }
    if (count > 0) scheduleEpoch(run, TaskScheduler::Clock::now(), 0, count, interval);
}

void FakeKR3::scheduleEpoch(std::uint64_t run, TaskScheduler::Clock::time_point start, std::size_t index,
                            std::size_t count, std::chrono::milliseconds interval) {
    // Each epoch is due at its place from the start, so a late one does not delay those after it.
    scheduler.at(start + interval * static_cast<std::int64_t>(index), [=, this] {
        std::lock_guard epochLock(epochMutex);
        if (run != epochRun) return;
        LogHeader header;
        {
            std::lock_guard lock(mutex);
            header = engine.headerFor(std::string(KR3CommandEngine::dataLink));
        }
        queueFrames(epochFrames(header, solutionAt(position)));
        // The next epoch is scheduled only after this one is queued, so a run has no more than one
        // epoch waiting in the scheduler.
        if (index + 1 < count) scheduleEpoch(run, start, index + 1, count, interval);
    });
}

bool FakeKR3::waitUntilFramesSent(std::size_t count, std::chrono::milliseconds timeout) const {
    return dataSender.waitUntilSent(count, timeout);
}

bool FakeKR3::send(std::string_view name, std::span<const std::byte> bytes) {
    return sendFrame(std::string(name), Bytes(bytes.begin(), bytes.end()));
}

bool FakeKR3::sendFrame(const std::string& name, const Bytes& frame) {
    // A frame the port does not take is not recorded, and false tells the data sender to keep it
    // for the next connection.
    if (!link(name).port->send(frame)) return false;
    const auto written = std::chrono::system_clock::now();
    std::lock_guard lock(mutex);
    // Both lists grow under one lock, so entry i of sentTimes() belongs to entry i of
    // sentFrames().
    framesSent[name].push_back(frame);
    frameTimes[name].push_back(written);
    return true;
}

void FakeKR3::closeLinks() {
    for (auto& [name, entry] : links) entry.port->closeClient();
}

std::vector<LoggedCommand> FakeKR3::commandLog() const {
    std::lock_guard lock(mutex);
    return log;
}

// Counts every line logged since construction, so a test that waits for further commands must add
// those already seen.
bool FakeKR3::waitForCommands(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return log.size() >= count; });
}

void FakeKR3::setCommandAnswers(KR3CommandAnswers answers) {
    std::lock_guard lock(mutex);
    engine.setCommandAnswers(answers);
}

void FakeKR3::setCommandListener(std::function<void(const LoggedCommand&)> callback) {
    std::lock_guard lock(mutex);
    listener = std::move(callback);
}

std::vector<Bytes> FakeKR3::sentFrames(std::string_view name) const {
    std::lock_guard lock(mutex);
    auto found = framesSent.find(name);
    return found == framesSent.end() ? std::vector<Bytes>{} : found->second;
}

std::vector<std::chrono::system_clock::time_point> FakeKR3::sentTimes(std::string_view name) const {
    std::lock_guard lock(mutex);
    auto found = frameTimes.find(name);
    return found == frameTimes.end() ? std::vector<std::chrono::system_clock::time_point>{} : found->second;
}

bool FakeKR3::hasClient(std::string_view name) const { return link(name).port->hasClient(); }

std::vector<Bytes> FakeKR3::storedRecords() const {
    std::lock_guard lock(mutex);
    return engine.storedRecords();
}

std::size_t FakeKR3::clientsServed(std::string_view name) const { return link(name).port->clientsServed(); }

std::size_t FakeKR3::clientsTurnedAway(std::string_view name) const { return link(name).port->clientsTurnedAway(); }

void FakeKR3::received(const std::string& name, std::string_view bytes) {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(mutex);
        lines = cutCommandLines(link(name).pending, bytes, maxLineLength);
    }
    // Runs after the lock is released, because takeLine() locks the same mutex for each line.
    for (auto& line : lines) takeLine(name, std::move(line));
}

void FakeKR3::takeLine(const std::string& name, std::string line) {
    CommandReaction reaction;
    TaskScheduler::Clock::time_point due;
    {
        std::lock_guard lock(mutex);
        log.push_back(LoggedCommand{name, steadyMilliseconds(), line});
        // Called with the mutex held, so a listener must not call commandLog(), address() or other
        // methods that lock it: the mutex is not recursive.
        if (listener) listener(log.back());
        reaction = engine.handle(name, line);
        // Replies on one link keep the order of their lines, whatever their delays.
        Link& entry = link(name);
        // If a line at 0 ms has a 200 ms delay and the next arrives at 50 ms with none, the second
        // is due at max(50, 200) = 200 ms, not ahead of the first.
        due = std::max(TaskScheduler::Clock::now() + reaction.delay, entry.lastReplyDue);
        entry.lastReplyDue = due;
    }
    // Wakes waitForCommands() when the line is logged, which is before its reply is sent.
    changed.notify_all();
    scheduler.at(due, [this, name, reaction = std::move(reaction)]() mutable { perform(name, std::move(reaction)); });
}

// The order matters to the client: the reply goes out before the logs it announces, and the link
// is closed only after both.
void FakeKR3::perform(const std::string& name, CommandReaction reaction) {
    SingleClientPort& port = *link(name).port;
    // Goes straight to the port, so replies do not show up in sentFrames().
    if (reaction.reply) port.send(*reaction.reply);
    for (const auto& output : reaction.logs) sendFrame(output.link, output.bytes);
    if (reaction.closeLink) port.closeClient();
    for (auto& later : reaction.later) {
        scheduler.after(later.after, [this, produce = std::move(later.produce)] {
            std::vector<LinkOutput> outputs;
            {
                // produce runs under the mutex, as the engine calls do, but its outputs are sent
                // after unlocking because sendFrame() takes the same mutex.
                std::lock_guard lock(mutex);
                outputs = produce();
            }
            for (const auto& output : outputs) sendFrame(output.link, output.bytes);
        });
    }
    if (reaction.reboot) {
        stopListening();
        // The address is read when the task runs, not now, so a move made in the meantime decides
        // where the receiver comes back.
        scheduler.after(*reaction.reboot, [this] { listenOn(address()); });
    }
    if (reaction.moveTo) {
        {
            std::lock_guard lock(mutex);
            // Set even if the address cannot be taken here: address() then names the new place
            // while isListening() stays false.
            currentAddress = *reaction.moveTo;
        }
        stopListening();
        // Only a loopback address can be taken on this machine; elsewhere the receiver is simply gone.
        if (reaction.moveTo->starts_with("127.")) listenOn(*reaction.moveTo);
    }
}

}  // namespace Halvorn::TestPeers

#pragma once

// A simulated KR3 receiver for tests: its NovAtel data port 3006 (receiver port "ICOM6") and command port 3007
// ("ICOM7") on one loopback address of the test's choosing. Each port serves one client; a further connection is
// accepted and closed at once. Command lines (cut at CR LF; empty lines and 0x05 bytes ignored) are logged with
// their port and receipt time, then answered as a NovAtel port answers ("\r\n<OK\r\n[ICOM7]" or
// "\r\n<ERROR:...\r\n[ICOM7]") and followed by the logs they ask for. What it accepts, the codes it uses and the
// scenario layout are in tools/fake-kr3/README.md.
//
// Usage:
//   Halvorn::TestPeers::FakeKR3 receiver("127.0.0.20", scenario);       // listens at once
//   ... the engine connects to 127.0.0.20:3006 and :3007 ...
//   receiver.waitForCommands(3, 5s);
//   receiver.commandLog();                        // {port, time, line} of every command line, in order
//   receiver.queueFrames(frames, 100ms);          // data port: one frame every 100 ms
//   receiver.queueFrames(more, 0ms, true); receiver.releaseFrames();   // held until released
//   receiver.sendEpochs(60, 1s);                  // data port: an epoch of the scenario's position every second
//   receiver.closeLinks();                        // both clients read EOF and may reconnect
//   receiver.sentFrames("ICOM7");                 // every frame written on a link

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fake-kr3/DataPortSender.h"
#include "fake-kr3/KR3CommandEngine.h"
#include "fake-kr3/KR3Scenario.h"
#include "fake-kr3/SingleClientPort.h"
#include "fake-kr3/TaskScheduler.h"

namespace Halvorn::TestPeers {

struct LoggedCommand {
    std::string port;         // "ICOM6" or "ICOM7"
    std::int64_t timeMs = 0;  // steady clock, milliseconds
    std::string line;         // without CR LF

    bool operator==(const LoggedCommand&) const = default;
};

class FakeKR3 {
public:
    static constexpr std::uint16_t dataPort = 3006;
    static constexpr std::uint16_t commandPort = 3007;
    // A line that grows past this without CR LF is taken as it stands.
    static constexpr std::size_t maxLineLength = 8192;

    // Listens on address:3006 and address:3007 before it returns; std::system_error when it cannot, and
    // std::invalid_argument when an initial command of the scenario is refused.
    explicit FakeKR3(std::string address, KR3Scenario scenario = {});
    ~FakeKR3();
    FakeKR3(const FakeKR3&) = delete;
    FakeKR3& operator=(const FakeKR3&) = delete;

    // Where it listens, or listened last (a reboot or an address change stops listening for a while).
    std::string address() const;
    bool isListening() const;
    bool waitUntilListening(std::chrono::milliseconds timeout) const;

    // Data port.
    void queueFrames(std::vector<Bytes> frames, std::chrono::milliseconds pace = {}, bool held = false);
    void releaseFrames();
    // Sends count epochs of the scenario's position on the data port by itself, one every interval from now on,
    // each with the time it is made; a later call ends the epochs this one has not sent yet (0: just that).
    void sendEpochs(std::size_t count, std::chrono::milliseconds interval);
    bool waitUntilFramesSent(std::size_t count, std::chrono::milliseconds timeout) const;

    // Writes straight to a link's client, as a receiver writes a log nobody asked for; false without a client.
    bool send(std::string_view link, std::span<const std::byte> bytes);
    void closeLinks();

    std::vector<LoggedCommand> commandLog() const;
    // How the commands that come from now on are answered (KR3CommandAnswers), as the scenario's member says.
    void setCommandAnswers(KR3CommandAnswers answers);
    bool waitForCommands(std::size_t count, std::chrono::milliseconds timeout) const;
    // Runs for every logged line, in order, before it is answered.
    void setCommandListener(std::function<void(const LoggedCommand&)> listener);

    // Every frame written to the link ("ICOM6" or "ICOM7"), in order.
    std::vector<Bytes> sentFrames(std::string_view link) const;
    // When each of those frames had been written (wall clock, to compare with a peer process's arrival times).
    std::vector<std::chrono::system_clock::time_point> sentTimes(std::string_view link) const;
    // Whether a client is connected to the link now.
    bool hasClient(std::string_view link) const;
    // The stored settings records, each as the frame that RXCONFIG embeds.
    std::vector<Bytes> storedRecords() const;
    std::size_t clientsServed(std::string_view link) const;
    std::size_t clientsTurnedAway(std::string_view link) const;

private:
    struct Link {
        std::unique_ptr<SingleClientPort> port;
        std::string pending;  // received bytes not yet cut into lines
        TaskScheduler::Clock::time_point lastReplyDue{};
    };

    Link& link(std::string_view name);
    const Link& link(std::string_view name) const;
    void received(const std::string& name, std::string_view bytes);
    void takeLine(const std::string& name, std::string line);
    void perform(const std::string& name, CommandReaction reaction);
    bool sendFrame(const std::string& name, const Bytes& frame);
    void listenOn(const std::string& address);
    void stopListening();
    // Sends epoch `index` of run `run` at its time, and schedules the next, unless a later run has begun.
    void scheduleEpoch(std::uint64_t run, TaskScheduler::Clock::time_point start, std::size_t index, std::size_t count,
                       std::chrono::milliseconds interval);

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    KR3CommandEngine engine;
    const KR3Position position;
    // The run of sendEpochs whose epochs go out. Its own lock is held while an epoch is queued, so that no epoch
    // of an earlier run goes out once a later call has returned.
    std::mutex epochMutex;
    std::uint64_t epochRun = 0;
    std::string currentAddress;
    bool listening = false;
    std::vector<LoggedCommand> log;
    std::function<void(const LoggedCommand&)> listener;
    std::map<std::string, std::vector<Bytes>, std::less<>> framesSent;
    std::map<std::string, std::vector<std::chrono::system_clock::time_point>, std::less<>> frameTimes;
    std::map<std::string, Link, std::less<>> links;
    TaskScheduler scheduler;
    DataPortSender dataSender;
};

}  // namespace Halvorn::TestPeers

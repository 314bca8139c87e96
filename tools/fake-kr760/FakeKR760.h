#pragma once

// A simulated KR760 receiver for tests, on one loopback address of the test's choosing:
//   - port 80: the REST resources under "/api" (one JSON value each; paths taken in any letter case), changes by
//     POST with the checks of a JSON REST API, a "Notification" on the notify hub after each accepted change, the
//     restart, factory reset, calibration and firmware resources, and the six SignalR hubs ("/api/notify" and the
//     five status hubs);
//   - port 5001: the NovAtel command port (prompt "[ICOM1]"), which takes "LOG USB2 <log>" for the eight logs the
//     engine asks for;
//   - ports 5002 and 5007: the NovAtel data ports, which send the frames a test queues.
// What it accepts and how it answers is in tools/fake-kr760/README.md.
//
// Usage:
//   Halvorn::TestPeers::FakeKR760 receiver("127.0.0.50");               // listens at once
//   ... the engine reads and writes 127.0.0.50:80/api/..., links to the hubs, connects to 5001, 5002, 5007 ...
//   receiver.resource("/api/gnss/elevation");                         // what a GET reads now
//   receiver.sendStatus("/api/status/position", "SecPosition", argument);
//   receiver.http().waitForRequests(3, 5s); receiver.http().requests();  // every HTTP request, in order
//   receiver.commandLog();                                            // every command line of port 5001
//   receiver.queueFrames(FakeKR760::gnssDataPort, frames, 100ms);

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/JSON.h"
#include "fake-kr3/DataPortSender.h"
#include "fake-kr3/FakeKR3.h"
#include "fake-kr3/KR3CommandEngine.h"
#include "fake-kr3/SingleClientPort.h"
#include "fake-kr3/TaskScheduler.h"
#include "fake-kr760/KR760Resources.h"
#include "fake-kr760/KR760Scenario.h"
#include "http-server/ScriptedHttpServer.h"
#include "signalr-hub/FakeSignalRHub.h"

namespace Halvorn::TestPeers {

class FakeKR760 {
public:
    static constexpr std::uint16_t httpPort = 80;
    static constexpr std::uint16_t commandPort = 5001;
    static constexpr std::uint16_t gnssDataPort = 5002;
    static constexpr std::uint16_t lbandDataPort = 5007;
    // The receiver port behind the command port, named in its prompt.
    static constexpr std::string_view commandLink = "ICOM1";
    static constexpr std::string_view notifyHub = "/api/notify";
    static constexpr std::array<std::string_view, 6> hubPaths{"/api/notify",          "/api/status/gnss",
                                                              "/api/status/position", "/api/status/Interference",
                                                              "/api/status/ins",      "/api/status/mfinfo"};
    // What the engine's unit check and readiness question read: answered as ever whatever the answer mode.
    static constexpr std::array<std::string_view, 10> checkPaths{"/api/position/rtk",
                                                                 "/api/system/rxinfo",
                                                                 "/api/system/version",
                                                                 "/api/system/oeminfo",
                                                                 "/api/corrections/mf/installed",
                                                                 "/api/corrections/uhf/installed",
                                                                 "/api/corrections/uhf/channel",
                                                                 "/api/com/moxa/installed",
                                                                 "/api/position/secondary/status",
                                                                 "/api/system/display/status"};
    // A command line that grows past this without CR LF is taken as it stands.
    static constexpr std::size_t maxLineLength = 8192;

    // Listens on every port before it returns; std::system_error when it cannot.
    explicit FakeKR760(std::string address, KR760Scenario scenario = KR760Scenario::defaults());
    ~FakeKR760();
    FakeKR760(const FakeKR760&) = delete;
    FakeKR760& operator=(const FakeKR760&) = delete;

    const std::string& address() const { return boundAddress; }

    // REST resources, by the receiver's spelling of the path.
    Halvorn::String::JSON resource(std::string_view path) const;
    // As the receiver changing a value by itself: no notification.
    void setResource(std::string_view path, Halvorn::String::JSON value);
    // Port 80: every request (RecordedRequest::timeMs is the steady clock), one-shot answers, the request listener.
    ScriptedHttpServer& http() { return server; }

    // Hubs, by path (any letter case); std::invalid_argument for a path that is not one of hubPaths.
    FakeSignalRHub& hub(std::string_view path);
    // {"type":1,"target":"Notification","arguments":[{member: value}]} on "/api/notify".
    void notify(std::string_view member, const Halvorn::String::JSON& value = Halvorn::String::JSON(true));
    // {"type":1,"target":target,"arguments":[argument]} on a status hub.
    void sendStatus(std::string_view hubPath, std::string_view target, const Halvorn::String::JSON& argument);

    // What an accepted "/api/system/restart" does: every link cut, every port refusing connections for the reboot
    // time, "/api/system/ready" {"Complete":false} for the start-up time after it, then {"Complete":true} and a
    // "StartupStatus" notification.
    void restart();
    // "/api/system/ready" reads {"Complete":true}.
    bool isReady() const;
    bool waitUntilReady(std::chrono::milliseconds timeout) const;
    // False while the ports refuse connections.
    bool isListening() const;
    bool waitForListening(bool listening, std::chrono::milliseconds timeout) const;
    // Waits until this many restarts (factory resets included) have ended with their "StartupStatus".
    bool waitForRestarts(std::size_t count, std::chrono::milliseconds timeout) const;

    // How every request from now on is answered (KR760Answers), as the scenario's member says; HubsCut ends every hub
    // link at once.
    void setAnswers(KR760Answers answers);

    // Port 5001.
    std::vector<LoggedCommand> commandLog() const;
    bool waitForCommands(std::size_t count, std::chrono::milliseconds timeout) const;
    // Runs for every command line, in order, before it is answered (with the receiver's lock held).
    void setCommandListener(std::function<void(const LoggedCommand&)> listener);

    // Ports 5002 and 5007 (std::invalid_argument for another port).
    void queueFrames(std::uint16_t port, std::vector<Bytes> frames, std::chrono::milliseconds pace = {},
                     bool held = false);
    void releaseFrames(std::uint16_t port);
    bool waitUntilFramesSent(std::uint16_t port, std::size_t count, std::chrono::milliseconds timeout) const;
    std::size_t clientsServed(std::uint16_t port) const;

private:
    struct DataPort {
        std::unique_ptr<SingleClientPort> port;
        std::unique_ptr<DataPortSender> sender;
    };

    void addRoutes();
    // The answer mode applied to one request: a response in place of the routed one, or none (after the wait of a late
    // answer).
    std::optional<ScriptedResponse> gate(const RecordedRequest& request);
    ScriptedResponse read(const RecordedRequest& request);
    ScriptedResponse readFirmware();
    ScriptedResponse change(const RecordedRequest& request);
    ScriptedResponse spoofingCalibration(const RecordedRequest& request);
    ScriptedResponse factoryReset(const RecordedRequest& request);
    // Announces a change when the scenario asks for notifications.
    ScriptedResponse announced(ScriptedResponse response, const std::string& member);
    void commandReceived(std::string_view bytes);
    void takeCommand(std::string line);
    void stopListening();
    void listen();
    const DataPort& dataPort(std::uint16_t port) const;
    // Sleeps unless the receiver is being destroyed; false when it is.
    bool sleepUnlessStopping(std::chrono::milliseconds duration);

    const std::string boundAddress;
    const KR760Scenario scenario;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    KR760Resources resources;
    std::size_t firmwareReads = 0;
    bool listening = false;
    // Counts restarts: the timed steps of a restart that a later one overtook do nothing.
    std::uint64_t restarts = 0;
    std::size_t restartsEnded = 0;
    KR3CommandEngine engine;
    KR760Answers answers;
    std::string pendingCommand;
    std::vector<LoggedCommand> commands;
    std::function<void(const LoggedCommand&)> commandListener;
    TaskScheduler::Clock::time_point lastReplyDue{};
    TaskScheduler scheduler;
    std::unique_ptr<SingleClientPort> commandPortLink;
    std::map<std::uint16_t, DataPort> dataPorts;
    ScriptedHttpServer server;
    // After the server: the destructor stops the server, whose links run the hubs' code, before they go.
    std::vector<std::unique_ptr<FakeSignalRHub>> hubs;
};

}  // namespace Halvorn::TestPeers

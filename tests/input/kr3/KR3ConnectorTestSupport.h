#pragma once

// What the KR3 command connector tests share: a fake KR3 on the test's own loopback address, the connector on a
// real TCP client to its command port, the recording output manager, the process-wide event logger on a
// temporary Events.db and the trace in a temporary folder.
//
// Logs sent by the fake are handled on the client's thread in arrival order, so a test that sends logs follows
// them with a marker log (a heading offset of its own) and waits until the marker has been applied.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "core/DateTime.h"
#include "core/TemporaryDirectory.h"
#include "events/EventLogger.h"
#include "fake-kr3/FakeKR3.h"
#include "input/KR3NovAtelConfiguration.h"
#include "input/NovAtelInputTestSupport.h"
#include "input/RecordingOutputManager.h"
#include "novatel-logs/NovAtelLogBodies.h"
#include "socketcomms/TCPClient.h"
#include "support/Waitable.h"

namespace KR3Test {

using Halvorn::TestPeers::Bytes;
using namespace std::chrono_literals;

// Short waits: long enough for a loopback receiver, short enough to wait out in a test.
inline Trelmar::Input::KR3CommandTimings shortTimings() {
    return {.replyWait = 300ms, .spacing = 20ms, .logWait = 300ms};
}

// What the connector's start sends, in order.
inline std::vector<std::string> startLines() {
    using Trelmar::Input::KR3NovAtelConfiguration;
    std::vector<std::string> lines(KR3NovAtelConfiguration::dataLogRequests.begin(),
                                   KR3NovAtelConfiguration::dataLogRequests.end());
    lines.insert(lines.end(), KR3NovAtelConfiguration::statusLogRequests.begin(),
                 KR3NovAtelConfiguration::statusLogRequests.end());
    lines.push_back("SAVECONFIG");
    return lines;
}

// The process-wide event logger, opened once per process on a temporary database after it has a time (without
// one it drops raises for its first seconds).
inline Halvorn::Events::EventLogger& openEvents() {
    static TemporaryDirectory directory;
    static const bool opened = [] {
        auto& logger = Halvorn::Events::EventLogger::getInstance();
        logger.setTime(Halvorn::Core::DateTime(2024, 3, 1, 12, 0, 0));
        logger.open(directory.path() / "Events.db", 0, 0, 0);
        return true;
    }();
    (void)opened;
    return Halvorn::Events::EventLogger::getInstance();
}

inline bool isActive(std::int32_t eventId) {
    for (const auto& event : openEvents().getEvents(1000, true))
        if (event.getEventID() == eventId) return true;
    return false;
}

// Polls the condition (a state without a notification) until it holds; false after the patience.
template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + TrelmarTesting::Waitable::patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

inline std::string textOf(const Bytes& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The fake, the connector and its client; the client is connected when the constructor returns.
class Channel {
public:
    explicit Channel(const std::string& address, Halvorn::TestPeers::KR3Scenario scenario = {},
                     Trelmar::Input::KR3CommandTimings timings = shortTimings(),
                     Trelmar::Configuration::ReceiverModel model = {}, std::stop_token stop = {})
        : receiver(address, std::move(scenario)),
          connector(&output, nullptr, std::move(model), nullptr, timings, std::move(stop)),
          client(Halvorn::SocketComms::SocketConfiguration(address, Halvorn::TestPeers::FakeKR3::commandPort),
                 connector.getMessageManager(), 50ms) {
        openEvents();
        connectedSlot = client.connected.connect([this] {
            connector.onConnected();
            connections.update([this] { ++connectionCount; });
        });
        disconnectedSlot = client.disconnected.connect([this] { connector.onDisconnected(); });
        client.start();
        EXPECT_TRUE(waitForConnections(1));
        // The client may see its connection before the fake has taken it on.
        EXPECT_TRUE(eventually([&] { return receiver.clientsServed("ICOM7") == 1; }));
    }
    ~Channel() { client.stop(); }

    bool waitForConnections(int count) {
        return connections.waitUntil([&] { return connectionCount >= count; });
    }

    // The fake closes the link; true once the client is connected again and the fake has taken it on.
    bool reconnect() {
        const auto served = receiver.clientsServed("ICOM7");
        receiver.closeLinks();
        return waitForConnections(static_cast<int>(served) + 1) &&
               eventually([&] { return receiver.clientsServed("ICOM7") == served + 1; });
    }

    // Sends the frames on the command link, then a marker, and returns once the marker has been applied.
    void deliver(const std::vector<Bytes>& frames) {
        const double marker = ++markers;
        for (const auto& frame : frames) ASSERT_TRUE(receiver.send("ICOM7", frame));
        ASSERT_TRUE(receiver.send("ICOM7", Halvorn::TestPeers::logFrame(Halvorn::TestPeers::HeadingOffsetBody{
                                               .headingDegrees = float(marker)})));
        ASSERT_TRUE(eventually([&] {
            return std::abs(connector.getSettings().position.headingOffset - marker * InputTest::degree) < 1e-6;
        }));
    }

    std::vector<std::string> commandLines() const {
        std::vector<std::string> lines;
        for (const auto& command : receiver.commandLog()) lines.push_back(command.line);
        return lines;
    }

    InputTest::TemporaryTrace trace;
    InputTest::RecordingOutputManager output;
    Halvorn::TestPeers::FakeKR3 receiver;
    Trelmar::Input::KR3NovAtelConfiguration connector;
    Halvorn::SocketComms::TCPClient client;

private:
    TrelmarTesting::Waitable connections;
    int connectionCount = 0;
    int markers = 0;
    boost::signals2::scoped_connection connectedSlot;
    boost::signals2::scoped_connection disconnectedSlot;
};

// A channel whose connector has run start, so that its current settings are the fake's own; lines() gives the
// commands sent after start.
struct StartedChannel {
    explicit StartedChannel(const std::string& address, Halvorn::TestPeers::KR3Scenario scenario,
                            Trelmar::Input::KR3CommandTimings timings)
        : channel(address, std::move(scenario), timings) {
        channel.connector.start();
        mark = channel.receiver.commandLog().size();
        EXPECT_TRUE(channel.connector.takeErrors().empty());
    }
    std::vector<std::string> lines() const {
        auto all = channel.commandLines();
        return {all.begin() + static_cast<std::ptrdiff_t>(mark), all.end()};
    }
    Channel channel;
    std::size_t mark = 0;
};

// A fake whose stored settings are what these commands set up.
inline Halvorn::TestPeers::KR3Scenario scenarioWith(std::vector<std::string> initial) {
    Halvorn::TestPeers::KR3Scenario scenario;
    scenario.initialCommands = std::move(initial);
    return scenario;
}

// A change applied to a started connector from its current settings: the commands the fake receives after the
// start-up and the errors the connector records.
struct CommandRow {
    std::string name;
    Halvorn::TestPeers::KR3Scenario scenario;
    std::function<void(Trelmar::Input::KR3NovAtelConfiguration&, Trelmar::Configuration::KR3Settings)> apply;
    std::vector<std::string> expected;
    std::vector<std::string> errors;
};

// Each row on a connector of its own, started (type Started, built from the row's scenario) against a fresh fake.
template <typename Started>
void expectCommandRows(const std::vector<CommandRow>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Started started(row.scenario);
        auto& connector = started.channel.connector;
        row.apply(connector, connector.getSettings());
        EXPECT_EQ(started.lines(), row.expected);
        EXPECT_EQ(connector.takeErrors(), row.errors);
    }
}

}  // namespace KR3Test

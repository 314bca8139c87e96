/*
 * Checks that a client joining a busy monitoring output gets the greeting and the complete event
 * replay before it gets broadcasts, over TCP and over WebSocket. The fixture fills an event
 * database, puts an encoder behind a socket server and starts two threads that raise events and
 * send statuses and alerts, next to the heartbeat timer. The test connects client processes one
 * after another to that server and inspects their first messages. The threads use the logger and
 * the encoder, so they have to end before either is taken down.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EncoderTestSupport.h"
#include "core/TemporaryDirectory.h"
#include "encoders/VMSEncoder.h"
#include "events/EventLogger.h"
#include "socketcomms/SocketServer.h"
#include "support/MonitorClientProcess.h"

namespace VMSGreetingReplayTestFile {

using EncoderTesting::makeStatus;
using Halvorn::Core::DateTime;
using Halvorn::Core::GPSTime;
using Halvorn::Encoders::EngineStatus;
using Halvorn::Encoders::VMSConfiguration;
using Halvorn::Encoders::VMSEncoder;
using Halvorn::Events::Event;
using Halvorn::Events::EventLogger;
using Halvorn::SocketComms::SocketServer;
using Halvorn::String::JSON;
using Trelmar::GNSSData::SolutionInformation;
using TrelmarTesting::MonitorClientProcess;

namespace {

// The replay is expected to hold this many events even while the threads add more, so the value
// has to agree with the encoder's replay length.
constexpr std::size_t storedEvents = 100;
constexpr int clientsPerTransport = 3;
// Keeps the load within what the client process reads, so that no send waits out its time-out.
constexpr std::chrono::microseconds pace{200};

// "dd/mm/YYYY" and "HH:MM:SS.mmm" as one text that sorts in time order.
std::string sortableRaise(const JSON& values) {
    // Values 3 and 4 of an event are its raise time and raise date. From "01/02/2024" and
    // "00:00:07.000" the pieces "2024", "02" and "01" are taken, which gives
    // "2024020100:00:07.000".
    const std::string date = values.asArray()[4].get<std::string>();
    return date.substr(6, 4) + date.substr(3, 2) + date.substr(0, 2) + values.asArray()[3].get<std::string>();
}

// A monitoring output over TCP or WebSocket whose event database holds 100 events, while three threads keep
// raising and clearing events, sending statuses and alerts, and beating the heart every millisecond.
class GreetingReplay : public testing::TestWithParam<MonitorClientProcess::Transport> {
protected:
    void SetUp() override {
        logger.open(directory.path() / "Events.db", 0, 0, 0);
        for (std::size_t i = 0; i < storedEvents; ++i) {
            // Raise times run from 00:00:00 to 00:01:39, one second apart. An event's id holds its
            // raise time to the second, so no two stored rows share an id.
            logger.setTime(DateTime(2024, 2, 1, 0, 0, 0).addSeconds(static_cast<std::int32_t>(i)));
            logger.setEventState(i % 2 == 0 ? 107 : 157, true);  // momentary: each a resolved row
        }
        // A month after the stored rows, so that whatever the threads raise sorts behind them.
        logger.setTime(DateTime(2024, 3, 1, 12, 0, 0));
        VMSConfiguration configuration;
        configuration.setVersion("10.0.0.24");
        configuration.setSource("Trelmar Engine");
        const EngineStatus status = makeStatus();
        encoder = std::make_unique<VMSEncoder>(configuration, status.lbandInformation, status.gnssInformation,
                                               std::vector<Halvorn::Encoders::TidesInitialInformation>{}, logger,
                                               std::vector<Halvorn::Encoders::ScintillationInitialInformation>{});
        // Set only after the history is stored, so storing it broadcasts nothing. The callback
        // uses the encoder, so it must be cleared before the encoder is reset.
        logger.setListener([this](const Event& event) { encoder->sendEvent(event); });
        server = std::make_unique<SocketServer>(*encoder, 0);
        if (GetParam() == MonitorClientProcess::Transport::TCP) {
            server->startTCP();
        } else {
            server->startWebSocket();
        }
        encoder->setHeartbeatPeriod(1);
        encoder->startTimer();
        busy.emplace_back([this] {
            for (int second = 0; !stop; ++second) {
                // Moving on one second per pass keeps the ids of repeated 107 events apart.
                logger.setTime(DateTime(2024, 3, 1, 12, 0, 0).addSeconds(second));
                logger.setEventState(107, true);
                // Raised on even passes and cleared on odd ones: pass 0 opens the event and pass 1
                // resolves it.
                logger.setEventState(202, second % 2 == 0, true);
                std::this_thread::sleep_for(pace);
            }
        });
        busy.emplace_back([this] {
            EngineStatus status = makeStatus();
            SolutionInformation solution(1);
            solution.setSolutionTime(GPSTime(2350, 302400.0));
            solution.setUTCOffset(18.0, 0);
            status.solutions = {solution};
            while (!stop) {
                try {
                    encoder->sendStatus(status);
                } catch (const std::exception&) {
                    // A member this fixture leaves empty may refuse to build; the alerts still flow.
                }
                encoder->sendAlert("busy");
                std::this_thread::sleep_for(pace);
            }
        });
    }
    void TearDown() override {
        // The order matters: the threads end first because they call the logger and the encoder,
        // then the listener goes because it calls the encoder, and the server goes before the
        // encoder it was built on.
        stop = true;
        for (auto& thread : busy) thread.join();
        logger.clearListener();
        server.reset();
        encoder.reset();
        logger.shutdown();
    }

    // Declared before the logger, so it is destroyed after it and the database's directory
    // outlives its user.
    TemporaryDirectory directory;
    EventLogger logger;
    std::unique_ptr<VMSEncoder> encoder;
    std::unique_ptr<SocketServer> server;
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
};

TEST_P(GreetingReplay, GreetingAndItsReplayAreANewClientsFirstMessages) {
    // Later rounds join a server whose database has grown through the threads, yet expect a replay
    // of the same length.
    for (int round = 0; round < clientsPerTransport; ++round) {
        SCOPED_TRACE(round);
        MonitorClientProcess client(GetParam(), server->getPort());
        ASSERT_TRUE(client.waitForKind("connected"));
        std::vector<std::string> messages;
        // One greeting, 100 replayed events and one message beyond them make 102.
        while (messages.size() < storedEvents + 2) {
            const auto report = client.next();
            ASSERT_TRUE(report);
            ASSERT_EQ(report->kind, "message") << report->text;
            messages.push_back(report->text);
        }
        ASSERT_TRUE(messages[0].starts_with("{\"Initial\":")) << messages[0].substr(0, 80);
        // The replay: exactly the history length of events, in the logger's order (by raise time).
        std::set<std::string> uniqueIds;
        std::string previous;
        for (std::size_t i = 1; i <= storedEvents; ++i) {
            ASSERT_TRUE(messages[i].starts_with("{\"Event\":")) << i << ": " << messages[i].substr(0, 80);
            const JSON values = JSON::parse(messages[i]).at("Event");
            const std::string raised = sortableRaise(values);
            // The empty start value sorts before any raise time. Equal times are allowed, since
            // the threads raise 107 and 202 within the same second.
            EXPECT_LE(previous, raised) << i;
            previous = raised;
            EXPECT_TRUE(uniqueIds.insert(values.asArray()[0].get<std::string>()).second) << i;
        }
        // Then the client takes part in the broadcasts.
        EXPECT_TRUE(client.waitFor([](const MonitorClientProcess::Report& report) {
            // Other broadcasts may arrive first, so the client waits for this one instead of
            // expecting it next.
            return report.kind == "message" && report.text == R"({"Alert":"busy"})";
        }));
        client.quit();
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, GreetingReplay,
                         testing::Values(MonitorClientProcess::Transport::TCP,
                                         MonitorClientProcess::Transport::WebSocket),
                         [](const testing::TestParamInfo<MonitorClientProcess::Transport>& info) {
                             return info.param == MonitorClientProcess::Transport::TCP ? "TCP" : "WebSocket";
                         });

}  // namespace

}  // namespace VMSGreetingReplayTestFile

// The engine as a systemd service (Type=notify), end to end: the real engine with a notify socket of the test's
// own, at a path and under an abstract name. "READY=1" once the configuration port serves clients with the saved
// configurations, "STOPPING=1" on the termination request, "STATUS=..." as the start-up configuration waits for
// its receiver (127.0.0.254: nothing listens there; a termination request ends that wait) or runs (the fake KR3
// of this process on 127.0.0.253), from the start of the start-up on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "app/EngineProcess.h"
#include "app/NotifySocket.h"
#include "core/JSON.h"
#include "fake-kr3/FakeKR3.h"

namespace ServiceNotifyTestFile {

namespace {

using namespace std::chrono_literals;
using EngineTest::EngineProcess;
using EngineTest::NotifySocket;
using Halvorn::String::JSON;
using testing::HasSubstr;
using testing::Optional;

constexpr std::string_view awayAddress = "127.0.0.254";
constexpr std::string_view receiverAddress = "127.0.0.253";
constexpr auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(EngineTest::failsafe);

std::string kr3Document(std::string_view name, std::string_view address) {
    return R"({"Configuration":{"Pelidor":{"Name":")" + std::string(name) + R"(","IP":")" + std::string(address) +
           R"(","Receiver":"KR3"}}})";
}

const char* kindName(NotifySocket::Kind kind) { return kind == NotifySocket::Kind::Path ? "path" : "abstract"; }

TEST(ServiceNotify, ReadyOnceThePortServesTheSavedConfigurationsAndStoppingOnTermination) {
    for (NotifySocket::Kind kind : {NotifySocket::Kind::Path, NotifySocket::Kind::Abstract}) {
        SCOPED_TRACE(kindName(kind));
        NotifySocket manager(kind);
        EngineProcess engine;
        engine.writeFile("Configurations/2.kjc", kr3Document("Saved", awayAddress));
        engine.setEnvironment("NOTIFY_SOCKET", manager.name());
        engine.start();

        // Nothing comes before it, and when it comes a client is served at once with the saved configurations.
        const std::optional<NotifySocket::Message> ready = manager.receive(patience);
        ASSERT_TRUE(ready) << engine.output() << engine.errors();
        EXPECT_EQ(ready->text, "READY=1");
        EXPECT_EQ(ready->sender, engine.processId()) << "systemd takes notifications from the main process only";
        EXPECT_TRUE(EngineTest::portAccepts(EngineTest::configurationPort));
        {
            EngineTest::ClientConnection client;
            const std::optional<JSON> state = EngineTest::nextStateMessage(client);
            ASSERT_TRUE(state);
            EXPECT_EQ(state->at("List").toString(), R"([["Saved","Tessaryn",false]])");
        }
        ASSERT_TRUE(engine.waitForTrace("General", "Trelmar Version "));

        engine.signal(SIGTERM);
        const std::optional<NotifySocket::Message> stopping = manager.receiveStartingWith("STOPPING=", patience);
        ASSERT_TRUE(stopping);
        EXPECT_EQ(stopping->text, "STOPPING=1");
        EXPECT_THAT(engine.wait(), Optional(0));
        // Ready once only.
        while (const std::optional<NotifySocket::Message> late = manager.receive(0ms)) EXPECT_NE(late->text, "READY=1");
    }
}

TEST(ServiceNotify, AnEngineThatCannotOpenThePortNeverReportsReady) {
    EngineProcess holder;
    holder.start();
    ASSERT_TRUE(holder.waitForPort());

    NotifySocket manager(NotifySocket::Kind::Abstract);
    EngineProcess engine;
    engine.setEnvironment("NOTIFY_SOCKET", manager.name());
    EXPECT_THAT(engine.run(), Optional(69));
    while (const std::optional<NotifySocket::Message> message = manager.receive(0ms)) {
        EXPECT_NE(message->text, "READY=1");
    }
}

// From the start of the start-up the status names the configuration and the receiver address it checks; then it
// tells that the engine waits for that receiver, or that the configuration runs. A termination request during the
// wait ends it: after "STOPPING=1" the wait is never reported again, and the last status says that nothing runs.
TEST(ServiceNotify, StatusTellsHowTheStartUpConfigurationGoes) {
    Halvorn::TestPeers::FakeKR3 receiver{std::string(receiverAddress)};
    struct Case {
        const char* name;
        std::string configuration;  // its name; the slot holds it at its address
        std::string_view address;
        bool autoStart;  // else named with --config
        std::vector<std::string> statuses;
    };
    const std::vector<std::string> away = {"STATUS=Starting configuration 'Away': checking the receiver at 127.0.0.254",
                                           "STATUS=Waiting for the receiver at 127.0.0.254 of configuration 'Away'"};
    const std::vector<std::string> here = {"STATUS=Starting configuration 'Here': checking the receiver at 127.0.0.253",
                                           "STATUS=Running configuration 'Here'"};
    const std::vector<Case> cases = {
        {"command line, receiver away", "Away", awayAddress, false, away},
        {"auto-start, receiver away", "Away", awayAddress, true, away},
        {"command line, receiver answers", "Here", receiverAddress, false, here},
        {"auto-start, receiver answers", "Here", receiverAddress, true, here},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NotifySocket manager(NotifySocket::Kind::Abstract);
        EngineProcess engine;
        engine.writeFile("Configurations/1.kjc", kr3Document(c.configuration, c.address));
        if (c.autoStart) engine.writeFile("Resources/autostart.kif", c.configuration);
        engine.setEnvironment("NOTIFY_SOCKET", manager.name());
        engine.start(c.autoStart ? std::vector<std::string>{} : std::vector<std::string>{"--config", c.configuration});

        for (const std::string& expected : c.statuses) {
            const std::optional<NotifySocket::Message> status = manager.receiveStartingWith("STATUS=", patience);
            ASSERT_TRUE(status) << engine.output() << engine.errors();
            EXPECT_EQ(status->text, expected);
        }
        if (c.address != receiverAddress) {
            // A termination request ends the wait for the receiver: the engine says it stops and ends in order.
            engine.signal(SIGTERM);
            EXPECT_THAT(engine.wait(), Optional(0));
            std::vector<std::string> afterwards;
            while (const std::optional<NotifySocket::Message> message = manager.receive(0ms)) {
                afterwards.push_back(message->text);
            }
            const auto stopping = std::ranges::find(afterwards, "STOPPING=1");
            ASSERT_NE(stopping, afterwards.end()) << engine.output();
            std::optional<std::string> last;
            for (auto message = stopping; message != afterwards.end(); ++message) {
                EXPECT_FALSE(message->starts_with("STATUS=Waiting")) << *message << " after STOPPING=1";
                if (message->starts_with("STATUS=")) last = *message;
            }
            EXPECT_EQ(last, "STATUS=No configuration running");
            continue;
        }

        // The text follows the configuration that runs: none once the client has stopped it.
        ASSERT_TRUE(engine.waitForTrace("General", "Trelmar Version "));
        EngineTest::ClientConnection client;
        ASSERT_TRUE(EngineTest::nextStateMessage(client));
        client.sendText(R"({"Stop":true})");
        const std::optional<NotifySocket::Message> stopped = manager.receiveStartingWith("STATUS=", patience);
        ASSERT_TRUE(stopped);
        EXPECT_EQ(stopped->text, "STATUS=No configuration running");
        engine.signal(SIGTERM);
        EXPECT_THAT(engine.wait(), Optional(0));
    }
}

}  // namespace

}  // namespace ServiceNotifyTestFile

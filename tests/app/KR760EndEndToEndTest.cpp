// The end of the engine while a KR760 that passed its unit check is quiet, slow or has its hubs cut, end to end: the
// real engine, Harbour's fake KR760 on 127.0.0.131 (answering as ever until a row changes it) and the fake KR760 on
// 127.0.0.132 that answers the unit check and then as the row says. On every road that meets such a receiver (a
// client's Start, the auto-start, --config, the restart inside an Update, an Update's receiver part, a running receiver
// that falls silent) SIGTERM, SIGINT or SIGQUIT ends the engine within 2 s with exit status 0, though every REST
// request, hub negotiation and hub link there would wait seconds for its answer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/EngineProcess.h"
#include "core/JSON.h"
#include "fake-kr760/FakeKR760.h"
#include "output/OutputTestSupport.h"

namespace KR760EndEndToEndTestFile {

namespace {

using namespace std::chrono_literals;
using EngineTest::ClientConnection;
using EngineTest::EngineProcess;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR760;
using Halvorn::TestPeers::KR760Answers;
using Halvorn::TestPeers::KR760Scenario;
using Halvorn::TestPeers::RecordedRequest;
using testing::HasSubstr;
using testing::Not;

// Harbour's receiver, which runs first on the roads that begin with something running.
constexpr const char* harbourAddress = "127.0.0.131";
// The receiver that answers the unit check and then as the row says.
constexpr const char* otherAddress = "127.0.0.132";
// Only a guard: every wait ends as soon as what it waits for has come.
constexpr std::chrono::seconds patience{60};

std::string document(std::string_view name, std::string_view address, std::uint16_t monitoringPort) {
    return EngineTest::monitoredConfiguration(name, address, "KR760", monitoringPort);
}

struct Manner {
    std::string name;
    KR760Answers answers;
};

std::vector<Manner> manners() {
    return {{"quiet", {KR760Answers::Mode::Never}},
            {"slow", {KR760Answers::Mode::Late, 3000ms}},
            {"with its hubs cut", {KR760Answers::Mode::HubsCut}}};
}

KR760Scenario answering(const KR760Answers& answers) {
    KR760Scenario scenario = KR760Scenario::defaults();
    scenario.answers = answers;
    return scenario;
}

// Waits until the receiver took a request after the first `from` that its unit check does not make.
bool pastItsCheck(FakeKR760& receiver, std::size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<RecordedRequest> requests = receiver.http().requests();
        for (std::size_t i = from; i < requests.size(); ++i) {
            bool checks = false;
            for (std::string_view path : FakeKR760::checkPaths) checks = checks || requests[i].path == path;
            if (!checks) return true;
        }
        receiver.http().waitForRequests(requests.size() + 1, 100ms);
    }
    return false;
}

double milliseconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// An engine with Harbour and Other saved; Other's receiver answers in the row's manner from the start, Harbour's as
// ever until the row changes it.
struct Runs {
    explicit Runs(const KR760Answers& answers) : answers(answers), other{otherAddress, answering(answers)} {}

    KR760Answers answers;
    std::uint16_t harbourPort = OutputTesting::freePort();
    std::uint16_t otherPort = OutputTesting::freePort();
    FakeKR760 harbour{harbourAddress};
    FakeKR760 other;
    EngineProcess engine;
    std::optional<ClientConnection> client;
    std::optional<JSON> greeting;

    void files(std::string_view autoStart) {
        engine.writeFile("Configurations/0.kjc", document("Harbour", harbourAddress, harbourPort));
        engine.writeFile("Configurations/1.kjc", document("Other", otherAddress, otherPort));
        if (!autoStart.empty()) engine.writeFile("Resources/autostart.kif", autoStart);
    }

    // Harbour auto-started, its client greeted.
    ::testing::AssertionResult harbourRuns() {
        files("Harbour");
        engine.start();
        if (!engine.waitForPort()) return ::testing::AssertionFailure() << engine.output() << engine.errors();
        client.emplace();
        greeting = EngineTest::greet(engine, *client);
        if (!greeting || greeting->at("Mode").get<std::string>() != "Tessaryn") {
            return ::testing::AssertionFailure() << "Harbour did not start\n" << engine.output();
        }
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult otherPastItsCheck() {
        if (!pastItsCheck(other))
            return ::testing::AssertionFailure() << "Other was never past its check\n" << engine.output();
        return ::testing::AssertionSuccess();
    }
};

struct Road {
    std::string name;
    // Up to the moment the engine waits for the receiver in the row's manner.
    std::function<::testing::AssertionResult(Runs&)> begin;
};

std::vector<Road> roads() {
    return {
        {"a client's Start",
         [](Runs& runs) {
             if (auto ran = runs.harbourRuns(); !ran) return ran;
             runs.client->sendText(R"({"Start":["Other",""]})");
             return runs.otherPastItsCheck();
         }},
        {"the auto-start",
         [](Runs& runs) {
             runs.files("Other");
             runs.engine.start();
             return runs.otherPastItsCheck();
         }},
        {"--config",
         [](Runs& runs) {
             runs.files("");
             runs.engine.start({"--config", "Other"});
             return runs.otherPastItsCheck();
         }},
        {"the restart inside an Update",
         [](Runs& runs) {
             if (auto ran = runs.harbourRuns(); !ran) return ran;
             runs.client->sendText(std::string(R"({"Update":{"Pelidor":{"IP":")") + otherAddress + R"("}}})");
             return runs.otherPastItsCheck();
         }},
        {"an Update's receiver part",
         [](Runs& runs) {
             if (auto ran = runs.harbourRuns(); !ran) return ran;
             runs.harbour.setAnswers(runs.answers);
             JSON gnss = runs.greeting->at("Configuration").at("Receiver").at("GNSS");
             gnss["ElevationMask"] = JSON(gnss.at("ElevationMask").get<int>() + 1);
             const std::size_t before = runs.harbour.http().requests().size();
             runs.client->sendText(R"({"Update":{"Receiver":{"GNSS":)" + gnss.toString() + "}}}");
             if (!pastItsCheck(runs.harbour, before)) {
                 return ::testing::AssertionFailure() << "the update asked nothing\n" << runs.engine.output();
             }
             return ::testing::AssertionSuccess();
         }},
        {"a running receiver that falls silent",
         [](Runs& runs) {
             if (auto ran = runs.harbourRuns(); !ran) return ran;
             runs.harbour.setAnswers(runs.answers);
             // A change the receiver announces by itself: the engine reads it again (where the link still stands).
             runs.harbour.notify("ElevationMask");
             return ::testing::AssertionSuccess();
         }},
    };
}

// Every road, with the receiver quiet, slow and with its hubs cut: the end of the engine, asked by one of the three
// signals in turn, takes less than 2 s and exits with status 0.
TEST(KR760EndEndToEnd, TheEndOfTheEngineDoesNotWaitForAKR760OnAnyRoad) {
    const int signals[] = {SIGTERM, SIGINT, SIGQUIT};
    std::size_t row = 0;
    for (const Road& road : roads()) {
        for (const Manner& manner : manners()) {
            const int number = signals[row++ % std::size(signals)];
            const std::string name = road.name + ", the receiver " + manner.name + ", " + strsignal(number);
            SCOPED_TRACE(name);
            Runs runs(manner.answers);
            ASSERT_TRUE(road.begin(runs));
            // Into the wait for what was asked last.
            std::this_thread::sleep_for(500ms);
            const auto asked = std::chrono::steady_clock::now();
            runs.engine.signal(number);
            const std::optional<int> status = runs.engine.wait(15s);
            const auto took = std::chrono::steady_clock::now() - asked;
            std::cout << name << ": ended " << milliseconds(took) << " ms after the signal\n";
            EXPECT_EQ(status, std::optional<int>(0)) << runs.engine.errors();
            EXPECT_LT(took, 2s);
            EXPECT_THAT(runs.engine.traceLog("Configuration"), Not(HasSubstr("Panic!")));
        }
    }
}

// A KR760 whose hubs are cut after its check fails a client's Start once the wait for its notification hub has run
// out, as a receiver fails: the reply and the trace say that the hub could not be reached, not that the engine
// panicked.
TEST(KR760EndEndToEnd, AKR760WhoseHubsAreCutFailsTheStartAsAReceiverDoes) {
    Runs runs({KR760Answers::Mode::HubsCut});
    runs.files("");
    runs.engine.start();
    ASSERT_TRUE(runs.engine.waitForPort()) << runs.engine.errors();
    ClientConnection client;
    ASSERT_TRUE(EngineTest::greet(runs.engine, client)) << runs.engine.output();
    client.sendText(R"({"Start":["Other",""]})");
    const auto reply = EngineTest::nextMessageWith(client, "Errors", 3 * patience);
    ASSERT_TRUE(reply) << runs.engine.output();
    const std::string errors = reply->at("Errors").toString();
    EXPECT_THAT(errors, HasSubstr("Could not connect to the KR760 receiver's notification hub."));
    EXPECT_THAT(errors, Not(HasSubstr("Panic")));
    const std::string trace = runs.engine.traceLog("Configuration");
    EXPECT_THAT(trace, HasSubstr("Could not connect to the KR760 receiver's notification hub."));
    EXPECT_THAT(trace, Not(HasSubstr("Panic")));
    runs.engine.signal(SIGTERM);
    EXPECT_EQ(runs.engine.wait(), std::optional<int>(0)) << runs.engine.errors();
}

}  // namespace

}  // namespace KR760EndEndToEndTestFile

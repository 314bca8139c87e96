// The status message as a monitoring client receives it: built from a busy engine status by the encoder, sent
// through a TCP server to tools/monitor-client (which parses every message with Python's json), with a real
// event logger behind the encoder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "EncoderTestSupport.h"
#include "FullStatusFixture.h"
#include "core/TemporaryDirectory.h"
#include "encoders/DocumentHolder.h"
#include "encoders/VMSEncoder.h"
#include "events/EventLogger.h"
#include "socketcomms/SocketServer.h"
#include "support/MonitorClientProcess.h"

namespace StatusMessageFrameTestFile {

using EncoderTesting::fixtureTime;
using EncoderTesting::fullConfigurationDocument;
using EncoderTesting::makeFullStatus;
using Halvorn::Core::DateTime;
using Halvorn::Encoders::DocumentHolder;
using Halvorn::Encoders::EngineStatus;
using Halvorn::Encoders::NTRIPInformation;
using Halvorn::Encoders::PredictionWindow;
using Halvorn::Encoders::VMSConfiguration;
using Halvorn::Encoders::VMSEncoder;
using Halvorn::Events::EventLogger;
using Halvorn::SocketComms::SocketServer;
using Halvorn::String::JSON;
using testing::ElementsAre;
using TrelmarTesting::MonitorClientProcess;

namespace {

// The monitoring client connects through this address (tests/support/addresses.md).
constexpr const char* clientAddress = "127.0.0.63";
constexpr std::int32_t insAidingLost = 603;

std::vector<std::string> keysOf(const JSON& message) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : message.asObject()) keys.push_back(key);
    return keys;
}

class StatusMessageFrameTest : public testing::Test {
protected:
    StatusMessageFrameTest() {
        logger.open(directory.path() / "Events.db", 0, 0, 0);
        logger.setTime(DateTime(2025, 1, 22, 11, 59, 0));
        logger.setListener([this](const Halvorn::Events::Event& event) { encoder->sendEvent(event); });
    }
    ~StatusMessageFrameTest() override {
        client.reset();
        server.reset();
        logger.shutdown();
    }

    // An encoder reading the given configuration document, served over TCP to one monitoring client.
    void serve(const JSON& document) {
        auto holder = std::make_shared<DocumentHolder>();
        holder->publish(document);
        VMSConfiguration configuration;
        configuration.setConfiguration(holder);
        encoder = std::make_unique<EncoderTesting::ObservedEncoder<VMSEncoder>>(
            configuration, status->lbandInformation, status->gnssInformation,
            std::vector<Halvorn::Encoders::TidesInitialInformation>{}, logger,
            std::vector<Halvorn::Encoders::ScintillationInitialInformation>{});
        server = std::make_unique<SocketServer>(*encoder, 0);
        server->startTCP();
        client = std::make_unique<MonitorClientProcess>(MonitorClientProcess::Transport::TCP, server->getPort(),
                                                        clientAddress);
        ASSERT_TRUE(client->waitForKind("connected"));
        ASSERT_TRUE(encoder->waitForConnects(1));
    }

    // The status and event messages the client received up to an alert sent now; fails on any text that is not
    // one JSON object with CR LF. Other messages (a greeting) are skipped.
    std::vector<JSON> receivedUpToNow() {
        encoder->sendAlert("mark");
        std::vector<JSON> messages;
        while (auto report = client->next()) {
            EXPECT_EQ(report->kind, "message") << report->text;
            if (report->kind != "message") break;
            JSON message = JSON::parse(report->text);
            if (message.find("Alert") != nullptr) return messages;
            if (message.find("GNSS") != nullptr || message.find("Event") != nullptr) {
                lastText = report->text;
                messages.push_back(std::move(message));
            }
        }
        ADD_FAILURE() << "the mark never came";
        return messages;
    }

    TemporaryDirectory directory;
    EventLogger logger;
    std::unique_ptr<EngineStatus> status = makeFullStatus();
    std::unique_ptr<EncoderTesting::ObservedEncoder<VMSEncoder>> encoder;
    std::unique_ptr<SocketServer> server;
    std::unique_ptr<MonitorClientProcess> client;
    std::string lastText;
};

TEST_F(StatusMessageFrameTest, AFullMessageReachesTheClientWithItsEighteenMembersInOrder) {
    serve(fullConfigurationDocument());
    encoder->sendStatus(*status);
    const auto messages = receivedUpToNow();
    ASSERT_EQ(messages.size(), 1u);
    const JSON& message = messages.front();
    EXPECT_THAT(keysOf(message),
                ElementsAre("GNSS", "LBand", "Trelmar", "Tide", "MF", "UHF", "PTP", "SBAS", "NTRIP", "INS", "Targets",
                            "Prediction", "3rdParty", "Spoofing", "RFSpectrum", "Interference", "System", "Timestamp"));
    // Every member carries data in this status.
    for (const auto& [key, value] : message.asObject()) EXPECT_FALSE(value.isType(JSON::Type::Null)) << key;
    EXPECT_EQ(message.at("Trelmar").at("Stats").asArray().size(), 8u);
    EXPECT_EQ(message.at("GNSS").at("ConDetail").asArray().size(), 4u);
    std::cout << "full status message: " << lastText.size() + 2 << " bytes\n";
}

TEST_F(StatusMessageFrameTest, ANTRIPStateOutsideItsTableLosesThatEpochsMessageOnly) {
    serve(fullConfigurationDocument());
    encoder->sendStatus(*status);
    status->ntripInformation = NTRIPInformation{7, 0, "?"};
    EXPECT_THROW(encoder->sendStatus(*status), std::out_of_range);
    status->ntripInformation = NTRIPInformation{2, 0, "Streaming"};
    encoder->sendStatus(*status);
    const auto messages = receivedUpToNow();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].at("NTRIP").toString(),
              R"({"NTRIPSource":"LAN1","NTRIPStatus":"Good","StateString":"Connected"})");
    EXPECT_EQ(messages[1].at("NTRIP").toString(),
              R"({"NTRIPSource":"LAN1","NTRIPStatus":"Error","StateString":"Streaming"})");
}

// The logger clears a latching event after 15 consecutive reports that it is not active; each status message
// with INS configured as "None" is one such report, and the clear reaches the client before that message.
TEST_F(StatusMessageFrameTest, WithNoINSModelTheFifteenthStatusMessageClearsAidingLost) {
    serve(fullConfigurationDocument("None"));
    logger.setEventState(insAidingLost, true);
    ASSERT_EQ(receivedUpToNow().size(), 1u);  // the raise
    for (int i = 0; i < 14; ++i) encoder->sendStatus(*status);
    auto messages = receivedUpToNow();
    ASSERT_EQ(messages.size(), 14u);
    for (const JSON& message : messages) EXPECT_EQ(message.at("INS").toString(), "null");
    ASSERT_EQ(logger.getEvents(10, true).size(), 1u);

    encoder->sendStatus(*status);
    messages = receivedUpToNow();
    ASSERT_EQ(messages.size(), 2u);
    ASSERT_NE(messages[0].find("Event"), nullptr);
    EXPECT_EQ(messages[0].at("Event").asArray()[1].get<int>(), insAidingLost);
    EXPECT_FALSE(messages[0].at("Event").asArray()[5].isType(JSON::Type::Null));  // resolved
    EXPECT_NE(messages[1].find("GNSS"), nullptr);
    EXPECT_TRUE(logger.getEvents(10, true).empty());
}

TEST(StatusMessagePredictionTest, TheFirstEpochWithoutClientsSetsTheReference) {
    const EngineStatus start = EncoderTesting::makeStatus();
    VMSEncoder encoder(VMSConfiguration(), start.lbandInformation, start.gnssInformation, {},
                       EventLogger::getInstance(), {});
    auto status = makeFullStatus();
    // 11:59:42 UTC, no client yet.
    encoder.sendStatus(*status);
    EncoderTesting::RecordingConnection client(encoder);
    encoder.onClientConnect(client);
    client.forget();  // the greeting
    // 12:09:42 UTC.
    for (auto& solution : status->solutions) {
        solution.setSolutionTime(fixtureTime(600.0));
        solution.setUTCOffset(18.0, 0);
    }
    status->prediction =
        std::vector<PredictionWindow>{{DateTime(2025, 1, 22, 13, 0, 0), DateTime(2025, 1, 22, 13, 10, 0)}};
    encoder.sendStatus(*status);
    ASSERT_EQ(client.count(), 1u);
    EXPECT_EQ(JSON::parse(client.received()[0]).at("Prediction").toString(),
              R"({"DOP":[{"Start":"13:00:00","Stop":"13:10:00","Duration":600,"TimeBetween":3618,"TimeUntil":3018}]})");
    client.close();
}

}  // namespace

}  // namespace StatusMessageFrameTestFile

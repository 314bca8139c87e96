// The receiver query for a KR3 end to end: the real engine checks the unit at the queried address, here the fake
// KR3 on 127.0.0.194, and 127.0.0.195 where nothing listens.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/EngineProcess.h"
#include "core/JSON.h"
#include "fake-kr3/FakeKR3.h"

namespace KR3QueryTestFile {

namespace {

using namespace std::chrono_literals;
using Halvorn::String::JSON;

class KR3QueryTest : public testing::Test {
protected:
    void SetUp() override {
        engine.start();
        ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
        ASSERT_TRUE(engine.waitForTrace("General", ",Trelmar Version ")) << engine.output();
        client.emplace();
        ASSERT_TRUE(client->receiveText().has_value()) << "no greeting";
    }

    // The answer to the query; the unit check may take its whole course (about 11 s without a receiver).
    JSON query(const std::string& address) {
        client->sendText(R"({"Query":[")" + address + R"(","KR3"]})");
        const std::optional<std::string> reply = client->receiveText(30s);
        if (!reply) {
            ADD_FAILURE() << "no answer to the query";
            return JSON();
        }
        return JSON::parse(*reply);
    }

    EngineTest::EngineProcess engine;
    std::optional<EngineTest::ClientConnection> client;
};

TEST_F(KR3QueryTest, AGoodUnitAnswersWithItsSerialNumber) {
    Halvorn::TestPeers::FakeKR3 receiver("127.0.0.194");
    const JSON reply = query("127.0.0.194");
    EXPECT_EQ(reply.at("State").toString(), R"({"LBand":3000001})");
    EXPECT_EQ(reply.at("Mode").get<std::string>(), "Configuration");
    EXPECT_FALSE(reply.contains("Errors"));
}

TEST_F(KR3QueryTest, NoReceiverAtTheAddressIsReportedAfterTheCheck) {
    const auto before = std::chrono::steady_clock::now();
    const JSON reply = query("127.0.0.195");
    EXPECT_EQ(reply.at("Errors").toString(), R"(["Could not connect to the KR3. Ensure IP Address is correct."])");
    EXPECT_FALSE(reply.at("State").contains("LBand"));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 10s) << "the check gave up before its attempts";
    EXPECT_NE(engine.traceLog("Configuration").find("Failed to query: Could not connect to the KR3."),
              std::string::npos);
}

}  // namespace

}  // namespace KR3QueryTestFile

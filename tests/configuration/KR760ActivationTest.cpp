// A KR760 configuration activated in the process with the engine's own driver, against the fake KR760 on
// 127.0.0.214.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "configuration/ActivationFailed.h"
#include "configuration/Configuration.h"
#include "configuration/RuntimeFolder.h"
#include "core/TemporaryDirectory.h"
#include "drivers/KR760Receiver.h"
#include "fake-kr760/FakeKR760.h"
#include "output/OutputManager.h"

namespace KR760ActivationTestFile {

namespace {

using namespace std::chrono_literals;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR760;
using Halvorn::TestPeers::ScriptedResponse;
using testing::HasSubstr;
using Trelmar::Configuration::ActivationFailed;
using Trelmar::Configuration::Configuration;
using Trelmar::Configuration::KR760Receiver;
namespace fs = std::filesystem;

const std::string address = "127.0.0.214";

// Gives each test its own runtime folder and a factory that builds the real driver with shortened
// timings. The factory is set through a free function and not on an object of the test, so
// TearDown replaces it with an empty one to keep it from reaching later tests.
class KR760Activation : public testing::Test {
public:
    void SetUp() override {
        ActivationTest::useRuntimeFolder(root.path(), settings);
        // The engine's driver, with a short wait for the notify hub's first handshake.
        Trelmar::Configuration::setReceiverFactory(
            [](Trelmar::Output::OutputManager& output, std::string_view ip, Trelmar::Configuration::ReceiverType) {
                KR760Receiver::Timings timings;
                timings.rest.rowPause = 1ms;
                // At most 25 pauses of 20 ms fit into this limit, which keeps a test with a
                // refusing hub short.
                timings.rest.notifyLinkLimit = 500ms;
                timings.rest.notifyLink.negotiationRetryPause = 20ms;
                timings.commands.pause = 5ms;
                return std::make_unique<KR760Receiver>(&output, std::string(ip), timings);
            });
    }
    void TearDown() override { Trelmar::Configuration::setReceiverFactory({}); }

    // As a fixture member, the folder outlives the configuration that a test body creates inside
    // it.
    TemporaryDirectory root;
    Trelmar::StartupSettings settings;
};

TEST_F(KR760Activation, ANotifyHubThatNeverLinksFailsTheStartWithItsText) {
    FakeKR760 receiver(address);
    // Set before activation, so even the first negotiation gets the 404.
    receiver.hub("/api/notify").setNegotiation([](const auto&) {
        return ScriptedResponse::sized(404, "Not Found", {}, "");
    });
    auto configuration = std::make_shared<Configuration>(
        root.path() / "Alpha.kjc",
        JSON::parse(R"({"Configuration":{"Pelidor":{"Name":"Alpha","IP":")" + address + R"(","Receiver":"KR760"}}})"));
    try {
        configuration->activate(nullptr, settings);
        // FAIL returns from the test, so the check after the handler runs only when activation
        // threw ActivationFailed. An exception of another type leaves the body and fails the test.
        FAIL() << "the start succeeded";
    } catch (const ActivationFailed& failure) {
        EXPECT_EQ(failure.code, 3);
        EXPECT_THAT(failure.message, HasSubstr("Could not connect to the KR760 receiver's notification hub."));
    }
    // A failed start must not leave the configuration marked as active.
    EXPECT_FALSE(configuration->isActive());
}

}  // namespace

}  // namespace KR760ActivationTestFile

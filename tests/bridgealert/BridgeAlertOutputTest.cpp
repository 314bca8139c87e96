// The bridge alert link as the output manager drives it: its default factory makes the real manager on the
// simulated bridge, the epochs give the sentences their time, and the configuration moves the line.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridgealert/BridgeAlertTestSupport.h"
#include "output/OutputTestSupport.h"

namespace BridgeAlertOutputTestFile {

using namespace BridgeAlertTest;
using Halvorn::Core::GPSTime;
using Halvorn::TestPeers::FakeBridgeAlertSystem;
using testing::ElementsAre;
using testing::IsEmpty;
using Trelmar::BridgeAlert::BridgeAlertConfiguration;

namespace {

// GPS week 2318, second 556233.25 is 2024-06-15 10:30:15.25 UTC with 18 leap seconds.
constexpr std::int32_t week = 2318;
constexpr double origin = 556233.25;
constexpr double leapSeconds = 18.0;

class OutputBench : public OutputTesting::OutputManagerFixture {
public:
    OutputBench() {
        ports.write({{"COM7", bridge.devicePath().string()}, {"COM8", otherBridge.devicePath().string()}});
        manager->setConfiguration({1, 2}, {0});
        tick(0);
    }

    void tick(double seconds) { manager->updateTime(GPSTime(week, origin + seconds), leapSeconds, false); }
    static BridgeAlertConfiguration link(std::string_view port, bool enabled = true) {
        return {serialLine(port), std::nullopt, enabled};
    }
    static std::vector<std::string> texts(const FakeBridgeAlertSystem& peer) {
        std::vector<std::string> found;
        for (const auto& sentence : peer.accepted()) found.push_back(sentence.text);
        return found;
    }

    TraceFolder trace;
    TestClock clock;
    FakeBridgeAlertSystem bridge;
    FakeBridgeAlertSystem otherBridge;
    MoxaTest::PortMap ports;
    // The default bridge alert factory: the real manager.
    std::unique_ptr<Trelmar::Output::OutputManager> manager =
        std::make_unique<Trelmar::Output::OutputManager>(logger, almanacs);
};

const std::string spoofingRaised = "$GNALF,1,1,,103015.25,B,W,V,QVT,100001,,1,0,SPOOFINGDETECT*52";

TEST(BridgeAlertOutputTest, SpoofingRaisesTheAlertAndItClearsWhenTheHoldOffEnds) {
    OutputBench bench;
    bench.manager->configureBridgeAlert(OutputBench::link("COM7"));
    ASSERT_TRUE(bench.bridge.waitForAccepted(1, patience));

    bench.manager->setSpoofingState(2);
    ASSERT_TRUE(bench.bridge.waitForAccepted(2, patience));
    bench.tick(10);
    bench.manager->setSpoofingState(1);
    bench.tick(909);
    bench.tick(910);  // 10:45:25.25, the end of the hold-off from the report at 10 s
    ASSERT_TRUE(bench.bridge.waitForAccepted(3, patience));
    bench.tick(911);  // a resolve of a normal alert sends nothing

    bench.manager.reset();  // closes the line after everything sent
    EXPECT_THAT(OutputBench::texts(bench.bridge),
                ElementsAre(std::string(emptyALC), spoofingRaised,
                            FakeBridgeAlertSystem::withChecksum(
                                "$GNALF,1,1,,104525.25,B,W,N,QVT,100001,,2,0,SPOOFINGDETECT*")));
    EXPECT_THAT(bench.bridge.rejected(), IsEmpty());
}

TEST(BridgeAlertOutputTest, DisablingThenEnablingOnAnotherPortMovesTheLine) {
    OutputBench bench;
    bench.manager->configureBridgeAlert(OutputBench::link("COM7"));
    ASSERT_TRUE(bench.bridge.waitForAccepted(1, patience));

    bench.manager->configureBridgeAlert(OutputBench::link("COM7", false));
    EXPECT_TRUE(bench.trace.waitFor(traceChannel, "Connection state changed for Serial:Disconnected"));
    bench.manager->setSpoofingState(2);  // while disabled: reaches no line

    bench.manager->configureBridgeAlert(OutputBench::link("COM8"));
    // The alert raised while disabled is not sent again; the new line hears of it through a repeat request.
    bench.otherBridge.write(FakeBridgeAlertSystem::withChecksum("$GNACN,103015.25,,0,,Q,C*") + "\r\n");
    ASSERT_TRUE(bench.otherBridge.waitForAccepted(1, patience));

    bench.manager.reset();
    EXPECT_THAT(OutputBench::texts(bench.otherBridge), ElementsAre(spoofingRaised));
    EXPECT_THAT(OutputBench::texts(bench.bridge), ElementsAre(std::string(emptyALC)));
    EXPECT_THAT(bench.otherBridge.rejected(), IsEmpty());
}

}  // namespace

}  // namespace BridgeAlertOutputTestFile

// A running KR3 driver destroyed while its links are busy: the fake KR3 on 127.0.0.230 writing data logs and
// status logs, a heading device on 127.0.0.231 streaming. No thread may deliver into a freed connector (the sanitizer
// build reports it) and the destruction must not hang.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "drivers/KR3ReceiverTestSupport.h"
#include "fake-kr3/FakeKR3.h"
#include "input/RecordingOutputManager.h"

namespace KR3ReceiverLifetimeTestFile {

using namespace KR3DriverTest;

TEST(KR3ReceiverLifetimeTest, ARunningDriverIsDestroyedCleanlyFiftyTimes) {
    KR3Test::openEvents();
    InputTest::TemporaryTrace trace;
    InputTest::RecordingOutputManager output;
    Halvorn::TestPeers::FakeKR3 receiver("127.0.0.230");
    HeadingDevice heading("127.0.0.231");
    heading.startStreaming();
    // The command link carries the unit's VERSION log every millisecond.
    std::atomic<bool> streaming{true};
    std::thread statusLogs([&] {
        const auto version = Halvorn::TestPeers::logFrame(Halvorn::TestPeers::KR3Scenario::defaultVersion());
        while (streaming) {
            receiver.send("ICOM7", version);
            std::this_thread::sleep_for(1ms);
        }
    });
    const auto checked = Trelmar::Configuration::KR3Receiver::connectAndValidate("127.0.0.230", quickCheck);
    ASSERT_TRUE(checked.hasValue()) << checked.error();

    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        auto driver = std::make_unique<Trelmar::Configuration::KR3Receiver>(&output, "127.0.0.230", quickTimings());
        driver->createDataStreams(false, checked.value());
        driver->addTCPHeadingInput(0.0, true, true, false,
                                   Halvorn::SocketComms::SocketConfiguration("127.0.0.231", headingPort));
        const auto data = output.count("setPTPStatus");
        const auto headings = output.count("setHeading");
        // The transports run as after the start; the connectors' own start, a command exchange on the
        // configuration's thread, is not what is tested here.
        driver->startStreams({});
        std::vector<Halvorn::TestPeers::Bytes> frames;
        for (int i = 0; i < 200; ++i) frames.push_back(radioStatus(100.0 + i));
        receiver.queueFrames(frames, 1ms);
        ASSERT_TRUE(output.waitForCount("setPTPStatus", data + 1));
        ASSERT_TRUE(output.waitForCount("setHeading", headings + 1));
        ASSERT_TRUE(KR3Test::eventually([&] { return driver->getModelName() == "FFNRZNTBN"; }));

        const auto before = std::chrono::steady_clock::now();
        driver.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    }
    streaming = false;
    statusLogs.join();
}

}  // namespace KR3ReceiverLifetimeTestFile

// A running KR760 driver destroyed while the fake KR760 on 127.0.0.212 streams records on every status hub and
// notifications on the notify hub: nothing is delivered into a destroyed connector (AddressSanitizer watches), and
// each destruction ends within a second.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/JSON.h"
#include "drivers/kr760/KR760ReceiverTestSupport.h"
#include "fake-kr760/FakeKR760.h"
#include "input/RecordingOutputManager.h"
#include "input/kr3/KR3ConnectorTestSupport.h"

namespace KR760ReceiverLifetimeTestFile {

using namespace KR760DriverTest;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR760;
using Trelmar::Configuration::KR760Receiver;

namespace {

TEST(KR760ReceiverLifetimeTest, DestroyedWhileHubsStreamAndNotificationsArrive) {
    KR3Test::openEvents();
    InputTest::TemporaryTrace trace;
    FakeKR760 receiver(address);
    std::atomic<bool> streaming{true};
    std::thread feeder([&] {
        while (streaming) {
            for (const HubRecord& record : hubRecords) {
                receiver.sendStatus(record.hubPath, record.target, JSON::parse(record.argument));
            }
            receiver.notify("ElevationMask");
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        InputTest::RecordingOutputManager output;
        auto driver = std::make_unique<KR760Receiver>(&output, address, quickTimings());
        driver->createDataStreams(false, {});
        // Every tenth driver is started whole, so that its REST client links to the notify hub and hears the
        // notifications too (its start-up read takes seconds); the others run their transports only.
        if (round % 10 == 0) {
            driver->startPlayback({});
            ASSERT_TRUE(receiver.hub("/api/notify").waitForLinks(1, 5s));
        } else {
            driver->startStreams({});
        }
        ASSERT_TRUE(output.waitForCount("setMFStatus", 1)) << "no hub record arrived";
        const auto before = std::chrono::steady_clock::now();
        driver.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    }
    streaming = false;
    feeder.join();
}

}  // namespace

}  // namespace KR760ReceiverLifetimeTestFile

// The tides processor attached to a real output manager: epochs through processEpoch, the stored history in a
// monitoring client's greeting, and the configuration's calls from another thread while epochs run.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "output/ListeningOutputManager.h"
#include "support/MonitorClientProcess.h"
#include "tides/TidesProcessorFixture.h"

namespace TidesProcessorOutputTestFile {

namespace {

using Halvorn::Core::DateTime;
using testing::HasSubstr;
using Trelmar::Tides::TidesLogger;
using Trelmar::Tides::TidesProcessor;
using namespace Trelmar::Tides::Testing;

class TidesThroughOutputManager : public OutputTesting::ListeningOutputManager {
protected:
    TidesThroughOutputManager() { processor.configure(4, "Antenna", 2.0, 600, 40.0); }
    ~TidesThroughOutputManager() override { manager.setTidesProcessor(nullptr); }

    // One epoch as the data thread delivers it: the time first, then the solutions.
    void epoch(const DateTime& time) {
        manager.updateTime(gpsTimeOf(time), leapSeconds, false);
        manager.processEpoch({solutionOf(time, {})}, 1, false, std::nullopt);
    }

    Halvorn::GeophysicalModel::GeoidManager geoids;
    TidesProcessor processor{directory.path() / "Tides.db", logger, geoids};
};

TEST_F(TidesThroughOutputManager, ANewMonitoringClientIsGreetedWithTheStoredRows) {
    {
        TidesLogger stored;
        ASSERT_TRUE(stored.open(directory.path() / "Tides.db", 0, 744));
        for (int k = 0; k <= 39; ++k) stored.insertDoodson(hoursAfter(firstStoredHour, k), 5.00 + 0.01 * k);
    }
    const std::uint16_t port = OutputTesting::freePort();
    ASSERT_TRUE(manager.addEncoder(monitoring(), OutputTesting::tcp(port)));
    manager.start();
    manager.setTidesProcessor(&processor);
    for (DateTime time = utc(10, 0, 1); time <= utc(10, 20, 0); time.addSeconds(1)) epoch(time);

    TrelmarTesting::MonitorClientProcess client(TrelmarTesting::MonitorClientProcess::Transport::TCP, port);
    const auto greeting = client.waitForMessagePrefix("{\"Initial\"");
    ASSERT_TRUE(greeting);
    EXPECT_THAT(greeting->text,
                HasSubstr(R"("TidesList":[{"Date":"31/01/2024","Time":"10:20:00","AvgInterval":600,"MinHeight":5.5,)"
                          R"("MaxHeight":5.5,"MeanHeight":5.5,"GeoidTide":3.5,"MSSTide":0.3}])"));
    manager.setTidesProcessor(nullptr);
    manager.stop();
}

// Epochs 50 ms apart while the control thread keeps changing the settings and resetting.
TEST_F(TidesThroughOutputManager, ConfigureAndResetRunBetweenEpochs) {
    EXPECT_TRUE(manager.addEncoder(monitoring(), OutputTesting::file(directory.path() / "vms" / "status.txt")));
    manager.setTidesProcessor(&processor);
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::thread control([&] {
        while (!done) {
            processor.configure(4, "Antenna", rounds % 2 == 0 ? 2.5 : 2.0, 600, 40.0);
            processor.reset();
            EXPECT_TRUE(processor.isConfigured());
            ++rounds;
            // Lets the epochs in between: the processor's lock is not fair.
            std::this_thread::yield();
        }
    });
    DateTime time = utc(10, 0, 0);
    for (int index = 0; index < 400; ++index) {
        time.addMicroseconds(50'000);
        epoch(time);
    }
    done = true;
    control.join();
    EXPECT_GT(rounds.load(), 0);
    const auto latest = status([](const auto& engine) { return engine.tideInformation; });
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->getGeoidModelName(), "USER");
}

}  // namespace

}  // namespace TidesProcessorOutputTestFile

// The setters of the NovAtel data input from another thread while the data thread runs epochs: nothing is lost
// and, in the ThreadSanitizer build (scripts/tsan.sh), nothing races.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/LeapSecondManager.h"
#include "core/TemporaryDirectory.h"
#include "gnssdata/AlmanacStore.h"
#include "gnssdata/ScintillationMonitor.h"
#include "input/NovAtelInputTestSupport.h"
#include "input/RecordingOutputManager.h"

namespace NovAtelDataThreadsTestFile {

using namespace InputTest;
using namespace Halvorn::TestPeers;
using Trelmar::Input::TessarynCombinedNovAtel;

namespace {

// At 0.05 s apart these epochs run from second 1000.00 to 1049.95 of the week, so no two share a
// time stamp.
constexpr int epochs = 1000;

// One epoch: an INS log, the satellite signals (one satellite high enough for the scintillation monitor) and two
// solutions, one with a heading.
Bytes epochAt(double seconds) {
    const SatelliteSignalsBody signals{
        .satellites = {
            {.system = 0, .satelliteId = 3, .status = 3, .elevationDegrees = 70.0F, .signals = {{33, 45.0F}}},
            {.system = 0, .satelliteId = 8, .status = 3, .elevationDegrees = 20.0F, .signals = {{33, 40.0F}}}}};
    // The first solution goes out with sequence 1 and the second with sequence 0, the count down
    // NovAtel uses for related logs, so the pair closes one epoch.
    PositionSolutionBody first{.solutionType = 8, .headingDegrees = 120.0F, .flags = 0x21};
    PositionSolutionBody second{.solutionType = 6};
    first.systems = second.systems = {usedPRNs(0, {3, 8})};
    return concatenate({logAt(INSPVAXBody{.insStatus = 3, .azimuthDegrees = 10.0}, 2300, seconds),
                        logAt(signals, 2300, seconds), logAt(first, 2300, seconds, 1),
                        logAt(second, 2300, seconds, 0)});
}

// One thread feeds prepared epochs while another flips the input's settings until the feeding
// ends. Output, almanacs and monitor are declared before the input, so they outlive it.
TEST(NovAtelDataThreadsTest, SettersFromAnotherThreadDuringEpochs) {
    TemporaryTrace trace;
    TemporaryDirectory data;
    RecordingOutputManager output;
    Halvorn::Core::LeapSecondManager leapSeconds;
    Trelmar::GNSSData::AlmanacStore almanacs{leapSeconds};
    Trelmar::GNSSData::ScintillationMonitor monitor(data.path() / "SDZ4.db", &output);
    TessarynCombinedNovAtel input(&output, nullptr, TessarynCombinedNovAtel::kr3Kind, 1, almanacs, leapSeconds);
    std::vector<Bytes> logs;
    // Built before the threads start, so the data thread spends its time inside the input and not
    // on making frames.
    for (int i = 0; i < epochs; ++i) logs.push_back(epochAt(1000.0 + 0.05 * i));

    std::atomic<bool> done{false};
    // A plain int is enough: the setters thread alone touches it until the join, and the assertion
    // reads it afterwards.
    int switches = 0;
    std::thread setters([&] {
        for (; !done.load(); ++switches) {
            // Rounds 0, 2, 4 switch heading, INS, PPP source 2 and the monitor on and RTK off; odd
            // rounds do the reverse.
            const bool on = switches % 2 == 0;
            input.setHeadingMonitoring(on, 0.01);
            input.setINSMonitoring(on);
            input.setRTKMonitoring(!on);
            input.setPPPSource(on ? std::optional<std::int32_t>(2) : std::nullopt);
            input.setScintillationMonitor(on, on ? &monitor : nullptr);
            (void)input.getLatestINSPVAX();
        }
    });
    std::thread dataThread([&] {
        for (const auto& log : logs) feed(input, log);
        done = true;
    });
    // The data thread is joined first because its last act sets done, which is what ends the
    // setters loop.
    dataThread.join();
    setters.join();

    EXPECT_GT(switches, 0);
    // One call per fed epoch, although each epoch holds two solutions: a switched setting must not
    // drop or split one.
    EXPECT_EQ(output.count("processEpoch"), static_cast<std::size_t>(epochs));
    EXPECT_TRUE(trace.lines().empty());
}

}  // namespace

}  // namespace NovAtelDataThreadsTestFile

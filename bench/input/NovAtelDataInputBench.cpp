// Solution epochs through the NovAtel data input: each epoch one satellite signals log (60 satellites of GPS,
// GLONASS, Galileo and BeiDou, three signals each) and eight position solution logs, handed to the input's message
// manager as a transport hands them, into an output side that does nothing. Beside it the NovAtel framer alone on
// the same bytes. Reports epochs and bytes per second, and the median and 99th percentile time per epoch (the
// goal is a p99 under 0.2 ms: at 20 Hz an epoch has 50 ms, shared with the output manager).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "codecs/novatel/NovAtelMessageManager.h"
#include "core/LeapSecondManager.h"
#include "gnssdata/AlmanacStore.h"
#include "input/TessarynCombinedNovAtel.h"
#include "novatel-logs/NovAtelDataLogBodies.h"
#include "output/IOutputManager.h"

namespace {

using namespace Halvorn::TestPeers;
using Clock = std::chrono::steady_clock;

// The number of different epochs prepared. Longer runs go round them again.
constexpr std::size_t epochCount = 1000;

// The output side reduced to its lock and engine status: every operation returns at once.
class NullOutputManager : public Trelmar::Output::IOutputManager {
public:
    NullOutputManager()
        : status(Halvorn::Encoders::GNSSInformation({1, 2, 3, 4}),
                 Halvorn::Encoders::LBandInformation({{0, {1, 2, 3, 4}}, {1, {1, 2}}, {2, {1, 2}}}, false, {0}, 0)) {
        // Has to equal what getCurrentLinkUid() returns, so that the current link's uid and the
        // link handed out by getLink() agree.
        status.lbandInformation.setUid(1);
    }

    Halvorn::Core::DateTime getCalendarTime() override { return {}; }
    void setScintillationStatus(const std::string&) override {}
    void setScintillationHistory(std::vector<Halvorn::Encoders::ScintillationInitialInformation>) override {}
    void setSignalValues(const Trelmar::GNSSData::SatelliteList&, const Trelmar::GNSSData::SignalTable&) override {}
    void setScintillation(double, const std::string&) override {}

    // A real mutex that no other thread here contends for, so a caller that locks it pays for the
    // locking but never waits.
    std::mutex& getMutex() override { return mutex; }
    Halvorn::Encoders::EngineStatus& getEngineStatus() override { return status; }
    std::uint64_t getCurrentLinkUid() override { return 1; }
    // The status holds the only link, so the uid is ignored. The reference stays valid as long as
    // this object lives.
    Trelmar::GNSSData::CorrectionLink& getLink(std::uint64_t) override { return status.lbandInformation; }
    Halvorn::Core::GPSTime getGNSSTime() override { return {}; }
    void updateTime(const Halvorn::Core::GPSTime&, double, bool) override {}
    void setEventState(std::int32_t, bool) override {}
    void setCorrectionLinkEvent(bool, bool) override {}
    void updateLinkServices() override {}
    void setBeamStatusEvents(std::int32_t, const std::vector<Trelmar::GNSSData::BeamAssignment::Entry>&) override {}
    // Takes the solutions by value, as the interface asks, so destroying them is part of the
    // measured epoch. DoNotOptimize keeps the compiler from dropping the work of filling them.
    void processEpoch(std::vector<Trelmar::GNSSData::SolutionInformation> solutions, std::int32_t, bool,
                      const std::optional<Halvorn::NovAtel::INSPVAXLog>&) override {
        benchmark::DoNotOptimize(solutions.data());
        ++epochs;
    }
    void updateSatelliteStatus(const Trelmar::GNSSData::SatelliteList&,
                               const Trelmar::GNSSData::SignalTable&) override {}
    // An empty list, as with the other getters that return sets: the input sees no tracked
    // satellites, constellations or enabled services from this side.
    Trelmar::GNSSData::SatelliteList getTrackedSatellites() override { return {}; }
    std::set<std::int32_t> getServiceConstellations(std::int32_t) override { return {}; }
    void sendAlert(std::string_view) override {}
    std::set<std::int32_t> getTrackedConstellations() override { return {}; }
    bool isServiceEnabled(std::int32_t) override { return false; }
    void setSBASCorrection(const Halvorn::Encoders::SBASCorrection&) override {}
    void clearScintillationHistory() override {}
    void setHeading(double, bool) override {}
    void setHeadingSD(double) override {}
    void clearHeadingSD() override {}
    void setHeadingNoData() override {}
    void clearHeading() override {}
    void setExternalHeadingSource(bool) override {}
    void raiseHeadingEvent(std::int32_t, bool) override {}
    void setINSData(const Halvorn::Encoders::INSRecord&) override {}
    void clearINS() override {}
    void setINSOffsets(const Halvorn::Encoders::LeverArmCalibration&) override {}
    void setINSHeave(double) override {}
    void setINSEllipsoidHeight(double) override {}
    void setPositionQuality(std::int32_t, double, const std::vector<std::string>&) override {}
    void setPositionStatus(double, std::int32_t, const std::string&) override {}
    void setVerticalSD(double, std::int32_t) override {}
    void setSolutionHeight(double) override {}
    void setMFStatus(const Halvorn::Encoders::MFStatus&) override {}
    void setUHFSignal(double, bool) override {}
    void setReceiverCapabilities(const std::optional<Trelmar::Configuration::ReceiverModel>&) override {}
    void setGNSSInformation(const std::vector<Trelmar::Configuration::GNSSCardInfo>&) override {}
    void setFeatureState(const std::string&, bool) override {}
    void setNTRIPInformation(const Halvorn::Encoders::NTRIPInformation&) override {}
    void setSBASEnabled(bool) override {}
    void setRFSpectrum(const Halvorn::Encoders::RFSpectrum&) override {}
    void setRFSpectrumPath(bool) override {}
    void setInterference(const Trelmar::GNSSData::InterferenceStatus&) override {}
    void setPTPStatus(const std::string&, const std::string&) override {}
    void setSpoofingState(std::int32_t) override {}
    void setSpoofingCalibrationState(std::int32_t) override {}
    void setSpoofingCalibration(const Halvorn::Core::DateTime&) override {}
    void sendDisconnect(std::string_view) override {}
    void setGNSSIdentity(const std::vector<Trelmar::Configuration::GNSSCardInfo>&,
                         const Halvorn::Encoders::LBandInformation::CardInformation&) override {}
    void setMFEnabled(bool) override {}
    void setUHFEnabled(bool) override {}
    void setUHFChannel(double) override {}
    void setUHFRate(std::int32_t) override {}

    // Calls of processEpoch so far; the benchmark compares it with its iterations to prove that no
    // epoch was dropped.
    std::uint64_t epochs = 0;

private:
    std::mutex mutex;
    Halvorn::Encoders::EngineStatus status;
};

struct System {
    std::uint32_t code;      // NovAtel satellite system
    std::uint32_t firstPRN;  // as the log carries it
    // Signal codes as the log carries them; each satellite of the system is given all three.
    std::array<std::uint32_t, 3> signals;
};

// GPS, GLONASS (slots as PRN 38 and up), Galileo and BeiDou, 15 satellites each.
constexpr std::array<System, 4> systems{
    {{0, 1, {33, 68, 103}}, {1, 38, {2177, 2211, 2662}}, {5, 1, {10433, 10466, 10499}}, {6, 1, {12673, 13012, 12877}}}};

// Builds the bytes of one epoch: the satellite signals frame followed by eight position frames,
// joined in one buffer. They share one header, and so the same week and milliseconds, which makes
// them parts of the same epoch.
Bytes epochAt(std::uint32_t milliseconds) {
    LogHeader header;
    header.week = 2300;
    header.milliseconds = milliseconds;
    SatelliteSignalsBody signals;
    for (const System& system : systems) {
        for (std::uint32_t i = 0; i < 15; ++i) {
            // The 15 satellites of a system go round the sky in steps of 24 degrees, the last at
            // 336, while climbing from 5 to 82 degrees, so azimuth and elevation both stay in
            // range.
            TrackedSatelliteFields satellite{.system = system.code,
                                             .satelliteId = system.firstPRN + i,
                                             .status = 3,
                                             .azimuthDegrees = 24.0F * static_cast<float>(i),
                                             .elevationDegrees = 5.0F + 5.5F * static_cast<float>(i)};
            // Three signals for each of the 60 satellites make 180 in the log. They are added
            // before the satellite is moved into the list on the next line.
            for (const std::uint32_t code : system.signals) satellite.signals.push_back({code, 40.0F});
            signals.satellites.push_back(std::move(satellite));
        }
    }
    // Encoded before the loop below changes the header's sequence, so this frame keeps the default
    // one.
    Bytes epoch = logFrame(signals, header);
    // RTK, both PPP tiers, the station service, SBAS, uncorrected, third party and an INS-assisted SBAS.
    const std::array<std::uint32_t, 8> rawTypes{6, 8, 7, 5, 4, 1, 2, 13};
    for (std::size_t i = 0; i < rawTypes.size(); ++i) {
        // All solutions share one position and heading and differ in their type; the first also
        // sets the bits 0x21 on top of the 0x10 that every one carries.
        PositionSolutionBody solution{.solutionType = rawTypes[i],
                                      .latitudeDegrees = 59.9,
                                      .longitudeDegrees = 10.7,
                                      .headingDegrees = 90.0F,
                                      .flags = i == 0 ? 0x31U : 0x10U};
        solution.systems = {usedPRNs(0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), usedPRNs(1, {1, 2, 3, 4, 5})};
        solution.stations = {"0012"};
        // NovAtel numbers related logs downwards, and 0 marks the last of the set. The eight
        // solutions therefore carry 7, 6 and so on to 0; changing the number of types keeps this
        // right because it is taken from the array's size.
        header.sequence = static_cast<std::uint16_t>(rawTypes.size() - 1 - i);
        const Bytes frame = logFrame(solution, header);
        epoch.insert(epoch.end(), frame.begin(), frame.end());
    }
    return epoch;
}

// 1000 epochs at 20 Hz.
const std::vector<Bytes>& epochs() {
    // Encoded once, on the first call, and then shared by both benchmarks, so they are fed exactly
    // the same bytes.
    static const std::vector<Bytes> all = [] {
        std::vector<Bytes> result;
        // Starts 12 hours into the week and advances 50 ms per epoch, so the last one is at
        // 43249950 ms.
        for (std::size_t i = 0; i < epochCount; ++i) result.push_back(epochAt(43200000 + 50 * i));
        return result;
    }();
    return all;
}

// Feeds one epoch per iteration; p50 and p99 of the time per epoch.
template <typename Feed>
void runEpochs(benchmark::State& state, Feed feed) {
    epochs();  // built before the clock runs
    std::vector<double> times;
    // Room for 1048576 samples, 8 MiB, so that growing the vector does not disturb the loop until
    // a run exceeds that many iterations.
    times.reserve(1 << 20);
    std::size_t next = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        // Fetched before the clock is read, so the lookup is not part of the epoch's time.
        const Bytes& epoch = epochs()[next];
        // After the last epoch the first follows again, so the time in the data then jumps back by
        // 49.95 s. A feed must cope with that without losing epochs.
        next = (next + 1) % epochCount;
        const Clock::time_point start = Clock::now();
        feed(epoch);
        // The sample ends before push_back stores it, so it holds the feed alone. The library's
        // own time per iteration also includes the clock readings and this bookkeeping.
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        bytes += static_cast<std::int64_t>(epoch.size());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytes);
    // Sorting turns the percentiles into simple index lookups: of 20000 samples, the median is
    // element 10000 and the 99th percentile element 19800.
    std::ranges::sort(times);
    if (!times.empty()) {
        state.counters["p50_us"] = times[times.size() / 2];
        state.counters["p99_us"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    }
}

// The output, leap seconds and almanacs are declared before the input that is given them, so they
// are destroyed after it.
void EpochsThroughDataInput(benchmark::State& state) {
    NullOutputManager output;
    Halvorn::Core::LeapSecondManager leapSeconds;
    Trelmar::GNSSData::AlmanacStore almanacs(leapSeconds);
    Trelmar::Input::TessarynCombinedNovAtel input(&output, nullptr, Trelmar::Input::TessarynCombinedNovAtel::kr3Kind, 1,
                                                  almanacs, leapSeconds);
    input.setHeadingMonitoring(true, 0.0);
    // The whole epoch arrives in a single call, so the cost of frames split across several reads
    // is not measured.
    runEpochs(state, [&](const Bytes& epoch) { input.getMessageManager()->onData(epoch); });
    // Each iteration must lead to exactly one processEpoch call, although it carries eight
    // solutions. Without this check, an input that rejected the data would simply look fast.
    if (output.epochs != static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("epochs were lost");
}

// Only finds and decodes frames, with no input behind it. Subtracting its time from that of
// EpochsThroughDataInput shows roughly what handling the logs costs.
void FramerAlone(benchmark::State& state) {
    Halvorn::NovAtel::NovAtelMessageManager manager;
    std::uint64_t frames = 0;
    // Connected before the first bytes are fed, so that every frame is counted.
    manager.messageReceived.connect([&](const Halvorn::NovAtel::NBFMessage& message) {
        benchmark::DoNotOptimize(message.getMessageId());
        ++frames;
    });
    runEpochs(state, [&](const Bytes& epoch) { manager.onData(epoch); });
    // One satellite signals frame and eight position frames make 9 per epoch. This number has to
    // change together with epochAt.
    if (frames != 9 * static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("frames were lost");
}

}  // namespace

// Shown in microseconds, like the p50_us and p99_us counters, so the mean can be read beside them.
BENCHMARK(EpochsThroughDataInput)->Unit(benchmark::kMicrosecond);
BENCHMARK(FramerAlone)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

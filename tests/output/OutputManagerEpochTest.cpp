/*
 * Feeds epochs of solutions to an output manager and checks the events it raises, the engine
 * status it leaves and the status messages it writes. A test sets headings, references, targets or
 * corrections first, moves the manager's time where age matters, and then runs the epoch, which
 * compares its input with what the epoch before left. The engine status is shared with the manager
 * and is therefore read and changed under its mutex, either by a lock in the test or through
 * status(). The last tests follow the messages to a file and a WebSocket client.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ListeningOutputManager.h"
#include "OutputTestSupport.h"
#include "coordinates/RhumbLine.h"
#include "core/Clock.h"
#include "core/LeapSecondManager.h"
#include "gnssdata/GNSSDataTestSupport.h"
#include "output/OutputManager.h"
#include "support/MonitorClientProcess.h"

namespace OutputManagerEpochTestFile {

using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Halvorn::Core::GeodeticVector;
using Halvorn::Core::GPSTime;
using Halvorn::Encoders::EngineStatus;
using testing::ElementsAre;
using testing::IsEmpty;
using Trelmar::GNSSData::SatelliteList;
using Trelmar::GNSSData::SatelliteListEntry;
using Trelmar::GNSSData::SignalTable;
using Trelmar::GNSSData::SolutionInformation;
using namespace std::chrono_literals;

namespace {

// The same instant the fixture gives the manager, so a solution from solution() is of age 0 until
// a test moves the time.
constexpr std::int32_t week = 2350;
constexpr double start = 302400.0;

class TidesProcessorFake : public Trelmar::Output::ITidesProcessor {
public:
    Halvorn::Encoders::TideInformation update(const SolutionInformation& solution) override {
        updated.push_back(solution);
        return {};
    }
    void updateTime(const Halvorn::Core::DateTime&) override {}
    bool hasNewHistory() override { return false; }
    std::vector<Halvorn::Encoders::TidesInitialInformation> getTidesHistory() override { return {}; }

    std::vector<SolutionInformation> updated;
};

const GeodeticVector home{1.0, 0.1, 20.0};

SolutionInformation solution(std::int32_t type, bool good = true, GeodeticVector position = home) {
    SolutionInformation made(static_cast<Trelmar::GNSSData::SolutionType>(type));
    if (good) made.setGood();
    made.setPosition(position);
    made.setDOP(1.0, 1.5, 1.2);
    made.setSolutionTime(GPSTime(week, start));
    made.setUTCOffset(18.0, 0);
    return made;
}

SVIdentifier gps(std::uint32_t prn) { return SVIdentifier(prn, Constellation::GPS); }

using NoMonitoring = OutputTesting::ListeningOutputManager;

// A manager with one monitoring output (a file), so that the whole epoch runs.
class Epochs : public OutputTesting::ListeningOutputManager {
protected:
    Epochs() {
        // EXPECT, because an ASSERT returns from its function and cannot be used in a constructor.
        EXPECT_TRUE(manager.addEncoder(monitoring(), OutputTesting::file(directory.path() / "vms" / "status.txt")));
    }

    void epoch(std::vector<SolutionInformation> solutions, std::int32_t selected) {
        manager.processEpoch(std::move(solutions), selected, false, std::nullopt);
    }
    void at(double seconds) { manager.updateTime(GPSTime(week, start + seconds), 18.0, false); }
};

TEST_F(NoMonitoring, OnlyTheTidesRun) {
    TidesProcessorFake tides;
    manager.setTidesProcessor(&tides);
    // Solution 1 is selected but not good. With a monitoring output that raises 1001; here the
    // tides still get it and nothing is raised or stored as a solution.
    manager.processEpoch({solution(1, false), solution(2)}, 1, false, std::nullopt);
    ASSERT_EQ(tides.updated.size(), 1U);
    EXPECT_EQ(tides.updated.front().getSolutionType(), 1U);
    EXPECT_TRUE(status([](EngineStatus& s) { return s.tideInformation.has_value(); }));
    EXPECT_TRUE(status([](EngineStatus& s) { return s.solutions.empty(); }));
    EXPECT_THAT(reports(1001), IsEmpty());
    // The fake is local and the manager is a fixture member that outlives it, so the pointer is
    // taken back before the test ends.
    manager.setTidesProcessor(nullptr);
}

TEST_F(Epochs, CalculationChangedOnlyFromTheSecondEpoch) {
    // The first epoch has no selection before it to compare with, so selecting 6 is no change;
    // going from 6 to 1 in the second is.
    epoch({solution(1), solution(6)}, 6);
    EXPECT_THAT(reports(411), IsEmpty());
    epoch({solution(1), solution(6)}, 1);
    EXPECT_THAT(reports(411), ElementsAre("raised"));
}

TEST_F(Epochs, ABadVrelSolutionRaisesPositionUnavailableAndClearsOthersByOneReport) {
    logger.setEventState(1002, true);
    // One epoch is enough to raise 1001 but not to end 1002, which was active before and stays so.
    epoch({solution(1, false)}, 1);
    EXPECT_THAT(reports(1001), ElementsAre("raised"));
    EXPECT_TRUE(isActive(1002));
}

TEST_F(Epochs, AVanishedTolvaretRaisesItsUnavailableAndEndsItsOtherEventsAtOnce) {
    {
        std::lock_guard lock(manager.getMutex());
        manager.getEngineStatus().lbandInformation.getStationService(2).getOrCreateStation(14);
    }
    manager.setSBASEnabled(true);
    // The first epoch contains solution 3 and the second does not; that difference is what raises
    // 1201. The five other events are set in between, so they are active when the solution
    // vanishes, and this one epoch ends them without waiting for more reports.
    epoch({solution(3), solution(5), solution(4)}, 3);
    for (const int id : {1202, 1203, 1204, 1205, 1208}) logger.setEventState(id, true);
    epoch({solution(5), solution(4)}, 5);
    EXPECT_THAT(reports(1201), ElementsAre("raised"));
    for (const int id : {1202, 1203, 1204, 1205, 1208}) EXPECT_FALSE(isActive(id)) << id;
}

TEST_F(Epochs, AVanishedUncorrectedSolutionBehindSBASRaisesNothing) {
    manager.setSBASEnabled(true);
    // Solution 6 vanishes between the epochs as solution 3 does above, but solution 5 is still
    // there and SBAS is on, so 1501 stays silent.
    epoch({solution(6), solution(5)}, 6);
    epoch({solution(5)}, 5);
    EXPECT_THAT(reports(1501), IsEmpty());
}

struct DropCase {
    int dropped;
    bool raised;
};

class SignalDrops : public Epochs, public testing::WithParamInterface<DropCase> {};

TEST_P(SignalDrops, ThreeUsedSatellitesDroppingMoreThanTenDbHzRaiseTheUncorrectedDrop) {
    const std::vector<SVIdentifier> used{gps(1), gps(2), gps(3), gps(4)};
    SatelliteList list;
    SignalTable levels;
    for (const SVIdentifier satellite : used) {
        list.add(SatelliteListEntry(satellite, 1.0, 0.8, true));
        levels[satellite] = {{"L1", 45.0}, {"L2", 40.0}};
    }
    const auto track = [&] {
        std::lock_guard lock(manager.getMutex());
        for (auto& record : manager.getEngineStatus().gnssInformation.getConstellations())
            record.updateSatellites(list, levels);
    };
    track();
    SolutionInformation uncorrected = solution(6);
    uncorrected.setUsedSatellites(list, false);
    epoch({uncorrected}, 6);
    // L2 falls from 40.0 to 29.5, a drop of 10.5 dB-Hz against the level in the first epoch, while
    // L1 stays at 45.0. Three such satellites out of the four used raise 1511; two do not.
    for (int index = 0; index < GetParam().dropped; ++index) levels[used[index]]["L2"] = 29.5;
    track();
    epoch({uncorrected}, 6);
    EXPECT_EQ(reports(1511).size(), GetParam().raised ? 1U : 0U);
}

INSTANTIATE_TEST_SUITE_P(Cases, SignalDrops, testing::Values(DropCase{3, true}, DropCase{2, false}));

TEST_F(Epochs, AReceiverHeadingOlderThanThirtySecondsIsLost) {
    struct Case {
        double age;
        bool lost;
    };
    for (const Case c : {Case{29.0, false}, Case{30.5, true}}) {
        // Each case goes back to the start and gives the heading there, so its age at the epoch is
        // exactly c.age: 29.0 s is kept, 30.5 s is lost. The case without loss comes first, before
        // 503 can be active.
        at(0);
        manager.setHeading(1.0, false);
        at(c.age);
        epoch({solution(1)}, 1);
        EXPECT_EQ(isActive(503), c.lost) << c.age;
        EXPECT_EQ(status([](EngineStatus& s) { return s.receiverHeadingValid; }), !c.lost) << c.age;
    }
}

TEST_F(Epochs, ACorrectionSourceChangeIsReportedOnceWithinAMinute) {
    const auto source = [this](std::int32_t id, double seconds) {
        std::lock_guard lock(manager.getMutex());
        auto& service = manager.getEngineStatus().lbandInformation.getPPPService(0);
        service.setConstellationEnabled(1, true);
        service.updateCorrections(1, {gps(3)}, GPSTime(week, start + seconds), id, false);
    };
    source(4, 0);
    epoch({solution(1)}, 1);
    epoch({solution(1)}, 1);
    // The source goes from 4 to 5 at 10 s, which is reported, and from 5 to 6 at 20 s. That is 10
    // s after the report and within the minute, so the list still has one entry.
    at(10);
    source(5, 10);
    epoch({solution(1)}, 1);
    EXPECT_THAT(reports(1007), ElementsAre("raised"));
    at(20);
    source(6, 20);
    epoch({solution(1)}, 1);
    EXPECT_THAT(reports(1007), ElementsAre("raised"));
}

TEST_F(Epochs, ATargetBeyondTheSecondRingLiesInRingTwo) {
    // Heading 0 and a reference with no offsets put the vessel's point on the solution's position,
    // so the range is the rhumb line's own length of 750 m. That is past the radii 100 and 500 and
    // short of 1000, which gives ring 2.
    manager.setHeading(0.0, false);
    manager.setVesselReferences({{1, true, 0, 0, 0}});
    const GeodeticVector target =
        Halvorn::Coordinates::applyRhumbLine(home, Halvorn::Coordinates::RhumbLine(750.0, 0.3));
    manager.setTargets({{9, target, {100.0, 500.0, 1000.0}}});
    epoch({solution(1)}, 1);
    const auto ranges = status([](EngineStatus& s) { return s.targetRanges; });
    ASSERT_TRUE(ranges.has_value());
    ASSERT_EQ(ranges->size(), 1U);
    EXPECT_NEAR(ranges->front().range, 750.0, 1e-3);
    EXPECT_EQ(ranges->front().ring, 2U);
    EXPECT_EQ(ranges->front().targetId, 9U);
    EXPECT_EQ(ranges->front().referenceId, 1U);
}

// A vessel a few metres from the north pole: its point 50 m ahead lies beyond the pole, where no rhumb line ends. That
// point has no position this epoch and measures no target; the solution's own point and the epoch's status stay.
TEST_F(Epochs, AVesselPointBeyondThePoleHasNoPositionAndTheEpochGoesOn) {
    manager.setHeading(0.0, false);
    manager.setVesselReferences({{1, true, 0, 0, 0}, {2, false, 50.0, 0, 0}});
    // 1e-6 rad of latitude is about 6.4 m, so the 50 m offset at heading 0 passes the pole.
    const GeodeticVector nearPole{std::numbers::pi / 2 - 1e-6, 0.1, 20.0};
    manager.setTargets({{9, home, {100.0}}});
    epoch({solution(1, true, nearPole)}, 1);
    const auto ranges = status([](EngineStatus& s) { return s.targetRanges; });
    ASSERT_TRUE(ranges.has_value());
    ASSERT_EQ(ranges->size(), 1U);
    EXPECT_EQ(ranges->front().referenceId, 1U);
    EXPECT_THROW(manager.getTargetPosition(2), std::out_of_range);
    EXPECT_EQ(manager.getTargetPosition(1).getFirst(), nearPole.getFirst());
}

TEST_F(Epochs, AGeodesyErrorLeavesTheEpochWithTheLockFree) {
    manager.setHeading(0.0, false);
    manager.setVesselReferences({{1, true, 0, 0, 0}});
    manager.setTargets({{9, home, {100.0}}});
    // A default-made position makes the range calculation throw, and the exception comes out of
    // processEpoch. try_lock succeeds because the mutex was released on the way, and it is
    // unlocked again for the next epoch, which then works as usual.
    EXPECT_THROW(epoch({solution(1, true, GeodeticVector())}, 1), std::logic_error);
    ASSERT_TRUE(manager.getMutex().try_lock());
    manager.getMutex().unlock();
    epoch({solution(1)}, 1);
    EXPECT_EQ(status([](EngineStatus& s) { return s.solutions.size(); }), 1U);
    EXPECT_TRUE(status([](EngineStatus& s) { return s.targetRanges.has_value(); }));
}

// The "Timestamp" of every status message among the texts, in order.
std::vector<std::int64_t> statusTimestamps(const std::vector<std::string>& texts) {
    std::vector<std::int64_t> stamps;
    for (const std::string& text : texts) {
        if (text.starts_with("{\"HB\"") || text.starts_with("{\"Initial\"") || !text.starts_with("{")) continue;
        // The last occurrence is taken, in case an inner object has the key as well. The key with
        // quotes and colon has 12 characters, and stoll stops at the first character after the
        // digits.
        const auto key = text.rfind("\"Timestamp\":");
        if (key != std::string::npos) stamps.push_back(std::stoll(text.substr(key + 12)));
    }
    return stamps;
}

// Almanacs for the whole sky and no leap-second table (a first start without its file, before the almanac's UTC
// page): the outage prediction can scan but cannot date what it finds.
TEST_F(Epochs, AnOutagePredictionThatCannotBeDatedLeavesEveryEpochItsStatusAndIsTracedOnce) {
    // The leap second manager is one instance for the whole process, so the test first makes sure
    // nothing has filled it.
    ASSERT_TRUE(Halvorn::Core::LeapSecondManager::getInstance().isEmpty());
    for (const auto& record : Trelmar::GNSSData::Testing::gpsConstellation(GPSTime(week, start))) {
        ASSERT_TRUE(almanacs.addGPSAlmanac(record));
    }
    SatelliteList used;
    for (std::uint32_t prn = 1; prn <= 4; ++prn) used.add(SatelliteListEntry(gps(prn), 0.0, 0.5, true));
    Halvorn::Core::Clock::SteadyTime steady{};
    const Halvorn::Core::ScopedClock clock({}, [&steady] { return steady; });

    // The third epoch comes after the minute in which the prediction is not tried again; it fails again.
    const std::vector<std::chrono::seconds> steadyTimes{0s, 30s, 61s};
    for (std::size_t index = 0; index < steadyTimes.size(); ++index) {
        steady = Halvorn::Core::Clock::SteadyTime{} + steadyTimes[index];
        // GNSS time moves 1 s per epoch while the steady clock jumps, so the minute between
        // attempts is seen to follow the steady clock.
        at(static_cast<double>(index));
        SolutionInformation made = solution(1);
        made.setSolutionTime(GPSTime(week, start + static_cast<double>(index)));
        made.setUsedSatellites(used, false);
        made.setElevationMask(10.0 * std::numbers::pi / 180.0);  // the geometry is poor now and then
        EXPECT_NO_THROW(epoch({made}, 1)) << index;
        EXPECT_FALSE(status([](EngineStatus& s) { return s.prediction.has_value(); })) << index;
    }
    const auto folder = directory.path() / "vms";
    ASSERT_TRUE(OutputTesting::eventually([&] {
        std::vector<std::string> written;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            for (auto& line : OutputTesting::fileLines(entry.path())) written.push_back(line);
        return statusTimestamps(written).size() == steadyTimes.size();
    }));
    // Attempts at 0 s and 61 s both fail, yet the trace has exactly one line.
    EXPECT_THAT(traceLines(std::string(Trelmar::Output::OutputManager::traceChannel)),
                ElementsAre(testing::HasSubstr(
                    "DOP outage prediction failed: Leap second manager is empty. Epochs go on without a prediction; "
                    "it is tried again once a minute.")));
}

TEST_F(NoMonitoring, AWebSocketClientAndAFileGetOneStatusMessagePerEpochInOrder) {
    const std::uint16_t port = OutputTesting::freePort();
    const auto path = directory.path() / "vms" / "status.txt";
    ASSERT_TRUE(manager.addEncoder(monitoring(), OutputTesting::webSocket(port)));
    ASSERT_TRUE(manager.addEncoder(monitoring(), OutputTesting::file(path)));
    manager.start();
    TrelmarTesting::MonitorClientProcess client(TrelmarTesting::MonitorClientProcess::Transport::WebSocket, port);
    // The epochs wait for the client's first message; a client still connecting would miss the
    // early ones.
    ASSERT_TRUE(client.waitForMessagePrefix("{\"Initial\""));

    constexpr int epochs = 50;
    for (int index = 0; index < epochs; ++index) {
        SolutionInformation made = solution(1);
        made.setSolutionTime(GPSTime(week, start + index));
        made.setUTCOffset(18.0, 0);
        manager.updateTime(GPSTime(week, start + index), 18.0, false);
        manager.processEpoch({made}, 1, false, std::nullopt);
    }
    std::vector<std::int64_t> expected;
    // GPS week 2350 and 302400 s is 1737547200 s in Unix time; less 18 leap seconds that is
    // 1737547182, here in milliseconds. Each epoch adds 1000.
    for (int index = 0; index < epochs; ++index) expected.push_back(1737547182000 + 1000LL * index);

    std::vector<std::string> received;
    ASSERT_TRUE(client.waitFor([&](const auto& report) {
        if (report.kind == "message") received.push_back(report.text);
        return statusTimestamps(received).size() == epochs;
    }));
    EXPECT_EQ(statusTimestamps(received), expected);

    std::vector<std::string> written;
    // Scans the folder rather than opening path, as the output puts the date into the file's name.
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
        for (auto& line : OutputTesting::fileLines(entry.path())) written.push_back(line);
    EXPECT_EQ(statusTimestamps(written), expected);
    manager.stop();
}

}  // namespace

}  // namespace OutputManagerEpochTestFile

// The solution epoch of the NovAtel data input: satellite signals and position solution logs built by
// tools/novatel-logs, fed to the input's message manager, the output side a recording stand-in.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "core/LeapSecondManager.h"
#include "gnssdata/AlmanacStore.h"
#include "input/NovAtelInputTestSupport.h"
#include "input/RecordingOutputManager.h"
#include "input/SolutionEpoch.h"

namespace SolutionEpochTestFile {

using namespace InputTest;
using namespace Halvorn::TestPeers;
using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Trelmar::GNSSData::SolutionInformation;
using Trelmar::Input::TessarynCombinedNovAtel;

namespace {

// Week of the logs the tests feed. A time that falls before the start of this week must show up as
// week - 1, as the correction time of the full record test does.
constexpr std::uint16_t week = 2300;

using EpochCall =
    std::tuple<std::vector<SolutionInformation>, std::int32_t, bool, std::optional<Halvorn::NovAtel::INSPVAXLog>>;

// The signal logs of the tests: two GPS satellites, one high, both with their second status flag.
std::vector<TrackedSatelliteFields> defaultSatellites() {
    // Satellite 3 at 60 degrees lies above the 50 degree limit for high satellites and satellite 7
    // at 20 degrees below it, so an epoch with these defaults has exactly one high satellite.
    return {{.system = 0,
             .satelliteId = 3,
             .status = 3,
             .azimuthDegrees = 10.0F,
             .elevationDegrees = 60.0F,
             .signals = {{33, 45.0F}, {68, 40.0F}}},
            {.system = 0,
             .satelliteId = 7,
             .status = 2,
             .azimuthDegrees = 200.0F,
             .elevationDegrees = 20.0F,
             .signals = {{33, 38.0F}}}};
}

// A position log with valid coordinates whose raw type, age and flags decide how the input
// classifies it. The default flags of 0 mean not primary, not INS-aided, and without heading or
// speed.
PositionSolutionBody solutionOf(std::uint32_t rawType, float solutionAge = 0.0F, std::uint32_t flags = 0) {
    PositionSolutionBody body;
    body.solutionType = rawType;
    body.solutionAge = solutionAge;
    body.flags = flags;
    body.latitudeDegrees = 59.9;
    body.longitudeDegrees = 10.7;
    body.height = 40.0;
    // These are the PRNs of defaultSatellites(), so the solution uses satellites that the signal
    // log of the same epoch has reported.
    body.systems = {usedPRNs(0, {3, 7})};
    return body;
}

// Reduces records to their types in unchanged order, so one comparison checks which records an
// epoch holds and how they were sorted.
std::vector<std::int32_t> typesOf(const std::vector<SolutionInformation>& solutions) {
    std::vector<std::int32_t> types;
    for (const auto& solution : solutions) types.push_back(static_cast<std::int32_t>(solution.getSolutionType()));
    return types;
}

// Feeds encoded logs to a real input and reads the result back from the calls that reach the
// recording output. A signal log opens an epoch, position logs of the same time follow, and the
// one with sequence 0 triggers processEpoch.
class SolutionEpochTest : public testing::Test {
protected:
    // The members, input included, are built before this body runs, so calls recorded during
    // construction are dropped and the counts in the tests start from zero.
    SolutionEpochTest() { output.clear(); }

    void feedSignals(double seconds, std::vector<TrackedSatelliteFields> satellites = defaultSatellites()) {
        feed(input, logAt(SatelliteSignalsBody{.satellites = std::move(satellites)}, week, seconds));
    }
    // The solutions of one set, their sequence counting down to 0.
    void feedSolutions(double seconds, const std::vector<PositionSolutionBody>& solutions) {
        // The decrement comes before use, so three solutions get the sequences 2, 1 and 0. The 0
        // marks the last log of the set; an empty list feeds nothing and closes no set.
        auto sequence = static_cast<std::uint16_t>(solutions.size());
        for (const auto& body : solutions) feed(input, logAt(body, week, seconds, --sequence));
    }
    // The signal log has to go first: a set that ends before the signal log of its time has
    // arrived is discarded.
    void epoch(double seconds, const std::vector<PositionSolutionBody>& solutions) {
        feedSignals(seconds);
        feedSolutions(seconds, solutions);
    }
    // Unpacks the latest processEpoch call in argument order: sorted records, type of the primary
    // solution, whether the primary is INS-aided, and the INSPVAX log if there was one.
    EpochCall lastEpoch() const {
        const auto call = output.last("processEpoch");
        return call
            .as<std::vector<SolutionInformation>, std::int32_t, bool, std::optional<Halvorn::NovAtel::INSPVAXLog>>();
    }
    std::vector<std::int32_t> lastTypes() const { return typesOf(std::get<0>(lastEpoch())); }

    TemporaryTrace trace;
    RecordingOutputManager output;
    Halvorn::Core::LeapSecondManager leapSeconds;
    Trelmar::GNSSData::AlmanacStore almanacs{leapSeconds};
    // Members are initialised in declaration order and destroyed in reverse. The input is handed
    // the output, the almanac store and the leap seconds, so it must stay declared after them.
    TessarynCombinedNovAtel input{&output, nullptr, TessarynCombinedNovAtel::kr3Kind, 1, almanacs, leapSeconds};
};

struct TypeCase {
    const char* name;
    std::uint32_t rawType;
    float solutionAge;
    std::optional<std::int32_t> type;  // none: no epoch is processed
};

// Runs with a fresh fixture per case, so no set, tier selection or recorded call carries over from
// one raw type to the next.
class SolutionTypeTest : public SolutionEpochTest, public testing::WithParamInterface<TypeCase> {};

TEST_P(SolutionTypeTest, RawTypeAndAgeGiveTheSolutionType) {
    epoch(100.0, {solutionOf(GetParam().rawType, GetParam().solutionAge)});
    if (GetParam().type) {
        EXPECT_EQ(lastTypes(), std::vector<std::int32_t>{*GetParam().type});
    } else {
        // The dropped log was the single one of its set. With no record left the epoch is not
        // processed, rather than passed on with an empty list.
        EXPECT_EQ(output.count("processEpoch"), 0U);
    }
}

// Raw types 13 and 10 depend on the solution age. With age 0, 13 gives type 5 and 10 gives no
// record; with a positive age such as 0.4 or 0.2 both give type 7. A raw type without a mapping,
// here 42, becomes 11.
INSTANTIATE_TEST_SUITE_P(Types, SolutionTypeTest,
                         testing::Values(TypeCase{"AssistedSBASFresh", 13, 0.0F, 5},
                                         TypeCase{"AssistedSBASAged", 13, 0.4F, 7},
                                         TypeCase{"AssistedNoneFreshIsDropped", 10, 0.0F, std::nullopt},
                                         TypeCase{"AssistedNoneAged", 10, 0.2F, 7}, TypeCase{"FirstTier", 8, 0.5F, 1},
                                         TypeCase{"RTK", 6, 0.0F, 0}, TypeCase{"Unknown", 42, 0.0F, 11}),
                         [](const auto& info) { return info.param.name; });

TEST_F(SolutionEpochTest, TheLastLogOfASetProcessesTheEpochOnce) {
    // Two different constellation sets, so the checks at the end can tell which of them a record
    // took its constellations from.
    output.setServiceConstellations(0, {1, 2});
    output.setTrackedConstellations({1, 2, 4});
    feedSignals(100.0);
    // The signal log causes output calls of its own, such as the SBAS correction. Clearing here
    // leaves just the calls made by the solution logs.
    output.clear();
    // Flag 0x1 marks this log as the primary solution. It comes first in the set, so the input has
    // to remember it until the set closes.
    feed(input, logAt(solutionOf(8, 0.0F, 0x1), week, 100.0, 2));
    feed(input, logAt(solutionOf(1), week, 100.0, 1));
    // Logs with sequence 2 and 1 are only collected; nothing may reach the output before the set
    // is complete.
    EXPECT_TRUE(output.calls().empty());

    feed(input, logAt(solutionOf(4), week, 100.0, 0));

    // The order is part of the contract: time and satellite status are updated before the epoch,
    // and the constellations are fetched before processEpoch, because the records carry them.
    EXPECT_EQ(output.names(),
              (std::vector<std::string>{"updateTime", "updateSatelliteStatus", "getTrackedSatellites",
                                        "getServiceConstellations", "getTrackedConstellations", "processEpoch"}));
    EXPECT_EQ((output.last("updateTime").as<Halvorn::Core::GPSTime, double, bool>()),
              std::make_tuple(Halvorn::Core::GPSTime(week, 100.0), 18.0, false));
    const auto [solutions, primaryType, primaryINS, ins] = lastEpoch();
    // Raw types 8, 1 and 4 become 1, 6 and 5. The records arrive in that order but are handed over
    // sorted by type.
    EXPECT_EQ(typesOf(solutions), (std::vector<std::int32_t>{1, 5, 6}));
    EXPECT_EQ(primaryType, 1);
    EXPECT_FALSE(primaryINS);
    EXPECT_FALSE(ins.has_value());
    // Ids match the position after sorting, not the order of arrival: the log fed last has id 1.
    for (std::size_t i = 0; i < solutions.size(); ++i) EXPECT_EQ(solutions[i].getSolutionId(), static_cast<int>(i));
    // The type 1 record has the constellations of service 0 and the type 6 record the tracked
    // ones, while type 5 has constellation 1 alone.
    EXPECT_EQ(solutions[0].getSolutionConstellations(), (std::set<std::int32_t>{1, 2}));
    EXPECT_EQ(solutions[1].getSolutionConstellations(), (std::set<std::int32_t>{1}));
    EXPECT_EQ(solutions[2].getSolutionConstellations(), (std::set<std::int32_t>{1, 2, 4}));
}

// The set of second 100 closes while the newest signal log is still that of second 99. The
// matching signal log arriving afterwards does not revive it.
TEST_F(SolutionEpochTest, ASetThatEndsBeforeItsSignalLogIsDiscardedAndForgotten) {
    feedSignals(99.0);
    feedSolutions(100.0, {solutionOf(8), solutionOf(1)});
    feedSignals(100.0);
    EXPECT_EQ(output.count("processEpoch"), 0U);

    epoch(101.0, {solutionOf(4)});
    // One record of type 5 shows that the two discarded solutions were not carried into the next
    // set.
    EXPECT_EQ(lastTypes(), (std::vector<std::int32_t>{5}));
}

// The set of second 100 stays open because its log with sequence 0 never comes. The next set finds
// that leftover and is given up too, which clears the state, so second 102 works again.
TEST_F(SolutionEpochTest, ASetWithoutItsLastLogSpoilsOnlyItselfAndTheNextSet) {
    feedSignals(100.0);
    feed(input, logAt(solutionOf(8), week, 100.0, 1));
    epoch(101.0, {solutionOf(4)});
    EXPECT_EQ(output.count("processEpoch"), 0U);
    epoch(102.0, {solutionOf(4)});
    EXPECT_EQ(lastTypes(), (std::vector<std::int32_t>{5}));
}

// Throws from processEpoch once, as an output side failing mid-epoch would.
class FailingOnceOutputManager : public RecordingOutputManager {
public:
    void processEpoch(std::vector<SolutionInformation> solutions, std::int32_t selectedType, bool selectedINSAided,
                      const std::optional<Halvorn::NovAtel::INSPVAXLog>& insLog) override {
        // Recording comes before the throw, so the failed call is counted as well; the test relies
        // on this when it expects two calls.
        RecordingOutputManager::processEpoch(std::move(solutions), selectedType, selectedINSAided, insLog);
        if (!failed) {
            // Set before throwing, since nothing after the throw would run. Otherwise the second
            // epoch would fail too.
            failed = true;
            throw std::runtime_error("epoch failed");
        }
    }

private:
    bool failed = false;
};

TEST_F(SolutionEpochTest, ASetIsForgottenAlsoWhenItsProcessingThrew) {
    // The fixture's own input is tied to a different output, so this test builds its own pair. The
    // output is declared first to outlive the input that points to it.
    FailingOnceOutputManager failing;
    TessarynCombinedNovAtel failingInput(&failing, nullptr, TessarynCombinedNovAtel::kr3Kind, 1, almanacs, leapSeconds);
    feed(failingInput, logAt(SatelliteSignalsBody{.satellites = defaultSatellites()}, week, 100.0));
    feed(failingInput, logAt(solutionOf(8), week, 100.0, 1));
    // Closes the set and makes processEpoch throw. The exception does not come out of feed; it
    // ends as a trace line, which is checked below.
    feed(failingInput, logAt(solutionOf(1), week, 100.0, 0));
    feed(failingInput, logAt(SatelliteSignalsBody{.satellites = defaultSatellites()}, week, 101.0));
    feed(failingInput, logAt(solutionOf(4), week, 101.0, 0));

    ASSERT_EQ(failing.count("processEpoch"), 2U);
    // The second call holds one record, so the two records of the failed set were removed although
    // their processing ended in an exception.
    EXPECT_EQ(typesOf(std::get<0>(failing.last("processEpoch")
                                      .as<std::vector<SolutionInformation>, std::int32_t, bool,
                                          std::optional<Halvorn::NovAtel::INSPVAXLog>>())),
              (std::vector<std::int32_t>{5}));
    const auto lines = trace.lines();
    // One line means that the failure was traced once and the following epoch caused no further
    // drop.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(lines[0].find("message 2031 dropped: epoch failed"), std::string::npos) << lines[0];
}

TEST_F(SolutionEpochTest, RTKMonitoringAddsABadRTKRecordDatedLikeTheSet) {
    input.setRTKMonitoring(true);
    epoch(100.0, {solutionOf(1)});
    const auto solutions = std::get<0>(lastEpoch());
    // The set has a type 6 solution and no RTK one. Monitoring adds the missing type 0 record,
    // which then sorts to the front.
    ASSERT_EQ(typesOf(solutions), (std::vector<std::int32_t>{0, 6}));
    EXPECT_TRUE(solutions[0].isBad());
    // The added record has no log behind it, so its time and UTC offset have to come from the set
    // it joins.
    EXPECT_EQ(solutions[0].getSolutionTime(), Halvorn::Core::GPSTime(week, 100.0));
    EXPECT_EQ(solutions[0].getUTCOffset(), 18.0);
}

TEST_F(SolutionEpochTest, AnEntitledFirstTierWithoutASolutionGetsAPlaceholderThatSortsFirst) {
    // The info log has to precede the epoch, because its service flags are what entitles the
    // receiver to the first tier when the set is processed.
    feed(input, logAt(HalvornInfoBody{.serialNumber = 1, .serviceFlags = 512 | 2048, .serviceCode = ""}, week, 99.0));
    epoch(100.0, {solutionOf(4), solutionOf(1)});
    const auto solutions = std::get<0>(lastEpoch());
    EXPECT_EQ(typesOf(solutions), (std::vector<std::int32_t>{1, 5, 6}));
    EXPECT_TRUE(solutions[0].isBad());
    EXPECT_TRUE(solutions[0].isPro());
    // The entitlement came from the info log; the output is not asked whether the service is
    // enabled.
    EXPECT_EQ(output.count("isServiceEnabled"), 0U);
}

TEST_F(SolutionEpochTest, TheSecondTierSourcePutsItsRecordBeforeTheFirstTier) {
    // Source 2 changes the sort order but not the types: raw 8 and 7 remain types 1 and 2, yet 2
    // now precedes 1. Resetting the source restores plain type order from the next epoch on.
    input.setPPPSource(2);
    epoch(100.0, {solutionOf(8), solutionOf(7), solutionOf(1)});
    EXPECT_EQ(lastTypes(), (std::vector<std::int32_t>{2, 1, 6}));
    input.setPPPSource(std::nullopt);
    epoch(101.0, {solutionOf(8), solutionOf(7), solutionOf(1)});
    EXPECT_EQ(lastTypes(), (std::vector<std::int32_t>{1, 2, 6}));
}

TEST_F(SolutionEpochTest, PPPPlaceholdersFollowOnlyAnEpochThatSelectedATier) {
    output.setServiceEnabled(1, true);
    output.setServiceEnabled(2, true);
    epoch(100.0, {solutionOf(1)});
    EXPECT_EQ(lastTypes(), (std::vector<std::int32_t>{6}));
    // While no epoch has selected a tier, the input does not even ask for the enabled services,
    // although both are enabled.
    EXPECT_EQ(output.count("isServiceEnabled"), 0U);

    // Raw type 8 gives type 1 and so selects a tier. The input remembers that for later epochs
    // that have no tier solution of their own.
    epoch(101.0, {solutionOf(8)});
    epoch(102.0, {solutionOf(1)});
    EXPECT_EQ(lastTypes(), (std::vector<std::int32_t>{1, 2, 6}));

    output.setServiceEnabled(2, false);
    // The epoch before this one had no real tier solution either, yet type 1 still gets its
    // placeholder: the selection outlasts several epochs. Disabling service 2 removes just the
    // placeholder of type 2.
    epoch(103.0, {solutionOf(1)});
    EXPECT_EQ(lastTypes(), (std::vector<std::int32_t>{1, 6}));
}

// Both records of each epoch are of type 6, so the type cannot order them and INS aiding decides.
// In each epoch the record expected first is fed second, so keeping the arrival order would fail.
TEST_F(SolutionEpochTest, WithinATypeINSAidedRecordsComeFirstOnlyWhenThePrimaryIsINSAided) {
    const std::uint32_t primary = 0x1;
    const std::uint32_t insAided = 0x40;
    epoch(100.0, {solutionOf(1, 0.0F, insAided), solutionOf(1, 0.0F, primary)});
    auto solutions = std::get<0>(lastEpoch());
    EXPECT_FALSE(solutions[0].isINS());
    EXPECT_TRUE(solutions[1].isINS());

    // Raw type 11 gives an INS-aided type 6 without flag 0x40. As it is also the primary, it moves
    // ahead of the unaided record.
    epoch(101.0, {solutionOf(1), solutionOf(11, 0.0F, primary)});
    const auto [aided, primaryType, primaryINS, ins] = lastEpoch();
    EXPECT_EQ(primaryType, 6);
    EXPECT_TRUE(primaryINS);
    EXPECT_TRUE(aided[0].isINS());
    EXPECT_FALSE(aided[1].isINS());
}

TEST_F(SolutionEpochTest, TheHeadingOfTheFirstHeadingSolutionWithTheDisplayOffset) {
    input.setHeadingMonitoring(true, 2.0 * degree);
    // Flag 0x20 marks a log that carries a heading. The second log has the flag too, with 100
    // degrees, to show that the first one is taken.
    auto first = solutionOf(8, 0.0F, 0x20);
    first.headingDegrees = 359.0F;
    first.secondHeadingDegrees = 1.5F;
    auto second = solutionOf(1, 0.0F, 0x20);
    second.headingDegrees = 100.0F;
    epoch(100.0, {first, second});
    const auto [heading, external] = output.last("setHeading").as<double, bool>();
    // 359 degrees plus the offset of 2 gives 361, which wraps to 1 degree. The output receives
    // radians.
    EXPECT_NEAR(heading, 1.0 * degree, 1e-12);
    EXPECT_FALSE(external);
    // The second heading field of the log is reported as the standard deviation, and the display
    // offset is not added to it.
    EXPECT_DOUBLE_EQ(output.last("setHeadingSD").only<double>(), 1.5F * degree);

    // An epoch without a heading solution must actively withdraw the previous heading and its
    // deviation, or the output would keep showing old values.
    epoch(101.0, {solutionOf(8)});
    EXPECT_EQ(output.count("setHeadingNoData"), 1U);
    EXPECT_EQ(output.count("clearHeadingSD"), 1U);
}

TEST_F(SolutionEpochTest, WithoutHeadingMonitoringNoHeadingIsReported) {
    epoch(100.0, {solutionOf(8, 0.0F, 0x20)});
    for (const char* name : {"setHeading", "setHeadingNoData", "setHeadingSD", "clearHeadingSD"})
        EXPECT_EQ(output.count(name), 0U) << name;
}

TEST_F(SolutionEpochTest, AnEpochWithoutHighSatellitesClearsTheScintillationState) {
    input.setScintillationMonitor(true, nullptr);
    // The single satellite stands at 20 degrees, below the limit for high satellites, so the
    // monitor has nothing to evaluate in this epoch.
    feedSignals(100.0,
                {{.system = 0, .satelliteId = 3, .status = 2, .elevationDegrees = 20.0F, .signals = {{33, 40.0F}}}});
    feedSolutions(100.0, {solutionOf(1)});
    EXPECT_EQ(output.last("setScintillationStatus").only<std::string>(), "");
    // The engine status is shared state guarded by the output's mutex, so it is locked before it
    // is read directly.
    std::lock_guard lock(output.getMutex());
    EXPECT_EQ(output.getEngineStatus().gnssInformation.getScintillationStatus(), "");
    EXPECT_EQ(output.getEngineStatus().gnssInformation.getScintillationValue(), 0.0);
}

TEST_F(SolutionEpochTest, TheLatestINSPVAXGoesWithTheEpoch) {
    input.setINSMonitoring(true);
    // Dated half a second before the epoch. The latest log is attached as it is; its time need not
    // equal that of the set.
    feed(input, logAt(INSPVAXBody{.insStatus = 3, .positionType = 74, .azimuthDegrees = 12.0}, week, 99.5));
    epoch(100.0, {solutionOf(8)});
    const auto ins = std::get<3>(lastEpoch());
    ASSERT_TRUE(ins.has_value());
    EXPECT_DOUBLE_EQ(ins->azimuth, 12.0 * degree);
}

TEST_F(SolutionEpochTest, TheSolutionLogBecomesItsRecord) {
    PositionSolutionBody body = solutionOf(15, 0.0F, 0x1C);  // RTK, INS-assisted; F-test, W-test, speed and course
    body.solutionStatus = 1;
    // Latitude 90 and longitude 180 are the ends of their ranges and must still count as a valid
    // position; a latitude of 91 does not.
    body.latitudeDegrees = 90.0;
    body.longitudeDegrees = 180.0;
    body.height = 100.0;
    body.undulation = 20.0F;
    body.latitudeSigma = 0.3F;
    body.longitudeSigma = 0.4F;
    body.heightSigma = 0.7F;
    body.semiMajorAxis = 2.447F;
    body.semiMinorAxis = 4.894F;
    body.orientationDegrees = 30.0F;
    body.speedKnots = 1.94384449F;
    body.courseDegrees = 90.0F;
    body.integrityA = 1.25F;
    body.correctionAge = 150.0F;
    body.pdop = 2.0F;
    body.hdop = 1.0F;
    body.vdop = 1.5F;
    body.elevationMaskDegrees = 7.0F;
    body.systems = {usedPRNs(0, {1, 2}), usedPRNs(2, {120})};
    body.stations = {"0012", "0040"};
    epoch(100.0, {body});
    const auto solutions = std::get<0>(lastEpoch());
    ASSERT_EQ(solutions.size(), 1U);
    const SolutionInformation& record = solutions[0];
    EXPECT_EQ(record.getSolutionType(), 0U);
    EXPECT_TRUE(record.isSettling());
    EXPECT_TRUE(record.getPosition().isValid());
    // The third coordinate is height plus undulation: 100 + 20 = 120.
    EXPECT_DOUBLE_EQ(record.getPosition().getThird(), 120.0);
    EXPECT_DOUBLE_EQ(record.getUndulation(), 20.0);
    // The horizontal deviation combines both sigmas: the root of 0.3² + 0.4² is 0.5. The tolerance
    // allows for the log's float fields.
    EXPECT_NEAR(record.getHorizontalSD(0), 0.5, 1e-6);
    // The axes of the log are divided by 2.447, so 2.447 becomes 1 and 4.894 becomes 2.
    EXPECT_NEAR(record.getSemiMajor(0), 1.0, 1e-6);
    EXPECT_NEAR(record.getSemiMinor(0), 2.0, 1e-6);
    EXPECT_NEAR(record.getOrientation(), 30.0 * degree, 1e-6);
    // 1.94384449 knots are one metre per second.
    EXPECT_NEAR(record.getSpeed(), 1.0, 1e-6);
    EXPECT_NEAR(record.getCourse(), 90.0 * degree, 1e-6);
    EXPECT_DOUBLE_EQ(record.getMDE(), 1.25);
    EXPECT_TRUE(record.getFTest());
    EXPECT_TRUE(record.getWTest());
    // Second 100 minus a correction age of 150 s is 50 s before the week starts, so the time
    // borrows a week of 604800 s and lands in week - 1.
    EXPECT_EQ(record.getCorrectionTime(), Halvorn::Core::GPSTime(week - 1, 604800.0 - 50.0));
    EXPECT_EQ(record.getHDOP(), 1.0);
    EXPECT_EQ(record.getVDOP(), 1.5);
    EXPECT_NEAR(record.getElevationMask(), 7.0 * degree, 1e-7);
    EXPECT_NEAR(record.getVerticalSD(), 0.7, 1e-6);
    EXPECT_EQ(record.getUTCOffset(), 18.0);
    // Just the two GPS satellites count as used; PRN 120 of system 2 is left out of the list.
    ASSERT_EQ(record.getUsedSatellites().size(), 2U);
    EXPECT_EQ(record.getUsedSatellites().getEntries()[1].satellite, SVIdentifier(2, Constellation::GPS));
    EXPECT_EQ(record.getUsedStationIds(), (std::vector<std::int32_t>{12, 40}));
    EXPECT_EQ(record.getTotalStations(), 2U);
    // INS aiding follows from raw type 15 here, since the flags 0x1C do not contain 0x40.
    EXPECT_TRUE(record.isINS());
    EXPECT_FALSE(record.isPro());
}

TEST_F(SolutionEpochTest, SpeedAndCourseOnlyWithTheirFlag) {
    PositionSolutionBody body = solutionOf(8);
    body.speedKnots = 10.0F;
    body.courseDegrees = 90.0F;
    // One degree beyond the valid range. The record is still delivered, but its position is marked
    // invalid.
    body.latitudeDegrees = 91.0;
    epoch(100.0, {body});
    const auto record = std::get<0>(lastEpoch())[0];
    EXPECT_EQ(record.getSpeed(), 0.0);
    EXPECT_EQ(record.getCourse(), 0.0);
    EXPECT_FALSE(record.getPosition().isValid());
}

struct LevelCase {
    const char* name;
    double elevation;
    bool high;
};

class SignalLevelTest : public testing::TestWithParam<LevelCase> {};

// Calls publishSignalLevels directly with a hand-built log. The three satellites differ in status
// bits and constellation, to separate the tracked list, the level table and the table of high
// satellites.
TEST_P(SignalLevelTest, NamedSignalsOfTrackedSatellitesAndTheHighOnes) {
    RecordingOutputManager output;
    Halvorn::NovAtel::SatelliteSignalsLog log;
    Halvorn::NovAtel::TrackedSatellite glonass;
    glonass.satellite = SVIdentifier(5, Constellation::GLONASS);
    glonass.statusBit0 = true;
    glonass.statusBit1 = true;
    glonass.elevation = GetParam().elevation;
    glonass.signals = {{2177, 44.0}, {2211, 41.0}, {2212, 39.0}};
    Halvorn::NovAtel::TrackedSatellite gps;
    gps.satellite = SVIdentifier(9, Constellation::GPS);
    // In radians, about 28.6 degrees and so below the limit. With neither status bit set this
    // satellite is not tracked, yet its levels are still reported.
    gps.elevation = 0.5;
    gps.signals = {{32, 40.0}, {33, 42.0}};
    Halvorn::NovAtel::TrackedSatellite beidou;  // its signals are never recorded
    beidou.satellite = SVIdentifier(3, Constellation::BeiDou);
    beidou.statusBit1 = true;
    beidou.signals = {{12673, 40.0}};
    log.satellites = {glonass, gps, beidou};

    Trelmar::GNSSData::SatelliteList tracked;
    Trelmar::GNSSData::SignalTable high;
    Trelmar::Input::publishSignalLevels(&output, log, tracked, high);

    const auto [reported, levels] =
        output.last("updateSatelliteStatus").as<Trelmar::GNSSData::SatelliteList, Trelmar::GNSSData::SignalTable>();
    EXPECT_EQ(reported, tracked);
    // BeiDou has the same second status bit as GLONASS but is missing from the list, so GLONASS is
    // the sole entry.
    ASSERT_EQ(tracked.size(), 1U);
    EXPECT_EQ(tracked.getEntries()[0].satellite, glonass.satellite);
    EXPECT_TRUE(tracked.getEntries()[0].healthy);
    // L1 of GLONASS comes from signal 2177 and L2 from 2212; the 41.0 of 2211 appears nowhere. For
    // GPS, signal 33 supplies L1 and the 40.0 of 32 is left out.
    const Trelmar::GNSSData::SignalTable expected{{glonass.satellite, {{"L1", 44.0}, {"L2", 39.0}}},
                                                  {gps.satellite, {{"L1", 42.0}}}};
    EXPECT_EQ(levels, expected);
    if (GetParam().high) {
        EXPECT_EQ(high, (Trelmar::GNSSData::SignalTable{{glonass.satellite, {{"L1", 44.0}, {"L2", 39.0}}}}));
    } else {
        EXPECT_TRUE(high.empty());
    }
    std::lock_guard lock(output.getMutex());
    const auto& records = output.getEngineStatus().gnssInformation.getConstellations();
    EXPECT_EQ(records[1].getSatellites().at(5).signalStrengths.at("L1"), 44.0);
}

// The limit itself does not count as high: the comparison is strict, and 50.01 degrees is the
// first case to pass.
INSTANTIATE_TEST_SUITE_P(Elevations, SignalLevelTest,
                         testing::Values(LevelCase{"ExactlyFiftyDegrees", Trelmar::Input::highElevation, false},
                                         LevelCase{"JustAbove", 50.01 * degree, true}),
                         [](const auto& info) { return info.param.name; });

TEST(StrongestSBASTest, TheFirstOfTheStrongestTrackedSBASSatellites) {
    const auto sbas = [](std::uint32_t prn, bool tracked, std::vector<Halvorn::NovAtel::SignalLevel> signals) {
        Halvorn::NovAtel::TrackedSatellite satellite;
        satellite.sbasPRN = prn;
        satellite.statusBit1 = tracked;
        satellite.signals = std::move(signals);
        return satellite;
    };
    Halvorn::NovAtel::SatelliteSignalsLog log;
    // PRN 120 has the strongest signal but is not tracked. PRN 123 counts with its best signal, 44
    // rather than 38, and ties with 126, so the earlier one wins. PRN 127 has no signal at all.
    log.satellites = {sbas(120, false, {{1, 50.0}}), sbas(123, true, {{1, 38.0}, {2, 44.0}}),
                      sbas(126, true, {{1, 44.0}}), sbas(127, true, {})};
    const auto best = Trelmar::Input::strongestSBAS(log);
    EXPECT_EQ(best.prn, 123);
    EXPECT_EQ(best.signalStrength, 44.0);

    log.satellites = {sbas(120, false, {{1, 50.0}})};
    const auto none = Trelmar::Input::strongestSBAS(log);
    // With no tracked SBAS satellite the result is PRN 0 with strength 0, not the untracked
    // satellite.
    EXPECT_EQ(none.prn, 0);
    EXPECT_EQ(none.signalStrength, 0.0);
}

// No solution log is fed, so the correction is reported by the signal log itself and does not wait
// for an epoch.
TEST_F(SolutionEpochTest, EverySignalLogReportsTheStrongestSBASSatellite) {
    feedSignals(100.0, {{.system = 2, .satelliteId = 126, .status = 2, .signals = {{1, 41.0F}}}});
    const auto correction = output.last("setSBASCorrection").only<Halvorn::Encoders::SBASCorrection>();
    EXPECT_EQ(correction.prn, 126);
    EXPECT_EQ(correction.signalStrength, 41.0);
}

}  // namespace

}  // namespace SolutionEpochTestFile

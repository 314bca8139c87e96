/*
 * Drives an output manager through its setters and checks two results: the engine status it keeps,
 * read through status(), and the events it raises or clears in the logger, read through reports()
 * and isActive(). The manager, the logger and these readers come from the ListeningOutputManager
 * fixture. Several events are counted over a run of updates, so loops stop one update short of the
 * limit and the last one is sent by itself. Tests that write through getEngineStatus() hold the
 * manager's mutex meanwhile and release it before they call the manager again.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ListeningOutputManager.h"
#include "OutputTestSupport.h"
#include "coordinates/RhumbLine.h"
#include "core/TraceLogger.h"
#include "output/OutputManager.h"

namespace OutputManagerStatusTestFile {

using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Halvorn::Core::GeodeticVector;
using Halvorn::Core::GPSTime;
using Halvorn::Encoders::EngineStatus;
using Halvorn::Events::Event;
using testing::ElementsAre;
using testing::IsEmpty;
using Trelmar::Configuration::ReceiverModel;
using Trelmar::GNSSData::BeamAssignment;
using Trelmar::GNSSData::SatelliteList;
using Trelmar::GNSSData::SatelliteListEntry;
using Trelmar::GNSSData::SignalTable;
using Trelmar::GNSSData::SolutionInformation;
using Trelmar::Output::OutputManager;

namespace {

using StatusInputs = OutputTesting::ListeningOutputManager;

// This is pi / 6 as a literal. The elevation limit lies exactly here, so a value one rounding step
// higher would count as above it and break the test of the exact limit.
constexpr double thirtyDegrees = 0.5235987755982988;
// One degree over the limit, so that a low level is enough to make a satellite weak.
constexpr double above = 31.0 * M_PI / 180.0;

// In these tests state 3 stands for a good record and 0 for a bad one.
Halvorn::Encoders::INSRecord ins(std::int32_t state, double heading) {
    Halvorn::Encoders::INSRecord record;
    record.status = state;
    record.heading = heading;
    return record;
}

// The first record is stored as it came, 1.0. From the second on the offset is added, 1.0 + 0.5 =
// 1.5, and the sum is wrapped into one turn: 6.0 + 0.5 = 6.5, less 2 pi (6.28319), gives 0.21681.
TEST_F(StatusInputs, INSHeadingsCarryTheDisplayOffsetFromTheSecondRecordOn) {
    manager.setHeadingDisplayOffset(0.5);
    manager.setINSData(ins(3, 1.0));
    EXPECT_DOUBLE_EQ(status([](EngineStatus& s) { return s.insRecord->heading; }), 1.0);
    manager.setINSData(ins(3, 1.0));
    EXPECT_DOUBLE_EQ(status([](EngineStatus& s) { return s.insRecord->heading; }), 1.5);
    manager.setINSData(ins(3, 6.0));
    EXPECT_DOUBLE_EQ(status([](EngineStatus& s) { return s.insRecord->heading; }), 0.21681469282041377);
}

TEST_F(StatusInputs, INSAidingLostIsRaisedOnGoodTurningBadAndClearedByFifteenGoodRecords) {
    Halvorn::Encoders::INSRecord first = ins(3, 1.0);
    first.heave = 2.5;
    manager.setINSData(first);
    manager.setINSData(ins(0, 1.0));
    EXPECT_THAT(reports(603), ElementsAre("raised"));
    // The held record keeps what only the first record brought.
    EXPECT_DOUBLE_EQ(status([](EngineStatus& s) { return s.insRecord->heave; }), 2.5);
    // Fourteen good records leave the event active and the fifteenth, sent after the loop, clears
    // it. A shorter limit fails the isActive() check, a longer one the last check.
    for (int record = 1; record < 15; ++record) manager.setINSData(ins(3, 1.0));
    EXPECT_TRUE(isActive(603));
    manager.setINSData(ins(3, 1.0));
    EXPECT_THAT(reports(603), ElementsAre("raised", "cleared"));
}

// Event 602 is raised through the logger directly, so no wait for missing data is needed. A single
// clearINS() has to end it, without the run of good records that 603 needs.
TEST_F(StatusInputs, ClearINSEndsAnActiveDataLostAtOnceAndDropsTheRecord) {
    manager.setINSData(ins(3, 1.0));
    logger.setEventState(602, true);
    manager.clearINS();
    EXPECT_THAT(reports(602), ElementsAre("raised", "cleared"));
    EXPECT_FALSE(status([](EngineStatus& s) { return s.insRecord.has_value(); }));
    // Without a record the other INS setters keep nothing.
    manager.setINSHeave(1.0);
    EXPECT_FALSE(status([](EngineStatus& s) { return s.insRecord.has_value(); }));
}

// Either radio has to end 1301 by itself: the first pass switches MF off, the second raises the
// event again and switches UHF off.
TEST_F(StatusInputs, DisablingARadioEndsAnActiveThirdPartyUnavailableAtOnce) {
    for (const bool mf : {true, false}) {
        logger.setEventState(1301, true);
        if (mf)
            manager.setMFEnabled(false);
        else
            manager.setUHFEnabled(false);
        EXPECT_FALSE(isActive(1301)) << (mf ? "MF" : "UHF");
    }
}

// `enabled` is applied to both radios; `stored` is the expected result, whether the values sent
// afterwards reach the engine status.
struct RadioCase {
    std::string name;
    std::optional<ReceiverModel> model;
    bool enabled;
    bool stored;
};

class RadioGates : public StatusInputs, public testing::WithParamInterface<RadioCase> {};

// The model and both switches are set before the values, so that the values meet the gates the row
// describes. A refused value leaves its field at 0, which the sent values 7, -80.0 and 3 cannot be
// mistaken for.
TEST_P(RadioGates, MFAndUHFValuesNeedTheModelsRadioAndTheRadioEnabled) {
    manager.setReceiverCapabilities(GetParam().model);
    manager.setMFEnabled(GetParam().enabled);
    manager.setUHFEnabled(GetParam().enabled);
    manager.setMFStatus({7, -60.0, 0.1, 12.0});
    // The rate is expected back in `link` of the UHF status, once a signal has been stored.
    manager.setUHFRate(3);
    manager.setUHFSignal(-80.0, true);
    const auto [mf, uhf] = status([](EngineStatus& s) { return std::pair(s.mfStatus, s.uhfStatus); });
    EXPECT_EQ(mf.stationId, GetParam().stored ? 7 : 0);
    EXPECT_DOUBLE_EQ(uhf.signal, GetParam().stored ? -80.0 : 0.0);
    // No channel was given yet: the frequency is 0, the rate is copied.
    EXPECT_DOUBLE_EQ(uhf.frequency, 0.0);
    EXPECT_EQ(uhf.link, GetParam().stored ? 3 : 0);
}

ReceiverModel withRadios(bool installed) {
    ReceiverModel model;
    model.version = "7.2";
    model.mfInstalled = installed;
    model.uhfInstalled = installed;
    return model;
}

// The first three rows fail one condition each: no model, no radios in the model, radios switched
// off. The last meets them all. GoogleTest needs the names to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RadioGates,
                         testing::Values(RadioCase{"NoModel", std::nullopt, true, false},
                                         RadioCase{"ModelWithoutRadios", withRadios(false), true, false},
                                         RadioCase{"RadiosDisabled", withRadios(true), false, false},
                                         RadioCase{"RadiosEnabled", withRadios(true), true, true}),
                         [](const auto& info) { return info.param.name; });

// The channel has to come before the signal, because setUHFSignal() copies the frequency known at
// that moment. Without a channel the same call stores 0.0, as the radio cases show.
TEST_F(StatusInputs, UHFSignalCopiesTheLatestChannel) {
    manager.setReceiverCapabilities(withRadios(true));
    manager.setUHFEnabled(true);
    manager.setUHFChannel(457.5);
    manager.setUHFSignal(-70.0, false);
    EXPECT_DOUBLE_EQ(status([](EngineStatus& s) { return s.uhfStatus.frequency; }), 457.5);
}

// A correction that arrives while SBAS is off clears the valid flag but does not overwrite:
// satellite 131 stays although 133 was sent.
TEST_F(StatusInputs, SBASCorrectionWhileSBASIsOffIsInvalidAndKeepsTheValues) {
    manager.setSBASEnabled(true);
    manager.setSBASCorrection({131, 44.0});
    EXPECT_TRUE(status([](EngineStatus& s) { return s.sbasValid; }));
    manager.setSBASEnabled(false);
    manager.setSBASCorrection({133, 40.0});
    EXPECT_FALSE(status([](EngineStatus& s) { return s.sbasValid; }));
    EXPECT_EQ(status([](EngineStatus& s) { return s.sbasCorrection.prn; }), 131);
}

TEST_F(StatusInputs, RFSpectrumOfTheSecondPathIsKeptOnlyWhileThatPathIsSelected) {
    struct Case {
        bool secondPath;
        std::int32_t type;
        bool kept;
    };
    // Path flag and signal type have to agree: type 1 is kept with the flag false, type 19 with it
    // true, and the crossed pairs are refused.
    for (const Case c : {Case{false, 1, true}, Case{false, 19, false}, Case{true, 19, true}, Case{true, 1, false}}) {
        // Without this reset a spectrum kept in an earlier pass would make a refused one look
        // stored. The comma gives the lambda an int to return, since reset() returns void.
        status([](EngineStatus& s) { return s.rfSpectrum.reset(), 0; });
        manager.setRFSpectrumPath(c.secondPath);
        Halvorn::Encoders::RFSpectrum spectrum;
        spectrum.signalType = c.type;
        manager.setRFSpectrum(spectrum);
        EXPECT_EQ(status([](EngineStatus& s) { return s.rfSpectrum.has_value(); }), c.kept)
            << c.secondPath << " " << c.type;
    }
}

TEST_F(StatusInputs, ReceiverModelReachesMonitoringClientsWithInterferenceMitigation) {
    ASSERT_TRUE(manager.addEncoder(monitoring(), OutputTesting::file(directory.path() / "vms" / "status.txt")));
    // Searches the whole folder, so the result does not depend on the name the output gives its
    // file.
    const auto permissionLines = [this] {
        std::vector<std::string> lines;
        for (const auto& entry : std::filesystem::directory_iterator(directory.path() / "vms"))
            for (auto& line : OutputTesting::fileLines(entry.path()))
                if (line.find("\"Permissions\"") != std::string::npos) lines.push_back(line);
        return lines;
    };
    // Adding the output may itself write permission lines, so the checks count from here: a model
    // adds one line, and taking the model away adds none.
    const std::size_t greeted = permissionLines().size();
    manager.setReceiverCapabilities(withRadios(false));
    const auto lines = permissionLines();
    ASSERT_EQ(lines.size(), greeted + 1);
    EXPECT_THAT(lines.back(), testing::HasSubstr("\"InterferenceMitigation\":true"));

    manager.setReceiverCapabilities(std::nullopt);
    EXPECT_EQ(permissionLines().size(), greeted + 1);
}

// The second argument of setHeading() marks an external heading. When the source is not external,
// the receiver's 2.0 makes the external 1.0 invalid; when it is, both stay valid.
TEST_F(StatusInputs, ReceiverHeadingInvalidatesTheExternalOneUnlessTheSourceIsExternal) {
    for (const bool external : {false, true}) {
        manager.setExternalHeadingSource(external);
        manager.setHeading(1.0, true);
        manager.setHeading(2.0, false);
        EXPECT_EQ(status([](EngineStatus& s) { return s.externalHeadingValid; }), external);
        EXPECT_TRUE(status([](EngineStatus& s) { return s.receiverHeadingValid; }));
    }
}

TEST_F(StatusInputs, ClearHeadingEndsAnActiveDataLostAtOnce) {
    manager.setHeading(1.0, false);
    logger.setEventState(503, true);
    manager.clearHeading();
    EXPECT_THAT(reports(503), ElementsAre("raised", "cleared"));
    EXPECT_FALSE(status([](EngineStatus& s) { return s.receiverHeadingValid || s.headingSDValid; }));
}

// Gives the manager a good, selected solution to place references from; type 1 in both places
// links the two. `position` is initialised before the constructor body runs, although it is
// declared below it.
class VesselReferences : public StatusInputs {
protected:
    VesselReferences() {
        SolutionInformation solution(1);
        solution.setGood();
        solution.setPosition(position);
        std::lock_guard lock(manager.getMutex());
        manager.getEngineStatus().solutions = {solution};
        manager.getEngineStatus().selectedSolutionType = 1;
    }

    const GeodeticVector position{1.0, 0.1, 20.0};
};

// Reference 1 is flagged as lying at the solution, so it needs no heading. Reference 2 lies 10
// forward, a direction that is unknown without a heading, so it gets no position and asking for it
// throws.
TEST_F(VesselReferences, WithoutAHeadingOnlyAtSolutionReferencesHavePositions) {
    manager.setVesselReferences({{1, true, 0, 0, 0}, {2, false, 10.0, 0.0, 0.0}});
    const GeodeticVector found = manager.getTargetPosition(1);
    EXPECT_DOUBLE_EQ(found.getFirst(), 1.0);
    EXPECT_DOUBLE_EQ(found.getSecond(), 0.1);
    EXPECT_THROW(manager.getTargetPosition(2), std::out_of_range);
}

TEST_F(VesselReferences, WithAHeadingAnOffsetReferenceTurnsWithTheVessel) {
    // Offsets are forward and starboard of the vessel; headings and bearings clockwise from north.
    struct Case {
        double heading, forward, starboard, bearing;
    };
    // The expected bearing is the heading plus the angle of the offset. Heading 30 degrees with
    // 100 aft gives 30 + 180 = 210 degrees, 7 pi / 6. With 60 forward and 80 starboard the
    // distance is sqrt(3600 + 6400) = 100 and the angle atan2(0.8, 0.6), about 53 degrees, so
    // heading 270 gives about 323.
    for (const auto& [heading, forward, starboard, bearing] :
         {Case{0.0, 100.0, 0.0, 0.0}, Case{M_PI / 2, 100.0, 0.0, M_PI / 2}, Case{M_PI / 2, 0.0, 100.0, M_PI},
          Case{M_PI / 6, -100.0, 0.0, 7 * M_PI / 6},
          Case{3 * M_PI / 2, 60.0, 80.0, std::atan2(0.8, 0.6) + 3 * M_PI / 2}}) {
        SCOPED_TRACE(heading);
        manager.setHeading(heading, false);
        manager.setVesselReferences({{2, false, forward, starboard, 0.0}});
        // The reference comes first and the solution second to get the bearing from the solution
        // to the reference; swapped, the first case would give pi instead of 0.
        const auto line = Halvorn::Coordinates::calculateRhumbLine(manager.getTargetPosition(2), position);
        EXPECT_NEAR(line.getDistance(), 100.0, 1e-6);
        EXPECT_NEAR(std::remainder(line.getBearing() - bearing, 2 * M_PI), 0.0, 1e-6);  // 0 and 2 pi agree
    }
}

TEST_F(VesselReferences, ATargetIdGivesTheTargetsPositionAndAnUnknownIdThrows) {
    manager.setTargets({{7, GeodeticVector(0.9, 0.2, 0.0), {100.0}}});
    EXPECT_DOUBLE_EQ(manager.getTargetPosition(7).getFirst(), 0.9);
    try {
        manager.getTargetPosition(99);
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        // The exact text is pinned. It is also the wording of MSVC's std::map::at, and other
        // standard libraries word theirs differently.
        EXPECT_STREQ(error.what(), "invalid map<K, T> key");
    }
}

TEST_F(StatusInputs, NTRIPInformationWithAnUnknownSourceOrStateIsRefusedWithOneTraceLine) {
    manager.setNTRIPInformation({1, 0, "Good"});
    // The first refused record differs from the stored one in its state, 7; the second has the
    // source 3 and the text "?", which would show in stateText if it were stored.
    for (const Halvorn::Encoders::NTRIPInformation& refused :
         {Halvorn::Encoders::NTRIPInformation{1, 7, "Good"}, Halvorn::Encoders::NTRIPInformation{3, 0, "?"}}) {
        const auto before = traceLines("ReceiverErrors").size();
        manager.setNTRIPInformation(refused);
        EXPECT_EQ(traceLines("ReceiverErrors").size(), before + 1);
        EXPECT_EQ(status([](EngineStatus& s) { return s.ntripInformation->stateText; }), "Good");
    }
}

// Satellite signal monitoring.

SVIdentifier gps(std::uint32_t prn) { return SVIdentifier(prn, Constellation::GPS); }
SVIdentifier glonass(std::uint32_t prn) { return SVIdentifier(prn, Constellation::GLONASS); }

// One tracking update: every satellite at that elevation with L1 at the level, except those in `levels`.
struct Tracking {
    SatelliteList list;
    SignalTable levels;
};
// `exceptions` gives single satellites their own level, so a test can let one recover while the
// others stay at `l1`.
Tracking tracking(const std::vector<SVIdentifier>& satellites, double elevation, double l1,
                  const std::map<SVIdentifier, double>& exceptions = {}) {
    Tracking update;
    for (const SVIdentifier satellite : satellites) {
        update.list.add(SatelliteListEntry(satellite, 1.0, elevation, true));
        const auto exception = exceptions.find(satellite);
        update.levels[satellite]["L1"] = exception != exceptions.end() ? exception->second : l1;
    }
    return update;
}

// Two satellites in each of two constellations, so one recovery is enough to leave a constellation
// with a single weak satellite.
const std::vector<SVIdentifier> fourWeak{gps(3), gps(5), glonass(2), glonass(4)};

// The level limit lies between 39.9, which is weak, and 40.0, which is not. Nine weak updates
// raise nothing and the tenth does; fourteen updates after the recovery keep the event and the
// fifteenth clears it.
TEST_F(StatusInputs, LowSignalRaisedAtTheTenthWeakUpdateAndClearedAtTheFifteenthAfterOneRecovers) {
    const Tracking weak = tracking(fourWeak, above, 39.9);
    for (int update = 1; update < 10; ++update) manager.updateSatelliteStatus(weak.list, weak.levels);
    EXPECT_THAT(reports(204), IsEmpty());
    manager.updateSatelliteStatus(weak.list, weak.levels);
    ASSERT_THAT(reports(204), ElementsAre("raised"));
    // One GPS satellite recovers: only GLONASS still has two weak satellites.
    const Tracking recovered = tracking(fourWeak, above, 39.9, {{gps(3), 40.0}});
    for (int update = 1; update < 15; ++update) manager.updateSatelliteStatus(recovered.list, recovered.levels);
    EXPECT_THAT(reports(204), ElementsAre("raised"));
    manager.updateSatelliteStatus(recovered.list, recovered.levels);
    EXPECT_THAT(reports(204), ElementsAre("raised", "cleared"));
}

// Twelve updates are more than the ten that raise 204, and 20.0 is far below the level limit, so
// the elevation alone keeps these satellites from being weak.
TEST_F(StatusInputs, ASatelliteAtExactlyThirtyDegreesIsNeverWeak) {
    const Tracking level = tracking(fourWeak, thirtyDegrees, 20.0);
    for (int update = 0; update < 12; ++update) manager.updateSatelliteStatus(level.list, level.levels);
    EXPECT_THAT(reports(204), IsEmpty());
}

TEST_F(StatusInputs, AConstellationTrackedBeforeAndAbsentNowIsLost) {
    const Tracking both = tracking({gps(3), glonass(2)}, above, 45.0);
    {
        // Writes the earlier tracking straight into the constellation records, so that the next
        // update has something to have lost: GLONASS is gone and raises 263, while GPS is still
        // there and 253 stays silent.
        std::lock_guard lock(manager.getMutex());
        for (auto& record : manager.getEngineStatus().gnssInformation.getConstellations())
            record.updateSatellites(both.list, both.levels);
    }
    const Tracking gpsOnly = tracking({gps(3)}, above, 45.0);
    manager.updateSatelliteStatus(gpsOnly.list, gpsOnly.levels);
    EXPECT_THAT(reports(263), ElementsAre("raised"));
    EXPECT_THAT(reports(253), IsEmpty());
}

// L-band beams.

std::vector<BeamAssignment::Entry> entries(double first, double second, bool locked = false) {
    // `locked` applies to the first entry; the second is unlocked in each list built here.
    return {{"AORE", locked, first}, {"POR", false, second}};
}

// Event 156 follows the levels and 152 the lock. With 32.4 and 30.0 both are raised by the first
// report. One entry at 32.5 is enough to count as good although the other stays at 30.0, so 156
// clears at the fifteenth such report, while 152 stays because no entry is locked.
TEST_F(StatusInputs, BeamWeakAndUnlockedRaisesLowSignalAndSyncLostWhichIdleEndsAtOnce) {
    manager.setBeamStatusEvents(1, entries(32.4, 30.0));
    EXPECT_THAT(reports(152), ElementsAre("raised"));
    EXPECT_THAT(reports(156), ElementsAre("raised"));
    // A first report of a beam never changes it.
    EXPECT_THAT(reports(157), IsEmpty());
    {
        std::lock_guard lock(manager.getMutex());
        manager.getEngineStatus().lbandInformation.setBeamEntries(1, entries(32.4, 30.0));
    }
    for (int report = 1; report < 15; ++report) manager.setBeamStatusEvents(1, entries(32.5, 30.0));
    EXPECT_THAT(reports(156), ElementsAre("raised"));
    manager.setBeamStatusEvents(1, entries(32.5, 30.0));
    EXPECT_THAT(reports(156), ElementsAre("raised", "cleared"));
    EXPECT_THAT(reports(152), ElementsAre("raised"));

    // Raises 156 again, so that both events are active when the beam goes idle. The single report
    // after that has to end them without a run of fifteen.
    manager.setBeamStatusEvents(1, entries(10.0, 10.0));
    {
        std::lock_guard lock(manager.getMutex());
        manager.getEngineStatus().lbandInformation.setBeamMode(1, "IDLE");
    }
    manager.setBeamStatusEvents(1, entries(10.0, 10.0));
    EXPECT_FALSE(isActive(152));
    EXPECT_FALSE(isActive(156));
}

// Beam 2 holds AORE and POR, so IOR is a new name. The change event is 167 here, where beam 1 uses
// 157.
TEST_F(StatusInputs, ABeamReportWithANewSatelliteNameIsABeamChange) {
    {
        std::lock_guard lock(manager.getMutex());
        manager.getEngineStatus().lbandInformation.setBeamEntries(2, entries(40.0, 40.0, true));
    }
    manager.setBeamStatusEvents(2, {{"IOR", true, 40.0}});
    EXPECT_THAT(reports(167), ElementsAre("raised"));
}

TEST_F(StatusInputs, ABeamIdOutsideTheTableThrows) {
    // The entry list is empty, so the id alone has to cause the exception.
    EXPECT_THROW(manager.setBeamStatusEvents(3, {}), std::out_of_range);
}

TEST_F(StatusInputs, ServiceQuestionsAndLinks) {
    EXPECT_THAT(manager.getServiceConstellations(3), IsEmpty());
    // Comparing addresses shows that getLink() returns the L-band object in the engine status
    // itself, not a copy. The cast gives both sides the same base class pointer.
    EXPECT_EQ(&manager.getLink(manager.getCurrentLinkUid()),
              static_cast<Trelmar::GNSSData::CorrectionLink*>(&manager.getEngineStatus().lbandInformation));
    try {
        manager.getLink(7);
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Could not find link with uid of 7");
    }
    // Nothing enabled yet: only the services that need no corrections.
    EXPECT_FALSE(manager.isServiceEnabled(1));
    EXPECT_TRUE(manager.isServiceEnabled(6));
    EXPECT_FALSE(manager.isServiceEnabled(5));
    // Service 5 follows the SBAS switch, while 6 was enabled before anything was switched on.
    manager.setSBASEnabled(true);
    EXPECT_TRUE(manager.isServiceEnabled(5));
}

}  // namespace

}  // namespace OutputManagerStatusTestFile

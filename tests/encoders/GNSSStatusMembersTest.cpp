/*
 * Checks the JSON produced for the GNSS and prediction sections of the status message. Small
 * GNSSInformation objects or window lists go through the builders, and the result is compared as
 * text, which pins the key order, the number of decimals and the difference between a null, an
 * empty list and an omitted member. The prediction builder also writes to a reference time passed
 * by the caller, so each of its tests starts with a fresh one.
 */
#include "encoders/GNSSStatusMembers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "encoders/StatusValues.h"

namespace GNSSStatusMembersTestFile {

using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Halvorn::Core::DateTime;
using Halvorn::Encoders::buildGNSSSection;
using Halvorn::Encoders::buildPredictionSection;
using Halvorn::Encoders::buildSatelliteEntry;
using Halvorn::Encoders::GNSSInformation;
using Halvorn::Encoders::PredictionWindow;
using Trelmar::GNSSData::SatelliteInformation;
using Trelmar::GNSSData::SatelliteList;
using Trelmar::GNSSData::SignalTable;

namespace {

constexpr double pi = std::numbers::pi;

SVIdentifier gps(std::uint32_t prn) { return SVIdentifier{prn, Constellation::GPS}; }

// Two tracking epochs of four GPS satellites in the four states: PRN 1 tracked and rising, PRN 2 missing (no
// signal) and setting, PRN 3 without a position, PRN 4 unhealthy at a constant elevation.
GNSSInformation fourSatellites() {
    GNSSInformation gnss({1});
    // Only PRN 1 and PRN 4 have a level. The table serves both epochs, so PRN 2 never has a signal
    // and counts as missing.
    const SignalTable levels{{gps(1), {{"L1", 45.25}}}, {gps(4), {{"L1", 30.5}}}};
    SatelliteList first;
    first.add({gps(1), pi / 2, 0.5, true});
    first.add({gps(2), pi, 0.6, true});
    first.add({gps(3), true});
    first.add({gps(4), 0.0, 0.25, false});
    // The first epoch only supplies the earlier elevations. The trend comes from comparing them
    // with the second: PRN 1 climbs from 0.5 to 0.55, PRN 2 sinks from 0.6 to 0.55 and PRN 4 stays
    // at 0.25.
    gnss.updateSatellites(first, levels);
    SatelliteList second;
    second.add({gps(1), pi / 2, 0.55, true});
    second.add({gps(2), pi, 0.55, true});
    second.add({gps(3), true});
    second.add({gps(4), 0.0, 0.25, false});
    gnss.updateSatellites(second, levels);
    // PRN 2 gets scintillation values although it has no signal level, and one of them is for L2,
    // which is switched off below. Both values are still expected in the output.
    gnss.setSignalValues(second, {{gps(1), {{"L1", 0.25}}}, {gps(2), {{"L1", 0.3}, {"L2", 0.5}}}});
    auto& constellation = gnss.getConstellations().front();
    // One signal on and one off: both appear under Freq, but only the enabled one counts for
    // NumFreq.
    constellation.setSignalTracked("L1", true);
    constellation.setSignalTracked("L2", false);
    return gnss;
}

TEST(GNSSSectionTest, CountsComeFromTheStateSetsAndOnlySatellitesWithAPositionAreListed) {
    // PRN 3 is in none of the three counts and not in the list. PRN 4 is reported as unhealthy
    // although it has a signal, and keeps its SNR. Its unchanged elevation gives a null trend,
    // while a member without values, such as the SNR of PRN 2, is left out. Angles are degrees
    // with two decimals: 0.55 rad becomes 31.51.
    EXPECT_EQ(
        buildGNSSSection(fourSatellites()).toString(),
        R"({"ConInfo":[{"Name":"GPS","ValidPos":true,"NumFreq":1,"Tracked":1,"Missing":1,"Unhealthy":1}],)"
        R"("ConDetail":[{"Name":"GPS","Sats":[)"
        R"({"PRN":1,"Status":"Tracked","Azi":90.00,"Ele":31.51,"Rise":true,"SNR":[{"Type":"L1","Value":45.25}],)"
        R"("Scintillation":[{"Type":"L1","Z4":0.25}]},)"
        R"({"PRN":2,"Status":"Missing","Azi":180.00,"Ele":31.51,"Rise":false,)"
        R"("Scintillation":[{"Type":"L1","Z4":0.30},{"Type":"L2","Z4":0.50}]},)"
        R"({"PRN":4,"Status":"Unhealthy","Azi":0.00,"Ele":14.32,"Rise":null,"SNR":[{"Type":"L1","Value":30.50}]}],)"
        R"("Freq":[{"Name":"L1","Enabled":true},{"Name":"L2","Enabled":false}]}],)"
        R"("Status":{"ElevationMask":7,"Scintillation":null}})");
}

TEST(GNSSSectionTest, NoConstellationGivesEmptyLists) {
    EXPECT_EQ(buildGNSSSection(GNSSInformation({})).toString(),
              R"({"ConInfo":[],"ConDetail":[],"Status":{"ElevationMask":7,"Scintillation":null}})");
}

// A constellation record gains valid look angles with its first listed satellite, so the whole section never
// shows a satellite of a constellation without them; the entry builder is checked on its own for that case.
TEST(GNSSSectionTest, WithoutLookAnglesASatelliteHasNoAnglesOrTrend) {
    SatelliteInformation satellite;
    // The angles are marked valid and a trend is set, so only the false passed as the last
    // argument below can keep them out of the entry.
    satellite.lookAngles = {0.5, 0.5, 0.0, true};
    satellite.rising = SatelliteInformation::trendRising;
    EXPECT_EQ(buildSatelliteEntry(5, satellite, false).toString(), R"({"PRN":5,"Status":"Missing"})");
    // Adding a signal level is enough to turn the status from Missing to Tracked.
    satellite.signalStrengths = {{"L1", 40.0}};
    satellite.scintillation = {{"L1", 0.1}};
    EXPECT_EQ(buildSatelliteEntry(5, satellite, false).toString(),
              R"({"PRN":5,"Status":"Tracked","SNR":[{"Type":"L1","Value":40.00}],)"
              R"("Scintillation":[{"Type":"L1","Z4":0.10}]})");
}

// The radians whose product with the degrees-per-radian factor is exactly `degrees`.
double radiansGivingExactly(double degrees) {
    // The plain quotient may miss the wanted product by a rounding step, and 5.5 degrees arriving
    // as slightly less would round to 5 and spoil the test. The loop therefore moves one
    // representable number at a time until the product matches exactly.
    double radians = degrees / Halvorn::Encoders::StatusValues::degreesPerRadian;
    for (int step = 0; step < 64; ++step) {
        const double product = radians * Halvorn::Encoders::StatusValues::degreesPerRadian;
        if (product == degrees) return radians;
        // 1.0 and -1.0 only give the direction of the step. This works while the angle stays
        // between them, that is below about 57 degrees; beyond that, stepping towards 1.0 would go
        // down instead of up.
        radians = std::nextafter(radians, product < degrees ? 1.0 : -1.0);
    }
    // Some values may have no exact counterpart, and the search would then swing between two
    // neighbours. Throwing makes such a case fail instead of testing another angle.
    throw std::logic_error("no exact radians for " + std::to_string(degrees));
}

struct ReceiverStatusCase {
    // Becomes the suffix of the test name, so it must be unique within the suite and consist of
    // letters, digits and underscores.
    std::string name;
    double maskDegrees;
    double z4;
    std::string scintillationStatus;
    std::string expected;
};

class ReceiverStatus : public testing::TestWithParam<ReceiverStatusCase> {};

// No constellation is needed, because only the Status member is compared.
TEST_P(ReceiverStatus, MaskRoundsHalvesAwayFromZeroAndScintillationNeedsItsStatus) {
    GNSSInformation gnss({});
    gnss.setElevationMask(radiansGivingExactly(GetParam().maskDegrees));
    gnss.setScintillation(GetParam().z4, GetParam().scintillationStatus);
    EXPECT_EQ(buildGNSSSection(gnss).at("Status").toString(), GetParam().expected);
}

// 5.5 becomes 6 under rounding to even as well, so it cannot tell the two rules apart. 10.5 can:
// to even it would give 10, away from zero it gives 11.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiverStatus,
    testing::Values(
        ReceiverStatusCase{"MaskQuarter", 5.25, 0.0, "", R"({"ElevationMask":5,"Scintillation":null})"},
        ReceiverStatusCase{"MaskHalf", 5.5, 0.0, "", R"({"ElevationMask":6,"Scintillation":null})"},
        ReceiverStatusCase{"MaskHalfAboveEven", 10.5, 0.0, "", R"({"ElevationMask":11,"Scintillation":null})"},
        ReceiverStatusCase{"Scintillation", 7.0, 0.25, "Good",
                           R"({"ElevationMask":7,"Scintillation":{"Z4":0.25,"Status":"Good"}})"},
        ReceiverStatusCase{"ScintillationWithoutStatus", 7.0, 0.25, "", R"({"ElevationMask":7,"Scintillation":null})"}),
    [](const auto& info) { return info.param.name; });

DateTime at(int hour, int minute, int second) { return DateTime(2025, 1, 22, hour, minute, second); }

struct PredictionCase {
    std::string name;
    // No prediction at all (nullopt) gives a null DOP, whereas a list whose windows have all ended
    // gives an empty one.
    std::optional<std::vector<PredictionWindow>> windows;
    std::string expected;
    DateTime referenceAfter;
};

class Prediction : public testing::TestWithParam<PredictionCase> {};

TEST_P(Prediction, ListsWindowsThatHaveNotEndedAndMovesTheReferenceToTheLastEnded) {
    // The reference starts at midnight and the current time is 02:00:00 in every case, so the
    // expected seconds can be worked out from these two.
    DateTime reference = at(0, 0, 0);
    EXPECT_EQ(buildPredictionSection(GetParam().windows, at(2, 0, 0), reference).toString(), GetParam().expected);
    EXPECT_EQ(reference, GetParam().referenceAfter);
}

// In OneEndedOneAhead the first window moves the reference to 01:30, so TimeBetween is 5400 s up
// to 03:00 and TimeUntil is 3600 s from 02:00. Without an ended window, TimeBetween counts from
// midnight: 7201 s to 02:00:01. Both ends of a window are inclusive: one that stops exactly now is
// still listed with its full 1800 s elapsed, and the reference stays where it was.
INSTANTIATE_TEST_SUITE_P(
    Cases, Prediction,
    testing::Values(
        PredictionCase{"OneEndedOneAhead",
                       std::vector<PredictionWindow>{{at(1, 0, 0), at(1, 30, 0)}, {at(3, 0, 0), at(3, 20, 0)}},
                       R"({"DOP":[{"Start":"03:00:00","Stop":"03:20:00","Duration":1200,)"
                       R"("TimeBetween":5400,"TimeUntil":3600}]})",
                       at(1, 30, 0)},
        PredictionCase{"StartsNow", std::vector<PredictionWindow>{{at(2, 0, 0), at(2, 10, 0)}},
                       R"({"DOP":[{"Start":"02:00:00","Stop":"02:10:00","Duration":600,"Elapsed":0}]})", at(0, 0, 0)},
        PredictionCase{"StopsNow", std::vector<PredictionWindow>{{at(1, 30, 0), at(2, 0, 0)}},
                       R"({"DOP":[{"Start":"01:30:00","Stop":"02:00:00","Duration":1800,"Elapsed":1800}]})",
                       at(0, 0, 0)},
        PredictionCase{"AheadBeforeAnyEnded", std::vector<PredictionWindow>{{at(2, 0, 1), at(2, 0, 31)}},
                       R"({"DOP":[{"Start":"02:00:01","Stop":"02:00:31","Duration":30,)"
                       R"("TimeBetween":7201,"TimeUntil":1}]})",
                       at(0, 0, 0)},
        PredictionCase{"AllEnded",
                       std::vector<PredictionWindow>{{at(0, 10, 0), at(0, 20, 0)}, {at(1, 0, 0), at(1, 30, 0)}},
                       R"({"DOP":[]})", at(1, 30, 0)},
        PredictionCase{"NoPrediction", std::nullopt, R"({"DOP":null})", at(0, 0, 0)}),
    [](const auto& info) { return info.param.name; });

TEST(PredictionTest, AWindowTimeThatIsNotValidThrows) {
    DateTime reference = at(0, 0, 0);
    // The stop time is valid and still ahead, so the window cannot be skipped as ended and its
    // invalid start has to be dealt with.
    const std::vector<PredictionWindow> windows{{DateTime(), at(3, 0, 0)}};
    EXPECT_THROW(buildPredictionSection(windows, at(2, 0, 0), reference), std::out_of_range);
}

}  // namespace

}  // namespace GNSSStatusMembersTestFile

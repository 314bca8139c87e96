/*
 * Checks how a constellation's satellite map, signal map and scintillation values change as epochs
 * are fed in. Most cases build a one-satellite list with seen(), pass it to updateSatellites()
 * with a signal table and read the result back through getSatellites(), which is keyed by PRN.
 * Trend and presence depend on the previous epoch, so the order of the update calls within a test
 * is part of what is tested. Tracked signals and scintillation values have setters of their own
 * and are exercised apart from the epoch updates.
 */
#include "gnssdata/ConstellationInformation.h"

#include <gtest/gtest.h>

#include <numbers>
#include <optional>
#include <vector>
#include "gnssdata/GNSSDataTestSupport.h"

namespace Trelmar::GNSSData::ConstellationInformationTestFile {
namespace {

using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Testing::gps;

// Has to agree with the satellites made by gps(), because an entry of another constellation is not
// stored.
constexpr std::int32_t gpsCode = 1;

// One GPS satellite seen at an elevation, or without geometry.
SatelliteList seen(std::uint32_t prn, std::optional<double> elevation, bool healthy = true) {
    SatelliteList list;
    // The azimuth is fixed at 1.0, which the clamping test reads back. Without an elevation the
    // shorter form is used and the entry carries no look angles.
    list.add(elevation ? SatelliteListEntry{gps(prn), 1.0, *elevation, healthy}
                       : SatelliteListEntry{gps(prn), healthy});
    return list;
}

// A single L1 strength is enough for the satellite to count as having signals.
const SignalTable l1Of(std::uint32_t prn) { return {{gps(prn), {{"L1", 45.0}}}}; }

// Fixes the precedence of the states: missing geometry wins over everything, then bad health, and
// only then do the signals decide between tracked and missing. With geometry but neither health
// nor signals the result is unhealthy, not missing.
TEST(ConstellationInformationTest, StateOfANewSatellite) {
    struct Case {
        const char* name;
        bool geometry;
        bool healthy;
        bool signals;
        int state;
    };
    for (const Case& c :
         std::vector<Case>{{"Tracked", true, true, true, SatelliteInformation::stateTracked},
                           {"Missing", true, true, false, SatelliteInformation::stateMissing},
                           {"Unhealthy", true, false, true, SatelliteInformation::stateUnhealthy},
                           {"UnhealthyWithoutSignals", true, false, false, SatelliteInformation::stateUnhealthy},
                           {"NoPositionFirst", false, false, false, SatelliteInformation::stateNoPosition},
                           {"NoPosition", false, true, true, SatelliteInformation::stateNoPosition}}) {
        // A fresh object for each case keeps the satellite new, so no earlier epoch can influence
        // its state.
        ConstellationInformation constellation(gpsCode);
        constellation.updateSatellites(seen(7, c.geometry ? std::optional(0.4) : std::nullopt, c.healthy),
                                       c.signals ? l1Of(7) : SignalTable{});
        ASSERT_EQ(constellation.getSatellites().size(), 1U) << c.name;
        EXPECT_EQ(constellation.getSatellites().at(7).getState(), c.state) << c.name;
        EXPECT_EQ(constellation.getSatellitesInState(c.state).size(), 1U) << c.name;
        EXPECT_EQ(constellation.getSatellitesWithPosition().size(), c.geometry ? 1U : 0U) << c.name;
        EXPECT_EQ(constellation.hasValidPosition(), c.geometry) << c.name;
    }
}

TEST(ConstellationInformationTest, RisingTrend) {
    struct Case {
        const char* name;
        // Fed in order, one epoch each. An empty optional is an epoch without geometry, and only
        // the trend after the last epoch is checked.
        std::vector<std::optional<double>> elevations;
        std::int32_t trend;
    };
    // The trend compares an elevation with that of the epoch before, and an equal one keeps the
    // trend already found. An epoch without geometry also discards the elevation to compare with,
    // so 0.35 after the gap counts as a first sighting. The last case needs the elevation as
    // reported: after clamping, both epochs would read 0.0 and no setting trend could be seen.
    for (const Case& c : std::vector<Case>{
             {"FirstEpoch", {0.3}, SatelliteInformation::noTrend},
             {"Rising", {0.3, 0.31}, SatelliteInformation::trendRising},
             {"Setting", {0.3, 0.29}, SatelliteInformation::trendSetting},
             {"UnchangedKeepsRising", {0.3, 0.31, 0.31}, SatelliteInformation::trendRising},
             {"UnchangedKeepsSetting", {0.3, 0.29, 0.29}, SatelliteInformation::trendSetting},
             {"InvalidGeometryResets", {0.3, 0.31, std::nullopt}, SatelliteInformation::noTrend},
             {"AfterInvalidGeometryNoTrend", {0.3, std::nullopt, 0.35}, SatelliteInformation::noTrend},
             {"ClampedBelowHorizonSetting", {0.0, -0.01}, SatelliteInformation::trendSetting},
         }) {
        ConstellationInformation constellation(gpsCode);
        for (const std::optional<double>& elevation : c.elevations) {
            constellation.updateSatellites(seen(7, elevation), l1Of(7));
        }
        EXPECT_EQ(constellation.getSatellites().at(7).getRising(), c.trend) << c.name;
    }
}

// Elevations are radians held between 0 and pi/2: -0.01 is stored as 0.0, and 1.6, just above pi/2
// at about 1.5708, as pi/2. A clamped angle still counts as valid.
TEST(ConstellationInformationTest, ElevationIsClampedIntoTheUpperHalf) {
    struct Case {
        double elevation;
        double stored;
    };
    for (const Case& c : std::vector<Case>{{-0.01, 0.0}, {1.6, std::numbers::pi / 2}, {0.7, 0.7}}) {
        ConstellationInformation constellation(gpsCode);
        constellation.updateSatellites(seen(3, c.elevation), {});
        const auto& angles = constellation.getSatellites().at(3).getLookAngles();
        EXPECT_TRUE(angles.valid);
        EXPECT_EQ(angles.elevation, c.stored);
        EXPECT_EQ(angles.azimuth, 1.0);
        // seen() supplies no range, so the stored one is zero.
        EXPECT_EQ(angles.range, 0.0);
    }
}

TEST(ConstellationInformationTest, SatellitesFollowTheLatestEpoch) {
    ConstellationInformation constellation(gpsCode);
    SatelliteList first;
    first.add({gps(1), 0.5, 0.3, true});
    first.add({gps(2), 0.5, 0.3, true});
    // Shares the number 2 with a GPS satellite, so the constellation has to be checked as well as
    // the number.
    first.add({SVIdentifier{2, Constellation::GLONASS}, 0.5, 0.3, true});
    constellation.updateSatellites(first, {{gps(1), {{"L1", 40.0}, {"L2", 30.0}}}});
    // The new signal table replaces the satellite's old one as a whole: L2 at 30.0 goes away
    // instead of lingering beside the new L1 value. The elevation history survives, so 0.3 to 0.31
    // gives a rising trend.
    constellation.updateSatellites(seen(1, 0.31), l1Of(1));
    ASSERT_EQ(constellation.getSatellites().size(), 1U);  // PRN 2 left; GLONASS never belonged here
    EXPECT_EQ(constellation.getSatellites().at(1).signalStrengths, (SignalValues{{"L1", 45.0}}));
    EXPECT_EQ(constellation.getSatellites().at(1).getRising(), SatelliteInformation::trendRising);

    // A satellite that comes back starts without a trend; an empty epoch removes everything but keeps
    // the constellation's valid-position mark.
    constellation.updateSatellites(seen(2, 0.4), {});
    constellation.updateSatellites(seen(2, 0.45), {});
    EXPECT_EQ(constellation.getSatellites().at(2).getRising(), SatelliteInformation::trendRising);
    // This epoch holds only PRN 1, which removes PRN 2 together with its last elevation and trend.
    // The 0.5 that follows is therefore not compared with 0.45.
    constellation.updateSatellites(seen(1, 0.4), {});
    constellation.updateSatellites(seen(2, 0.5), {});
    EXPECT_EQ(constellation.getSatellites().at(2).getRising(), SatelliteInformation::noTrend);
    constellation.updateSatellites({}, {});
    EXPECT_TRUE(constellation.getSatellites().empty());
    EXPECT_TRUE(constellation.hasValidPosition());
}

TEST(ConstellationInformationTest, Signals) {
    ConstellationInformation constellation(gpsCode);
    // Retaining on an empty map adds nothing; entries come from setSignalTracked().
    constellation.retainSignals({{"L1", true}});
    EXPECT_TRUE(constellation.getSignals().empty());
    EXPECT_FALSE(constellation.hasTrackedSignal());

    constellation.setSignalTracked("L1", true);
    constellation.setSignalTracked("L2", false);
    constellation.setSignalTracked("L5", true);
    // Only tracked signals count: L2 is known but untracked, so three entries give 2.
    EXPECT_EQ(constellation.getNumberOfFrequencies(), 2U);
    EXPECT_TRUE(constellation.hasTrackedSignal());

    // Only the names in the argument matter, not their values. L2 stays false although given as
    // true, L5 stays true although given as false, L1 is dropped because it is absent, and E1 is
    // not created.
    constellation.retainSignals({{"L2", true}, {"L5", false}, {"E1", true}});
    EXPECT_EQ(constellation.getSignals(), (ConstellationInformation::SignalMap{{"L2", false}, {"L5", true}}));
    constellation.setSignalTracked("L5", false);
    EXPECT_FALSE(constellation.hasTrackedSignal());
    EXPECT_EQ(constellation.getNumberOfFrequencies(), 0U);
}

TEST(ConstellationInformationTest, Names) {
    // The index is the constellation code, so the order of this table is the mapping under test.
    // Codes outside 1 to 5, here 0, 6 and -1, give None.
    const std::vector<const char*> names{"None", "GPS", "GLONASS", "BeiDou", "Galileo", "QZSS", "None"};
    for (std::int32_t code = 0; code < static_cast<std::int32_t>(names.size()); ++code) {
        EXPECT_EQ(ConstellationInformation(code).getName(), names[static_cast<std::size_t>(code)]);
        EXPECT_EQ(ConstellationInformation(code).getConstellation(), code);
    }
    EXPECT_EQ(ConstellationInformation(-1).getName(), "None");
}

TEST(ConstellationInformationTest, ScintillationValues) {
    ConstellationInformation constellation(gpsCode);
    SatelliteList list;
    list.add({gps(1), 0.5, 0.3, true});
    list.add({gps(2), 0.5, 0.3, true});
    constellation.updateSatellites(list, {});

    SatelliteList withNew = list;
    withNew.add({gps(9), 0.5, 0.3, true});
    // PRN 2 is listed but has no row in the table, so its values stay empty. PRN 9 has a row but
    // was not stored by updateSatellites(), so its value is ignored.
    constellation.setSignalValues(withNew, {{gps(1), {{"L1", 0.25}}}, {gps(9), {{"L1", 0.5}}}});
    EXPECT_EQ(constellation.getSatellites().at(1).getScintillation(), (SignalValues{{"L1", 0.25}}));
    EXPECT_TRUE(constellation.getSatellites().at(2).getScintillation().empty());
    EXPECT_FALSE(constellation.getSatellites().contains(9));  // values create no satellite

    // Satellites not in the list lose their values too; an empty table clears everything.
    constellation.setSignalValues(seen(2, 0.3), {{gps(2), {{"L2", 0.1}}}});
    EXPECT_TRUE(constellation.getSatellites().at(1).getScintillation().empty());
    EXPECT_EQ(constellation.getSatellites().at(2).getScintillation(), (SignalValues{{"L2", 0.1}}));
    constellation.setSignalValues(list, {});
    EXPECT_TRUE(constellation.getSatellites().at(2).getScintillation().empty());
}

}  // namespace
}  // namespace Trelmar::GNSSData::ConstellationInformationTestFile

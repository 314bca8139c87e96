/*
 * Checks the solution record and the satellite list it carries by setting values and reading them
 * back, directly or as derived values. The list tests come first, since a solution takes its used
 * satellites, constellation names and, on request, its DOPs from such a list. The solution tests
 * then go from the default record through names, status, deviations, position and UTC time to
 * copies. Each test builds its own objects, but inside a test the order of the setters often
 * matters, because a later step checks what an earlier one left behind.
 */
#include "gnssdata/SolutionInformation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "coordinates/Geodetic.h"
#include "gnssdata/DilutionOfPrecision.h"
#include "gnssdata/GNSSDataTestSupport.h"

namespace Trelmar::GNSSData::SolutionInformationTestFile {
namespace {

using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Halvorn::Core::GeodeticVector;
using Halvorn::Core::GPSTime;
using Testing::gps;

// The satellite identifier is the key. The second add for gps(5) overwrites entry 0 instead of
// appending, so the size stays 2 and gps(3) keeps index 1.
TEST(SatelliteListTest, AddReplacesInPlaceAndKeepsFirstOrder) {
    SatelliteList list;
    list.add({gps(5), 0.1, 0.2, true});
    // The short form gives only the health flag: azimuth stays 0.0 and geometryValid is false,
    // which tells this entry from one really seen at azimuth zero.
    list.add({gps(3), false});
    list.add({gps(5), 0.3, 0.4, false});
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list.getEntries()[0], (SatelliteListEntry{gps(5), 0.3, 0.4, false}));
    EXPECT_EQ(list.getEntries()[1].satellite, gps(3));
    EXPECT_FALSE(list.getEntries()[1].geometryValid);
    EXPECT_EQ(list.getEntries()[1].azimuth, 0.0);
    EXPECT_TRUE(list.contains(gps(3)));
    EXPECT_FALSE(list.contains(gps(4)));
}

// A default identifier has constellation code 0. It is missing from the set of constellations, yet
// it still counts as an ordinary entry when the list is filtered by health.
TEST(SatelliteListTest, ConstellationsLeaveOutCodeZeroAndHealthyKeepsMaskAndOrder) {
    SatelliteList list;
    list.setElevationMask(0.2);
    list.add({SVIdentifier{4, Constellation::Galileo}, 1.0, 0.5, true});
    list.add({SVIdentifier{}, true});
    list.add({gps(7), 1.0, 0.5, false});
    list.add({gps(2), 1.0, 0.5, true});
    EXPECT_EQ(list.getConstellations(), (std::set<std::int32_t>{1, 4}));

    // Only gps(7) is unhealthy, so four entries become three in their old order. The mask must
    // come along too, or the filtered list would no longer tell which elevation limit it was made
    // with.
    const SatelliteList healthy = list.getHealthy();
    EXPECT_EQ(healthy.getElevationMask(), 0.2);
    ASSERT_EQ(healthy.size(), 3U);
    EXPECT_EQ(healthy.getEntries()[0].satellite, (SVIdentifier{4, Constellation::Galileo}));
    EXPECT_EQ(healthy.getEntries()[1].satellite, SVIdentifier{});
    EXPECT_EQ(healthy.getEntries()[2].satellite, gps(2));
}

// The index in the vector is the type code, so the order of the names is part of the check. Code
// 10 is a real entry called Unknown, while code 12 lies one past the last named code, 11, and gets
// the same text as a fallback.
TEST(SolutionInformationTest, TypeNames) {
    const std::vector<std::string> names{"RTK",     "Vrel",        "Kasto",    "Tolvaret",   "3rd Party",
                                         "SBAS",    "Uncorrected", "INS Free", "Validation", "Best",
                                         "Unknown", "None",        "Unknown"};
    for (SolutionType type = 0; type < names.size(); ++type) {
        EXPECT_EQ(SolutionInformation::getSolutionTypeName(type), names[type]) << type;
    }
    // The largest 32-bit value must take the fallback as well and not index past the names.
    EXPECT_EQ(SolutionInformation::getSolutionTypeName(0xFFFFFFFFU), "Unknown");
}

// A fresh record has type 11, None, and status Bad. Numbers that have not been computed read -1.0,
// so that they can't be mistaken for a real value of zero.
TEST(SolutionInformationTest, DefaultRecordHoldsNoSolution) {
    const SolutionInformation solution;
    EXPECT_EQ(solution.getSolutionType(), 11U);
    EXPECT_EQ(solution.getName(), "None");
    EXPECT_EQ(solution.getStatusText(), "Bad");
    EXPECT_TRUE(solution.isBad());
    for (const double value : {solution.getHDOP(), solution.getPDOP(), solution.getVDOP(), solution.getSemiMajor(0),
                               solution.getSemiMinor(0), solution.getMDE()}) {
        EXPECT_EQ(value, -1.0);
    }
    EXPECT_FALSE(solution.getPosition().isValid());
    EXPECT_FALSE(solution.getGeocentricPosition().isValid());
    // The offset is invalid but still holds zeros, so reading its components without looking at
    // the flag gives defined values.
    const GeodeticVector offset = solution.getGeocentricOffset();
    EXPECT_FALSE(offset.isValid());
    EXPECT_EQ(offset.getFirst(), 0.0);
    EXPECT_EQ(offset.getSecond(), 0.0);
    EXPECT_EQ(offset.getThird(), 0.0);
    EXPECT_FALSE(solution.getUTCTime().valid);
    EXPECT_FALSE(solution.getSolutionTime().valid);
    EXPECT_EQ(solution.getUsedStations(), 0U);
    EXPECT_FALSE(solution.getFTest());
}

// The full name is an optional INS prefix, the type name and an optional PRO suffix. Type 7 is
// already called INS Free, so the prefix is not added again: {7, true, true} gives "INS Free PRO"
// and not "INS INS Free PRO".
TEST(SolutionInformationTest, Names) {
    struct Case {
        SolutionType type;
        bool ins;
        bool pro;
        const char* name;
    };
    for (const Case& c : std::vector<Case>{{1, true, true, "INS Vrel PRO"},
                                           {7, true, false, "INS Free"},
                                           {7, true, true, "INS Free PRO"},
                                           {2, false, false, "Kasto"},
                                           {1, false, true, "Vrel PRO"},
                                           {6, true, false, "INS Uncorrected"},
                                           {12, false, false, "Unknown"}}) {
        SolutionInformation solution(c.type);
        solution.setINS(c.ins);
        solution.setPro(c.pro);
        EXPECT_EQ(solution.getName(), c.name);
    }
}

// Each status setter replaces the status before it, so the three calls on one object also show
// that no earlier state lingers in the text.
TEST(SolutionInformationTest, StatusTexts) {
    SolutionInformation solution(1);
    solution.setGood();
    EXPECT_EQ(solution.getStatusText(), "Good");
    EXPECT_TRUE(solution.isGood());
    solution.setSettling();
    EXPECT_EQ(solution.getStatusText(), "Settling");
    EXPECT_TRUE(solution.isSettling());
    solution.setBad();
    EXPECT_EQ(solution.getStatusText(), "Bad");
}

// The scale picks the factor at read time; the stored values stay as they were set. Scale 1
// multiplies the deviations by 1.96 and the ellipse axes by 1.1774, scale 2 by 2 and 2.447. The
// unknown scale 7 behaves like scale 0 and returns the values unscaled.
TEST(SolutionInformationTest, DeviationsAndScales) {
    SolutionInformation solution(0);
    // The return value is the horizontal deviation, the root of the sum of squares of the first
    // two arguments: sqrt(0.09 + 0.16) = 0.5. The height deviation of 1.0 has no part in it.
    EXPECT_DOUBLE_EQ(solution.setStandardDeviations(0.3, 0.4, 1.0), 0.5);
    solution.setErrorEllipse(1.0, 0.5, 0.25);
    struct Case {
        int scale;
        double horizontal;
        double height;
        double semiMajor;
        double semiMinor;
    };
    for (const Case& c : std::vector<Case>{{0, 0.5, 1.0, 1.0, 0.5},
                                           {1, 0.98, 1.96, 1.1774, 0.5887},
                                           {2, 1.0, 2.0, 2.447, 1.2235},
                                           {7, 0.5, 1.0, 1.0, 0.5}}) {
        EXPECT_DOUBLE_EQ(solution.getHorizontalSD(c.scale), c.horizontal) << c.scale;
        EXPECT_DOUBLE_EQ(solution.getHeightSD(c.scale), c.height) << c.scale;
        EXPECT_DOUBLE_EQ(solution.getSemiMajor(c.scale), c.semiMajor) << c.scale;
        EXPECT_DOUBLE_EQ(solution.getSemiMinor(c.scale), c.semiMinor) << c.scale;
    }
    // The orientation is an angle, so it has no scale argument and comes back exactly as set.
    EXPECT_EQ(solution.getOrientation(), 0.25);
}

// The setter returns the magnitude of its argument but stores the argument with its sign, and only
// if it is not practically zero. After 0.7, a value of 1e-19 is returned as it is while 0.7 stays
// stored; -0.4 returns 0.4 and stores -0.4. The steps share one object, so their order matters.
TEST(SolutionInformationTest, VerticalDeviationKeepsTheLastNonZeroValue) {
    SolutionInformation solution(0);
    struct Step {
        double value;
        double returned;
        double stored;
    };
    for (const Step& s : std::vector<Step>{
             {0.7, 0.7, 0.7}, {0.0, 0.0, 0.7}, {1e-19, 1e-19, 0.7}, {-0.4, 0.4, -0.4}, {-0.0, 0.0, -0.4}}) {
        EXPECT_EQ(solution.setVerticalSD(s.value), s.returned) << s.value;
        EXPECT_EQ(solution.getVerticalSD(), s.stored) << s.value;
    }
}

// Setting the position also computes the ECEF copy, whereas setting the height does not, so the
// two can differ until the next setPosition.
TEST(SolutionInformationTest, PositionAndItsECEFCopy) {
    SolutionInformation solution(0);
    const GeodeticVector position = Halvorn::Coordinates::makePosition(0.9, -0.05, 45.0);
    solution.setPosition(position);
    const GeodeticVector expected = Halvorn::Coordinates::toGeocentric(position);
    EXPECT_TRUE(solution.getPosition().isValid());
    EXPECT_TRUE(solution.getGeocentricPosition().isValid());
    EXPECT_EQ(solution.getGeocentricPosition().getFirst(), expected.getFirst());
    EXPECT_EQ(solution.getGeocentricPosition().getThird(), expected.getThird());

    // A new height leaves the ECEF copy alone; an out-of-range latitude makes the position invalid.
    solution.setHeight(100.0);
    EXPECT_EQ(solution.getPosition().getThird(), 100.0);
    EXPECT_TRUE(solution.getPosition().isValid());
    EXPECT_EQ(solution.getGeocentricPosition().getThird(), expected.getThird());

    // The latitude is in radians: 2.0 is beyond pi / 2, about 1.571. The position is still invalid
    // after a new height is set, so setHeight does not make a bad latitude acceptable.
    solution.setPosition(GeodeticVector(2.0, 0.1, 5.0));
    solution.setHeight(6.0);
    EXPECT_FALSE(solution.getPosition().isValid());

    // An invalid position converts to the zero vector, which is still marked valid.
    solution.setPosition(GeodeticVector());
    EXPECT_TRUE(solution.getGeocentricPosition().isValid());
    EXPECT_EQ(solution.getGeocentricPosition().getFirst(), 0.0);
    EXPECT_EQ(solution.getGeocentricPosition().getSecond(), 0.0);
    EXPECT_EQ(solution.getGeocentricPosition().getThird(), 0.0);
}

// Week 2000 begins at 2018-05-06 00:00:00 GPS time, so second 0 less 18 s is 23:59:42 on the day
// before. With the leap flag set, second 18 reads 23:59:60 instead of midnight, but second 19
// reads 00:00:01 with the flag still set. In the last case 18.75 - 18.9 lies 0.15 s before
// midnight, and the text without decimals shows midnight.
TEST(SolutionInformationTest, UTCTimeOfTheSolution) {
    struct Case {
        double seconds;
        double offset;
        std::uint8_t leap;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{{0.0, 18.0, 0, "2018-05-05 23:59:42"},
                                           {18.0, 18.0, 1, "2018-05-05 23:59:60"},
                                           {18.0, 18.0, 0, "2018-05-06 00:00:00"},
                                           {19.0, 18.0, 1, "2018-05-06 00:00:01"},
                                           {18.75, 18.9, 0, "2018-05-06 00:00:00"}}) {
        SolutionInformation solution(0);
        // Both the time and the offset must be set before the UTC time is read, as it depends on
        // the two together.
        solution.setSolutionTime(GPSTime(2000, c.seconds));
        solution.setUTCOffset(c.offset, c.leap);
        EXPECT_TRUE(solution.getUTCTime().valid);
        EXPECT_EQ(solution.getUTCTime().toString(0), c.text) << c.seconds;
        EXPECT_EQ(solution.getUTCOffset(), c.offset);
        EXPECT_EQ(solution.getUTCOffsetFlag(), c.leap);
    }
}

// The satellites go in as QZSS, GPS, Galileo, GPS, but the names come out by constellation code,
// 1, 4, 5, with GPS listed once.
TEST(SolutionInformationTest, ConstellationsUsedInCodeOrder) {
    SatelliteList used;
    used.add({SVIdentifier{193, Constellation::QZSS}, true});
    used.add({gps(4), true});
    used.add({SVIdentifier{11, Constellation::Galileo}, true});
    used.add({gps(9), true});
    SolutionInformation solution(3);
    // With false as second argument the DOPs are left alone, so HDOP still reads the default of
    // -1.0 below.
    solution.setUsedSatellites(used, false);
    EXPECT_EQ(solution.getConstellationsUsed(), (std::vector<std::string>{"GPS", "Galileo", "QZSS"}));
    EXPECT_EQ(solution.getUsedConstellations(), (std::set<std::int32_t>{1, 4, 5}));
    EXPECT_EQ(solution.getHDOP(), -1.0);
    EXPECT_EQ(solution.getUsedSatellites(), used);
}

// Three satellites can't fix the four unknowns of position and receiver clock, so each DOP reads
// 99.0. The fourth satellite completes a solvable geometry, one at the zenith and three on the
// horizon 120 degrees apart, and the record must then agree exactly with computeDOP.
TEST(SolutionInformationTest, UsedSatellitesRecomputeTheDOPsOnRequest) {
    const double third = 2.0 * std::numbers::pi / 3.0;
    SatelliteList used;
    used.add({gps(1), 0.0, std::numbers::pi / 2, true});
    used.add({gps(2), 0.0, 0.0, true});
    used.add({gps(3), third, 0.0, true});
    SolutionInformation solution(6);
    solution.setUsedSatellites(used, true);
    EXPECT_EQ(solution.getPDOP(), 99.0);
    EXPECT_EQ(solution.getHDOP(), 99.0);
    EXPECT_EQ(solution.getVDOP(), 99.0);

    used.add({gps(4), 2.0 * third, 0.0, true});
    solution.setUsedSatellites(used, true);
    const DilutionOfPrecision dop = computeDOP(used);
    EXPECT_EQ(solution.getHDOP(), dop.getHDOP());
    EXPECT_EQ(solution.getPDOP(), dop.getPDOP());
    EXPECT_EQ(solution.getVDOP(), dop.getVDOP());
}

// The number of used stations is the length of the id list, while the total is a separate number
// that the list does not change.
TEST(SolutionInformationTest, StationsAndCopies) {
    SolutionInformation solution(3);
    solution.setUsedStations({12, 81, 68});
    solution.setTotalStations(9);
    EXPECT_EQ(solution.getUsedStations(), 3U);
    EXPECT_EQ(solution.getTotalStations(), 9U);

    solution.setDeltas({{2, {1.0, 2.0, 3.0}}});
    solution.setSolutionConstellations({1, 2});
    // The copy must own its containers: emptying its deltas and stations leaves the original's in
    // place, while a set that is not touched arrives in the copy unchanged.
    SolutionInformation copy = solution;
    copy.setDeltas({});
    copy.setUsedStations({});
    EXPECT_EQ(solution.getDeltas().at(2).up, 3.0);
    EXPECT_EQ(solution.getUsedStations(), 3U);
    EXPECT_EQ(copy.getSolutionConstellations(), (std::set<std::int32_t>{1, 2}));
}

}  // namespace
}  // namespace Trelmar::GNSSData::SolutionInformationTestFile

/*
 * Checks the defaults of a newly built engine status and the path by which its setters reach the
 * GNSS information it holds. Tests build a status with makeStatus, change it through the status
 * object and read the result back from status.gnssInformation, so a setter that stored its value
 * elsewhere would fail. No status is shared, so the tests can run in any order.
 */
#include "encoders/EngineStatus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "EncoderTestSupport.h"

namespace EngineStatusTestFile {

using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Halvorn::Core::GPSTime;
using Halvorn::Encoders::EngineStatus;
using Halvorn::Encoders::GNSSInformation;
using testing::ElementsAre;
using testing::Pair;
using Trelmar::GNSSData::ConstellationInformation;
using Trelmar::GNSSData::KeplerianOrbit;

namespace {

// Iterating an EngineStatus yields its constellation records. The codes keep that iteration order,
// so callers can check the order as well as the content.
std::vector<std::int32_t> codesOf(const EngineStatus& status) {
    std::vector<std::int32_t> codes;
    for (const ConstellationInformation& record : status) codes.push_back(record.getConstellation());
    return codes;
}

TEST(EngineStatusTest, StartsWithTheDefaultsOfANewConfiguration) {
    // The codes are passed out of order on purpose: the expected 1, 2, 3, 4 shows that the records
    // are sorted by code and do not follow the argument.
    const EngineStatus status = EncoderTesting::makeStatus({4, 1, 3, 2}, {1, 2});
    EXPECT_THAT(codesOf(status), ElementsAre(1, 2, 3, 4));
    EXPECT_EQ(status.getConstellationCount(), 4u);
    const GNSSInformation& gnss = status.gnssInformation;
    // 7 degrees in radians (7 * pi / 180), compared exactly.
    EXPECT_EQ(gnss.getElevationMask(), 0.12217304763960307);
    EXPECT_EQ(gnss.getScintillationValue(), 0.0);
    EXPECT_EQ(gnss.getScintillationStatus(), "");
    EXPECT_TRUE(gnss.getCards().empty());
    EXPECT_TRUE(gnss.getAltModels().empty());
    // An assertion that stops the test, because back() on an empty table would be undefined
    // behaviour.
    ASSERT_EQ(gnss.getAlmanacs().size(), 166u);
    EXPECT_FALSE(gnss.getAlmanacs().back().referenceTime.valid);
    EXPECT_EQ(status.selectedSolutionType, 11);
    EXPECT_TRUE(status.solutions.empty());
    EXPECT_FALSE(status.sbasValid);
    EXPECT_FALSE(status.receiverHeadingValid || status.externalHeadingValid || status.headingSDValid);
    // The OR is false only if each of these members is empty, so one check covers them together,
    // but a failure does not tell which one was set.
    EXPECT_FALSE(status.insRecord || status.ntripInformation || status.rfSpectrum || status.prediction ||
                 status.tideInformation || status.targetRanges || status.secondarySolution);
    EXPECT_TRUE(status.lastCalibration.valid);
    EXPECT_TRUE(status.interference.getDetections().empty());
    EXPECT_FALSE(status.interference.isDetected(0));
}

TEST(EngineStatusTest, HasConstellationOnlyForItsRecords) {
    const EngineStatus status = EncoderTesting::makeStatus({1, 3});
    EXPECT_TRUE(status.hasConstellation(1));
    EXPECT_TRUE(status.hasConstellation(3));
    // Code 2 lies between the two existing codes, so a test against the lowest and highest code
    // alone would wrongly accept it.
    EXPECT_FALSE(status.hasConstellation(2));
    EXPECT_FALSE(status.hasConstellation(0));
}

TEST(EngineStatusTest, TrackedSignalsBecomeExactlyTheListedOnes) {
    EngineStatus status = EncoderTesting::makeStatus({1, 2});
    status.setTrackedSignals({{1, {{"L1", true}, {"L2", true}, {"L5", false}}}, {2, {{"G1", true}}}});
    // The second list replaces the first for constellation 1: L2 turns false and L5, no longer
    // listed, disappears instead of keeping its old entry.
    status.setTrackedSignals({{1, {{"L1", true}, {"L2", false}}}, {4, {{"E1", true}}}});
    const auto& records = status.gnssInformation.getConstellations();
    EXPECT_THAT(records[0].getSignals(), ElementsAre(Pair("L1", true), Pair("L2", false)));
    // Not listed the second time: unchanged.
    EXPECT_THAT(records[1].getSignals(), ElementsAre(Pair("G1", true)));
    // A constellation without a record is skipped.
    EXPECT_FALSE(status.hasConstellation(4));
}

TEST(EngineStatusTest, AlmanacGoesToTheEntryOfTheSatelliteIndex) {
    EngineStatus status = EncoderTesting::makeStatus();
    KeplerianOrbit orbit;
    orbit.semiMajorAxis = 42164000.0;
    const SVIdentifier last(202, Constellation::QZSS);
    // QZSS PRN 202 maps to index 165, the last of the 166 slots, so this also covers the upper end
    // of the table.
    ASSERT_EQ(last.getIndex(), 165u);
    status.setAlmanac(last, GPSTime(2300, 1000.0), true, orbit);
    status.setAlmanac(SVIdentifier(1, Constellation::GPS), GPSTime(2300, 2000.0), false, KeplerianOrbit());
    // An invalid satellite changes nothing.
    status.setAlmanac(SVIdentifier(), GPSTime(2300, 3000.0), true, orbit);

    const auto& table = status.gnssInformation.getAlmanacs();
    ASSERT_EQ(table.size(), 166u);
    EXPECT_EQ(table[165].referenceTime, GPSTime(2300, 1000.0));
    EXPECT_TRUE(table[165].healthy);
    EXPECT_EQ(table[165].orbit.semiMajorAxis, 42164000.0);
    EXPECT_EQ(table[0].referenceTime, GPSTime(2300, 2000.0));
    EXPECT_FALSE(table[0].healthy);
    // Slots 0 and 165 are checked above and this loop takes 1 to 164, so the whole table is
    // covered. A write by the call with the invalid satellite would show up as a valid time here
    // or as 3000 s in one of the two end slots.
    for (std::size_t i = 1; i < 165; ++i) EXPECT_FALSE(table[i].referenceTime.valid) << i;
}

TEST(EngineStatusTest, ScintillationMaskCardsAndModels) {
    EngineStatus status = EncoderTesting::makeStatus();
    status.setScintillation(0.25, "Good");
    status.setElevationMask(0.2);
    status.setCards({{"BMHR15470120X", "OM7MR0810RN0000", "NovAtel OEM729", "FFNRNNCNNS1"}});
    status.setAltModels({"A", "B"});
    EXPECT_EQ(status.gnssInformation.getScintillationValue(), 0.25);
    EXPECT_EQ(status.gnssInformation.getScintillationStatus(), "Good");
    EXPECT_EQ(status.gnssInformation.getElevationMask(), 0.2);
    // Stops the test before the element access below if no card was stored.
    ASSERT_EQ(status.gnssInformation.getCards().size(), 1u);
    EXPECT_EQ(status.gnssInformation.getCards()[0].serialNumber, "BMHR15470120X");
    EXPECT_THAT(status.gnssInformation.getAltModels(), ElementsAre("A", "B"));
}

}  // namespace

}  // namespace EngineStatusTestFile

/*
 * Checks computeDOP against a hand-solvable sky, too few satellites, singular skies and random
 * ones. Each test builds SatelliteListEntry values with angles in radians, passes them through a
 * SatelliteList and reads the HDOP, VDOP and PDOP of the result. The cases share no state, and the
 * random one starts from a fixed seed.
 */
#include "gnssdata/DilutionOfPrecision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace Trelmar::GNSSData::DilutionOfPrecisionTestFile {
namespace {

using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;

constexpr double pi = std::numbers::pi;

// Entries are added one by one in vector order, so shuffling the vector changes the order of the
// add calls.
SatelliteList makeList(const std::vector<SatelliteListEntry>& entries) {
    SatelliteList list;
    for (const SatelliteListEntry& entry : entries) {
        list.add(entry);
    }
    return list;
}

SVIdentifier satellite(std::uint32_t slot) {
    // Slots 0..31 GPS, then Galileo, so that up to 68 distinct satellites are at hand.
    return slot < 32 ? SVIdentifier{slot + 1, Constellation::GPS} : SVIdentifier{slot - 31, Constellation::Galileo};
}

TEST(DilutionOfPrecisionTest, ZenithAndThreeOnTheHorizon) {
    const DilutionOfPrecision dop = computeDOP(makeList({{satellite(0), 0.0, pi / 2, true},
                                                         {satellite(1), 0.0, 0.0, true},
                                                         {satellite(2), 2 * pi / 3, 0.0, true},
                                                         {satellite(3), 4 * pi / 3, 0.0, true}}));
    EXPECT_TRUE(dop.isValid());
    // The horizon satellites, 120 degrees apart, give each horizontal axis a sum of squares of
    // 3/2, so HDOP is sqrt(2/3 + 2/3) = sqrt(4/3). The up and clock block [[1, 1], [1, 4]] has
    // determinant 3 and an inverse up term of 4/3, hence the same VDOP. PDOP is sqrt(4/3 + 4/3) =
    // sqrt(8/3).
    EXPECT_NEAR(dop.getHDOP(), 1.1547005383792517, 1e-12);
    EXPECT_NEAR(dop.getVDOP(), 1.1547005383792517, 1e-12);
    EXPECT_NEAR(dop.getPDOP(), 1.632993161855452, 1e-12);
}

TEST(DilutionOfPrecisionTest, FewerThanFourSatellitesAreNotValid) {
    for (std::uint32_t count = 0; count < 4; ++count) {
        SatelliteList list;
        for (std::uint32_t slot = 0; slot < count; ++slot) {
            list.add({satellite(slot), 0.5 * slot, 0.4, true});
        }
        const DilutionOfPrecision dop = computeDOP(list);
        EXPECT_FALSE(dop.isValid()) << count;
        EXPECT_EQ(dop.getHDOP(), 99.0);
        EXPECT_EQ(dop.getPDOP(), 99.0);
        EXPECT_EQ(dop.getVDOP(), 99.0);
    }
}

TEST(DilutionOfPrecisionTest, SingularGeometryIsReturnedWithoutAnException) {
    // Four satellites at one elevation: the up and clock columns are proportional.
    const DilutionOfPrecision dop = computeDOP(makeList({{satellite(0), 0.0, 0.5, true},
                                                         {satellite(1), pi / 2, 0.5, true},
                                                         {satellite(2), pi, 0.5, true},
                                                         {satellite(3), 3 * pi / 2, 0.5, true}}));
    // Validity follows the number of satellites, not the quality of the geometry, so a caller
    // still has to look at the value itself.
    EXPECT_TRUE(dop.isValid());
    // Rounding decides whether the singular matrix inverts to infinity, NaN or just a huge number;
    // all three pass.
    EXPECT_TRUE(!std::isfinite(dop.getPDOP()) || dop.getPDOP() > 1e6) << dop.getPDOP();

    // Entries without geometry enter at azimuth 0, elevation 0: four of them are singular too.
    const DilutionOfPrecision blind =
        computeDOP(makeList({{satellite(0), true}, {satellite(1), true}, {satellite(2), true}, {satellite(3), true}}));
    EXPECT_TRUE(blind.isValid());
    EXPECT_TRUE(!std::isfinite(blind.getPDOP()) || blind.getPDOP() > 1e6) << blind.getPDOP();
}

TEST(DilutionOfPrecisionTest, RandomGeometriesIgnoreOrderAndMoreSatellitesNeverHurt) {
    std::mt19937 generator(20240531);
    std::uniform_real_distribution<double> azimuth(0.0, 2 * pi);
    std::uniform_real_distribution<double> elevation(0.1, pi / 2);
    for (int trial = 0; trial < 200; ++trial) {
        // Runs from 4 to 40 satellites: trial 0 gives 4, trial 36 gives 40 and trial 37 starts
        // again at 4.
        const auto count = static_cast<std::uint32_t>(4 + trial % 37);
        std::vector<SatelliteListEntry> entries;
        // The inclusive bound draws one satellite more than count, kept aside for the last check.
        for (std::uint32_t slot = 0; slot <= count; ++slot) {
            entries.push_back({satellite(slot), azimuth(generator), elevation(generator), true});
        }
        // Must be a copy, since pop_back destroys the element that back() refers to.
        const SatelliteListEntry extra = entries.back();
        entries.pop_back();

        const DilutionOfPrecision dop = computeDOP(makeList(entries));
        ASSERT_TRUE(dop.isValid());
        // Written as a negated comparison so that NaN is skipped too.
        if (!(dop.getPDOP() < 1e3)) {
            continue;  // a nearly degenerate draw; rounding dominates there
        }
        std::shuffle(entries.begin(), entries.end(), generator);
        const DilutionOfPrecision shuffled = computeDOP(makeList(entries));
        EXPECT_NEAR(shuffled.getHDOP(), dop.getHDOP(), 1e-9 * dop.getHDOP()) << trial;
        EXPECT_NEAR(shuffled.getVDOP(), dop.getVDOP(), 1e-9 * dop.getVDOP()) << trial;
        EXPECT_NEAR(shuffled.getPDOP(), dop.getPDOP(), 1e-9 * dop.getPDOP()) << trial;

        // Another row can only add to the normal matrix, so the diagonal of its inverse cannot
        // grow; the factor on the limit leaves room for rounding.
        entries.push_back(extra);
        const DilutionOfPrecision more = computeDOP(makeList(entries));
        EXPECT_LE(more.getPDOP(), dop.getPDOP() * (1 + 1e-9)) << trial;
    }
}

}  // namespace
}  // namespace Trelmar::GNSSData::DilutionOfPrecisionTestFile

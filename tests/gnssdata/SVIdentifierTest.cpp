/*
 * Checks the mapping between a satellite's number within its constellation and one index running
 * over five constellations, 0 to 165, with 166 standing for an invalid identifier. The constructor
 * does the range check and the mapping, and getPRN leads back to the full number. Equality and map
 * order follow the same index, so the table, the round trip over the slots and the ordering test
 * guard one numbering. A change in one constellation's size would shift the indexes of those after
 * it.
 */
#include "gnssdata/SVIdentifier.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace SVIdentifierTestFile {

using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;

namespace {

struct Case {
    const char* name;
    std::uint32_t prn;
    Constellation constellation;
    std::uint32_t index;    // 166 for the invalid identifier
    std::uint32_t fullPRN;  // what getPRN answers
};

// The rows take the first and last number of each constellation and some of the nearest ones
// outside. An index is the constellation's first index plus the place within it: BeiDou 64 gives
// 56 + 63 = 119. QZSS also accepts 1 to 10, meaning 193 to 202.
const Case cases[] = {
    {"GPSFirst", 1, Constellation::GPS, 0, 1},
    {"GPSLast", 32, Constellation::GPS, 31, 32},
    {"GLONASSFirst", 1, Constellation::GLONASS, 32, 1},
    {"GLONASSLast", 24, Constellation::GLONASS, 55, 24},
    {"BeiDouFirst", 1, Constellation::BeiDou, 56, 1},
    {"BeiDouLast", 64, Constellation::BeiDou, 119, 64},
    {"GalileoFirst", 1, Constellation::Galileo, 120, 1},
    {"GalileoLast", 36, Constellation::Galileo, 155, 36},
    {"QZSSFirst", 193, Constellation::QZSS, 156, 193},
    {"QZSSLast", 202, Constellation::QZSS, 165, 202},
    {"QZSSShortFirst", 1, Constellation::QZSS, 156, 193},
    {"QZSSShortLast", 10, Constellation::QZSS, 165, 202},
    {"GPSZero", 0, Constellation::GPS, 166, 166},
    {"GPSAbove", 33, Constellation::GPS, 166, 166},
    {"GLONASSAbove", 25, Constellation::GLONASS, 166, 166},
    {"BeiDouAbove", 65, Constellation::BeiDou, 166, 166},
    {"GalileoAbove", 37, Constellation::Galileo, 166, 166},
    {"QZSSShortAbove", 11, Constellation::QZSS, 166, 166},
    {"QZSSBelowRange", 192, Constellation::QZSS, 166, 166},
    {"QZSSAboveRange", 203, Constellation::QZSS, 166, 166},
    {"NoConstellation", 5, Constellation::None, 166, 166},
};

class SVIdentifierConstruction : public ::testing::TestWithParam<Case> {};

TEST_P(SVIdentifierConstruction, MapsPRNToIndexAndBack) {
    const Case& c = GetParam();
    const SVIdentifier id{c.prn, c.constellation};
    EXPECT_EQ(id.getIndex(), c.index);
    EXPECT_EQ(id.getPRN(), c.fullPRN);
    const bool valid = c.index != 166;
    EXPECT_EQ(id.isValid(), valid);
    EXPECT_EQ(id.getConstellation(), valid ? c.constellation : Constellation::None);
    if (!valid) {
        // The rejected number and constellation leave no trace: the result equals a default-built
        // identifier.
        EXPECT_EQ(id, SVIdentifier{});
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SVIdentifierConstruction, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SVIdentifierTest, EveryValidIndexIsReachedExactlyOnceAndRoundTrips) {
    std::set<std::uint32_t> indexes;
    for (std::int32_t code = 1; code <= 5; ++code) {
        const auto constellation = static_cast<Constellation>(code);
        const SVIdentifier first = SVIdentifier::first(constellation);
        ASSERT_EQ(first.getIndex(), SVIdentifier::getFirstIndex(constellation));
        for (std::uint32_t slot = 0; slot < SVIdentifier::getNumberOfSatellites(constellation); ++slot) {
            // Counting from the first PRN matters for QZSS, which starts at 193 and not at 1.
            const SVIdentifier id{first.getPRN() + slot, constellation};
            ASSERT_TRUE(id.isValid());
            EXPECT_EQ(id.getIndex() - SVIdentifier::getFirstIndex(constellation), slot);
            EXPECT_EQ(SVIdentifier(id.getPRN(), constellation), id);
            EXPECT_TRUE(indexes.insert(id.getIndex()).second);
        }
    }
    // 166 distinct unsigned indexes with 165 as the largest can only be 0 to 165 without a gap.
    EXPECT_EQ(indexes.size(), SVIdentifier::getMaximumIndex() + 1);
    EXPECT_EQ(*indexes.rbegin(), 165U);
}

TEST(SVIdentifierTest, ConstellationTableQueries) {
    const std::uint32_t sizes[] = {32, 24, 64, 36, 10};
    const std::uint32_t firstIndexes[] = {0, 32, 56, 120, 156};
    for (std::int32_t code = 1; code <= 5; ++code) {
        const auto constellation = static_cast<Constellation>(code);
        EXPECT_EQ(SVIdentifier::getNumberOfSatellites(constellation), sizes[code - 1]);
        EXPECT_EQ(SVIdentifier::getFirstIndex(constellation), firstIndexes[code - 1]);
        EXPECT_EQ(SVIdentifier::constellationIndex(constellation), static_cast<std::uint32_t>(code - 1));
    }
    // None is answered like GPS here, with 32 satellites and position 0, so these two queries
    // cannot tell whether a constellation was given.
    EXPECT_EQ(SVIdentifier::getNumberOfSatellites(Constellation::None), 32U);
    EXPECT_EQ(SVIdentifier::constellationIndex(Constellation::None), 0U);
    EXPECT_EQ(SVIdentifier::getNumberOfConstellations(), 5U);
    EXPECT_EQ(SVIdentifier::first(Constellation::GLONASS).getIndex(), 32U);
    EXPECT_EQ(SVIdentifier::first(Constellation::QZSS).getPRN(), 193U);
    EXPECT_EQ(SVIdentifier::first(Constellation::None), SVIdentifier{});
}

TEST(SVIdentifierTest, BeiDouGeostationaryAreBeiDouPRNsOneToFive) {
    for (std::uint32_t prn = 1; prn <= 64; ++prn) {
        EXPECT_EQ(SVIdentifier(prn, Constellation::BeiDou).isBeiDouGeostationary(), prn <= 5) << prn;
    }
    EXPECT_EQ(SVIdentifier::firstBeiDouGeostationary.getIndex(), 56U);
    EXPECT_EQ(SVIdentifier::lastBeiDouGeostationary.getIndex(), 60U);
    EXPECT_FALSE(SVIdentifier(5, Constellation::GPS).isBeiDouGeostationary());
    // GLONASS ends at 24, so 55 gives the invalid identifier, whose index 166 lies beyond the
    // geostationary 56 to 60.
    EXPECT_FALSE(SVIdentifier(55, Constellation::GLONASS).isBeiDouGeostationary());
    EXPECT_FALSE(SVIdentifier(1, Constellation::Galileo).isBeiDouGeostationary());
    EXPECT_FALSE(SVIdentifier{}.isBeiDouGeostationary());
}

TEST(SVIdentifierTest, MapOrderIsIndexOrderAcrossConstellations) {
    std::map<SVIdentifier, int> byId;
    // Keys go in out of order, so the ascending values below come from the comparison; the invalid
    // identifier, at 166, sorts last.
    byId[SVIdentifier{193, Constellation::QZSS}] = 5;
    byId[SVIdentifier{1, Constellation::Galileo}] = 4;
    byId[SVIdentifier{64, Constellation::BeiDou}] = 3;
    byId[SVIdentifier{1, Constellation::GLONASS}] = 2;
    byId[SVIdentifier{32, Constellation::GPS}] = 1;
    byId[SVIdentifier{}] = 6;
    int expected = 1;
    for (const auto& [id, value] : byId) {
        EXPECT_EQ(value, expected++);
    }
    // Same satellite by short and full QZSS number is one key.
    EXPECT_EQ(SVIdentifier(3, Constellation::QZSS), SVIdentifier(195, Constellation::QZSS));
}

// Code 6 is one past QZSS, which is 5. None is accepted by the constructor and by first, but
// getFirstIndex has no index to give for it and ends the process.
TEST(SVIdentifierDeathTest, UnknownConstellationCodeStopsTheProcess) {
    EXPECT_DEATH((void)SVIdentifier(1, static_cast<Constellation>(6)), "");
    EXPECT_DEATH((void)SVIdentifier::getFirstIndex(Constellation::None), "");
}

}  // namespace

}  // namespace SVIdentifierTestFile

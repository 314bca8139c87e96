/*
 * Checks the small helpers that turn receiver data into values for the settings: constellation
 * names, decimal rounding, the card description and the list of satellites without signal levels.
 * Each helper is called with literal input and its result compared exactly, doubles included. The
 * tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "receivers/settings/ReceiverUtilities.h"

namespace ReceiverUtilitiesTestFile {

using namespace Trelmar::Configuration;
using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Halvorn::NovAtel::VersionComponent;

namespace {

// Unknown codes such as 6 and -1 give the same "None" as code 0, so a caller cannot tell them
// apart by name. The JSON form is the same name in quotes.
TEST(ConstellationName, NamesEachCodeAndNoneOutsideTheKnownOnes) {
    const struct {
        std::int32_t code;
        const char* name;
    } rows[] = {{0, "None"},    {1, "GPS"},  {2, "GLONASS"}, {3, "BeiDou"},
                {4, "Galileo"}, {5, "QZSS"}, {6, "None"},    {-1, "None"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(constellationName(row.code), row.name);
        EXPECT_EQ(constellationNameJSON(row.code).toString(), std::string("\"").append(row.name).append("\""));
    }
}

// Ties are decided on the stored binary value. 0.125 and 0.375 are exact in binary, so they are
// real ties and go to the even digit: 0.12 and 0.38.
TEST(RoundToPrecision, RoundsTheFixedNotationWithExactTiesToEven) {
    const struct {
        double value;
        std::int32_t decimals;
        double expected;
    } rows[] = {
        {1575.420049, 4, 1575.42},
        {2.5, 0, 2.0},
        {3.5, 0, 4.0},
        {0.125, 2, 0.12},
        {0.375, 2, 0.38},
        {-0.375, 2, -0.38},
        {1.005, 2, 1.0},  // 1.005 lies just below the tie
        {1538.10224999, 4, 1538.1022},
        {123.0, 6, 123.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.value) + " to " + std::to_string(row.decimals));
        EXPECT_EQ(roundToPrecision(row.value, row.decimals), row.expected);
    }
}

TEST(RoundToPrecision, HugeValuesAndCountsKeepTheirValue) {
    EXPECT_EQ(roundToPrecision(1.0e300, 4), 1.0e300);
    // A factor of 10 to the power of 400 does not fit in a double, so rounding by scaling would
    // lose the value here. Written out with 400 decimals, 0.1 reads back unchanged.
    EXPECT_EQ(roundToPrecision(0.1, 400), 0.1);
    EXPECT_THROW(roundToPrecision(1.0, -1), std::invalid_argument);
}

// Hardware and software version are the same for each component built here, so only type, model
// and serial number show which one was picked.
VersionComponent component(std::uint32_t type, std::string model, std::string serial) {
    VersionComponent c;
    c.type = type;
    c.model = std::move(model);
    c.serialNumber = std::move(serial);
    c.hardwareVersion = "OEM7700-1.00";
    c.softwareVersion = "OM7CR0810RN0000";
    return c;
}

// The four texts of a card description, in their order.
std::vector<std::string> texts(const GNSSCardInfo& card) {
    return {card.serialNumber, card.firmwareVersion, card.name, card.model};
}

TEST(DescribeGNSSCard, TakesTheFirstCardComponentAndDropsTheModelPadding) {
    // Type 1 marks the card: the enclosure of type 2 is passed over although it comes first, and
    // the second card is ignored. The explicit length 16 keeps the zero bytes in the model;
    // without it the string would end after "FFN" and the padding would go untested.
    const std::vector<VersionComponent> components{
        component(2, "ENCLOSURE", "ENC1"),
        component(1, std::string("FFN\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), "BMHR17090005E"),
        component(1, "SECOND", "X2"),
    };
    EXPECT_EQ(texts(describeGNSSCard(components)),
              (std::vector<std::string>{"BMHR17090005E", "OM7CR0810RN0000", "NovAtel OEM7700-1.00", "FFN"}));
}

TEST(DescribeGNSSCard, GivesFourEmptyTextsWithoutACard) {
    const std::vector<std::string> empty{"", "", "", ""};
    EXPECT_EQ(texts(describeGNSSCard({})), empty);
    // A list with components but none of type 1 gives the same result as an empty list.
    EXPECT_EQ(texts(describeGNSSCard({component(2, "X", "Y"), component(0, "Z", "W")})), empty);
}

TEST(SatellitesWithoutSignalLevels, HoldsTheBeiDouAndQZSSBlocks) {
    // The count fits the runs whose edges are probed below: BeiDou 1-10, 15-18, 43-56 and 58-63
    // plus QZSS 193-202, that is 10 + 4 + 14 + 6 + 10 = 44.
    EXPECT_EQ(SatellitesWithoutSignalLevels.size(), 44U);
    EXPECT_EQ(SatellitesWithoutSignalLevels.front(), (SVIdentifier{1, Constellation::BeiDou}));
    EXPECT_EQ(SatellitesWithoutSignalLevels.back(), (SVIdentifier{202, Constellation::QZSS}));
    const struct {
        std::uint32_t prn;
        Constellation constellation;
        bool listed;
    } rows[] = {
        {1, Constellation::BeiDou, true},   {10, Constellation::BeiDou, true},  {11, Constellation::BeiDou, false},
        {14, Constellation::BeiDou, false}, {15, Constellation::BeiDou, true},  {19, Constellation::BeiDou, false},
        {42, Constellation::BeiDou, false}, {43, Constellation::BeiDou, true},  {57, Constellation::BeiDou, false},
        {58, Constellation::BeiDou, true},  {63, Constellation::BeiDou, true},  {64, Constellation::BeiDou, false},
        {192, Constellation::QZSS, false},  {193, Constellation::QZSS, true},   {202, Constellation::QZSS, true},
        {5, Constellation::GPS, false},     {5, Constellation::Galileo, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.prn) + " of " +
                     std::string(constellationName(static_cast<std::int32_t>(row.constellation))));
        // The number alone does not decide: 5 is not listed for GPS or Galileo, though it lies
        // between the listed BeiDou numbers 1 and 10.
        EXPECT_EQ(isWithoutSignalLevels(SVIdentifier{row.prn, row.constellation}), row.listed);
    }
}

}  // namespace

}  // namespace ReceiverUtilitiesTestFile

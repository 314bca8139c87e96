/*
 * Pins down constant receiver tables: accepted software version prefixes, option lists and notch
 * threshold documents. The tests compare sizes, joined member names or serialized JSON text, so a
 * changed order or number format fails just as a changed value does. The tables are only read here
 * and no test depends on another.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "receivers/settings/JSONTextSupport.h"
#include "receivers/settings/ReceiverTables.h"

namespace ReceiverTablesTestFile {

using namespace Trelmar::Configuration;
using Halvorn::String::JSON;
using Trelmar::Testing::memberKeys;

namespace {

// The prefixes end in a dot, which is what separates 5.3.7 from 5.30.1. For the same reason a bare
// "5.3" is refused while "5.3." passes.
TEST(SoftwareVersionPrefixes, AcceptsAVersionThatBeginsWithAPrefixOfItsModel) {
    const struct {
        const char* model;
        std::string_view version;
        bool accepted;
    } rows[] = {
        {"KR3", "5.3.7", true},    {"KR3", "0.16.1", true},    {"KR3", "5.3.", true},   {"KR3", "5.3", false},
        {"KR3", "5.30.1", false},  {"KR3", "", false},         {"KR3", "7.0.2", false}, {"KR760", "7.0.2", true},
        {"KR760", "0.24.1", true}, {"KR760", "7.00.1", false}, {"KR760", "7.0", false}, {"KR760", "5.3.7", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.model) + " " + std::string(row.version));
        // The string_view makes this a comparison of text; two const char pointers would compare
        // addresses. A model other than KR3 falls through to the KR760 prefixes, so a row for a
        // third model needs its own branch.
        const auto& prefixes =
            std::string_view(row.model) == "KR3" ? SoftwareVersionPrefixes.KR3 : SoftwareVersionPrefixes.KR760;
        EXPECT_EQ(isSoftwareVersionAccepted(prefixes, row.version), row.accepted);
    }
}

// The heading list adds one entry to the nine. The INS list has 12, ending in HDT, PASHR and
// INHDT.
TEST(OptionTables, SentenceListsGrowByHeadingThenINS) {
    EXPECT_EQ(NMEASentenceOptions.size(), 9U);
    EXPECT_EQ(NMEASentenceOptionsHDT.size(), 10U);
    EXPECT_EQ(JSON(NMEASentenceOptionsINS).toString(),
              R"(["GGA","GSA","GSV","GST","VTG","RMC","GLL","GRS","ZDA","HDT","PASHR","INHDT"])");
}

TEST(OptionTables, SignalGroupsBecomeArraysOfArrays) {
    EXPECT_EQ(toJSON(DualBandSignalGroups).toString(),
              R"([["GPSL1","GalileoE1","BeiDouB1C"],["GPSL2"],["BeiDouB2A"],["GLONASSL1"],["GLONASSL2"],)"
              R"(["GalileoE5B","BeiDouB2B"],["BeiDouB1I"]])");
}

TEST(NotchThresholds, ListTheirMembersInOrder) {
    for (const JSON* document : {&DualBandNotchThresholds, &MultiBandNotchThresholds}) {
        EXPECT_EQ(memberKeys(*document), "GPS,GLONASS,Galileo,BeiDou,LBand");
        EXPECT_EQ(memberKeys(document->at("LBand")), "0.15,0.5,1,2.5");
        // Both GLONASS signals stop at width 1, so code that looks up "2.5" has to expect it to be
        // missing.
        for (const char* glonass : {"GLONASSL1", "GLONASSL2"}) {
            EXPECT_EQ(memberKeys(document->at("GLONASS").at(glonass)), "0.15,0.5,1") << glonass;
        }
    }
    EXPECT_EQ(memberKeys(DualBandNotchThresholds.at("BeiDou")), "BeiDouB1I,BeiDouB1C,BeiDouB2B");
    EXPECT_EQ(memberKeys(MultiBandNotchThresholds.at("BeiDou")),
              "BeiDouB1I,BeiDouB1C,BeiDouB2I,BeiDouB2A,BeiDouB2B,BeiDouB3");
    EXPECT_EQ(memberKeys(MultiBandNotchThresholds.at("Galileo")), "GalileoE1,GalileoE5A,GalileoE5B,GalileoE6");
}

// The four numbers ascend around a centre: for GPSL1 at 0.15, 1563 and 1587 as well as 1574 and
// 1576 average 1575. Some LBand values are off by one in the last digit (1537.8022 against
// 1541.2023), so computing them from a centre would not reproduce this text.
TEST(NotchThresholds, HoldTheReceiverWindowsAsWritten) {
    const std::string gpsL1 = R"({"0.15":[1563,1574,1576,1587],"0.5":[1563.75,1573.6,1576.4,1586.25],)"
                              R"("1":[1564.05,1573.3,1576.7,1585.95],"2.5":[1565.75,1571.7,1578.3,1584.25]})";
    const std::string lBand =
        R"({"0.15":[1527.5022,1538.5022,1540.5022,1551.5022],"0.5":[1528.2522,1538.1022,1540.9022,1550.7522],)"
        R"("1":[1528.5522,1537.8022,1541.2023,1550.4523],"2.5":[1530.2522,1536.2023,1542.8022,1548.7522]})";
    for (const JSON* document : {&DualBandNotchThresholds, &MultiBandNotchThresholds}) {
        EXPECT_EQ(document->at("GPS").at("GPSL1").toString(), gpsL1);
        EXPECT_EQ(document->at("Galileo").at("GalileoE1").toString(), gpsL1);
        EXPECT_EQ(document->at("LBand").toString(), lBand);
    }
    // The two documents differ for GPSL2: each dual band edge lies 0.625 higher, for example
    // 1216.875 against 1216.25.
    EXPECT_EQ(DualBandNotchThresholds.at("GPS").at("GPSL2").at("0.5").toString(),
              "[1216.875,1226.725,1229.525,1239.375]");
    EXPECT_EQ(MultiBandNotchThresholds.at("GPS").at("GPSL2").at("0.5").toString(), "[1216.25,1226.1,1228.9,1238.75]");
}

}  // namespace

}  // namespace ReceiverTablesTestFile

/*
 * Holds the fixed tables that the settings descriptions and checks read, plus two small functions
 * that work on such tables. The option lists and signal groups are plain constants, while the
 * notch documents are assembled from one window object per frequency band. Signals in the same
 * band point to the same object, so their limits cannot drift apart. The namespace-scope objects
 * are initialized from top to bottom, and several are built from earlier ones, so a table has to
 * stay below everything it uses.
 */
#include "receivers/settings/ReceiverTables.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>

namespace Trelmar::Configuration {

using Halvorn::String::JSON;

namespace {

// Works on a copy of head, so the shorter list keeps its own entries, and the tail goes after them
// in the order given. The head must already be constructed when this runs during start-up.
TextList concatenate(const TextList& head, std::initializer_list<std::string> tail) {
    TextList list = head;
    list.insert(list.end(), tail);
    return list;
}

}  // namespace

const TextList OnOffOptions{"On", "Off"};
const TextList EnabledDisabledOptions{"Enabled", "Disabled"};
const TextList AutoOffOptions{"Auto", "Off"};
const TextList PolarityOptions{"Positive", "Negative"};
const TextList LBandModeOptions{"AUTOMATIC", "MANUAL", "USER", "IDLE"};
const TextList LBandBeamOptions{"25E", "IOR", "143.5E", "98W", "AORW"};
const TextList PPPModeOptions{"VREL", "KASTO", "AUTO"};
const TextList PTPTimescaleOptions{"PTP", "UTC"};
const TextList PTPProfileOptions{"UDP_PeerToPeer", "UDP_EndToEnd", "Ethernet_PeerToPeer", "Ethernet_EndToEnd", "ITU-T"};
const TextList SerialProtocolOptions{"RS232", "RS422"};
const TextList ParityOptions{"None", "Odd", "Even"};
const TextList CorrectionSourceOptions{"HALVORN", "EXTERNAL"};
const TextList InterferenceFilterModeOptions{"Disable", "Notch", "BandPass"};
const TextList TimingSourceOptions{"GPS", "BEIDOU", "GALILEO"};

const TextList DualBandSignalTrackingOptions{"GLONASS", "GLONASSL2", "Galileo", "GalileoE5B",
                                             "BeiDou",  "BeiDouB2B", "GPS"};
// Has no GLONASS entries, unlike the other two tracking lists. The multi-band list below contains
// all eight of these entries and adds the three GLONASS ones, "GalileoE6" and "BeiDouB3".
const TextList L5SignalTrackingOptions{"Galileo",   "GalileoALTBOCandE5A", "GalileoE5B", "BeiDou",
                                       "BeiDouB2A", "BeiDouB2B",           "GPS",        "GPSL5andSBASL5"};
const TextList MultiBandSignalTrackingOptions{
    "GLONASS",  "GLONASSL2", "GLONASSL3", "Galileo", "GalileoALTBOCandE5A", "GalileoE5B", "GalileoE6", "BeiDou",
    "BeiDouB3", "BeiDouB2A", "BeiDouB2B", "GPS",     "GPSL5andSBASL5"};

const TextList DualBandHDRBands{"L1", "L2", "PrimaryLBand"};
const TextList MultiBandHDRBands{"L1", "L2", "PrimaryLBand", "L5", "SecondaryLBand"};

const TextList NMEASentenceOptions{"GGA", "GSA", "GSV", "GST", "VTG", "RMC", "GLL", "GRS", "ZDA"};
// Each longer list grows from the one above it: nine sentences, then ten with "HDT", then twelve
// with "PASHR" and "INHDT". A sentence added to the plain list therefore reaches all three. Moving
// a derived list above its source would read a vector that is not yet constructed.
const TextList NMEASentenceOptionsHDT = concatenate(NMEASentenceOptions, {"HDT"});
const TextList NMEASentenceOptionsINS = concatenate(NMEASentenceOptionsHDT, {"PASHR", "INHDT"});

const SignalGroups DualBandSignalGroups{
    {"GPSL1", "GalileoE1", "BeiDouB1C"}, {"GPSL2"},     {"BeiDouB2A"}, {"GLONASSL1"}, {"GLONASSL2"},
    {"GalileoE5B", "BeiDouB2B"},         {"BeiDouB1I"},
};
// Signals in one group also share one notch object and one band-pass centre: "GPSL5", "GalileoE5A"
// and "BeiDouB2A" all use centre1175 and 1175.625 MHz. When a signal moves to another group, its
// entries in MultiBandNotchThresholds and in the band-pass description have to move with it.
const SignalGroups MultiBandSignalGroups{
    {"GPSL1", "GalileoE1", "BeiDouB1C"},
    {"GPSL2"},
    {"GPSL5", "GalileoE5A", "BeiDouB2A"},
    {"GLONASSL1"},
    {"GLONASSL2"},
    {"GalileoE5B", "BeiDouB2I", "BeiDouB2B"},
    {"GalileoE6"},
    {"BeiDouB1I"},
    {"BeiDouB3"},
};

namespace {

using Window = std::array<double, 4>;

// The windows of one signal, widths in key order; three widths leave out "2.5".
JSON notchRanges(std::initializer_list<Window> windows) {
    // The position of a window in the argument list selects its key, so windows must be passed
    // from the narrowest notch to the widest. A window out of order would be filed under the wrong
    // width without any error.
    static constexpr std::array<const char*, 4> widthKeys{"0.15", "0.5", "1", "2.5"};
    JSON::Object ranges;
    std::size_t width = 0;
    for (const Window& window : windows) {
        // The checked at() throws std::out_of_range for a fifth window. As these objects are built
        // before main, that exception would end the program at start-up.
        ranges.emplace_back(widthKeys.at(width++), JSON(std::vector<double>(window.begin(), window.end())));
    }
    return JSON(std::move(ranges));
}

// The windows are written out as decimal constants rather than computed from the band centre and the width
// offsets: three of the L-band figures are not the exact sums, and the client is given exactly these numbers.

// Shared by both documents: the L1 band and the L-band.
const JSON centre1575 = notchRanges({{1563, 1574, 1576, 1587},
                                     {1563.75, 1573.6, 1576.4, 1586.25},
                                     {1564.05, 1573.3, 1576.7, 1585.95},
                                     {1565.75, 1571.7, 1578.3, 1584.25}});
const JSON beiDouB1I = notchRanges({{1548.9375, 1559.9375, 1561.9375, 1572.9375},
                                    {1549.6875, 1559.5375, 1562.3375, 1572.1875},
                                    {1549.9875, 1559.2375, 1562.6375, 1571.8875},
                                    {1551.6875, 1557.6375, 1564.2375, 1570.1875}});
const JSON glonassL1 = notchRanges({{1589.5625, 1600.5625, 1602.5625, 1613.5625},
                                    {1590.3125, 1600.1625, 1602.9625, 1612.8125},
                                    {1590.6125, 1599.8625, 1603.2625, 1612.5125}});
// Centre 1539.5022. The figures that differ from the sums are 1541.2023, 1550.4523 and 1536.2023,
// each 0.0001 above the pattern, and they have to stay that way.
const JSON lBand = notchRanges({{1527.5022, 1538.5022, 1540.5022, 1551.5022},
                                {1528.2522, 1538.1022, 1540.9022, 1550.7522},
                                {1528.5522, 1537.8022, 1541.2023, 1550.4523},
                                {1530.2522, 1536.2023, 1542.8022, 1548.7522}});

// The older receiver's second frequencies.
const JSON dualBandGPSL2 = notchRanges({{1216.125, 1227.125, 1229.125, 1240.125},
                                        {1216.875, 1226.725, 1229.525, 1239.375},
                                        {1217.175, 1226.425, 1229.825, 1239.075},
                                        {1218.875, 1224.825, 1231.425, 1237.375}});
// Centre 1243.75, against 1246.25 in the high-end receiver's table. The GPSL2 and 1206 MHz centres
// differ between the receivers too, so these objects cannot be merged.
const JSON dualBandGLONASSL2 = notchRanges(
    {{1231.75, 1242.75, 1244.75, 1255.75}, {1232.5, 1242.35, 1245.15, 1255}, {1232.8, 1242.05, 1245.45, 1254.7}});
const JSON dualBandCentre1206 = notchRanges({{1194.25, 1205.25, 1207.25, 1218.25},
                                             {1195, 1204.85, 1207.65, 1217.5},
                                             {1195.3, 1204.55, 1207.95, 1217.2},
                                             {1197, 1202.95, 1209.55, 1215.5}});

// The high-end receiver's second and third frequencies.
const JSON multiBandGPSL2 = notchRanges({{1215.5, 1226.5, 1228.5, 1239.5},
                                         {1216.25, 1226.1, 1228.9, 1238.75},
                                         {1216.55, 1225.8, 1229.2, 1238.45},
                                         {1218.25, 1224.2, 1230.8, 1236.75}});
const JSON multiBandGLONASSL2 = notchRanges(
    {{1234.25, 1245.25, 1247.25, 1258.25}, {1235, 1244.85, 1247.65, 1257.5}, {1235.3, 1244.55, 1247.95, 1257.2}});
const JSON centre1175 = notchRanges({{1163.625, 1174.625, 1176.625, 1187.625},
                                     {1164.375, 1174.225, 1177.025, 1186.875},
                                     {1164.675, 1173.925, 1177.325, 1186.575},
                                     {1166.375, 1172.325, 1178.925, 1184.875}});
const JSON multiBandCentre1206 = notchRanges({{1194.875, 1205.875, 1207.875, 1218.875},
                                              {1195.625, 1205.475, 1208.275, 1218.125},
                                              {1195.925, 1205.175, 1208.575, 1217.825},
                                              {1197.625, 1203.575, 1210.175, 1216.125}});
const JSON galileoE6 = notchRanges({{1267.0625, 1278.0625, 1280.0625, 1291.0625},
                                    {1267.8125, 1277.6625, 1280.4625, 1290.3125},
                                    {1268.1125, 1277.3625, 1280.7625, 1290.0125},
                                    {1269.8125, 1275.7625, 1282.3625, 1288.3125}});
const JSON beiDouB3 = notchRanges({{1256.125, 1267.125, 1269.125, 1280.125},
                                   {1256.875, 1266.725, 1269.525, 1279.375},
                                   {1257.175, 1266.425, 1269.825, 1279.075},
                                   {1258.875, 1264.825, 1271.425, 1277.375}});

}  // namespace

// Nine signals draw on six band objects. The signal names are the same ones that the dual-band
// band-pass description uses, so a client can look up either filter mode with one key.
const JSON DualBandNotchThresholds{JSON::Object{
    {"GPS", JSON::Object{{"GPSL1", centre1575}, {"GPSL2", dualBandGPSL2}}},
    {"GLONASS", JSON::Object{{"GLONASSL1", glonassL1}, {"GLONASSL2", dualBandGLONASSL2}}},
    {"Galileo", JSON::Object{{"GalileoE1", centre1575}, {"GalileoE5B", dualBandCentre1206}}},
    {"BeiDou", JSON::Object{{"BeiDouB1I", beiDouB1I}, {"BeiDouB1C", centre1575}, {"BeiDouB2B", dualBandCentre1206}}},
    {"LBand", lBand},
}};

// Fifteen signals draw on nine band objects, one for each group in MultiBandSignalGroups.
const JSON MultiBandNotchThresholds{JSON::Object{
    {"GPS", JSON::Object{{"GPSL1", centre1575}, {"GPSL2", multiBandGPSL2}, {"GPSL5", centre1175}}},
    {"GLONASS", JSON::Object{{"GLONASSL1", glonassL1}, {"GLONASSL2", multiBandGLONASSL2}}},
    {"Galileo", JSON::Object{{"GalileoE1", centre1575},
                             {"GalileoE5A", centre1175},
                             {"GalileoE5B", multiBandCentre1206},
                             {"GalileoE6", galileoE6}}},
    {"BeiDou", JSON::Object{{"BeiDouB1I", beiDouB1I},
                            {"BeiDouB1C", centre1575},
                            {"BeiDouB2I", multiBandCentre1206},
                            {"BeiDouB2A", centre1175},
                            {"BeiDouB2B", multiBandCentre1206},
                            {"BeiDouB3", beiDouB3}}},
    {"LBand", lBand},
}};

bool isSoftwareVersionAccepted(std::span<const std::string_view> prefixes, std::string_view version) {
    // An empty prefix list accepts nothing, while an empty prefix would accept every version. The
    // lambda copies only the view, so the version text needs to live no longer than this call.
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [version](std::string_view prefix) { return version.starts_with(prefix); });
}

JSON toJSON(const SignalGroups& groups) {
    JSON::Array array;
    array.reserve(groups.size());
    for (const TextList& group : groups) {
        // Builds the inner array straight from the list of names, keeping the order of groups and
        // of names within them. An empty table gives an empty array.
        array.emplace_back(group);
    }
    return JSON(std::move(array));
}

}  // namespace Trelmar::Configuration

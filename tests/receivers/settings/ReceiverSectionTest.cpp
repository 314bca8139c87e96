/*
 * Pins down the JSON text that receiver settings are turned into, from single records up to the
 * whole section. Small builders fill a record, toJSON or writeReceiverSection converts it, and
 * toString gives the text to compare, so member order, rounding and left-out members count as much
 * as the values. A table of rows covers single records; the other tests cover whole sections of
 * KR3 and KR760 settings, signal names, an unknown notch width and elevation masks that fit no
 * integer.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "receivers/settings/JSONTextSupport.h"
#include "receivers/settings/ReceiverSection.h"

namespace ReceiverSectionTestFile {

using namespace Trelmar::Configuration;
using Halvorn::Core::GeodeticVector;
using Halvorn::String::JSON;
using Trelmar::Testing::expectedReceiverText;
using Trelmar::Testing::memberKeys;

namespace {

// Uses untouched KR3Settings, so a changed default fails here just as a changed format does. An
// unreadable or empty file of expected text fails too, with its name.
TEST(ReceiverSection, DefaultKR3SettingsGiveTheHandWrittenSection) {
    EXPECT_EQ(writeReceiverSection(KR3Settings{}).toString(), expectedReceiverText("kr3_section_default.json"));
}

// The change runs last, on a filter whose ID and mode are already set, so it could overwrite them.
// Fields it leaves alone keep their defaults: an unset cut-off is written as 0.
InterferenceFilter filterWith(FilterMode mode, std::function<void(InterferenceFilter&)> change) {
    InterferenceFilter filter;
    filter.id = 1;
    filter.mode = mode;
    change(filter);
    return filter;
}

// Fills beam, frequency and baud rate whatever the mode, so the rows show what each mode leaves
// out: AUTOMATIC drops all three, MANUAL keeps the beam, USER keeps them all and writes 1545865000
// as 1545.865.
LBandBeamSettings beam(const char* mode) {
    LBandBeamSettings settings;
    settings.card = LBandCard::Primary;
    settings.mode = mode;
    settings.beam = "IOR";
    settings.frequency = 1545865000;
    settings.baudRate = 1200;
    return settings;
}

// Only GPS is on here; the other plain switches are off and the optional ones unset. Inside
// KR3Settings, by contrast, GLONASS, Galileo and BeiDou start switched on.
SignalTrackingSettings tracking(std::function<void(SignalTrackingSettings&)> change) {
    SignalTrackingSettings settings;
    settings.gps = true;
    change(settings);
    return settings;
}

// The line parameters are fixed because the usage decides whether they are written: without a
// usage, or with an input type that has no text, the port becomes {}. The name is missing from the
// port's own object and serves as its key in the IO group.
SerialPortSettings serialPort(PortUsage usage) {
    SerialPortSettings port;
    port.name = "COM1";
    port.protocol = SerialProtocol::RS422;
    port.baudRate = 9600;
    port.stopBits = 1;
    port.dataBits = 8;
    port.parity = "None";
    port.usage = std::move(usage);
    return port;
}

// The switches that are written even when no optional one is, with the values tracking() gives
// them. The braces are left to the rows, so that optional members can be added behind.
const char* const sevenSwitches =
    R"("GPS":true,"GLONASS":false,"GLONASSL2":false,"Galileo":false,"GalileoE5B":false,"BeiDou":false,)"
    R"("BeiDouB2B":false)";

struct Row {
    const char* name;
    // A function, not a finished JSON, so the conversion runs in the loop under the row's trace
    // rather than while the table is built.
    std::function<JSON()> write;
    std::string expected;
};

// Codes outside the known lists do not fail in these rows; depending on the field they give Off,
// None, null, an empty text or an empty object.
TEST(ReceiverSection, WritesEachRecordInItsOwnForm) {
    const Row rows[] = {
        {"5 degree mask",
         [] {
             GNSSSettings gnss;
             // Held in radians: 0.0872664626 is 5 degrees plus about 1e-11, and that excess must
             // not reach the text.
             gnss.elevationMask = 0.0872664626;
             return toJSON(gnss).at("ElevationMask");
         },
         "5"},
        {"heading offset in degrees with two decimals",
         [] {
             PositionSettings position;
             position.headingOffset = 0.5;
             return toJSON(position).at("HeadingOffset");
         },
         "28.65"},
        {"position with heading",
         [] {
             PositionSettings position;
             position.pppMode = "VREL";
             position.secondaryPPPMode = "AUTO";
             position.heading = true;
             return toJSON(position);
         },
         R"({"PPPMode":"VREL","HeadingOffset":0.00,"RAIMMode":"Off","Secondary":{"PPPMode":"AUTO"},"Heading":"On"})"},
        {"cut-off rounded to four decimals",
         [] {
             return toJSON(filterWith(FilterMode::Notch, [](auto& f) {
                 f.signal = FilterSignal::L1;
                 f.constellation = 1;
                 // Rounds to 1575.4200 and loses its trailing zeros, while the heading offset and
                 // the INS offsets keep theirs.
                 f.cutOffFrequency = 1575.420049;
             }));
         },
         R"({"ID":1,"Mode":"Notch","Signal":"L1","CutOffFrequency":1575.42,"Cons":"GPS"})"},
        {"cut-off of 0", [] { return toJSON(filterWith(FilterMode::Notch, [](auto& f) { f.cutOffFrequency = 0.0; })); },
         R"({"ID":1,"Mode":"Notch","Signal":"","CutOffFrequency":"","Cons":""})"},
        {"notch width code 1",
         [] { return toJSON(filterWith(FilterMode::Notch, [](auto& f) { f.notchBandwidth = 1; })); },
         R"({"ID":1,"Mode":"Notch","Signal":"","CutOffFrequency":0,"Cons":"","NotchBandWidth":0.5})"},
        {"disabled filter keeps its width",
         [] { return toJSON(filterWith(FilterMode::Disable, [](auto& f) { f.notchBandwidth = 2; })); },
         R"({"ID":1,"Mode":"Disable","Signal":"","CutOffFrequency":0,"Cons":"","NotchBandWidth":1})"},
        {"band-pass filter has no width",
         [] {
             // Width 9 is an unknown code that throws in Notch mode. A band-pass filter's width is
             // not written, so the conversion succeeds; constellation 3 gives an empty Cons with
             // the LBand signal.
             return toJSON(filterWith(FilterMode::BandPass, [](auto& f) {
                 f.notchBandwidth = 9;
                 f.signal = FilterSignal::LBand;
                 f.constellation = 3;
             }));
         },
         R"({"ID":1,"Mode":"BandPass","Signal":"LBand","CutOffFrequency":0,"Cons":""})"},
        {"RF spectrum off with an unknown band",
         [] {
             // Without a name for band 25, Signal is left out altogether; the L-band row below
             // also has a null constellation but keeps its Signal.
             return toJSON(RFSpectrumSettings{RFSpectrumBandType{5}, RFSpectrumBand{25}});
         },
         R"({"BandType":"Off","Constellation":null})"},
        {"RF spectrum Galileo E5A",
         [] {
             return toJSON(RFSpectrumSettings{RFSpectrumBandType::WideBand, RFSpectrumBand{7}});
         },
         R"({"BandType":"WideBand","Constellation":"Galileo","Signal":"E5A"})"},
        {"RF spectrum BeiDou B2I",
         [] {
             return toJSON(RFSpectrumSettings{RFSpectrumBandType::PostFilterBand, RFSpectrumBand{14}});
         },
         R"({"BandType":"PostFilterBand","Constellation":"BeiDou","Signal":"B2I"})"},
        {"RF spectrum L-band",
         [] {
             return toJSON(RFSpectrumSettings{RFSpectrumBandType::PassBand, RFSpectrumBand{19}});
         },
         R"({"BandType":"PassBand","Constellation":null,"Signal":"LBand"})"},
        {"input type without text", [] { return toJSON(serialPort(InputUsage{InputType{7}})); }, "{}"},
        {"port without usage", [] { return toJSON(serialPort(NoUsage{})); }, "{}"},
        {"RTCM input from the maker's service", [] { return toJSON(serialPort(InputUsage{InputType::RTCMHalvorn})); },
         R"({"Protocol":"RS422","BaudRate":9600,"StopBits":1,"DataBits":8,"ParityBits":"None",)"
         R"("Type":"RTCM","Direction":"Input","Source":"HALVORN"})"},
        {"NMEA output with its sentences",
         [] {
             return toJSON(
                 serialPort(OutputUsage{OutputType::NMEA, std::vector<PortOutputString>{{"GGA", 1}, {"HDT", 10}}}));
         },
         R"({"Protocol":"RS422","BaudRate":9600,"StopBits":1,"DataBits":8,"ParityBits":"None","Type":"NMEA",)"
         R"("Direction":"Output","Strings":[{"String":"GGA","Rate":1},{"String":"HDT","Rate":10}]})"},
        {"ICOM output with an empty sentence list",
         [] {
             // An empty list still gives "Strings":[], whereas std::nullopt in the next row leaves
             // the member out.
             ICOMPortSettings port{"ICOM2", 3002, ICOMTransport::UDP, "10.0.0.5:4000",
                                   OutputUsage{OutputType::ExtLog, std::vector<PortOutputString>{}}};
             return toJSON(port);
         },
         R"({"Transport":"UDP","Port":3002,"Endpoint":"10.0.0.5:4000","Type":"ExtLog","Direction":"Output",)"
         R"("Strings":[]})"},
        {"ICOM without endpoint or sentence list",
         [] {
             // Transport 7 has no name and becomes None; the empty endpoint is left out rather
             // than written as an empty text.
             ICOMPortSettings port{"ICOM1", 3001, ICOMTransport{7}, "", OutputUsage{OutputType::OTHERS, std::nullopt}};
             return toJSON(port);
         },
         R"({"Transport":"None","Port":3001,"Type":"OTHERS","Direction":"Output"})"},
        {"L-band AUTOMATIC", [] { return toJSON(beam("AUTOMATIC")); }, R"({"Card":"Primary","Mode":"AUTOMATIC"})"},
        {"L-band MANUAL",
         [] {
             LBandBeamSettings settings = beam("MANUAL");
             settings.antennaVoltage = true;
             return toJSON(settings);
         },
         R"({"Card":"Primary","Mode":"MANUAL","AntennaVoltage":"On","Beam":"IOR"})"},
        {"L-band USER", [] { return toJSON(beam("USER")); },
         R"({"Card":"Primary","Mode":"USER","Beam":"IOR","Frequency":1545.865,"BaudRate":1200})"},
        {"MF tuned by hand",
         [] {
             // 300.25 is exact in binary and lies halfway between two one-decimal values; the text
             // takes the even digit, 300.2, not 300.3.
             return toJSON(MFSettings{true, "MANUAL", 300.25, false});
         },
         R"({"Active":true,"Mode":"MANUAL","AntennaVoltage":"Off","Frequency":300.2})"},
        {"MF automatic",
         [] {
             return toJSON(MFSettings{false, "AUTOMATIC", 300.0, true});
         },
         R"({"Active":false,"Mode":"AUTOMATIC","AntennaVoltage":"On"})"},
        {"only GPS L5 among the optional switches",
         [] { return toJSON(tracking([](auto& t) { t.gpsL5AndSBASL5 = true; })); },
         "{" + std::string(sevenSwitches) + "}"},
        {"the L5 trio",
         [] {
             // GPS L5, Galileo AltBOC and BeiDou B2A are written as a group: the row above sets
             // only the first and gets none. A switch holding false counts as set. Galileo E6 is
             // left out here, as GLONASS L3 and BeiDou B3 are unset.
             return toJSON(tracking([](auto& t) {
                 t.gpsL5AndSBASL5 = true;
                 t.galileoAltBOCAndE5A = false;
                 t.beiDouB2A = true;
                 t.galileoE6 = true;
             }));
         },
         "{" + std::string(sevenSwitches) + R"(,"GPSL5andSBASL5":true,"GalileoALTBOCandE5A":false,"BeiDouB2A":true})"},
        {"all six optional switches",
         [] {
             return toJSON(tracking([](auto& t) {
                 t.gpsL5AndSBASL5 = true;
                 t.glonassL3 = false;
                 t.galileoAltBOCAndE5A = true;
                 t.galileoE6 = false;
                 t.beiDouB2A = true;
                 t.beiDouB3 = false;
             }));
         },
         "{" + std::string(sevenSwitches) +
             R"(,"GPSL5andSBASL5":true,"GalileoALTBOCandE5A":true,"BeiDouB2A":true,"GLONASSL3":false,)"
             R"("GalileoE6":false,"BeiDouB3":false})"},
        {"front-end modes with L5 only",
         [] {
             // L5 holds false but the secondary L-band, given last, holds nothing, and then
             // neither is written; the next row sets both and gets both.
             return toJSON(HDRModeSettings{true, false, true, false, std::nullopt});
         },
         R"({"L1":true,"L2":false,"PrimaryLBand":true})"},
        {"front-end modes with both optional bands",
         [] {
             return toJSON(HDRModeSettings{true, false, true, false, true});
         },
         R"({"L1":true,"L2":false,"PrimaryLBand":true,"L5":false,"SecondaryLBand":true})"},
        {"LAN with mode and DNS",
         [] {
             return toJSON(LANSettings{"LAN1", "Static", "10.0.0.2", "255.255.255.0", "10.0.0.1", "10.0.0.53"});
         },
         R"({"Address":"10.0.0.2","SubnetMask":"255.255.255.0","Gateway":"10.0.0.1","Mode":"Static","DNS":"10.0.0.53"})"},
        {"Wi-Fi on",
         [] {
             return toJSON(WiFiSettings{true, "Bridge", "s3cret"});
         },
         R"({"State":"On","AccessPoint":"Bridge","Password":"s3cret"})"},
        {"Wi-Fi off",
         [] {
             return toJSON(WiFiSettings{false, "Bridge", "s3cret"});
         },
         R"({"State":"Off"})"},
        {"spoofing in progress",
         [] {
             return toJSON(SpoofingSettings{true, SpoofingCalibrationState::InProgress});
         },
         R"({"Enabled":true,"State":"In Progress"})"},
        {"spoofing with an unknown state",
         [] {
             return toJSON(SpoofingSettings{true, SpoofingCalibrationState{9}});
         },
         R"({"Enabled":true,"State":""})"},
        {"NMEA settings with codes outside the lists",
         [] {
             return toJSON(NMEASettings{NMEATalker::Auto, NMEASource{4}, 7, 5, 4, 12});
         },
         R"({"NMEA":{"Precision":7,"DQI":5,"Talker":"Auto","Source":""},"SORKEL":{"Version":4,"NavPoint":12}})"},
        {"INS model",
         [] {
             INSSettings ins;
             ins.port = "COM2";
             ins.model = INSModel::uIMU;
             ins.urpTranslation = GeodeticVector(1.5, -0.25, 2.0);
             // Rounded to 0.123: translations have three decimals, rotations two.
             ins.leverArmTranslation = GeodeticVector(0.1234, 0, -3);
             ins.leverArmRotation = GeodeticVector(0, -90, 0);
             // Carried in the settings but not written; neither 77 nor the port COM2 appears in
             // the expected text.
             ins.auxiliaryValue = 77;
             ins.heaveFilterPeriod = 20;
             return toJSON(ins);
         },
         R"({"Model":"uIMU","URP":{"TranslationOffset":{"X":1.500,"Y":-0.250,"Z":2.000}},)"
         R"("LeverArms":{"TranslationOffset":{"X":0.123,"Y":0.000,"Z":-3.000},)"
         R"("RotationalOffset":{"X":0.00,"Y":-90.00,"Z":0.00}},"HeaveFilter":{"Period":20}})"},
        {"no INS model",
         [] {
             INSSettings ins;
             // Model 3 has no name, so the heave period is dropped along with the offsets.
             ins.model = INSModel{3};
             ins.heaveFilterPeriod = 20;
             return toJSON(ins);
         },
         R"({"Model":"None"})"},
        {"PTP",
         [] {
             return toJSON(PTPSettings{"Enabled", "UTC", "ITU-T"});
         },
         R"({"Status":"Enabled","Profile":"ITU-T","Timescale":"UTC"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.write().toString(), row.expected);
    }
}

// Numbers without a name, 16 and -1, give the same empty text as None; an unknown notch width
// throws instead.
TEST(ReceiverSection, FilterSignalNames) {
    EXPECT_EQ(filterSignalName(FilterSignal::None), "");
    EXPECT_EQ(filterSignalName(FilterSignal::L3), "L3");
    EXPECT_EQ(filterSignalName(FilterSignal::B2B), "B2B");
    EXPECT_EQ(filterSignalName(FilterSignal::LBand), "LBand");
    EXPECT_EQ(filterSignalName(FilterSignal{16}), "");
    EXPECT_EQ(filterSignalName(FilterSignal{-1}), "");
}

TEST(ReceiverSection, AnUnknownNotchWidthFailsTheWholeSection) {
    KR3Settings settings;
    // Index 1 exists because KR3Settings starts with two filters; in KR760Settings the list starts
    // empty. The mode matters as well, since a band-pass filter would let the 9 through.
    settings.interferenceMitigation.filters[1].mode = FilterMode::Notch;
    settings.interferenceMitigation.filters[1].notchBandwidth = 9;
    try {
        writeReceiverSection(settings);
        // Without this the test would pass when nothing is thrown, as the message is checked only
        // in the handler.
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid notch bandwidth: 9");
    }
    settings.interferenceMitigation.filters[1].notchBandwidth = -1;
    EXPECT_THROW(writeReceiverSection(settings), std::invalid_argument);
}

// Port and interface names become keys behind the fixed members of their group. Serial ports come
// before ICOM ports, and a port without usage keeps its key with an empty object.
TEST(ReceiverSection, PortsAndInterfacesFollowTheGroupsInListOrder) {
    KR760Settings settings;
    settings.serialPorts = {serialPort(InputUsage{InputType::CONFIG})};
    settings.serialPorts.push_back(serialPort(NoUsage{}));
    settings.serialPorts.back().name = "COM3";
    settings.icomPorts = {ICOMPortSettings{"ICOM1", 3001, ICOMTransport::TCP, "", InputUsage{InputType::RTCMv3}}};
    settings.lanPorts = {LANSettings{"LAN1", "DHCP", "", "", "", ""}, LANSettings{"LAN2", "", "10.1.1.1", "", "", ""}};
    const JSON section = writeReceiverSection(settings);
    EXPECT_EQ(memberKeys(section),
              "GNSS,Corrections,Position,PTP,IO,IP,Spoofing,InterferenceMitigation,RFSpectrum,HDRMode");
    EXPECT_EQ(memberKeys(section.at("IO")), "Settings,INS,COM1,COM3,ICOM1");
    EXPECT_EQ(section.at("IO").at("COM3").toString(), "{}");
    EXPECT_EQ(memberKeys(section.at("IP")), "WiFi,LAN1,LAN2");
    // The empty DNS is left out, while an empty address, mask or gateway is written as an empty
    // text.
    EXPECT_EQ(section.at("IP").at("LAN1").toString(), R"({"Address":"","SubnetMask":"","Gateway":"","Mode":"DHCP"})");
    EXPECT_EQ(section.at("InterferenceMitigation").toString(), R"({"Filters":[]})");
    // The high-end receiver's defaults: MF and UHF present, every optional tracking switch but B3 present.
    EXPECT_EQ(memberKeys(section.at("Corrections")), "LBand,SBAS,RTK,NTRIP,MF,UHF");
    EXPECT_EQ(section.at("Corrections").at("UHF").toString(), R"({"Active":false,"Frequency":0})");
    // GLONASS L3 and Galileo E6 are set by default here, yet stay out because BeiDou B3 is unset.
    EXPECT_EQ(memberKeys(section.at("GNSS").at("SignalTracking")),
              "GPS,GLONASS,GLONASSL2,Galileo,GalileoE5B,BeiDou,BeiDouB2B,GPSL5andSBASL5,GalileoALTBOCandE5A,BeiDouB2A");
    EXPECT_EQ(section.at("IO").at("INS").toString(), R"({"Model":"None"})");
}

// Converts one object twice, then two separately built defaults, so neither an earlier conversion
// nor the building of the object may show in the text.
TEST(ReceiverSection, EqualInputsGiveIdenticalText) {
    KR760Settings settings;
    settings.lanPorts = {LANSettings{"LAN1", "DHCP", "", "", "", ""}};
    settings.gnss.elevationMask = 0.2;
    EXPECT_EQ(writeReceiverSection(settings).toString(), writeReceiverSection(settings).toString());
    EXPECT_EQ(writeReceiverSection(KR3Settings{}).toString(), writeReceiverSection(KR3Settings{}).toString());
}

// Converting a double to an integer type that cannot hold it is undefined in C++. NaN must
// therefore become null, and 1.0e300 rad a floating-point number of degrees, about 57.3 times as
// large.
TEST(ReceiverSection, AMaskNoIntegerCanHoldIsNoUndefinedConversion) {
    GNSSSettings gnss;
    gnss.elevationMask = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(toJSON(gnss).at("ElevationMask").toString(), "null");
    gnss.elevationMask = 1.0e300;
    EXPECT_EQ(toJSON(gnss).at("ElevationMask").toString(), "5.72957795130823e+301");
}

}  // namespace

}  // namespace ReceiverSectionTestFile

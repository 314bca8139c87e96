/*
 * Builds the JSON documents that tell a client which settings each receiver model offers and which
 * values they take. Small helpers make ranges, free entries and the sections common to both
 * receivers, and the two top-level functions combine them with the shared tables into a member
 * named "Receiver". The KR760 document varies with the model's flags and the UHF list, the KR3
 * document only with two flags. Each call builds a new document, and the shared tables are only
 * read.
 */
#include "receivers/settings/SettingsDescriptions.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "receivers/settings/ReceiverTables.h"

namespace Trelmar::Configuration {

using Halvorn::String::JSON;

namespace {

// Lets nested brace lists stand as arguments, so the code below has the same shape as the document
// it produces.
JSON object(JSON::Object members) { return JSON(std::move(members)); }

// An empty object: the setting or port exists and takes a value the description does not restrict.
JSON freeEntry() { return JSON(JSON::Object{}); }

JSON integerRange(int min, int max) { return object({{"Min", JSON(min)}, {"Max", JSON(max)}}); }

JSON decimalRange(double min, double max, std::uint64_t decimals) {
    return object({{"Min", JSON(min, decimals)}, {"Max", JSON(max, decimals)}});
}

// Shared by the "NMEA" and "OTHERS" outputs. "INSOut" has its own list, which goes on to 200.
const std::vector<int> outputRates{1, 2, 5, 10, 20};

// Adds the line settings as siblings of the ports, not inside each port: "BaudRates" ends up next
// to "COM1". Code that walks the result for port names has to leave out these four members. The
// argument must hold an object, as asObject() is used on it directly.
JSON lineSettings(JSON ports) {
    JSON::Object& members = ports.asObject();
    members.emplace_back("BaudRates",
                         JSON(std::vector<int>{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800}));
    members.emplace_back("StopBits", JSON(std::vector<int>{1, 2}));
    members.emplace_back("DataBits", JSON(std::vector<int>{7, 8}));
    members.emplace_back("ParityBits", JSON(ParityOptions));
    return ports;
}

JSON gnssDescription(const TextList& signalTracking, bool withRAIMMode) {
    JSON gnss = object({
        {"PPS", JSON(OnOffOptions)},
        {"PPSPolarity", JSON(PolarityOptions)},
        {"PPSPulseWidth", integerRange(0, 500)},
        {"PrimaryAntennaVoltage", JSON(OnOffOptions)},
        {"SecondaryAntennaVoltage", JSON(OnOffOptions)},
        {"PrimaryTimingSource", JSON(TimingSourceOptions)},
        {"ElevationMask", integerRange(0, 90)},
        {"SignalTracking", JSON(signalTracking)},
    });
    // Only the KR760 gets this switch under "GNSS". Both receivers also offer "RAIMMode" under
    // "Position".
    if (withRAIMMode) gnss["RAIMMode"] = JSON(OnOffOptions);
    return gnss;
}

// The part common to both receivers. The KR760 adds its antenna choices to the returned object, so
// an entry added here appears in both documents.
JSON lBandDescription() {
    return object({
        {"Mode", JSON(LBandModeOptions)},
        {"BeamTable", JSON(LBandBeamOptions)},
        {"BaudRates", JSON(std::vector<int>{600, 1200, 2400, 4800})},
    });
}

JSON ptpDescription() {
    return object({
        {"Status", JSON(EnabledDisabledOptions)},
        {"Timescale", JSON(PTPTimescaleOptions)},
        {"Profile", JSON(PTPProfileOptions)},
    });
}

JSON headingOffsetRange() { return decimalRange(0, 360, 2); }

JSON rtcmInput() { return object({{"Sources", JSON(CorrectionSourceOptions)}}); }

// The outputs both receivers offer, after whatever the caller put first.
void addCommonOutputTypes(JSON::Object& outputs, const TextList& nmeaSentences) {
    // Only the sentence list differs between callers. Everything else added here is the same for
    // both receivers, so a change to it alters both documents.
    outputs.emplace_back("NMEA", object({
                                     {"Strings", JSON(nmeaSentences)},
                                     {"Precision", JSON(std::vector<int>{5, 6, 7, 8})},
                                     {"DQI", JSON(std::vector<int>{5, 2})},
                                     {"Rate", JSON(outputRates)},
                                 }));
    outputs.emplace_back("SORKEL",
                         object({{"Versions", JSON(std::vector<int>{3, 4})}, {"NavPoint", integerRange(1, 99)}}));
    outputs.emplace_back("UKOOA", freeEntry());
    outputs.emplace_back("HRTCM", freeEntry());
    outputs.emplace_back("OTHERS", object({{"Strings", JSON(std::vector<std::string>{"BESTPOS", "BESTGPSPOS"})},
                                           {"Rate", JSON(outputRates)}}));
}

// The band-pass windows around a signal's centre frequency C: [C - 11.25, C - 2.5] below, [C + 2.5, C + 11.25]
// above, in MHz.
JSON bandPassWindows(double centre) {
    // For the centre 1575 this gives 1563.75, 1572.5, 1577.5 and 1586.25. The outer edges match
    // those of the "0.5" notch windows for the same band. Unlike the notch figures, these are
    // computed, so a new centre needs no further constants here.
    return JSON(std::vector<double>{centre - 11.25, centre - 2.5, centre + 2.5, centre + 11.25});
}

// One signal and its band centre in MHz. The name is a bare pointer, which is enough because the
// tables below pass string literals.
struct SignalCentre {
    const char* signal;
    double centre;
};

// Gives one member per signal, in the order listed, each holding its four window edges directly.
// There is no level for the filter width, as there is in the notch tables.
JSON bandPassSignals(std::initializer_list<SignalCentre> signals) {
    JSON::Object members;
    for (const SignalCentre& signal : signals) members.emplace_back(signal.signal, bandPassWindows(signal.centre));
    return JSON(std::move(members));
}

// The same centre that the L-band notch windows are written around. Those are literal figures in
// the tables, so changing this value alone would leave the two filter modes describing different
// bands.
constexpr double lBandCentre = 1539.5022;

// The centres have to agree with the windows in MultiBandNotchThresholds, which lists the same
// signals. Signals of one band repeat the same figure: "GalileoE5B", "BeiDouB2I" and "BeiDouB2B"
// all use 1206.875.
JSON multiBandBandPass() {
    return object({
        {"GPS", bandPassSignals({{"GPSL1", 1575}, {"GPSL2", 1227.5}, {"GPSL5", 1175.625}})},
        {"GLONASS", bandPassSignals({{"GLONASSL1", 1601.5625}, {"GLONASSL2", 1246.25}})},
        {"Galileo",
         bandPassSignals(
             {{"GalileoE1", 1575}, {"GalileoE5A", 1175.625}, {"GalileoE5B", 1206.875}, {"GalileoE6", 1279.0625}})},
        {"BeiDou", bandPassSignals({{"BeiDouB1I", 1560.9375},
                                    {"BeiDouB1C", 1575},
                                    {"BeiDouB2I", 1206.875},
                                    {"BeiDouB2A", 1175.625},
                                    {"BeiDouB2B", 1206.875},
                                    {"BeiDouB3", 1268.125}})},
        {"LBand", bandPassWindows(lBandCentre)},
    });
}

// Not a subset of the multi-band figures: "GPSL2" is centred on 1228.125 instead of 1227.5,
// "GLONASSL2" on 1243.75 instead of 1246.25, and "GalileoE5B" and "BeiDouB2B" on 1206.25 instead
// of 1206.875.
JSON dualBandBandPass() {
    return object({
        {"GPS", bandPassSignals({{"GPSL1", 1575}, {"GPSL2", 1228.125}})},
        {"GLONASS", bandPassSignals({{"GLONASSL1", 1601.5625}, {"GLONASSL2", 1243.75}})},
        {"Galileo", bandPassSignals({{"GalileoE1", 1575}, {"GalileoE5B", 1206.25}})},
        {"BeiDou", bandPassSignals({{"BeiDouB1I", 1560.9375}, {"BeiDouB1C", 1575}, {"BeiDouB2B", 1206.25}})},
        {"LBand", bandPassWindows(lBandCentre)},
    });
}

// The three arguments have to belong to the same receiver, since the client matches them by signal
// name. Nothing here checks that, so mixing dual-band and multi-band tables would go unnoticed.
JSON interferenceMitigation(const JSON& notchThresholds, JSON bandPass, const SignalGroups& signalGroups) {
    return object({{"Filters", object({
                                   {"ID", JSON(std::vector<int>{1, 2})},
                                   {"Modes", JSON(InterferenceFilterModeOptions)},
                                   {"CutOffFrequency", JSON(0.0)},
                                   {"FrequencyThresholds",
                                    object({{"Notch", notchThresholds}, {"BandPass", std::move(bandPass)}})},
                                   {"SignalGroups", toJSON(signalGroups)},
                               })}});
}

const TextList& kr760NMEASentences(const ReceiverModel& model) {
    // The INS flag is tested first because the INS list already contains "HDT". A model with both
    // flags gets all twelve sentences; testing the heading flag first would leave it without
    // "PASHR" and "INHDT". The reference returned is to a table that lives as long as the program.
    if (model.spanModel) return NMEASentenceOptionsINS;
    if (model.headingModel) return NMEASentenceOptionsHDT;
    return NMEASentenceOptions;
}

}  // namespace

JSON describeKR760SerialPorts(bool moxaInstalled, bool secondaryPositioning) {
    JSON::Object ports;
    for (const char* name : {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"}) {
        // "COM5" is offered only with secondary positioning; the other names keep their numbers,
        // so the list then goes from "COM4" to "COM6". The string_view makes this a comparison of
        // text, not of pointers.
        if (!secondaryPositioning && std::string_view(name) == "COM5") continue;
        ports.emplace_back(name, JSON(SerialProtocolOptions));
    }
    JSON described = lineSettings(JSON(std::move(ports)));
    // These ports are added after the line settings, so they follow "ParityBits" in the object.
    // With secondary positioning the result has 17 members: six COM ports, four line settings and
    // seven P ports.
    if (moxaInstalled) {
        for (const char* name : {"P1", "P2", "P3", "P4", "P5", "P6", "P7"}) {
            described.asObject().emplace_back(name, JSON(SerialProtocolOptions));
        }
    }
    return described;
}

JSON describeKR760ICOMPorts(bool moxaInstalled) {
    // The same flag adds "P1" to "P7" to the serial ports, so a receiver offers either those seven
    // or "ICOM1" to "ICOM7", not both. A default-constructed JSON is returned here, not an empty
    // object.
    if (moxaInstalled) return JSON();
    JSON::Object ports;
    for (int number = 1; number <= 7; ++number) ports.emplace_back("ICOM" + std::to_string(number), freeEntry());
    return JSON(std::move(ports));
}

JSON describeKR760InputTypes(bool spanModel) {
    JSON inputs = object({{"RTCM", rtcmInput()}, {"RTCMv3", freeEntry()}, {"CMR", freeEntry()}});
    if (spanModel) {
        // Called twice, so "URP" and "LeverArms" each get an object of their own. Only the second
        // is then extended with "RotationalOffset".
        const auto translationOffset = [] { return object({{"TranslationOffset", decimalRange(-99.999, 99.999, 3)}}); };
        const auto angles = [](double x, double y, double z) {
            return object({{"X", JSON(x, 2)}, {"Y", JSON(y, 2)}, {"Z", JSON(z, 2)}});
        };
        JSON leverArms = translationOffset();
        // The defaults depend on the IMU model, and their keys have to match the names listed
        // under "Model" below. For "uIMU" the default is X 0, Y -90, Z 0, inside the range of -180
        // to 180.
        leverArms["RotationalOffset"] = object({
            {"Min", JSON(-180.0, 2)},
            {"Max", JSON(180.0, 2)},
            {"Defaults", object({{"uIMU", angles(0, -90, 0)}, {"ISA100c", angles(180, 0, 90)}})},
        });
        inputs["INS"] = object({
            {"Model", JSON(std::vector<std::string>{"uIMU", "ISA100c"})},
            {"URP", translationOffset()},
            {"LeverArms", std::move(leverArms)},
            {"HeaveFilter", object({{"MinPeriod", JSON(1)}, {"MaxPeriod", JSON(300)}, {"Default", JSON(20)}})},
        });
    }
    return inputs;
}

JSON describeKR760OutputTypes(const ReceiverModel& model) {
    JSON::Object outputs;
    addCommonOutputTypes(outputs, kr760NMEASentences(model));
    // The INS flag shows up in three places that belong together: the longer NMEA list above, this
    // output, and the "INS" input type.
    if (model.spanModel) {
        outputs.emplace_back("INSOut",
                             object({{"Strings", JSON(std::vector<std::string>{"TSS1", "INSPVA", "HEAVE", "INSSTDEV",
                                                                               "SYNCHEAVE", "DELAYEDHEAVE"})},
                                     {"Rate", JSON(std::vector<int>{1, 2, 5, 10, 20, 50, 100, 200})}}));
    }
    return JSON(std::move(outputs));
}

JSON::Member describeKR760Settings(const ReceiverModel& model, const std::vector<std::int32_t>& uhfFrequencies) {
    // Has to be completed before the description is built, because the object is moved into
    // "Corrections" there.
    JSON lBand = lBandDescription();
    lBand["SourceAntenna"] = JSON(std::vector<std::string>{"Primary", "Secondary"});
    lBand["AntennaVoltage"] = JSON(OnOffOptions);

    // The model's flags act only inside "IO", on ports, inputs and outputs; the other sections are
    // the same for every KR760. The UHF frequencies come from the caller and are listed in the
    // given order, so an empty vector gives an empty "UHF" array.
    JSON description = object({
        {"GNSS", gnssDescription(MultiBandSignalTrackingOptions, true)},
        {"Corrections", object({
                            {"LBand", std::move(lBand)},
                            {"MF", object({{"Mode", JSON(std::vector<std::string>{"AUTOMATIC", "MANUAL"})},
                                           {"Frequency", decimalRange(283.5, 325.0, 1)}})},
                            {"UHF", JSON(std::vector<int>(uhfFrequencies.begin(), uhfFrequencies.end()))},
                            {"SBAS", JSON(AutoOffOptions)},
                            {"NTRIP", JSON(OnOffOptions)},
                            {"RTK", JSON(AutoOffOptions)},
                        })},
        {"Position", object({
                         {"PPPMode", JSON(PPPModeOptions)},
                         {"Heading", JSON(OnOffOptions)},
                         {"HeadingOffset", headingOffsetRange()},
                         {"RAIMMode", JSON(OnOffOptions)},
                     })},
        {"PTP", ptpDescription()},
        {"IO", object({
                   {"COMPorts", describeKR760SerialPorts(model.moxaInstalled, model.secondaryPositioning)},
                   {"ICOMPorts", describeKR760ICOMPorts(model.moxaInstalled)},
                   {"InputTypes", describeKR760InputTypes(model.spanModel)},
                   {"OutputTypes", describeKR760OutputTypes(model)},
               })},
        {"IP", object({
                   {"LAN", object({
                               {"Devices", JSON(std::vector<std::string>{"LAN1", "LAN2"})},
                               {"Mode", JSON(std::vector<std::string>{"Disabled", "DHCP", "Static"})},
                               {"Address", freeEntry()},
                               {"SubnetMask", freeEntry()},
                               {"Gateway", freeEntry()},
                           })},
                   {"WiFi", JSON(OnOffOptions)},
               })},
        {"HDRMode", JSON(MultiBandHDRBands)},
        {"InterferenceMitigation",
         interferenceMitigation(MultiBandNotchThresholds, multiBandBandPass(), MultiBandSignalGroups)},
    });
    return JSON::Member("Receiver", std::move(description));
}

JSON::Member describeKR3Settings(bool headingModel, bool isMFD) {
    // "COM3" offers a single protocol but still uses a list, so a client can read all three ports
    // in the same way.
    JSON::Object serialPorts{
        {"COM1", JSON(SerialProtocolOptions)},
        {"COM2", JSON(SerialProtocolOptions)},
        {"COM3", JSON(std::vector<std::string>{"RS232"})},
    };
    JSON::Object icomPorts;
    for (int number = 1; number <= 5; ++number) icomPorts.emplace_back("ICOM" + std::to_string(number), freeEntry());
    // "ExtLog" goes in before the common outputs and so comes first in the object.
    JSON::Object outputs{{"ExtLog", freeEntry()}};
    // The only effect of headingModel. "HeadingOffset" is offered below whether or not the flag is
    // set.
    addCommonOutputTypes(outputs, headingModel ? NMEASentenceOptionsHDT : NMEASentenceOptions);

    // Smaller than the KR760 document: no "MF" or "UHF" corrections, no "Heading" switch, no INS
    // entries, and the address fields stand directly under "IP" without a "LAN" level. isMFD
    // changes nothing but the signal tracking list.
    JSON description = object({
        {"GNSS", gnssDescription(isMFD ? L5SignalTrackingOptions : DualBandSignalTrackingOptions, false)},
        {"Corrections", object({
                            {"LBand", lBandDescription()},
                            {"SBAS", JSON(AutoOffOptions)},
                            {"NTRIP", JSON(OnOffOptions)},
                            {"RTK", JSON(AutoOffOptions)},
                        })},
        {"Position", object({
                         {"PPPMode", JSON(PPPModeOptions)},
                         {"HeadingOffset", headingOffsetRange()},
                         {"RAIMMode", JSON(OnOffOptions)},
                     })},
        {"PTP", ptpDescription()},
        {"IO", object({
                   {"COMPorts", lineSettings(JSON(std::move(serialPorts)))},
                   {"ICOMPorts", JSON(std::move(icomPorts))},
                   {"InputTypes", object({{"CONFIG", freeEntry()}, {"RTCM", rtcmInput()}, {"RTCMv3", freeEntry()}})},
                   {"OutputTypes", JSON(std::move(outputs))},
               })},
        {"IP", object({{"Address", freeEntry()}, {"SubnetMask", freeEntry()}, {"Gateway", freeEntry()}})},
        {"HDRMode", JSON(DualBandHDRBands)},
        {"InterferenceMitigation",
         interferenceMitigation(DualBandNotchThresholds, dualBandBandPass(), DualBandSignalGroups)},
    });
    return JSON::Member("Receiver", std::move(description));
}

}  // namespace Trelmar::Configuration

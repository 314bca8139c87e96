/*
 * Checks the parsers that merge a JSON settings section into a receiver's current settings record.
 * A test hands a parser a section and a current record and compares the returned record, so a
 * refused section shows up as a result equal to the current one. The cases pin where a value comes
 * from the section, where the current value or a fixed default stands, and where a bad entry
 * throws instead. Receiver type, and for signal tracking the model text as well, decides which
 * keys count. One test feeds the writers' JSON back through the parsers, so key names and units
 * must change on both sides together.
 */
#include "configuration/ReceiverSectionParsers.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "receivers/settings/KR3Settings.h"
#include "receivers/settings/KR760Settings.h"
#include "receivers/settings/ReceiverSection.h"

namespace ReceiverSectionParsersTestFile {

namespace {

using Halvorn::String::JSON;
using Halvorn::String::JSONException;
using namespace Trelmar::Configuration;

// Pi divided by 180. Sections give angles in degrees while the records hold radians, so expected
// angles are scaled by this.
constexpr double radiansPerDegree = 0.017453292519943295;

// A "GNSS" section with every required key and an elevation mask; edits remove or replace members.
JSON gnssSection() {
    // The signal list has seven switches and no L5 or B2A member, which is how later tests tell it
    // from the L5 set. Parsing on each call gives every test its own copy to edit.
    return JSON::parse(R"({"PPS":"On","PPSPolarity":"Positive","PPSPulseWidth":2,"PrimaryAntennaVoltage":"On",
        "SecondaryAntennaVoltage":"Off","PrimaryTimingSource":"GPS","ElevationMask":10,
        "SignalTracking":{"GPS":true,"GLONASS":false,"GLONASSL2":false,"Galileo":true,"GalileoE5B":true,
                          "BeiDou":false,"BeiDouB2B":false}})");
}

TEST(ParseGNSSSettings, TakesWholeSection) {
    const GNSSSettings current = KR3Settings().gnss;
    const GNSSSettings parsed = parseGNSSSettings(gnssSection(), current, ReceiverType::KR3, "KR3-X");
    EXPECT_TRUE(parsed.ppsEnabled);
    EXPECT_TRUE(parsed.ppsPolarityPositive);
    EXPECT_EQ(parsed.ppsPulseWidth, 2);
    // The 10 in the section is degrees, so the record holds about 0.1745 radians.
    EXPECT_DOUBLE_EQ(parsed.elevationMask, 10 * radiansPerDegree);
    EXPECT_TRUE(parsed.primaryAntennaVoltage);
    EXPECT_FALSE(parsed.secondaryAntennaVoltage);
    EXPECT_EQ(parsed.primaryTimingSource, "GPS");
    EXPECT_FALSE(parsed.signalTracking.glonass);
    // A switch missing from the section leaves an empty optional, which is a different state from
    // a switch that is off.
    EXPECT_FALSE(parsed.signalTracking.gpsL5AndSBASL5.has_value());
}

TEST(ParseGNSSSettings, RequiredKeysAndFallbacks) {
    // The timing source differs from the section's "GPS", so a partly merged result could not
    // compare equal to this record.
    GNSSSettings current;
    current.ppsEnabled = true;
    current.ppsPolarityPositive = true;
    current.elevationMask = 0.1;
    current.primaryTimingSource = "BEIDOU";

    JSON withoutTiming = gnssSection();
    withoutTiming.erase("PrimaryTimingSource");
    // One missing required key refuses the whole section; the keys that are present are not merged
    // either.
    EXPECT_EQ(parseGNSSSettings(withoutTiming, current, ReceiverType::KR3, ""), current);
    JSON widthAsText = gnssSection();
    // The type counts as well as the presence: the text "2" is refused although the number 2 is
    // accepted.
    widthAsText["PPSPulseWidth"] = "2";
    EXPECT_EQ(parseGNSSSettings(widthAsText, current, ReceiverType::KR3, ""), current);

    // The elevation mask is not covered by the check that returns the current record. Its absence
    // surfaces as an exception from the key lookup, so callers must be ready for both outcomes.
    JSON withoutMask = gnssSection();
    withoutMask.erase("ElevationMask");
    try {
        parseGNSSSettings(withoutMask, current, ReceiverType::KR3, "");
        // Without this line the test would pass when nothing is thrown, because the assertion sits
        // in the handler.
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Key does not exist in object: ElevationMask");
    }

    JSON loose = gnssSection();
    // Present keys with unusable values do not refuse the section; each of these three fields
    // falls back to its current value on its own. The current flags are true, so reading
    // "negative" or "off" without regard to case would turn them false and fail the test.
    loose["PPSPolarity"] = "negative";
    loose["PPS"] = "off";
    loose["ElevationMask"] = "ten";
    const GNSSSettings parsed = parseGNSSSettings(loose, current, ReceiverType::KR3, "");
    EXPECT_TRUE(parsed.ppsPolarityPositive) << "polarity texts match exactly";
    EXPECT_TRUE(parsed.ppsEnabled) << "on/off texts match exactly";
    EXPECT_EQ(parsed.elevationMask, current.elevationMask);
}

TEST(ParseSignalTrackingSettings, ByReceiver) {
    const JSON dualBand = gnssSection().at("SignalTracking");
    // The L5 set has eight switches: no GLONASS member, but three that the dual-band set lacks.
    const JSON l5 = JSON::parse(R"({"GPS":true,"Galileo":true,"GalileoE5B":false,"BeiDou":true,"BeiDouB2B":false,
        "GPSL5andSBASL5":true,"GalileoALTBOCandE5A":false,"BeiDouB2A":true})");
    JSON l5WithGlonass = l5;
    l5WithGlonass["GLONASS"] = true;
    const SignalTrackingSettings current = KR760Settings().gnss.signalTracking;

    // This model text selects the limited set, where both GLONASS flags are forced to false
    // because the section cannot supply them. The L3 and B3 optionals stay empty, since this
    // receiver has no such switches to report.
    const SignalTrackingSettings limited = parseSignalTrackingSettings(l5, current, ReceiverType::KR3, "MFD-7");
    EXPECT_FALSE(limited.glonass);
    EXPECT_FALSE(limited.glonassL2);
    EXPECT_EQ(limited.gpsL5AndSBASL5, true);
    EXPECT_EQ(limited.galileoAltBOCAndE5A, false);
    EXPECT_EQ(limited.beiDouB2A, true);
    EXPECT_FALSE(limited.glonassL3.has_value());
    EXPECT_FALSE(limited.beiDouB3.has_value());

    // A single extra GLONASS key is enough to refuse the section, so the limited set depends on
    // that key being absent as well as on the L5 keys being present.
    EXPECT_EQ(parseSignalTrackingSettings(l5WithGlonass, current, ReceiverType::KR3, "MFD-7"), current);
    EXPECT_EQ(parseSignalTrackingSettings(dualBand, current, ReceiverType::KR3, "MFD"), current)
        << "the limited model needs the L5 switches";
    EXPECT_EQ(parseSignalTrackingSettings(dualBand, current, ReceiverType::KR760, ""), current)
        << "the KR760 needs all thirteen switches";
    // "MF" does not select the limited set, although "MFD" and "MFD-7" do. The parser then looks
    // up GLONASS, which this section lacks.
    EXPECT_THROW(parseSignalTrackingSettings(l5, current, ReceiverType::KR3, "MF"), std::out_of_range)
        << "another KR3 reads GLONASS without a check";

    const SignalTrackingSettings dual = parseSignalTrackingSettings(dualBand, current, ReceiverType::KR3, "mfd-7");
    EXPECT_FALSE(dual.gpsL5AndSBASL5.has_value()) << "model names compare byte for byte";
    EXPECT_TRUE(dual.gps);
}

// Sections written from a record read back as the same record.
TEST(ReceiverSectionParsers, ReadBackWhatTheWriterWrites) {
    // The records passed as current are built separately from the ones written, so edited values
    // have to travel through the JSON to arrive.
    KR760Settings settings;
    settings.gnss.ppsEnabled = true;
    settings.gnss.elevationMask = 7 * radiansPerDegree;
    settings.gnss.signalTracking.beiDouB3 = false;
    settings.gnss.primaryTimingSource = "GALILEO";
    EXPECT_EQ(parseGNSSSettings(toJSON(settings.gnss), KR760Settings().gnss, ReceiverType::KR760, ""), settings.gnss);

    settings.position = {"KASTO", true, 1.5 * radiansPerDegree, false, "VREL"};
    // This section also goes through printed text, so the heading offset must survive conversion
    // to degrees, formatting and parsing. The current record needs a filled heading: an empty one
    // marks a receiver without heading, and the parser would leave it empty.
    PositionSettings position = parsePositionSettings(JSON::parse(toJSON(settings.position).toString()),
                                                      PositionSettings{"", false, 0, true, ""});
    EXPECT_EQ(position, settings.position);
    EXPECT_EQ(position.secondaryPPPMode, "VREL");

    settings.hdrMode = {true, false, true, true, false};
    // The last argument has to be true here; with false the parser returns the current record
    // whatever the section says.
    EXPECT_EQ(parseHDRModeSettings(toJSON(settings.hdrMode), HDRModeSettings{}, true), settings.hdrMode);

    settings.ptp = {"Enabled", "UTC", "ITU-T"};
    EXPECT_EQ(parsePTPSettings(toJSON(settings.ptp), PTPSettings{}), settings.ptp);
}

TEST(ParseCorrectionsSettings, MissingKeys) {
    // SBAS, NTRIP and RTK start switched on, so a reset to off can be told from a value that was
    // kept.
    CorrectionsSettings current = KR760Settings().corrections;
    current.sbas = true;
    current.ntrip = true;
    current.rtk = "Auto";
    // Missing keys are not treated alike: SBAS and RTK drop to off, while NTRIP keeps its current
    // flag.
    const CorrectionsSettings parsed = parseCorrectionsSettings(JSON::parse("{}"), current, ReceiverType::KR760);
    EXPECT_FALSE(parsed.sbas);
    EXPECT_EQ(parsed.rtk, "Off");
    EXPECT_TRUE(parsed.ntrip);

    const CorrectionsSettings texts = parseCorrectionsSettings(
        JSON::parse(R"({"SBAS":"auto","RTK":"Manual","NTRIP":"Off","UHF":{"Active":true,"Frequency":450}})"), current,
        ReceiverType::KR760);
    EXPECT_TRUE(texts.sbas) << "an unknown SBAS text keeps the current flag";
    EXPECT_EQ(texts.rtk, "Auto");
    EXPECT_FALSE(texts.ntrip);
    EXPECT_EQ(texts.uhf, (UHFSettings{true, 450}));
    // The UHF object that the KR760 accepted above has no effect for a KR3.
    EXPECT_EQ(
        parseCorrectionsSettings(JSON::parse(R"({"UHF":{"Active":true,"Frequency":450}})"), current, ReceiverType::KR3)
            .uhf,
        current.uhf);
}

TEST(ParseLBandBeams, CardsAndModes) {
    // The one KR3 card has an empty antenna voltage, meaning that it has no such switch.
    const std::vector<LBandBeamSettings> kr3{{LBandCard::Unit, "AUTOMATIC", "", 0, 0, std::nullopt}};
    // An element naming a card that this receiver lacks is skipped, and the list keeps its length.
    EXPECT_EQ(parseLBandBeams(JSON::parse(R"([{"Card":"Secondary","Mode":"IDLE"}])"), kr3, ReceiverType::KR3), kr3);

    // Wraps one element in an array and returns the resulting beam. The deduced return type is a
    // value, so the beam is copied out before the temporary list is destroyed. An element without
    // "Card" still reaches the single KR3 card.
    const auto parseOne = [&](const char* element) {
        return parseLBandBeams(JSON::parse(std::string("[") + element + "]"), kr3, ReceiverType::KR3).at(0);
    };
    // Mode and beam are matched without regard to case and stored in capitals.
    const LBandBeamSettings manual = parseOne(R"({"Mode":"manual","Beam":"ior"})");
    EXPECT_EQ(manual.mode, "MANUAL");
    EXPECT_EQ(manual.beam, "IOR");
    EXPECT_EQ(parseOne(R"({"Mode":"MANUAL","Beam":"15W"})").beam, "") << "an unlisted beam keeps the current one";
    // Manual mode without a beam refuses the element, so even the mode stays as it was.
    EXPECT_EQ(parseOne(R"({"Mode":"MANUAL"})"), kr3[0]);
    const LBandBeamSettings idle = parseOne(R"({"Mode":"IDLE"})");
    EXPECT_EQ(idle.mode, "IDLE");
    EXPECT_EQ(idle.beam, "IDLE");
    // Setting the beam along with the mode depends on the exact text "IDLE"; in small letters the
    // beam is left alone.
    EXPECT_EQ(parseOne(R"({"Mode":"idle"})").beam, "");

    const LBandBeamSettings user = parseOne(R"({"Mode":"User","Frequency":1545.9,"BaudRate":1200})");
    EXPECT_EQ(user.mode, "USER");
    EXPECT_EQ(user.beam, "USER");
    // The section gives MHz and the record holds whole Hz: 1545.9 times 1,000,000 is
    // 1,545,900,000, which still fits below the 32-bit limit of 2,147,483,647.
    EXPECT_EQ(user.frequency, 1545900000);
    EXPECT_EQ(user.baudRate, 1200);
    // Hz beyond the signed 32-bit field: the section is refused rather than converted.
    for (const char* frequency : {"5000.0", "-5000.0", "1e300"}) {
        // 5000.0 MHz would be 5,000,000,000 Hz. The range has to be tested while the value is
        // still a double, because converting an out-of-range double to an integer is undefined in
        // C++.
        EXPECT_EQ(parseOne((std::string(R"({"Mode":"USER","BaudRate":1200,"Frequency":)") + frequency + "}").c_str()),
                  kr3[0])
            << frequency;
    }

    LBandBeamSettings tuned = user;
    tuned.mode = "USER";
    // Calls the single-beam parser directly so that the current beam can carry a tuning. The
    // section's 1.0 MHz must not replace the 1,545,900,000 Hz already there, while the beam "USER"
    // must be cleared.
    const auto automatic =
        parseLBandBeamSettings(JSON::parse(R"({"Mode":"AUTOMATIC","Frequency":1.0})"), tuned, ReceiverType::KR3);
    EXPECT_EQ(automatic.frequency, tuned.frequency) << "other modes keep the tuning";
    EXPECT_EQ(automatic.baudRate, tuned.baudRate);
    EXPECT_EQ(automatic.beam, "");
}

TEST(ParseLBandBeams, KR760PrimaryCardNeedsAntennaVoltage) {
    // The primary card has a voltage flag and the secondary card has none; the parser must
    // preserve that difference.
    const std::vector<LBandBeamSettings> cards{{LBandCard::Primary, "AUTOMATIC", "", 0, 0, false},
                                               {LBandCard::Secondary, "AUTOMATIC", "", 0, 0, std::nullopt}};
    // This element has no "AntennaVoltage" key, and the list comes back unchanged.
    EXPECT_EQ(parseLBandBeams(JSON::parse(R"([{"Card":"LBand","Mode":"IDLE"}])"), cards, ReceiverType::KR760), cards);
    // "GNSS1" is accepted as a name for the second card, which needs no voltage key to change its
    // mode.
    const auto parsed = parseLBandBeams(
        JSON::parse(R"([{"Card":"Primary","Mode":"IDLE","AntennaVoltage":"On"},{"Card":"GNSS1","Mode":"IDLE"}])"),
        cards, ReceiverType::KR760);
    EXPECT_EQ(parsed[0].antennaVoltage, true);
    EXPECT_EQ(parsed[0].mode, "IDLE");
    EXPECT_EQ(parsed[0].beam, "") << "only card 0 idles its beam too";
    EXPECT_EQ(parsed[1].mode, "IDLE");
    EXPECT_FALSE(parsed[1].antennaVoltage.has_value());
}

TEST(ParseMFSettings, ManualFrequencyInHalfSteps) {
    const MFSettings current{true, "AUTOMATIC", 290.0, true};
    const auto parse = [&](const char* text, ReceiverType type = ReceiverType::KR760) {
        return parseMFSettings(JSON::parse(text), current, type);
    };
    // Manual frequencies must be multiples of 0.5. Doubling 300.25 gives 600.5, which is not
    // whole, so the section is refused and the mode stays "AUTOMATIC"; doubling 300.5 gives 601,
    // so the next case passes.
    EXPECT_EQ(parse(R"({"Active":true,"Mode":"Manual","AntennaVoltage":"On","Frequency":300.25})"), current);
    // Every expected field differs from the current record, so none can pass by having been kept.
    EXPECT_EQ(parse(R"({"Active":false,"Mode":"Manual","AntennaVoltage":"Off","Frequency":300.5})"),
              (MFSettings{false, "MANUAL", 300.5, false}));
    // Manual mode needs a frequency; without one the section is refused instead of pairing the new
    // mode with the old 290.0.
    EXPECT_EQ(parse(R"({"Active":true,"Mode":"Manual","AntennaVoltage":"On"})"), current);
    EXPECT_EQ(parse(R"({"Active":true,"Mode":"manual","AntennaVoltage":"On","Frequency":300.5})"), current)
        << "an unknown mode keeps AUTOMATIC, which keeps the frequency";
    // The section accepted above changes nothing for a KR3.
    EXPECT_EQ(parse(R"({"Active":false,"Mode":"Manual","AntennaVoltage":"Off","Frequency":300.5})", ReceiverType::KR3),
              current);
}

TEST(ParsePositionSettings, HeadingOnlyWhereSupported) {
    const JSON section = JSON::parse(R"({"PPPMode":"vrel","HeadingOffset":90,"RAIMMode":"Off"})");
    const PositionSettings withHeading =
        parsePositionSettings(section, PositionSettings{"AUTO", true, 0, true, "KASTO"});
    EXPECT_EQ(withHeading.pppMode, "VREL");
    EXPECT_EQ(withHeading.heading, false) << "no Heading text turns it off";
    EXPECT_DOUBLE_EQ(withHeading.headingOffset, M_PI / 2);
    EXPECT_FALSE(withHeading.raimMode);
    // The section has no secondary mode, so the current "KASTO" is cleared, not kept.
    EXPECT_EQ(withHeading.secondaryPPPMode, "");
    // An empty heading in the current record stays empty, so the current record decides whether
    // heading applies.
    EXPECT_FALSE(parsePositionSettings(section, PositionSettings{}).heading.has_value());
}

TEST(ParsePTPSettings, StatusRules) {
    const PTPSettings current{"Enabled", "PTP", "UDP_EndToEnd"};
    // When the status is "Disabled" only the status is taken, and the "UTC" in the same section is
    // ignored.
    EXPECT_EQ(parsePTPSettings(JSON::parse(R"({"Status":"Disabled","Timescale":"UTC"})"), current),
              (PTPSettings{"Disabled", "PTP", "UDP_EndToEnd"}));
    // A section that says "Enabled" must also bring the timescale; with only a profile it is
    // refused as a whole.
    EXPECT_EQ(parsePTPSettings(JSON::parse(R"({"Status":"Enabled","Profile":"ITU-T"})"), current), current);
    // With no status key the profile is taken on its own, and the status and timescale keep their
    // current values.
    EXPECT_EQ(parsePTPSettings(JSON::parse(R"({"Profile":"ITU-T"})"), current),
              (PTPSettings{"Enabled", "PTP", "ITU-T"}));
}

TEST(ParseINSSettings, ModelsAndOffsets) {
    INSSettings current;
    current.port = "COM2";
    current.model = INSModel::uIMU;
    current.heaveFilterPeriod = 10;
    // The model text is spelled in mixed case on purpose, since models match without regard to
    // case.
    const JSON known = JSON::parse(R"({"Model":"isa100C","HeaveFilter":{"Period":20},
        "URP":{"TranslationOffset":{"X":1,"Y":2,"Z":3}},
        "LeverArms":{"RotationalOffset":{"X":0,"Y":0,"Z":180},"TranslationOffset":{"X":-1.5,"Y":0.25,"Z":2}}})");
    const INSSettings parsed = parseINSSettings(known, current, "COM4");
    EXPECT_EQ(parsed.port, "COM4");
    EXPECT_EQ(parsed.model, INSModel::ISA100c);
    EXPECT_EQ(parsed.urpTranslation.getThird(), 3);
    // Rotations are stored in the section's own unit: 180 stays 180, unlike the elevation mask and
    // heading offset, which become radians.
    EXPECT_EQ(parsed.leverArmRotation.getThird(), 180);
    EXPECT_EQ(parsed.leverArmTranslation.getFirst(), -1.5);
    EXPECT_EQ(parsed.heaveFilterPeriod, 20);

    // A real model needs the heave filter too. Without it even the port argument is dropped, so
    // "COM2" remains.
    JSON incomplete = known;
    incomplete.erase("HeaveFilter");
    EXPECT_EQ(parseINSSettings(incomplete, current, "COM4").port, "COM2");
    // The model "None" needs no other keys. The new port is still stored, and the heave period
    // keeps its current 10.
    const INSSettings none = parseINSSettings(JSON::parse(R"({"Model":"None"})"), current, "COM4");
    EXPECT_EQ(none.model, INSModel::None);
    EXPECT_EQ(none.port, "COM4");
    EXPECT_EQ(none.heaveFilterPeriod, 10);
}

TEST(ParseInterferenceFilter, FirstFilterReplacesItsEntry) {
    // Two entries are needed to show that the filter is placed by its ID and that the other entry
    // stays untouched.
    InterferenceMitigationSettings current;
    current.filters = {{1, FilterMode::Notch, FilterSignal::L1, 1575.42, 1, 1},
                       {2, FilterMode::Disable, FilterSignal::None, std::nullopt, std::nullopt, std::nullopt}};
    const auto parse = [&](const std::string& filter) {
        return parseInterferenceFilter(JSON::parse(R"({"Filters":[)" + filter + "]}"), current);
    };
    // Pairs a width in the section with the code stored for it. The codes do not rise with the
    // width: 2.6 gives 3, while both 0.15 and 3.0 give 0.
    const struct {
        const char* width;
        std::int32_t code;
    } widths[] = {{"1.0", 2}, {"3.0", 0}, {"0.15", 0}, {"0.5", 1}, {"2.6", 3}};
    for (const auto& width : widths) {
        // The width is spliced in without quotes so that it parses as a JSON number. A disabled
        // filter still has its parameters stored.
        const auto parsed = parse(R"({"ID":1,"Mode":"Disable","Signal":"L2","Cons":"GPS","CutOffFrequency":1227.6,
                                     "NotchBandWidth":)" +
                                  std::string(width.width) + "}");
        EXPECT_EQ(parsed.filters[0].notchBandwidth, width.code) << width.width;
        EXPECT_EQ(parsed.filters[0].mode, FilterMode::Disable);
        EXPECT_EQ(parsed.filters[0].constellation, 1);
        EXPECT_EQ(parsed.filters[1], current.filters[1]);
    }
    // An L-band filter needs neither constellation nor notch width, and both stay empty. The
    // frequency is kept as 1545, not scaled to Hz as in the beam parser.
    const auto lband = parse(R"({"ID":2,"Mode":"BandPass","Signal":"lband","CutOffFrequency":1545})");
    EXPECT_EQ(lband.filters[1],
              (InterferenceFilter{2, FilterMode::BandPass, FilterSignal::LBand, 1545.0, std::nullopt, std::nullopt}));
    // An ID with no entry in the current list is ignored; nothing is appended.
    EXPECT_EQ(parse(R"({"ID":3,"Mode":"Disable","Signal":"L1","Cons":"GPS","CutOffFrequency":1})").filters,
              current.filters);
    EXPECT_EQ(parseInterferenceFilter(JSON::parse(R"({"Filters":[]})"), current).filters, current.filters);
    // Here the notch width is the missing key, and a notch filter cannot do without it.
    EXPECT_THROW(parse(R"({"ID":2,"Mode":"Notch","Signal":"L1","Cons":"GPS","CutOffFrequency":1})"), std::out_of_range);
    // This section lacks the notch width as well, yet the unknown constellation is what gets
    // reported. The constellation must therefore be decoded before the width is looked up.
    EXPECT_THROW(parse(R"({"ID":2,"Mode":"Notch","Signal":"L1","Cons":"Sol","CutOffFrequency":1})"),
                 std::invalid_argument);
    EXPECT_THROW(parse(R"({"ID":"2","Mode":"Notch"})"), JSONException);
}

TEST(ParseRFSpectrumSettings, Signals) {
    const RFSpectrumSettings current{RFSpectrumBandType::PassBand, RFSpectrumBand::GPSL1};
    EXPECT_EQ(parseRFSpectrumSettings(JSON::parse(R"({"BandType":"wideband","Signal":"lBAND"})"), current),
              (RFSpectrumSettings{RFSpectrumBandType::WideBand, RFSpectrumBand::LBand}));
    // An unknown band type becomes Off instead of keeping the current PassBand.
    EXPECT_EQ(parseRFSpectrumSettings(JSON::parse(R"({"BandType":"Narrow","Signal":"b2a","Constellation":"beidou"})"),
                                      current),
              (RFSpectrumSettings{RFSpectrumBandType::Off, RFSpectrumBand::BeiDouB2A}));
    // Without a signal the whole section is ignored, including its valid band type.
    EXPECT_EQ(parseRFSpectrumSettings(JSON::parse(R"({"BandType":"Off"})"), current), current);
    // Apart from L-band, a signal such as "L1" needs a constellation to pick the band, and its
    // absence throws.
    EXPECT_THROW(parseRFSpectrumSettings(JSON::parse(R"({"BandType":"Off","Signal":"L1"})"), current),
                 std::out_of_range);
    // Both texts are known, but the pair has no band: E1 is not a GPS signal.
    EXPECT_THROW(
        parseRFSpectrumSettings(JSON::parse(R"({"BandType":"Off","Signal":"E1","Constellation":"GPS"})"), current),
        std::invalid_argument);
}

TEST(ParseHDRModeSettings, OptionalBands) {
    const HDRModeSettings current{true, true, true, false, false};
    // "L5" is present without "SecondaryLBand", so its value is discarded and the optional is
    // emptied, even though the current record had one.
    const JSON plain = JSON::parse(R"({"L1":false,"L2":true,"PrimaryLBand":false,"L5":true})");
    const HDRModeSettings parsed = parseHDRModeSettings(plain, current, true);
    EXPECT_FALSE(parsed.l5.has_value()) << "L5 comes only with SecondaryLBand";
    EXPECT_FALSE(parsed.l1);
    const HDRModeSettings unchanged = parseHDRModeSettings(plain, current, false);
    EXPECT_TRUE(unchanged.l1);
    EXPECT_EQ(unchanged.l5, false);
}

TEST(EnumerationDecoders, Texts) {
    EXPECT_EQ(decodeSignalType("L3"), FilterSignal::L3);
    EXPECT_EQ(decodeSignalType("e5a"), FilterSignal::E5A);
    // Unknown texts decode to a neutral value here, None for signals, Disable for filter modes and
    // Off for band types, so callers cannot tell a misspelling from a deliberate choice. Blanks
    // are not trimmed, as the next case shows.
    EXPECT_EQ(decodeSignalType(""), FilterSignal::None);
    EXPECT_EQ(decodeSignalType("L1 "), FilterSignal::None);
    EXPECT_EQ(decodeFilterMode("notch"), FilterMode::Notch);
    EXPECT_EQ(decodeFilterMode("Off"), FilterMode::Disable);
    EXPECT_EQ(decodeBandType("POSTFILTERBAND"), RFSpectrumBandType::PostFilterBand);
    EXPECT_EQ(decodeBandType("Pass"), RFSpectrumBandType::Off);
    EXPECT_EQ(decodeConstellationType("glo"), Halvorn::Constellations::Constellation::GLONASS);
    EXPECT_EQ(decodeConstellationType("BDS"), Halvorn::Constellations::Constellation::BeiDou);
    EXPECT_EQ(decodeConstellationType("qzss"), Halvorn::Constellations::Constellation::QZSS);
    // Constellations have no neutral value, so an unknown text throws. The match covers the whole
    // text: "GPSS" is not taken for GPS.
    try {
        decodeConstellationType("GPSS");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Could not decode constellation type");
    }
}

TEST(GetLBandCardIds, ByReceiverType) {
    // The KR760 numbers its two cards from 1 and the KR3 uses 0 for its only one, so an ID alone
    // tells the two layouts apart.
    EXPECT_EQ(getLBandCardIds(ReceiverType::KR760), (std::set<std::int32_t>{1, 2}));
    EXPECT_EQ(getLBandCardIds(ReceiverType::KR3), (std::set<std::int32_t>{0}));
    EXPECT_TRUE(getLBandCardIds(ReceiverType::KR2).empty());
}

}  // namespace

}  // namespace ReceiverSectionParsersTestFile

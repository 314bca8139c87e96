/*
 * Pins down which fields count when two settings records are compared, and what freshly built KR3,
 * KR760 and receiver information records hold. A table stores each comparison as a function that
 * builds its two records when called; one loop runs them and checks == against the expectation and
 * != against ==. The defaults tests read field by field, because the comparison passes over some
 * fields and could not show a change in them. The expected results describe the comparison as it
 * stands, including cases where swapping left and right changes the answer.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "receivers/settings/INSSettings.h"
#include "receivers/settings/KR3Settings.h"
#include "receivers/settings/KR760Settings.h"
#include "receivers/settings/ReceiverInformation.h"

namespace ReceiverSettingsTestFile {

using namespace Trelmar::Configuration;
using Halvorn::Core::GeodeticVector;

namespace {

// NaN is unequal to itself under ==, so a record holding it must differ even from its own copy.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// One comparison: what == said, and whether != said the opposite.
struct Comparison {
    bool equal;
    bool negated;
};

// Calls both operators on the same two records and in the same order, since the order can matter,
// as it does for HDRModeSettings. The loop can then check != in each case without the table asking
// for it.
template <typename Record>
Comparison compare(const Record& left, const Record& right) {
    const bool equal = left == right;
    // With NaN on both sides, == gives false and != gives true; !equal is true as well, so negated
    // holds.
    return {equal, (left != right) == !equal};
}

// A record compared with a changed copy of itself; with onBoth, the change is made to both sides.
template <typename Record>
std::function<Comparison()> changed(Record base, std::function<void(Record&)> change, bool onBoth = false) {
    // Captures by value, because the function runs from the table's loop long after changed() has
    // returned. Both sides start as copies of one base, so the change is their only difference.
    return [base, change, onBoth] {
        Record left = base;
        Record right = base;
        change(right);
        // Makes the sides alike again. Only a value that is unequal to itself, such as NaN, can
        // then still give an unequal result.
        if (onBoth) change(left);
        return compare(left, right);
    };
}

// Two records given whole, left and right.
template <typename Record>
std::function<Comparison()> pair(Record left, Record right) {
    // Both arguments must have one type for Record to be deduced. Two different usages, such as
    // NoUsage and InputUsage, need pair<PortUsage> spelled out so that they are compared as
    // alternatives of the port usage.
    return [left, right] { return compare(left, right); };
}

// The name is printed with a failure, as the cases share the same two expectations.
struct EqualityCase {
    const char* name;
    std::function<Comparison()> comparison;
    bool expectEqual;
};

// Sets the fields the filter cases vary; cut-off, constellation and notch width stay unset.
// Callers pass {} for the signal where it does not matter, which gives the enumerator value 0.
InterferenceFilter filter(std::uint32_t id, FilterMode mode, FilterSignal signal) {
    InterferenceFilter result;
    result.id = id;
    result.mode = mode;
    result.signal = signal;
    return result;
}

// The list's length decides how it is compared: with two entries each, a different second one
// makes the settings unequal, but with three each, a different third one does not.
InterferenceMitigationSettings filters(std::vector<InterferenceFilter> list) { return {std::move(list)}; }

// The two optional bands are what the cases vary. The comparison goes by the left-hand side: left
// unset and right on is equal, left on and right unset is unequal, and left off and right unset is
// equal, so an unset right-hand band counts as off.
HDRModeSettings hdr(std::optional<bool> l5, std::optional<bool> secondaryLBand) {
    HDRModeSettings result;
    result.l1 = true;
    result.l5 = l5;
    result.secondaryLBand = secondaryLBand;
    return result;
}

// Returns PortUsage rather than OutputUsage, so pair() compares whole usages. The strings can be
// std::nullopt or an empty list, and the two are different usages.
PortUsage output(OutputType type, std::optional<std::vector<PortOutputString>> strings) {
    return OutputUsage{type, std::move(strings)};
}

// Has a name and a mode, so the cases change existing texts: another name keeps the records equal,
// another mode does not.
LANSettings lan() {
    LANSettings settings;
    settings.name = "LAN1";
    settings.mode = "DHCP";
    return settings;
}

// Leaves the beam's antenna voltage untouched. Its starting state is not the same as off, which is
// why setting it to false makes the records unequal.
CorrectionsSettings oneBeam() {
    CorrectionsSettings settings;
    settings.lBandBeams.resize(1);
    settings.lBandBeams[0].card = LBandCard::Primary;
    settings.lBandBeams[0].mode = "AUTOMATIC";
    return settings;
}

// The nine components all differ, so a comparison that mixed up two offsets or two axes would not
// pass for a match.
INSSettings insSettings() {
    INSSettings settings;
    settings.port = "COM2";
    settings.model = INSModel::uIMU;
    settings.leverArmTranslation = GeodeticVector(0.1, 0.2, 0.3);
    settings.leverArmRotation = GeodeticVector(1.0, 2.0, 3.0);
    settings.urpTranslation = GeodeticVector(4.0, 5.0, 6.0);
    settings.heaveFilterPeriod = 30;
    return settings;
}

}  // namespace

// Most cases change a single field of a copy, so the result depends on that field alone. For
// optional fields, such as the heading or BeiDou B3, unset and off count as different; the
// front-end modes at the end follow their own rule.
TEST(ReceiverSettingsEqualityTest, ComparesExactlyTheFieldsThatTakePart) {
    const EqualityCase cases[] = {
        // Fields outside the comparison. A position's texts are set by assign(): GCC's -O3 takes the assignment of a
        // literal there for an overlapping copy (-Wrestrict).
        {"position: secondary PPP mode only",
         changed<PositionSettings>({}, [](auto& p) { p.secondaryPPPMode.assign(1, 'X'); }), true},
        {"LAN: name only", changed<LANSettings>(lan(), [](auto& l) { l.name = "LAN2"; }), true},
        {"INS: the carried value only", changed<INSSettings>(insSettings(), [](auto& i) { i.auxiliaryValue = 7; }),
         true},
        {"INS: valid flags only",
         changed<INSSettings>(insSettings(), [](auto& i) { i.urpTranslation.setValid(!i.urpTranslation.isValid()); }),
         true},
        // Fields inside it.
        {"position: PPP mode", changed<PositionSettings>({}, [](auto& p) { p.pppMode.assign(1, 'X'); }), false},
        {"position: heading absent vs off", changed<PositionSettings>({}, [](auto& p) { p.heading = false; }), false},
        {"position: heading offset", changed<PositionSettings>({}, [](auto& p) { p.headingOffset = 0.1; }), false},
        {"position: RAIM", changed<PositionSettings>({}, [](auto& p) { p.raimMode = true; }), false},
        {"LAN: DNS", changed<LANSettings>(lan(), [](auto& l) { l.dns = "8.8.8.8"; }), false},
        {"LAN: mode", changed<LANSettings>(lan(), [](auto& l) { l.mode = "Static"; }), false},
        {"INS: model", changed<INSSettings>(insSettings(), [](auto& i) { i.model = INSModel::ISA100c; }), false},
        {"INS: port", changed<INSSettings>(insSettings(), [](auto& i) { i.port = "COM1"; }), false},
        {"INS: URP Z",
         changed<INSSettings>(insSettings(),
                              [](auto& i) {
                                  // Only Z moves, from 6.0 to 6.5. The valid flag of the new
                                  // vector has no say, as the flags stay out of the comparison.
                                  i.urpTranslation = {4.0, 5.0, 6.5};
                              }),
         false},
        {"INS: lever arm Y",
         changed<INSSettings>(insSettings(),
                              [](auto& i) {
                                  i.leverArmTranslation = {0.1, 0.25, 0.3};
                              }),
         false},
        {"INS: rotation X",
         changed<INSSettings>(insSettings(),
                              [](auto& i) {
                                  i.leverArmRotation = {1.5, 2.0, 3.0};
                              }),
         false},
        {"INS: heave period", changed<INSSettings>(insSettings(), [](auto& i) { i.heaveFilterPeriod = 31; }), false},
        {"GNSS: timing source", changed<GNSSSettings>({}, [](auto& g) { g.primaryTimingSource = "GPS"; }), false},
        {"GNSS: optional switch absent vs off",
         changed<GNSSSettings>({}, [](auto& g) { g.signalTracking.beiDouB3 = false; }), false},
        {"corrections: UHF frequency",
         changed<CorrectionsSettings>(KR760Settings().corrections, [](auto& c) { c.uhf->frequency = 1; }), false},
        {"corrections: MF frequency",
         changed<CorrectionsSettings>(KR760Settings().corrections, [](auto& c) { c.mf->frequency = 0.5; }), false},
        {"corrections: beam antenna voltage",
         changed<CorrectionsSettings>(oneBeam(), [](auto& c) { c.lBandBeams[0].antennaVoltage = false; }), false},
        {"corrections: one beam more", changed<CorrectionsSettings>({}, [](auto& c) { c.lBandBeams.push_back({}); }),
         false},
        {"corrections: RTK", changed<CorrectionsSettings>({}, [](auto& c) { c.rtk = "Auto"; }), false},
        {"filter: cut-off frequency", changed<InterferenceFilter>({}, [](auto& f) { f.cutOffFrequency = 1575.42; }),
         false},
        {"serial port: usage", changed<SerialPortSettings>({}, [](auto& s) { s.usage = InputUsage{InputType::INS}; }),
         false},
        {"ICOM port: endpoint", changed<ICOMPortSettings>({}, [](auto& i) { i.endpoint = "1.2.3.4"; }), false},
        {"NMEA: SORKEL navigation point", changed<NMEASettings>({}, [](auto& n) { n.sorkelNavPoint = 2; }), false},
        {"PTP: profile", changed<PTPSettings>({}, [](auto& p) { p.profile = "Default"; }), false},
        {"RF spectrum: band", changed<RFSpectrumSettings>({}, [](auto& r) { r.band = RFSpectrumBand::LBand; }), false},
        // Doubles compare exactly: a NaN never equals anything, not even itself.
        {"NaN heading offset against itself",
         changed<PositionSettings>(
             {}, [](auto& p) { p.headingOffset = notANumber; }, true),
         false},
        {"NaN elevation mask against itself",
         changed<GNSSSettings>(
             {}, [](auto& g) { g.elevationMask = notANumber; }, true),
         false},
        {"NaN cut-off against itself",
         changed<InterferenceFilter>(
             {}, [](auto& f) { f.cutOffFrequency = notANumber; }, true),
         false},
        // Port usage alternatives.
        {"usage: none vs input type 0", pair<PortUsage>(NoUsage{}, InputUsage{InputType::RTCMHalvorn}), false},
        {"usage: output without strings vs with an empty list",
         pair(output(OutputType::NMEA, std::nullopt), output(OutputType::NMEA, std::vector<PortOutputString>{})),
         false},
        {"usage: same output strings",
         pair(output(OutputType::NMEA, std::vector<PortOutputString>{{"GPGGA", 1}}),
              output(OutputType::NMEA, std::vector<PortOutputString>{{"GPGGA", 1}})),
         true},
        {"usage: output string rate",
         pair(output(OutputType::NMEA, std::vector<PortOutputString>{{"GPGGA", 1}}),
              output(OutputType::NMEA, std::vector<PortOutputString>{{"GPGGA", 2}})),
         false},
        {"usage: input types", pair(InputUsage{InputType::CMR}, InputUsage{InputType::SECURE}), false},
        // Front-end modes: an optional band is looked at only when the left-hand record holds it.
        {"HDR: left without L5, right with it", pair(hdr(std::nullopt, false), hdr(true, false)), true},
        {"HDR: left L5 off, right without it", pair(hdr(false, false), hdr(std::nullopt, false)), true},
        {"HDR: left L5 on, right without it", pair(hdr(true, false), hdr(std::nullopt, false)), false},
        {"HDR: left secondary on, right off", pair(hdr(false, true), hdr(false, false)), false},
        {"HDR: left without secondary, right on", pair(hdr(false, std::nullopt), hdr(false, true)), true},
        {"HDR: L2 differs", changed<HDRModeSettings>(hdr(false, false), [](auto& h) { h.l2 = true; }), false},
        // Filter lists: the first two entries are looked into, longer lists only by length.
        {"filters: three each, third differs",
         pair(filters({filter(1, FilterMode::Disable, {}), filter(2, FilterMode::Disable, {}),
                       filter(3, FilterMode::Notch, FilterSignal::L1)}),
              filters({filter(1, FilterMode::Disable, {}), filter(2, FilterMode::Disable, {}),
                       filter(3, FilterMode::BandPass, FilterSignal::L2)})),
         true},
        {"filters: one each, different",
         pair(filters({filter(1, FilterMode::Disable, {})}), filters({filter(1, FilterMode::Notch, {})})), false},
        {"filters: two each, second differs",
         pair(filters({filter(1, FilterMode::Disable, {}), filter(2, FilterMode::Disable, {})}),
              filters({filter(1, FilterMode::Disable, {}), filter(2, FilterMode::Notch, FilterSignal::L5)})),
         false},
        {"filters: different lengths",
         pair(filters({filter(1, FilterMode::Disable, {})}),
              filters({filter(1, FilterMode::Disable, {}), filter(2, FilterMode::Disable, {})})),
         false},
        {"filters: both empty", pair(filters({}), filters({})), true},
    };
    for (const auto& c : cases) {
        const Comparison result = c.comparison();
        EXPECT_EQ(result.equal, c.expectEqual) << c.name;
        // Checked for equal and unequal cases alike, NaN included.
        EXPECT_TRUE(result.negated) << c.name << ": != is not the negation of ==";
    }
}

// Starts from the complete settings object because it presets some fields differently from the
// bare records: a bare PositionSettings has RAIM off, but here it is on.
TEST(ReceiverSettingsDefaultsTest, KR3SettingsDefaultsFieldByField) {
    const KR3Settings settings;

    const GNSSSettings& gnss = settings.gnss;
    EXPECT_FALSE(gnss.ppsEnabled);
    EXPECT_FALSE(gnss.ppsPolarityPositive);
    EXPECT_EQ(gnss.ppsPulseWidth, 0);
    EXPECT_EQ(gnss.elevationMask, 0.0);
    EXPECT_FALSE(gnss.primaryAntennaVoltage);
    EXPECT_FALSE(gnss.secondaryAntennaVoltage);
    EXPECT_TRUE(gnss.primaryTimingSource.empty());
    const SignalTrackingSettings& tracking = gnss.signalTracking;
    EXPECT_TRUE(tracking.gps && tracking.glonass && tracking.glonassL2 && tracking.galileo && tracking.galileoE5B &&
                tracking.beiDou);
    // The one plain switch that starts off here; in KR760Settings it starts on.
    EXPECT_FALSE(tracking.beiDouB2B);
    // An optional used as a condition tells whether it holds a value, not which one. This line
    // therefore demands that the six are unset; one holding false would fail.
    EXPECT_FALSE(tracking.gpsL5AndSBASL5 || tracking.glonassL3 || tracking.galileoAltBOCAndE5A || tracking.galileoE6 ||
                 tracking.beiDouB2A || tracking.beiDouB3);

    EXPECT_TRUE(settings.corrections.lBandBeams.empty());
    // Absent, not merely inactive; KR760Settings has both MF and UHF present but inactive.
    EXPECT_FALSE(settings.corrections.mf.has_value());
    EXPECT_FALSE(settings.corrections.uhf.has_value());
    EXPECT_FALSE(settings.corrections.sbas);
    EXPECT_FALSE(settings.corrections.ntrip);
    EXPECT_TRUE(settings.corrections.rtk.empty());

    EXPECT_TRUE(settings.position.pppMode.empty());
    // Unset is a third state besides on and off, and the comparison keeps it apart from off.
    EXPECT_FALSE(settings.position.heading.has_value());
    EXPECT_EQ(settings.position.headingOffset, 0.0);
    EXPECT_TRUE(settings.position.raimMode);
    EXPECT_TRUE(settings.position.secondaryPPPMode.empty());

    // Comparing with a fresh NMEASettings shows only that KR3Settings presets nothing of its own.
    // The talker and precision are then checked by value, since a changed default would alter both
    // sides of this line.
    EXPECT_EQ(settings.nmea, NMEASettings{});
    EXPECT_EQ(settings.nmea.talker, NMEATalker::GP);
    EXPECT_EQ(settings.nmea.precision, 0);
    EXPECT_TRUE(settings.serialPorts.empty());
    EXPECT_TRUE(settings.icomPorts.empty());
    const LANSettings& lan = settings.lan;
    // The name is checked by itself because LANSettings leaves it out of ==.
    EXPECT_TRUE(lan.name.empty() && lan.mode.empty() && lan.address.empty() && lan.subnetMask.empty() &&
                lan.gateway.empty() && lan.dns.empty());
    EXPECT_FALSE(settings.spoofing.enabled);
    EXPECT_EQ(settings.spoofing.state, SpoofingCalibrationState::Uncalibrated);
    EXPECT_EQ(settings.rfSpectrum.bandType, RFSpectrumBandType::PassBand);
    EXPECT_EQ(static_cast<int>(settings.rfSpectrum.band), 0);

    // The tuples hold copies of the filters; the name tells in a failure which of the two was
    // meant.
    for (const auto& [name, f, id] : {std::tuple{"defaultFilter1", settings.defaultFilter1, 1u},
                                      std::tuple{"defaultFilter2", settings.defaultFilter2, 2u}}) {
        EXPECT_EQ(f.id, id) << name;
        EXPECT_EQ(f.mode, FilterMode::Disable) << name;
        EXPECT_EQ(f.signal, FilterSignal::None) << name;
        // The cut-off has to be unset: one holding 0.0 would count as true here, and the two also
        // differ in the written section, where unset gives 0 and 0.0 gives an empty text.
        EXPECT_FALSE(f.cutOffFrequency || f.constellation || f.notchBandwidth) << name;
    }
    // Must stop the test on failure, as the next lines index both entries.
    ASSERT_EQ(settings.defaultFilters.size(), 2u);
    EXPECT_EQ(settings.defaultFilters[0], settings.defaultFilter1);
    EXPECT_EQ(settings.defaultFilters[1], settings.defaultFilter2);
    // Compares the lists themselves, entry by entry, and not the InterferenceMitigationSettings,
    // whose own comparison goes only by length for longer lists.
    EXPECT_EQ(settings.interferenceMitigation.filters, settings.defaultFilters);

    EXPECT_FALSE(settings.hdrMode.l1 || settings.hdrMode.l2 || settings.hdrMode.primaryLBand);
    // Unset here, but present and off in KR760Settings. The section writes L5 and the secondary
    // L-band only when both are set.
    EXPECT_FALSE(settings.hdrMode.l5.has_value());
    EXPECT_FALSE(settings.hdrMode.secondaryLBand.has_value());
    EXPECT_TRUE(settings.ptp.status.empty() && settings.ptp.timescale.empty() && settings.ptp.profile.empty());
}

// The KR760 differs from the KR3 mainly in what is present: MF, UHF, five of the optional tracking
// switches and both optional front-end bands hold values, while the filter list is empty.
TEST(ReceiverSettingsDefaultsTest, KR760SettingsDefaultsFieldByField) {
    const KR760Settings settings;

    const GNSSSettings& gnss = settings.gnss;
    EXPECT_FALSE(gnss.ppsEnabled || gnss.ppsPolarityPositive || gnss.primaryAntennaVoltage ||
                 gnss.secondaryAntennaVoltage);
    EXPECT_EQ(gnss.ppsPulseWidth, 0);
    EXPECT_EQ(gnss.elevationMask, 0.0);
    EXPECT_TRUE(gnss.primaryTimingSource.empty());
    const SignalTrackingSettings& tracking = gnss.signalTracking;
    EXPECT_TRUE(tracking.gps && tracking.glonass && tracking.glonassL2 && tracking.galileo && tracking.galileoE5B &&
                tracking.beiDou && tracking.beiDouB2B);
    for (const auto& [name, value] :
         {std::pair{"GPS L5", tracking.gpsL5AndSBASL5}, std::pair{"GLONASS L3", tracking.glonassL3},
          std::pair{"Galileo AltBOC", tracking.galileoAltBOCAndE5A}, std::pair{"Galileo E6", tracking.galileoE6},
          std::pair{"BeiDou B2A", tracking.beiDouB2A}}) {
        // Comparing with an optional that holds true rejects unset as well as off; a plain
        // condition would let a switch holding false pass.
        EXPECT_EQ(value, std::optional<bool>(true)) << name;
    }
    EXPECT_FALSE(tracking.beiDouB3.has_value());

    EXPECT_TRUE(settings.corrections.lBandBeams.empty());
    // ASSERT ends the test when MF is missing, since reading through an empty optional with -> is
    // undefined. UHF is guarded the same way below.
    ASSERT_TRUE(settings.corrections.mf.has_value());
    EXPECT_FALSE(settings.corrections.mf->active);
    EXPECT_TRUE(settings.corrections.mf->mode.empty());
    EXPECT_EQ(settings.corrections.mf->frequency, 0.0);
    EXPECT_FALSE(settings.corrections.mf->antennaVoltage);
    ASSERT_TRUE(settings.corrections.uhf.has_value());
    EXPECT_FALSE(settings.corrections.uhf->active);
    EXPECT_EQ(settings.corrections.uhf->frequency, 0);
    EXPECT_FALSE(settings.corrections.sbas || settings.corrections.ntrip);
    EXPECT_TRUE(settings.corrections.rtk.empty());

    EXPECT_TRUE(settings.position.pppMode.empty());
    EXPECT_FALSE(settings.position.heading.has_value());
    EXPECT_EQ(settings.position.headingOffset, 0.0);
    EXPECT_TRUE(settings.position.raimMode);

    const INSSettings& ins = settings.ins;
    EXPECT_TRUE(ins.port.empty());
    EXPECT_EQ(static_cast<int>(ins.model), 0);
    // Components and valid flag are read one by one, because comparing whole INS settings ignores
    // the flags: a vector of zeros marked valid would go unnoticed.
    for (const GeodeticVector* offset : {&ins.leverArmTranslation, &ins.leverArmRotation, &ins.urpTranslation}) {
        EXPECT_EQ(offset->getFirst(), 0.0);
        EXPECT_EQ(offset->getSecond(), 0.0);
        EXPECT_EQ(offset->getThird(), 0.0);
        EXPECT_FALSE(offset->isValid());
    }
    EXPECT_EQ(ins.auxiliaryValue, 0);
    EXPECT_EQ(ins.heaveFilterPeriod, 0);

    EXPECT_EQ(settings.nmea, NMEASettings{});
    EXPECT_TRUE(settings.serialPorts.empty());
    EXPECT_TRUE(settings.icomPorts.empty());
    EXPECT_TRUE(settings.lanPorts.empty());
    EXPECT_FALSE(settings.wifi.enabled);
    EXPECT_TRUE(settings.wifi.accessPoint.empty() && settings.wifi.password.empty());
    EXPECT_FALSE(settings.spoofing.enabled);
    EXPECT_EQ(settings.spoofing.state, SpoofingCalibrationState::Uncalibrated);
    EXPECT_EQ(settings.rfSpectrum.bandType, RFSpectrumBandType::PassBand);
    EXPECT_EQ(static_cast<int>(settings.rfSpectrum.band), 0);
    // No filters to start with, unlike the two disabled ones of the KR3, so code that indexes the
    // list has to add entries first.
    EXPECT_TRUE(settings.interferenceMitigation.filters.empty());
    EXPECT_FALSE(settings.hdrMode.l1 || settings.hdrMode.l2 || settings.hdrMode.primaryLBand);
    // Present and off: an unset band would fail here, although the comparison of front-end modes
    // can treat the two as equal.
    EXPECT_EQ(settings.hdrMode.l5, std::optional<bool>(false));
    EXPECT_EQ(settings.hdrMode.secondaryLBand, std::optional<bool>(false));
    EXPECT_TRUE(settings.ptp.status.empty() && settings.ptp.timescale.empty() && settings.ptp.profile.empty());
}

// A fresh record must show that nothing has been read yet: empty texts and lists, a serial number
// of 0, and unset optionals for the second card and the model.
TEST(ReceiverInformationTest, DefaultKnowsNothing) {
    const ReceiverInformation information;
    EXPECT_TRUE(information.constellations.empty());
    EXPECT_TRUE(information.signals.empty());
    EXPECT_TRUE(information.gnssCard.serialNumber.empty() && information.gnssCard.firmwareVersion.empty() &&
                information.gnssCard.name.empty() && information.gnssCard.model.empty());
    EXPECT_FALSE(information.secondGNSSCard.has_value());
    EXPECT_EQ(information.serialNumber, 0u);
    EXPECT_TRUE(information.lbandSerial.empty() && information.lbandModel.empty());
    EXPECT_TRUE(information.uhfFrequencies.empty());
    // Unset rather than some first model, so an unknown receiver cannot be taken for a known one.
    EXPECT_FALSE(information.model.has_value());
}

}  // namespace ReceiverSettingsTestFile

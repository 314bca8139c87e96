/*
 * Turns a receiver's settings into the JSON tree of the configuration document's receiver section.
 * Each writeReceiverSection overload first collects the top-level members in document order, then
 * moves them into a JSON value and fills in the ports, which are keyed by name. The toJSON
 * overloads write one settings type each and call one another for nested parts. Enumeration values
 * become text through tables indexed by their numeric code, so table order and enumeration values
 * must stay in step. Nothing is shared between calls, and an exception from a filter abandons the
 * whole section.
 */
#include "receivers/settings/ReceiverSection.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "receivers/settings/ReceiverUtilities.h"

namespace Trelmar::Configuration {

using Halvorn::String::JSON;

namespace {

// 180 divided by pi: multiplying by it takes the radians held in the settings to the degrees of
// the document, so 1.5707963 becomes 90.
constexpr double degreesPerRadian = 57.29577951308232;

// Lets callers write an object as a braced list of key and value pairs, in the order the keys are
// to have.
JSON object(JSON::Object members) { return JSON(std::move(members)); }

JSON onOff(bool on) { return JSON(on ? "On" : "Off"); }

template <typename Code>
std::int32_t codeOf(Code code) {
    // A common integer form lets enumerations and plain codes share the same range checks and
    // table lookups.
    return static_cast<std::int32_t>(code);
}

// The entry of a code among 0..N-1, or the fallback for any other code.
template <typename Text, std::size_t N, typename Code>
Text textOf(const std::array<Text, N>& texts, Code code, std::type_identity_t<Text> fallback = Text{}) {
    // Text is deduced from the table alone, because type_identity_t keeps the fallback out of
    // deduction; that is why a call may pass a plain literal such as "Off" for a string_view
    // table.
    const std::int32_t value = codeOf(code);
    // With a table of two texts, code 1 gives the second one, while 2 and -1 give the fallback
    // instead of reading outside the array.
    return value >= 0 && static_cast<std::size_t>(value) < N ? texts[static_cast<std::size_t>(value)] : fallback;
}

// Writes the components as they are stored, with no unit conversion; the caller picks the number
// of decimals for the quantity.
JSON xyz(const Halvorn::Core::GeodeticVector& vector, std::uint64_t decimals) {
    return object({{"X", JSON(vector.getFirst(), decimals)},
                   {"Y", JSON(vector.getSecond(), decimals)},
                   {"Z", JSON(vector.getThird(), decimals)}});
}

// An angle as whole degrees, halves away from zero. A value no integer can hold (NaN included) stays a number,
// which the writer turns into null for NaN, rather than an undefined conversion.
JSON wholeDegrees(double radians) {
    // Rounding comes before the range test, so the value tested is the one converted: 0.1745
    // radians is about 9.998 degrees and is written as 10.
    const double degrees = std::round(radians * degreesPerRadian);
    // Two to the 63rd is exact as a double but one more than the largest int64_t, hence the strict
    // upper bound; the negative limit itself fits. NaN fails both comparisons and falls through to
    // the floating-point form.
    constexpr double twoTo63 = 9223372036854775808.0;
    if (degrees >= -twoTo63 && degrees < twoTo63) return JSON(static_cast<std::int64_t>(degrees));
    return JSON(degrees);
}

// The members both receivers' sections open with, and the serial and ICOM ports added under "IO".
template <typename Settings>
JSON::Object sectionHead(const Settings& settings) {
    return {{"GNSS", toJSON(settings.gnss)},
            {"Corrections", toJSON(settings.corrections)},
            {"Position", toJSON(settings.position)},
            {"PTP", toJSON(settings.ptp)}};
}

// Appends to the member list, so it has to run after "IO" and "IP" are in place for these four
// keys to close the section.
template <typename Settings>
void addSectionTail(JSON::Object& section, const Settings& settings) {
    section.emplace_back("Spoofing", toJSON(settings.spoofing));
    section.emplace_back("InterferenceMitigation", toJSON(settings.interferenceMitigation));
    section.emplace_back("RFSpectrum", toJSON(settings.rfSpectrum));
    section.emplace_back("HDRMode", toJSON(settings.hdrMode));
}

template <typename Settings>
void addPorts(JSON& section, const Settings& settings) {
    // "IO" must already be an object holding "Settings", since ports are added beside it. The port
    // name is the key, so names have to be unique and differ from "Settings": a later port of the
    // same name would replace the earlier one.
    JSON& io = section["IO"];
    for (const SerialPortSettings& port : settings.serialPorts) io[port.name] = toJSON(port);
    for (const ICOMPortSettings& port : settings.icomPorts) io[port.name] = toJSON(port);
}

}  // namespace

// This receiver has one LAN interface, so its members stand directly under "IP" and its name is
// not written. The default filters held in the settings are left out too; the filters written are
// those of interferenceMitigation.
JSON writeReceiverSection(const KR3Settings& settings) {
    JSON::Object members = sectionHead(settings);
    members.emplace_back("IO", object({{"Settings", toJSON(settings.nmea)}}));
    members.emplace_back("IP", toJSON(settings.lan));
    addSectionTail(members, settings);
    JSON section(std::move(members));
    addPorts(section, settings);
    return section;
}

// Differs from the other overload in "IO", which also carries "INS", and in "IP", which holds
// "WiFi" and then one object per LAN interface under the interface's name.
JSON writeReceiverSection(const KR760Settings& settings) {
    JSON::Object members = sectionHead(settings);
    members.emplace_back("IO", object({{"Settings", toJSON(settings.nmea)}, {"INS", toJSON(settings.ins)}}));
    members.emplace_back("IP", object({{"WiFi", toJSON(settings.wifi)}}));
    addSectionTail(members, settings);
    JSON section(std::move(members));
    addPorts(section, settings);
    // The reference is taken once the section is complete at its top level; the loop then adds
    // keys inside "IP" only, next to "WiFi".
    JSON& ip = section["IP"];
    for (const LANSettings& lan : settings.lanPorts) ip[lan.name] = toJSON(lan);
    return section;
}

// The elevation mask is converted from radians and loses its fraction of a degree; the pulse width
// goes out in the unit it is stored in.
JSON toJSON(const GNSSSettings& settings) {
    return object({
        {"PPS", onOff(settings.ppsEnabled)},
        {"PPSPolarity", JSON(settings.ppsPolarityPositive ? "Positive" : "Negative")},
        {"PPSPulseWidth", JSON(settings.ppsPulseWidth)},
        {"PrimaryAntennaVoltage", onOff(settings.primaryAntennaVoltage)},
        {"PrimaryTimingSource", JSON(settings.primaryTimingSource)},
        {"SecondaryAntennaVoltage", onOff(settings.secondaryAntennaVoltage)},
        {"ElevationMask", wholeDegrees(settings.elevationMask)},
        {"SignalTracking", toJSON(settings.signalTracking)},
    });
}

JSON toJSON(const SignalTrackingSettings& settings) {
    JSON tracking = object({
        {"GPS", JSON(settings.gps)},
        {"GLONASS", JSON(settings.glonass)},
        {"GLONASSL2", JSON(settings.glonassL2)},
        {"Galileo", JSON(settings.galileo)},
        {"GalileoE5B", JSON(settings.galileoE5B)},
        {"BeiDou", JSON(settings.beiDou)},
        {"BeiDouB2B", JSON(settings.beiDouB2B)},
    });
    // GPS L5 belongs to both optional groups, so without it neither can be complete and the seven
    // plain switches are the whole result.
    if (!settings.gpsL5AndSBASL5) return tracking;
    // The tests ask whether a switch is present, not whether it is on: one that is present and off
    // is written as false. A default KR760Settings has no BeiDou B3, so it gets these three keys
    // and not the full six.
    if (settings.galileoAltBOCAndE5A && settings.beiDouB2A) {
        tracking["GPSL5andSBASL5"] = JSON(*settings.gpsL5AndSBASL5);
        tracking["GalileoALTBOCandE5A"] = JSON(*settings.galileoAltBOCAndE5A);
        tracking["BeiDouB2A"] = JSON(*settings.beiDouB2A);
    }
    // A complete set of six has passed the test above as well, so the trio is assigned the same
    // values again and the keys new here are GLONASSL3, GalileoE6 and BeiDouB3.
    if (settings.glonassL3 && settings.galileoAltBOCAndE5A && settings.galileoE6 && settings.beiDouB2A &&
        settings.beiDouB3) {
        tracking["GPSL5andSBASL5"] = JSON(*settings.gpsL5AndSBASL5);
        tracking["GLONASSL3"] = JSON(*settings.glonassL3);
        tracking["GalileoALTBOCandE5A"] = JSON(*settings.galileoAltBOCAndE5A);
        tracking["GalileoE6"] = JSON(*settings.galileoE6);
        tracking["BeiDouB2A"] = JSON(*settings.beiDouB2A);
        tracking["BeiDouB3"] = JSON(*settings.beiDouB3);
    }
    return tracking;
}

// Beams keep their order, and no beams gives an empty array. SBAS reads "Auto" or "Off", unlike
// the "On" and "Off" of NTRIP.
JSON toJSON(const CorrectionsSettings& settings) {
    JSON::Array beams;
    for (const LBandBeamSettings& beam : settings.lBandBeams) beams.push_back(toJSON(beam));
    JSON corrections = object({
        {"LBand", JSON(std::move(beams))},
        {"SBAS", JSON(settings.sbas ? "Auto" : "Off")},
        {"RTK", JSON(settings.rtk)},
        {"NTRIP", onOff(settings.ntrip)},
    });
    // MF and UHF appear when the settings hold them, even if idle: a default KR760Settings writes
    // both, a default KR3Settings neither.
    if (settings.mf) corrections["MF"] = toJSON(*settings.mf);
    if (settings.uhf) corrections["UHF"] = toJSON(*settings.uhf);
    return corrections;
}

JSON toJSON(const LBandBeamSettings& settings) {
    static constexpr std::array<std::string_view, 3> cards{"Unit", "Primary", "Secondary"};
    JSON beam = object({{"Card", JSON(textOf(cards, settings.card))}, {"Mode", JSON(settings.mode)}});
    // An absent voltage setting leaves the key out, which differs from a present false, written as
    // "Off".
    if (settings.antennaVoltage) beam["AntennaVoltage"] = onOff(*settings.antennaVoltage);
    // The mode decides what follows: "AUTOMATIC" adds nothing, "USER" adds the beam with its
    // frequency and baud rate, and any other mode adds the beam alone.
    if (settings.mode != "AUTOMATIC") {
        beam["Beam"] = JSON(settings.beam);
        if (settings.mode == "USER") {
            // Dividing by a floating-point constant keeps the fraction: 1539982500 Hz becomes
            // 1539.9825.
            beam["Frequency"] = JSON(settings.frequency / 1000000.0);  // Hz to MHz
            beam["BaudRate"] = JSON(settings.baudRate);
        }
    }
    return beam;
}

JSON toJSON(const MFSettings& settings) {
    JSON mf = object({{"Active", JSON(settings.active)},
                      {"Mode", JSON(settings.mode)},
                      {"AntennaVoltage", onOff(settings.antennaVoltage)}});
    // In automatic mode the stored frequency is withheld, as for an L-band beam; otherwise it is
    // written with one decimal.
    if (settings.mode != "AUTOMATIC") mf["Frequency"] = JSON(settings.frequency, 1);
    return mf;
}

JSON toJSON(const UHFSettings& settings) {
    return object({{"Active", JSON(settings.active)}, {"Frequency", JSON(settings.frequency)}});
}

// The secondary card's mode is written here although PositionSettings equality ignores it, so two
// equal settings can still give different JSON. The heading offset keeps two decimals, where the
// elevation mask is cut to whole degrees.
JSON toJSON(const PositionSettings& settings) {
    JSON position = object({
        {"PPPMode", JSON(settings.pppMode)},
        {"HeadingOffset", JSON(settings.headingOffset * degreesPerRadian, 2)},
        {"RAIMMode", onOff(settings.raimMode)},
        {"Secondary", object({{"PPPMode", JSON(settings.secondaryPPPMode)}})},
    });
    // Without heading support the key is missing altogether, so a reader can tell that from
    // heading switched off.
    if (settings.heading) position["Heading"] = onOff(*settings.heading);
    return position;
}

// A talker or source code outside its table comes out as textOf's empty fallback; it is not
// reported as an error.
JSON toJSON(const NMEASettings& settings) {
    static constexpr std::array<std::string_view, 2> talkers{"GP", "Auto"};
    static constexpr std::array<std::string_view, 2> sources{"Antenna", "INS"};
    return object({
        {"NMEA", object({{"Precision", JSON(settings.precision)},
                         {"DQI", JSON(settings.dqi)},
                         {"Talker", JSON(textOf(talkers, settings.talker))},
                         {"Source", JSON(textOf(sources, settings.source))}})},
        {"SORKEL", object({{"Version", JSON(settings.sorkelVersion)}, {"NavPoint", JSON(settings.sorkelNavPoint)}})},
    });
}

JSON toJSON(const SerialPortSettings& settings) {
    static constexpr std::array<std::string_view, 2> protocols{"RS232", "RS422"};
    JSON port = object({
        {"Protocol", JSON(textOf(protocols, settings.protocol))},
        {"BaudRate", JSON(settings.baudRate)},
        {"StopBits", JSON(settings.stopBits)},
        {"DataBits", JSON(settings.dataBits)},
        {"ParityBits", JSON(settings.parity)},
    });
    // The members gathered so far are dropped when the usage cannot be expressed. The caller still
    // stores the empty object under the port's name, so the port stays listed.
    if (!writePortUsage(port, settings.usage)) return JSON(JSON::Object{});
    return port;
}

JSON toJSON(const ICOMPortSettings& settings) {
    static constexpr std::array<std::string_view, 2> transports{"TCP", "UDP"};
    // A transport code outside the table is written as "None", whereas an unknown serial protocol
    // gives an empty text.
    JSON port =
        object({{"Transport", JSON(textOf(transports, settings.transport, "None"))}, {"Port", JSON(settings.port)}});
    if (!settings.endpoint.empty()) port["Endpoint"] = JSON(settings.endpoint);
    if (!writePortUsage(port, settings.usage)) return JSON(JSON::Object{});
    return port;
}

// Reports false as soon as the usage has no text, by which time "Direction" may already be set and
// "Type" still null. The port object is then half filled, and the caller has to discard it.
bool writePortUsage(JSON& port, const PortUsage& usage) {
    // Both keys are created before any usage member, which puts them ahead of "Source" and
    // "Strings"; values already present are left alone.
    if (!port.contains("Type")) port["Type"] = JSON();
    if (!port.contains("Direction")) port["Direction"] = JSON();
    if (const auto* input = std::get_if<InputUsage>(&usage)) {
        // Codes 7 to 10 have no text in the document.
        struct InputText {
            std::string_view type;
            std::string_view source;
        };
        // Indexed by InputType: code 1 gives "RTCM" with source "EXTERNAL". The four empty entries
        // hold the places of 7 to 10 so that "CONFIG" stays at 11.
        static constexpr std::array<InputText, 12> inputs{{{"RTCM", "HALVORN"},
                                                           {"RTCM", "EXTERNAL"},
                                                           {"RTCMv3", ""},
                                                           {"CMR", ""},
                                                           {"INS", ""},
                                                           {"NOVATELX", ""},
                                                           {"SECURE", ""},
                                                           {},
                                                           {},
                                                           {},
                                                           {},
                                                           {"CONFIG", ""}}};
        port["Direction"] = JSON("Input");
        const InputText text = textOf(inputs, input->type, InputText{});
        // An empty type stands both for the gaps in the table and for codes beyond it, such as 12,
        // so one test refuses them all.
        if (text.type.empty()) return false;
        port["Type"] = JSON(text.type);
        if (!text.source.empty()) port["Source"] = JSON(text.source);
        return true;
    }
    if (const auto* output = std::get_if<OutputUsage>(&usage)) {
        static constexpr std::array<std::string_view, 9> types{"NMEA",   "SecNMEA", "SORKEL", "UKOOA", "HRTCM",
                                                               "INSOut", "RTCMv3",  "OTHERS", "ExtLog"};
        port["Direction"] = JSON("Output");
        const std::string_view type = textOf(types, output->type);
        // Every entry in this table has text, so only a code outside 0 to 8 ends here.
        if (type.empty()) return false;
        port["Type"] = JSON(type);
        // No list leaves "Strings" out, while an empty list writes an empty array; this keeps the
        // two cases of OutputUsage apart.
        if (output->strings) writePortOutputStrings(port, *output->strings);
        return true;
    }
    // Reached when the port has no usage; "Type" and "Direction" are then null unless the caller
    // had set them.
    return false;
}

void writePortOutputStrings(JSON& port, const std::vector<PortOutputString>& strings) {
    JSON::Array list;
    list.reserve(strings.size());
    for (const PortOutputString& entry : strings) {
        list.push_back(object({{"String", JSON(entry.text)}, {"Rate", JSON(entry.rate)}}));
    }
    port["Strings"] = JSON(std::move(list));
}

// Address, mask and gateway are written even when empty; mode and DNS only when they have text.
// The interface name is left to the caller, which may use it as the key.
JSON toJSON(const LANSettings& settings) {
    JSON lan = object({{"Address", JSON(settings.address)},
                       {"SubnetMask", JSON(settings.subnetMask)},
                       {"Gateway", JSON(settings.gateway)}});
    if (!settings.mode.empty()) lan["Mode"] = JSON(settings.mode);
    if (!settings.dns.empty()) lan["DNS"] = JSON(settings.dns);
    return lan;
}

JSON toJSON(const WiFiSettings& settings) {
    // A disabled client is reduced to its state, even if the settings still hold an access point
    // and password.
    if (!settings.enabled) return object({{"State", JSON("Off")}});
    // The password goes out as entered: this section only travels back to the client that entered it, which
    // returns it in its updates; a mask here would become the receiver's password.
    return object(
        {{"State", JSON("On")}, {"AccessPoint", JSON(settings.accessPoint)}, {"Password", JSON(settings.password)}});
}

JSON toJSON(const SpoofingSettings& settings) {
    static constexpr std::array<std::string_view, 5> states{"Unknown", "Uncalibrated", "In Progress", "Passed",
                                                            "Failed"};
    // The calibration state is withheld while detection is off, so the default state,
    // uncalibrated, does not show in the document.
    if (!settings.enabled) return object({{"Enabled", JSON(false)}});
    return object({{"Enabled", JSON(true)}, {"State", JSON(textOf(states, settings.state))}});
}

JSON toJSON(const InterferenceMitigationSettings& settings) {
    JSON::Array filters;
    filters.reserve(settings.filters.size());
    for (const InterferenceFilter& filter : settings.filters) filters.push_back(toJSON(filter));
    return object({{"Filters", JSON(std::move(filters))}});
}

JSON toJSON(const InterferenceFilter& filter) {
    static constexpr std::array<std::string_view, 3> modes{"Notch", "BandPass", "Disable"};
    // Placeholders give each filter these five keys in a fixed order; the steps below overwrite
    // those for which there is a value.
    JSON written = object({
        {"ID", JSON(filter.id)},
        {"Mode", JSON(textOf(modes, filter.mode))},
        {"Signal", JSON("")},
        {"CutOffFrequency", JSON(0.0)},
        {"Cons", JSON("")},
    });
    written["Signal"] = JSON(filterSignalName(filter.signal));
    // "Cons" stays empty for an L-band filter even if a constellation is stored, and for any
    // filter without one.
    if (filter.signal != FilterSignal::LBand && filter.constellation) {
        written["Cons"] = constellationNameJSON(*filter.constellation);
    }
    if (filter.cutOffFrequency) {
        const double frequency = *filter.cutOffFrequency;
        // Three outcomes: an absent frequency keeps the placeholder 0.0, a stored zero becomes an
        // empty string, and any other value is rounded with precision 4.
        written["CutOffFrequency"] = frequency != 0.0 ? JSON(roundToPrecision(frequency, 4)) : JSON("");
    }
    // A band-pass filter gets no width, and its stored code is not checked either.
    if ((filter.mode == FilterMode::Notch || filter.mode == FilterMode::Disable) && filter.notchBandwidth) {
        static constexpr std::array<double, 4> widths{0.15, 0.5, 1.0, 2.5};
        const std::int32_t code = *filter.notchBandwidth;
        // Codes 0 to 3 select a width, so 2 gives 1.0. Unlike the enumeration lookups, a bad code
        // throws instead of falling back, and no caller here catches it.
        if (code < 0 || code >= static_cast<std::int32_t>(widths.size())) {
            throw std::invalid_argument("Invalid notch bandwidth: " + std::to_string(code));
        }
        written["NotchBandWidth"] = JSON(widths[static_cast<std::size_t>(code)]);
    }
    return written;
}

std::string filterSignalName(FilterSignal signal) {
    // The position is the signal's numeric code: 0 is the empty name and 15 is "LBand". A new
    // signal needs its name at the matching index.
    static constexpr std::array<std::string_view, 16> names{"",   "L1",  "L2",  "L3", "L5",  "E1",  "E5A", "E5B",
                                                            "E6", "B1I", "B2I", "B3", "B1C", "B2A", "B2B", "LBand"};
    return std::string(textOf(names, signal));
}

JSON toJSON(const RFSpectrumSettings& settings) {
    static constexpr std::array<std::string_view, 4> bandTypes{"Off", "WideBand", "PassBand", "PostFilterBand"};
    JSON spectrum =
        object({{"BandType", JSON(textOf(bandTypes, settings.bandType, "Off"))}, {"Constellation", JSON()}});
    // Runs whatever the band type is, so the chosen band is written even when the type is "Off".
    writeRFSpectrumBand(settings.band, spectrum);
    return spectrum;
}

void writeRFSpectrumBand(RFSpectrumBand band, JSON& spectrum) {
    struct BandText {
        Halvorn::Constellations::Constellation constellation;
        std::string_view signal;
    };
    using Halvorn::Constellations::Constellation;
    // Indexed by the band code: 0, the default, is GPS "L1", and 19 is the L-band entry, which has
    // no constellation.
    static constexpr std::array<BandText, 20> bands{{
        {Constellation::GPS, "L1"},     {Constellation::GPS, "L2"},      {Constellation::GPS, "L5"},
        {Constellation::GLONASS, "L1"}, {Constellation::GLONASS, "L2"},  {Constellation::GLONASS, "L3"},
        {Constellation::Galileo, "E1"}, {Constellation::Galileo, "E5A"}, {Constellation::Galileo, "E5B"},
        {Constellation::Galileo, "E6"}, {Constellation::BeiDou, "B1I"},  {Constellation::BeiDou, "B1C"},
        {Constellation::BeiDou, "B2A"}, {Constellation::BeiDou, "B2B"},  {Constellation::BeiDou, "B2I"},
        {Constellation::BeiDou, "B3"},  {Constellation::QZSS, "L1"},     {Constellation::QZSS, "L2"},
        {Constellation::QZSS, "L5"},    {Constellation::None, "LBand"},
    }};
    const std::int32_t code = codeOf(band);
    // An unknown code leaves the object as it came: "Constellation" null from the caller and no
    // "Signal" key.
    if (code < 0 || code >= static_cast<std::int32_t>(bands.size())) return;
    const BandText& text = bands[static_cast<std::size_t>(code)];
    // The L-band has no constellation: its "Constellation" stays null.
    if (text.constellation != Constellation::None) {
        spectrum["Constellation"] = constellationNameJSON(codeOf(text.constellation));
    }
    spectrum["Signal"] = JSON(text.signal);
}

JSON toJSON(const HDRModeSettings& settings) {
    JSON hdr =
        object({{"L1", JSON(settings.l1)}, {"L2", JSON(settings.l2)}, {"PrimaryLBand", JSON(settings.primaryLBand)}});
    // The two optional modes go out as a pair, so one without the other is not written. A default
    // KR760Settings holds both as false and therefore writes both.
    if (settings.l5 && settings.secondaryLBand) {
        hdr["L5"] = JSON(*settings.l5);
        hdr["SecondaryLBand"] = JSON(*settings.secondaryLBand);
    }
    return hdr;
}

JSON toJSON(const PTPSettings& settings) {
    return object({{"Status", JSON(settings.status)},
                   {"Profile", JSON(settings.profile)},
                   {"Timescale", JSON(settings.timescale)}});
}

JSON toJSON(const INSSettings& settings) {
    // Any value other than the two compared here reads as "None".
    const std::string_view model = settings.model == INSModel::uIMU      ? "uIMU"
                                   : settings.model == INSModel::ISA100c ? "ISA100c"
                                                                         : "None";
    // Without a known model the offsets and heave filter period are left out, whatever the
    // settings hold.
    if (model == "None") return object({{"Model", JSON("None")}});
    // Translations get three decimals and rotations two; neither is converted on the way.
    JSON leverArms = object({{"TranslationOffset", xyz(settings.leverArmTranslation, 3)},
                             {"RotationalOffset", xyz(settings.leverArmRotation, 2)}});
    return object({
        {"Model", JSON(model)},
        {"URP", object({{"TranslationOffset", xyz(settings.urpTranslation, 3)}})},
        {"LeverArms", std::move(leverArms)},
        {"HeaveFilter", object({{"Period", JSON(settings.heaveFilterPeriod)}})},
    });
}

}  // namespace Trelmar::Configuration

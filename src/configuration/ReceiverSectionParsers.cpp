/*
 * Reads the receiver's configuration sections, from GNSS and corrections to INS, interference
 * filters and HDR mode, out of JSON into settings records. Each section parser takes a section
 * with the current record and returns a new record by value, leaving both inputs unchanged. A
 * missing required key generally returns the current record whole, while an unknown text under a
 * present key mostly falls back for its own field only. parseGNSSSettings hands on to the signal
 * tracking parser, and parseCorrectionsSettings to the L-band and MF parsers. parseOnOff and
 * chooseExact also serve the port and network parsers. No state is kept between calls.
 */
#include "configuration/ReceiverSectionParsers.h"

#include <array>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <stdexcept>

#include "configuration/ConfigurationFunctions.h"
#include "configuration/ConfigurationTables.h"
#include "configuration/ConfigurationValidity.h"
#include "core/StringUtils.h"

namespace Trelmar::Configuration {

using Halvorn::String::equalsIgnoreCase;
using Halvorn::String::JSON;
using Constellation = Halvorn::Constellations::Constellation;

namespace {

// Clients send angles in degrees and the records hold radians: an elevation mask of 10 is stored
// as about 0.1745.
constexpr double radiansPerDegree = 0.017453292519943295;

struct Requirement {
    std::string_view key;
    JSON::Type type;
};

// Whether every required key is there with its kind.
bool hasAll(const JSON& section, std::initializer_list<Requirement> required) {
    // Stops at the first key that is missing or of another kind. The parsers call this before
    // reading so that the reads after it can go without checks.
    for (const Requirement& requirement : required) {
        if (!section.contains(requirement.key, requirement.type)) {
            return false;
        }
    }
    return true;
}

// A small lookup table from text to code, searched in order and without regard to case. Several
// names may share a code. N has to be written out and must match the number of entries, so change
// both together.
template <typename Code, std::size_t N>
struct TextCode {
    std::array<std::pair<std::string_view, Code>, N> entries;

    std::optional<Code> find(std::string_view text) const {
        for (const auto& [name, code] : entries) {
            if (equalsIgnoreCase(text, name)) {
                return code;
            }
        }
        return std::nullopt;
    }
};

// The limited models are the KR3 units whose model name begins with "MFD", in exactly that case.
// parseSignalTrackingSettings demands a different set of keys from them.
bool isLimitedReceiver(ReceiverType type, std::string_view modelName) {
    return type == ReceiverType::KR3 && modelName.size() >= 3 && modelName.starts_with("MFD");
}

bool readBool(const JSON& section, std::string_view key) { return section.at(key).get<bool>(); }

// 1 for "LBand"/"Primary", 2 for "GNSS1"/"Secondary", 0 for anything else (the single card of a KR3).
LBandCard cardNamed(const JSON& element) {
    const JSON* card = element.find("Card");
    if (card == nullptr || !card->isType(JSON::Type::String)) {
        return LBandCard::Unit;
    }
    const auto text = card->get<std::string_view>();
    if (equalsIgnoreCase(text, "GNSS1") || equalsIgnoreCase(text, "Secondary")) {
        return LBandCard::Secondary;
    }
    if (equalsIgnoreCase(text, "LBand") || equalsIgnoreCase(text, "Primary")) {
        return LBandCard::Primary;
    }
    return LBandCard::Unit;
}

// MHz to Hz, or nothing when the result does not fit the signed 32-bit field (or is not a number).
std::optional<std::int32_t> megahertzToHertz(double megahertz) {
    // Rounded, not cut off, because a decimal MHz value is seldom exact in binary and truncating
    // could lose a hertz. 1539.8725 becomes 1539872500; the largest value that fits is 2147.483647
    // MHz.
    const double hertz = std::round(megahertz * 1000000.0);
    // Written as a negated "in range" test so that a NaN, for which both comparisons are false, is
    // refused as well. The cast below would be undefined for a value outside the range.
    if (!(hertz >= std::numeric_limits<std::int32_t>::min() && hertz <= std::numeric_limits<std::int32_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(hertz);
}

// Whether the first decimal of the value is 0 or 5: the MF receiver tunes in half-kilohertz steps.
bool isHalfStep(double value) {
    // Takes the fraction without its sign and cuts it after one digit: 300.5 gives 5 and passes,
    // 300.25 gives 2 and fails. Later decimals are not looked at, so 300.57 passes too.
    const double firstDecimal = std::trunc(std::fabs(value - std::trunc(value)) * 10.0);
    return firstDecimal == 0.0 || firstDecimal == 5.0;
}

// The notch width code of a width in MHz; widths outside the four bands give the narrowest.
std::int32_t notchBandwidthCode(double width) {
    // One accepted range of widths, both ends included, with the code it stands for.
    struct Band {
        double low;
        double high;
        std::int32_t code;
    };
    // The ranges leave gaps and allow for small deviations: 0.5 gives code 1 and 2.5 gives code 3,
    // while 0.3 lies between two ranges and ends at the final 0.
    static constexpr std::array<Band, 4> bands{{{0.14, 0.16, 0}, {0.4, 0.6, 1}, {0.9, 1.1, 2}, {2.4, 2.6, 3}}};
    for (const Band& band : bands) {
        if (width >= band.low && width <= band.high) {
            return band.code;
        }
    }
    return 0;
}

// Dereferences the path without a check, so the caller must have made sure that the offset and its
// three numbers exist. parseINSSettings does this with hasAll.
Halvorn::Core::GeodeticVector readOffset(const JSON& section, std::string_view path) {
    const JSON& offset = *section.find(path);
    return {offset.at("X").get<double>(), offset.at("Y").get<double>(), offset.at("Z").get<double>()};
}

}  // namespace

// The case counts: "on" is neither of the two texts and gives the fallback, as does a value that
// is not a string.
bool parseOnOff(const JSON& value, bool fallback) {
    if (value.isType(JSON::Type::String)) {
        const auto text = value.get<std::string_view>();
        if (text == "On") {
            return true;
        }
        if (text == "Off") {
            return false;
        }
    }
    return fallback;
}

// Returns the value when the list has it, else the fallback. The fallback itself is not looked up,
// so a current value outside the list survives.
std::string chooseExact(const JSON& value, std::string_view fallback, std::span<const std::string> list) {
    if (value.isType(JSON::Type::String) && listContains(value.get<std::string_view>(), list)) {
        return value.get<std::string>();
    }
    return std::string(fallback);
}

// Both the value and the fallback come back in upper case, so callers can compare the result with
// texts such as "MANUAL" whatever the client or the current record used. The upper-case text is
// what gets looked up, so the list needs upper-case entries.
std::string chooseUpperCase(const JSON& value, std::string_view fallback, std::span<const std::string> list) {
    if (value.isType(JSON::Type::String)) {
        std::string text = toUpper(value.get<std::string>());
        if (listContains(text, list)) {
            return text;
        }
    }
    return toUpper(std::string(fallback));
}

// Accepts the long and short names of a constellation. Unlike the decoders below, it has no
// default: an unknown name throws, and parseInterferenceFilter lets that exception through to its
// caller.
Constellation decodeConstellationType(std::string_view text) {
    static constexpr TextCode<Constellation, 8> constellations{{{
        {"GPS", Constellation::GPS},
        {"GLONASS", Constellation::GLONASS},
        {"GLO", Constellation::GLONASS},
        {"BeiDou", Constellation::BeiDou},
        {"BDS", Constellation::BeiDou},
        {"Galileo", Constellation::Galileo},
        {"GAL", Constellation::Galileo},
        {"QZSS", Constellation::QZSS},
    }}};
    if (const auto code = constellations.find(text)) {
        return *code;
    }
    throw std::invalid_argument("Could not decode constellation type");
}

FilterMode decodeFilterMode(std::string_view text) {
    static constexpr TextCode<FilterMode, 3> modes{{{
        {"Notch", FilterMode::Notch},
        {"BandPass", FilterMode::BandPass},
        {"Disable", FilterMode::Disable},
    }}};
    // An unknown mode counts as Disable, so a misspelt text switches the filter off instead of
    // keeping its current mode.
    return modes.find(text).value_or(FilterMode::Disable);
}

RFSpectrumBandType decodeBandType(std::string_view text) {
    static constexpr TextCode<RFSpectrumBandType, 4> bandTypes{{{
        {"Off", RFSpectrumBandType::Off},
        {"WideBand", RFSpectrumBandType::WideBand},
        {"PassBand", RFSpectrumBandType::PassBand},
        {"PostFilterBand", RFSpectrumBandType::PostFilterBand},
    }}};
    // An unknown band type reads as Off.
    return bandTypes.find(text).value_or(RFSpectrumBandType::Off);
}

FilterSignal decodeSignalType(std::string_view text) {
    static constexpr TextCode<FilterSignal, 15> signals{{{
        {"L1", FilterSignal::L1},
        {"L2", FilterSignal::L2},
        {"L3", FilterSignal::L3},
        {"L5", FilterSignal::L5},
        {"E1", FilterSignal::E1},
        {"E5A", FilterSignal::E5A},
        {"E5B", FilterSignal::E5B},
        {"E6", FilterSignal::E6},
        {"B1I", FilterSignal::B1I},
        {"B2I", FilterSignal::B2I},
        {"B3", FilterSignal::B3},
        {"B1C", FilterSignal::B1C},
        {"B2A", FilterSignal::B2A},
        {"B2B", FilterSignal::B2B},
        {"LBand", FilterSignal::LBand},
    }}};
    // An unknown signal gives None, which is not LBand, so parseInterferenceFilter still goes on
    // to read the constellation for it.
    return signals.find(text).value_or(FilterSignal::None);
}

// The ids follow the card numbering of cardNamed: a KR760 has a primary (1) and a secondary (2)
// card, a KR3 its single unit (0). Other types have no L-band card and get an empty set.
std::set<std::int32_t> getLBandCardIds(ReceiverType type) {
    switch (type) {
        case ReceiverType::KR760:
            return {1, 2};
        case ReceiverType::KR3:
            return {0};
        default:
            return {};
    }
}

// Checks the required keys first and then fills a fresh record field by field. Once the keys are
// there, a bad value costs only its own field, which falls back to the current one.
GNSSSettings parseGNSSSettings(const JSON& section, const GNSSSettings& current, ReceiverType type,
                               std::string_view modelName) {
    if (!hasAll(section, {{"PPS", JSON::Type::String},
                          {"PPSPolarity", JSON::Type::String},
                          {"PPSPulseWidth", JSON::Type::Integer},
                          {"PrimaryAntennaVoltage", JSON::Type::String},
                          {"SecondaryAntennaVoltage", JSON::Type::String},
                          {"SignalTracking", JSON::Type::Object},
                          {"PrimaryTimingSource", JSON::Type::String}})) {
        return current;
    }
    GNSSSettings result;
    result.ppsEnabled = parseOnOff(section.at("PPS"), current.ppsEnabled);
    // The record holds a bool but the list holds words, so the current polarity is turned into its
    // word to serve as the fallback and the outcome is turned back.
    const std::string polarity = chooseExact(section.at("PPSPolarity"),
                                             current.ppsPolarityPositive ? "Positive" : "Negative", PPSPolarityValues);
    result.ppsPolarityPositive = polarity == "Positive";
    result.ppsPulseWidth = section.at("PPSPulseWidth").get<int>();
    const JSON& mask = section.at("ElevationMask");
    // A mask that stays is kept as stored, not converted to degrees and back.
    result.elevationMask =
        mask.isType(JSON::Type::Number) ? mask.get<double>() * radiansPerDegree : current.elevationMask;
    result.primaryAntennaVoltage = parseOnOff(section.at("PrimaryAntennaVoltage"), current.primaryAntennaVoltage);
    result.secondaryAntennaVoltage = parseOnOff(section.at("SecondaryAntennaVoltage"), current.secondaryAntennaVoltage);
    // A tracking object with missing keys makes this call return the current tracking only; the
    // other GNSS values are still taken over.
    result.signalTracking =
        parseSignalTrackingSettings(section.at("SignalTracking"), current.signalTracking, type, modelName);
    result.primaryTimingSource = section.at("PrimaryTimingSource").get<std::string>();
    return result;
}

// The required keys depend on the receiver: five are common, a limited KR3 needs three more and a
// KR760 eight more. If the set is wrong, the current record is returned unchanged, so signals are
// not switched in part.
SignalTrackingSettings parseSignalTrackingSettings(const JSON& section, const SignalTrackingSettings& current,
                                                   ReceiverType type, std::string_view modelName) {
    const bool limited = isLimitedReceiver(type, modelName);
    if (!hasAll(section, {{"Galileo", JSON::Type::Boolean},
                          {"GalileoE5B", JSON::Type::Boolean},
                          {"BeiDou", JSON::Type::Boolean},
                          {"BeiDouB2B", JSON::Type::Boolean},
                          {"GPS", JSON::Type::Boolean}})) {
        return current;
    }
    // A limited receiver has no GLONASS, so a boolean "GLONASS" or "GLONASSL2" in the section
    // refuses it even when the value is false.
    if (limited &&
        (!hasAll(section, {{"GPSL5andSBASL5", JSON::Type::Boolean},
                           {"GalileoALTBOCandE5A", JSON::Type::Boolean},
                           {"BeiDouB2A", JSON::Type::Boolean}}) ||
         section.contains("GLONASS", JSON::Type::Boolean) || section.contains("GLONASSL2", JSON::Type::Boolean))) {
        return current;
    }
    if (type == ReceiverType::KR760 && !hasAll(section, {{"GPSL5andSBASL5", JSON::Type::Boolean},
                                                         {"GLONASSL3", JSON::Type::Boolean},
                                                         {"GalileoALTBOCandE5A", JSON::Type::Boolean},
                                                         {"GalileoE6", JSON::Type::Boolean},
                                                         {"BeiDouB2A", JSON::Type::Boolean},
                                                         {"BeiDouB3", JSON::Type::Boolean},
                                                         {"GLONASS", JSON::Type::Boolean},
                                                         {"GLONASSL2", JSON::Type::Boolean}})) {
        return current;
    }
    SignalTrackingSettings result;
    result.gps = readBool(section, "GPS");
    result.galileo = readBool(section, "Galileo");
    result.galileoE5B = readBool(section, "GalileoE5B");
    result.beiDou = readBool(section, "BeiDou");
    result.beiDouB2B = readBool(section, "BeiDouB2B");
    // Returns before the GLONASS reads below, since the check above has made sure that these keys
    // are not there as booleans. GLONASS is set to off explicitly.
    if (limited) {
        result.glonass = false;
        result.glonassL2 = false;
        result.gpsL5AndSBASL5 = readBool(section, "GPSL5andSBASL5");
        result.galileoAltBOCAndE5A = readBool(section, "GalileoALTBOCandE5A");
        result.beiDouB2A = readBool(section, "BeiDouB2A");
        return result;
    }
    result.glonass = readBool(section, "GLONASS");
    result.glonassL2 = readBool(section, "GLONASSL2");
    // These signals are read for the KR760 only. Another receiver that gets here leaves them at
    // the defaults of the fresh record, not at the current values.
    if (type == ReceiverType::KR760) {
        result.gpsL5AndSBASL5 = readBool(section, "GPSL5andSBASL5");
        result.glonassL3 = readBool(section, "GLONASSL3");
        result.galileoAltBOCAndE5A = readBool(section, "GalileoALTBOCandE5A");
        result.galileoE6 = readBool(section, "GalileoE6");
        result.beiDouB2A = readBool(section, "BeiDouB2A");
        result.beiDouB3 = readBool(section, "BeiDouB3");
    }
    return result;
}

// Each member is handled on its own, and what a missing one means differs: without "LBand", "MF",
// "UHF" or "NTRIP" the current value stays, but without "SBAS" or "RTK" that correction is
// switched off.
CorrectionsSettings parseCorrectionsSettings(const JSON& section, const CorrectionsSettings& current,
                                             ReceiverType type) {
    CorrectionsSettings result = current;
    if (section.contains("LBand", JSON::Type::Array)) {
        result.lBandBeams = parseLBandBeams(section.at("LBand"), current.lBandBeams, type);
    }
    if (section.contains("MF", JSON::Type::Object)) {
        // The object's presence is enough to give the result an MF record. If there was none
        // before and parseMFSettings refuses the section, that record holds the defaults.
        result.mf = parseMFSettings(section.at("MF"), current.mf.value_or(MFSettings{}), type);
    }
    if (section.contains("UHF", JSON::Type::Object)) {
        const JSON& uhf = section.at("UHF");
        UHFSettings settings = current.uhf.value_or(UHFSettings{});
        // The two UHF values are taken together and on the KR760 only; otherwise the current or
        // default record is stored unchanged.
        if (type == ReceiverType::KR760 && uhf.contains("Active", JSON::Type::Boolean) &&
            uhf.contains("Frequency", JSON::Type::Integer)) {
            settings.active = uhf.at("Active").get<bool>();
            settings.frequency = uhf.at("Frequency").get<int>();
        }
        result.uhf = settings;
    }
    if (section.contains("SBAS", JSON::Type::String)) {
        // The current bool is turned into "Auto" or "Off" to act as the fallback. With SBAS on
        // now, a text that is not in the list falls back to "Auto" and SBAS stays on.
        result.sbas = chooseExact(section.at("SBAS"), current.sbas ? "Auto" : "Off", AutoOffValues) == "Auto";
    } else {
        result.sbas = false;
    }
    if (section.contains("NTRIP", JSON::Type::String)) {
        result.ntrip = parseOnOff(section.at("NTRIP"), current.ntrip);
    }
    result.rtk = section.contains("RTK", JSON::Type::String)
                     ? chooseExact(section.at("RTK"), current.rtk, AutoOffValues)
                     : std::string("Off");
    return result;
}

// Updates the beams of the current list by card and never adds or removes one. An element whose
// card is not in the list has no effect, and a beam no element names stays as it is.
std::vector<LBandBeamSettings> parseLBandBeams(const JSON& section, const std::vector<LBandBeamSettings>& current,
                                               ReceiverType type) {
    std::vector<LBandBeamSettings> beams = current;
    if (!section.isType(JSON::Type::Array)) {
        return beams;
    }
    for (const JSON& element : section.asArray()) {
        const LBandCard card = cardNamed(element);
        for (LBandBeamSettings& beam : beams) {
            if (beam.card == card) {
                // The beam as it stands now is passed as the current one, so a second element for
                // the same card builds on the result of the first.
                beam = parseLBandBeamSettings(element, beam, type);
                break;
            }
        }
    }
    return beams;
}

// Picks the mode first, because the mode decides which other keys are required. A key missing for
// that mode refuses the whole beam, including the mode change.
LBandBeamSettings parseLBandBeamSettings(const JSON& section, const LBandBeamSettings& current, ReceiverType type) {
    if (!section.contains("Mode", JSON::Type::String)) {
        return current;
    }
    LBandBeamSettings result;
    result.card = current.card;
    // Only a USER beam sets these; the others keep them, so an unchanged beam compares equal.
    result.frequency = current.frequency;
    result.baudRate = current.baudRate;
    // An unlisted mode falls back to the current one, and the branches below then ask for the keys
    // of that mode. If the current mode is MANUAL, an unknown text still needs a "Beam".
    result.mode = chooseUpperCase(section.at("Mode"), current.mode, LBandModeValues);
    if (result.mode == "MANUAL") {
        if (!section.contains("Beam", JSON::Type::String)) {
            return current;
        }
        result.beam = chooseUpperCase(section.at("Beam"), current.beam, LBandBeamValues);
    } else if (result.mode == "USER") {
        if (!section.contains("Frequency", JSON::Type::Number) || !section.contains("BaudRate", JSON::Type::Integer)) {
            return current;
        }
        const auto frequency = megahertzToHertz(section.at("Frequency").get<double>());
        // A frequency that does not fit the field refuses the beam instead of being clipped.
        if (!frequency) {
            return current;
        }
        // For a USER beam the name is free text and is not checked against the beam list; without
        // one it is called "USER".
        result.beam = section.contains("Beam", JSON::Type::String) ? section.at("Beam").get<std::string>() : "USER";
        result.frequency = *frequency;
        result.baudRate = section.at("BaudRate").get<int>();
    } else if (section.at("Mode").get<std::string_view>() == "IDLE" && result.card == LBandCard::Unit) {
        // The branch tests the text as sent, in exact case, and not the mode chosen above. It
        // applies to the single card of a KR3 only, and sets mode and beam together.
        result.mode = "IDLE";
        result.beam = "IDLE";
    }
    if (type == ReceiverType::KR760 && result.card == LBandCard::Primary) {
        // The primary card of a KR760 must state its antenna voltage in every mode. The check
        // comes last, so an otherwise complete beam is still refused without it.
        if (!section.contains("AntennaVoltage", JSON::Type::String)) {
            return current;
        }
        // A text other than "On" or "Off" keeps the current voltage setting, or switches it on if
        // the current beam has none.
        result.antennaVoltage = parseOnOff(section.at("AntennaVoltage"), current.antennaVoltage.value_or(true));
    }
    return result;
}

// Only the KR760 takes MF settings; for another receiver the current record comes back whatever
// the section holds.
MFSettings parseMFSettings(const JSON& section, const MFSettings& current, ReceiverType type) {
    if (type != ReceiverType::KR760 || !hasAll(section, {{"Active", JSON::Type::Boolean},
                                                         {"Mode", JSON::Type::String},
                                                         {"AntennaVoltage", JSON::Type::String}})) {
        return current;
    }
    static const TextList modes{"Automatic", "Manual"};
    MFSettings result;
    result.active = section.at("Active").get<bool>();
    // The list has mixed-case words while the record stores upper case, so the chosen text is
    // raised after the lookup. "Manual" becomes "MANUAL", and a fallback that is already in upper
    // case does not change.
    result.mode = toUpper(chooseExact(section.at("Mode"), current.mode, modes));
    // Only a MANUAL setting tunes; the others keep the current frequency.
    result.frequency = current.frequency;
    if (result.mode == "MANUAL") {
        if (!section.contains("Frequency", JSON::Type::Number)) {
            return current;
        }
        const double frequency = section.at("Frequency").get<double>();
        // A frequency off the tuning grid refuses the whole MF section, including "Active" and the
        // antenna voltage: 300.2 leaves everything as it was.
        if (!isHalfStep(frequency)) {
            return current;
        }
        result.frequency = frequency;
    }
    result.antennaVoltage = parseOnOff(section.at("AntennaVoltage"), current.antennaVoltage);
    return result;
}

// Fills a fresh record once the three required keys are there. "Secondary/PPPMode" and "Heading"
// are optional and follow rules of their own below.
PositionSettings parsePositionSettings(const JSON& section, const PositionSettings& current) {
    if (!hasAll(section, {{"PPPMode", JSON::Type::String},
                          {"HeadingOffset", JSON::Type::Number},
                          {"RAIMMode", JSON::Type::String}})) {
        return current;
    }
    PositionSettings result;
    result.pppMode = chooseUpperCase(section.at("PPPMode"), current.pppMode, PPPModeValues);
    result.headingOffset = section.at("HeadingOffset").get<double>() * radiansPerDegree;
    result.raimMode = parseOnOff(section.at("RAIMMode"), current.raimMode);
    // Looked up by path, so either a missing "Secondary" or a missing mode inside it skips this.
    // The field then has the default of the fresh record, not the current value.
    if (const JSON* secondary = section.find("Secondary/PPPMode")) {
        result.secondaryPPPMode = chooseUpperCase(*secondary, current.secondaryPPPMode, PPPModeValues);
    }
    // The heading switch is touched only if the current record has one. In that case a section
    // without "Heading" turns it off, while a text other than "On" or "Off" keeps it.
    if (current.heading) {
        result.heading =
            section.contains("Heading", JSON::Type::String) && parseOnOff(section.at("Heading"), *current.heading);
    }
    return result;
}

// Starts from the current record and replaces the texts that are sent. They are stored as they
// come, without a list of allowed values.
PTPSettings parsePTPSettings(const JSON& section, const PTPSettings& current) {
    PTPSettings result = current;
    if (section.contains("Status", JSON::Type::String)) {
        result.status = section.at("Status").get<std::string>();
        // Disabling returns at once, so the stored timescale and profile remain even if the
        // section brings new ones. Any other status must come with a "Timescale", or nothing
        // changes; without a "Status" the two texts can still be changed alone.
        if (result.status == "Disabled") {
            return result;
        }
        if (!section.contains("Timescale", JSON::Type::String)) {
            return current;
        }
    }
    if (section.contains("Timescale", JSON::Type::String)) {
        result.timescale = section.at("Timescale").get<std::string>();
    }
    if (section.contains("Profile", JSON::Type::String)) {
        result.profile = section.at("Profile").get<std::string>();
    }
    return result;
}

// The port is not read from the section: the caller passes the name of the serial port that
// carries the INS input. The model then decides whether the offsets are required.
INSSettings parseINSSettings(const JSON& section, const INSSettings& current, std::string_view insPort) {
    if (!section.contains("Model", JSON::Type::String)) {
        return current;
    }
    const auto model = section.at("Model").get<std::string_view>();
    INSSettings result = current;
    result.port = std::string(insPort);
    if (equalsIgnoreCase(model, "uIMU")) {
        result.model = INSModel::uIMU;
    } else if (equalsIgnoreCase(model, "ISA100c") || equalsIgnoreCase(model, "100c")) {
        result.model = INSModel::ISA100c;
    } else {
        // Any other model text means no INS. The function returns before the offsets are asked
        // for, so the stored ones stay in the record next to the new port name.
        result.model = INSModel::None;
        return result;
    }
    // All ten numbers must be there before the first is read, since readOffset relies on it. If
    // one is missing, the current record comes back with its old model and port as well.
    if (!hasAll(section, {{"URP/TranslationOffset/X", JSON::Type::Number},
                          {"URP/TranslationOffset/Y", JSON::Type::Number},
                          {"URP/TranslationOffset/Z", JSON::Type::Number},
                          {"LeverArms/RotationalOffset/X", JSON::Type::Number},
                          {"LeverArms/RotationalOffset/Y", JSON::Type::Number},
                          {"LeverArms/RotationalOffset/Z", JSON::Type::Number},
                          {"LeverArms/TranslationOffset/X", JSON::Type::Number},
                          {"LeverArms/TranslationOffset/Y", JSON::Type::Number},
                          {"LeverArms/TranslationOffset/Z", JSON::Type::Number},
                          {"HeaveFilter/Period", JSON::Type::Number}})) {
        return current;
    }
    result.urpTranslation = readOffset(section, "URP/TranslationOffset");
    result.leverArmRotation = readOffset(section, "LeverArms/RotationalOffset");
    result.leverArmTranslation = readOffset(section, "LeverArms/TranslationOffset");
    result.heaveFilterPeriod = section.find("HeaveFilter/Period")->get<int>();
    return result;
}

// Decodes the first element of "Filters" and puts it into the slot its "ID" names. The other slots
// are copied from the current settings.
InterferenceMitigationSettings parseInterferenceFilter(const JSON& section,
                                                       const InterferenceMitigationSettings& current) {
    if (!section.contains("Filters", JSON::Type::Array) || section.at("Filters").asArray().empty()) {
        return current;
    }
    // The client changes one filter per update.
    const JSON& element = section.at("Filters").asArray().front();
    InterferenceFilter filter;
    const int id = element.at("ID").get<int>();
    filter.mode = decodeFilterMode(element.at("Mode").get<std::string_view>());
    filter.signal = decodeSignalType(element.at("Signal").get<std::string_view>());
    // An L-band filter belongs to no constellation, so "Cons" is not read for it and may be left
    // out.
    if (filter.signal != FilterSignal::LBand) {
        filter.constellation =
            static_cast<std::int32_t>(decodeConstellationType(element.at("Cons").get<std::string_view>()));
    }
    filter.cutOffFrequency = element.at("CutOffFrequency").get<double>();
    // Ids count from 1: id 3 is filters[2] and needs a list of at least three. This must be known
    // before the next statement, which indexes the current list with the id.
    const bool inRange = id >= 1 && static_cast<std::size_t>(id) <= current.filters.size();
    // Disabling a notch still names its width, so the receiver can be told which notch goes.
    const bool replacesNotch = inRange && current.filters[static_cast<std::size_t>(id - 1)].mode == FilterMode::Notch;
    // A disable needs "NotchBandWidth" only when its slot now holds a notch. Disabling a band-pass
    // filter works without the key, and the width keeps its default.
    if (filter.mode == FilterMode::Notch || (filter.mode == FilterMode::Disable && replacesNotch)) {
        filter.notchBandwidth = notchBandwidthCode(element.at("NotchBandWidth").get<double>());
    }
    if (!inRange) {
        return current;
    }
    // The range check has passed, so the id is at least 1 and the cast to unsigned keeps its
    // value.
    filter.id = static_cast<std::uint32_t>(id);
    InterferenceMitigationSettings result = current;
    // The slot is replaced whole: nothing of the previous filter is merged into the new one.
    result.filters[static_cast<std::size_t>(id - 1)] = filter;
    return result;
}

// Needs "BandType" and "Signal". An unknown band type does not keep the current one but reads as
// Off.
RFSpectrumSettings parseRFSpectrumSettings(const JSON& section, const RFSpectrumSettings& current) {
    if (!hasAll(section, {{"BandType", JSON::Type::String}, {"Signal", JSON::Type::String}})) {
        return current;
    }
    RFSpectrumSettings result;
    result.bandType = decodeBandType(section.at("BandType").get<std::string_view>());
    const auto signal = section.at("Signal").get<std::string_view>();
    // The L-band is chosen by its signal name alone, so "Constellation" is not read for it. For
    // other signals decodeSignal works out the band from constellation and signal, and its result
    // is cast to RFSpectrumBand, so the numbering of the two has to agree.
    result.band =
        equalsIgnoreCase(signal, "LBand")
            ? RFSpectrumBand::LBand
            : static_cast<RFSpectrumBand>(decodeSignal(section.at("Constellation").get<std::string_view>(), signal));
    return result;
}

// secondaryOptional lets the caller accept a section without "SecondaryLBand"; "L1", "L2" and
// "PrimaryLBand" are required either way.
HDRModeSettings parseHDRModeSettings(const JSON& section, const HDRModeSettings& current, bool secondaryOptional) {
    if (!hasAll(section,
                {{"L1", JSON::Type::Boolean}, {"L2", JSON::Type::Boolean}, {"PrimaryLBand", JSON::Type::Boolean}}) ||
        (!secondaryOptional && !section.contains("SecondaryLBand", JSON::Type::Boolean))) {
        return current;
    }
    HDRModeSettings result;
    result.l1 = section.at("L1").get<bool>();
    result.l2 = section.at("L2").get<bool>();
    result.primaryLBand = section.at("PrimaryLBand").get<bool>();
    // These two are taken as a pair. With secondaryOptional set, a section that has "L5" but no
    // "SecondaryLBand" is accepted, yet both fields stay at the defaults of the fresh record.
    if (section.contains("L5", JSON::Type::Boolean) && section.contains("SecondaryLBand", JSON::Type::Boolean)) {
        result.l5 = section.at("L5").get<bool>();
        result.secondaryLBand = section.at("SecondaryLBand").get<bool>();
    }
    return result;
}

}  // namespace Trelmar::Configuration

/*
 * Turns engine values into the JSON of the tide, targets, spoofing, RF spectrum and system
 * members. The functions keep no state between calls, and apart from the uptime, which depends on
 * the moment of the call, the output follows from the arguments. Numeric codes become text through
 * constant tables with a range check and a fallback. Missing targets or a missing spectrum make
 * the whole section null, whereas a missing tide keeps its keys and nulls the values.
 */
#include "encoders/SystemStatusSections.h"

#include <array>
#include <chrono>
#include <string>

#include "encoders/StatusValues.h"
#include "receivers/settings/ReceiverUtilities.h"

namespace Halvorn::Encoders {

using StatusValues::fixed;
using String::JSON;

namespace {

// The views refer to string literals, so rfSignalName and rfConstellationName can hand them out
// without a lifetime concern.
struct RFSignal {
    std::string_view constellation;
    std::string_view signal;
};

// Indexed by signal type. The L-band signal belongs to no constellation.
constexpr std::array<RFSignal, 20> rfSignals{{
    {"GPS", "L1"},     {"GPS", "L2"},     {"GPS", "L5"},      {"GLONASS", "L1"},  {"GLONASS", "L2"},
    {"GLONASS", "L3"}, {"Galileo", "E1"}, {"Galileo", "E5A"}, {"Galileo", "E5B"}, {"Galileo", "E6"},
    {"BeiDou", "B1I"}, {"BeiDou", "B1C"}, {"BeiDou", "B2A"},  {"BeiDou", "B2B"},  {"BeiDou", "B2I"},
    {"BeiDou", "B3"},  {"QZSS", "L1"},    {"QZSS", "L2"},     {"QZSS", "L5"},     {"", "LBand"},
}};
// Has to stay the index of the "LBand" row in rfSignals, now the last of its 20 rows.
constexpr std::int32_t lbandSignalType = 19;

constexpr std::int32_t spectrumDecimals = 3;

// In these three tables the position is the code, so reordering the texts changes their meaning:
// band type 1 reads "WideBand", calibration state 2 "Passed".
constexpr std::array<std::string_view, 4> bandTypeTexts{"Off", "WideBand", "PassBand", "PostFilterBand"};
constexpr std::array<std::string_view, 4> calibrationTexts{"Uncalibrated", "Calibrating", "Passed", "Failed"};
constexpr std::array<std::string_view, 3> detectionTexts{"Disabled", "Undetected", "Detected"};

bool isKnownSignalType(std::int32_t signalType) {
    return signalType >= 0 && static_cast<std::size_t>(signalType) < rfSignals.size();
}

JSON textOrNull(const std::optional<std::string_view>& text) { return text ? JSON(*text) : JSON(); }

}  // namespace

// Fills the section in stages. Each early return leaves the values of the later stages null: no
// tide, then no valid interval, then no Doodson height.
JSON buildTideSection(const std::optional<TideInformation>& tide) {
    JSON section(JSON::Object{});
    // Every key in its place first, so that filling some later keeps the order.
    for (const char* key :
         {"MinHeight", "MaxHeight", "MeanHeight", "HeightSD", "Undulation", "GeoidModel", "WaterlineHeight", "Draft",
          "LatestDoodsonHeight", "LatestMSSTide", "LatestGeoidTide", "LatestGeoidTideTime"}) {
        section[key] = JSON();
    }
    // Added after the loop so that it comes last, and before the first return so that it is
    // present without a tide too.
    section["Status"] = buildTideStatus(tide);
    if (!tide) return section;

    section["GeoidModel"] = JSON(tide->getGeoidModelName());
    section["Undulation"] = fixed(tide->getGeoidSeparation(), 2);
    section["WaterlineHeight"] = JSON(tide->getReferenceHeight());
    // Without a valid interval the statistics are still readable, as 0.0 after a reset; null keeps
    // a client from taking them for measurements.
    if (!tide->isIntervalValid()) return section;

    section["MinHeight"] = fixed(tide->getMinHeight(), 2);
    section["MaxHeight"] = fixed(tide->getMaxHeight(), 2);
    section["MeanHeight"] = fixed(tide->getMeanHeight(), 2);
    section["HeightSD"] = fixed(tide->getHeightSD95(), 2);
    section["LatestGeoidTide"] = fixed(tide->getGeoidTide(), 3);
    section["LatestGeoidTideTime"] = JSON(tide->getIntervalTime().toString());
    if (!tide->hasDoodsonHeight()) return section;

    section["LatestDoodsonHeight"] = JSON(tide->getDoodsonHeight());
    section["Draft"] = fixed(tide->getDraft(), 3);
    // Derived from both the interval's mean height and the Doodson height, hence behind both
    // checks: 12.5 less 12.2 is written as 0.300.
    section["LatestMSSTide"] = fixed(tide->getMssTide(), 3);
    return section;
}

JSON buildTideStatus(const std::optional<TideInformation>& tide) {
    if (!tide) {
        return JSON(JSON::Object{{"HoldOff", JSON()},
                                 {"RemainingHoldOff", JSON()},
                                 {"SampleCount", JSON()},
                                 {"SampleCountPercentage", JSON()},
                                 {"DoodsonCount", JSON()}});
    }
    // Must list the same keys in the same order as the branch above. The percentage is text, so 75
    // becomes "75%".
    return JSON(JSON::Object{{"HoldOff", JSON(tide->getStatus())},
                             {"RemainingHoldOff", JSON(tide->getHoldOffRemaining())},
                             // Whether the interval holds enough samples, not how many.
                             {"SampleCount", JSON(tide->isIntervalValid())},
                             {"SampleCountPercentage", JSON(std::to_string(tide->getSampleCountPercent()) + "%")},
                             {"DoodsonCount", JSON(tide->getDoodsonHours())}});
}

JSON buildTargetsSection(const std::optional<std::vector<TargetRange>>& targets) {
    // Null means that no ranges are computed; a computed but empty list gives an empty array.
    if (!targets) return JSON();
    JSON::Array list;
    list.reserve(targets->size());
    for (const TargetRange& target : *targets) list.push_back(buildTargetEntry(target));
    return JSON(std::move(list));
}

// Only the bearing is converted, without rounding or wrapping: minus half pi radians comes out as
// about -90.
JSON buildTargetEntry(const TargetRange& target) {
    return JSON(JSON::Object{{"ID", JSON(target.targetId)},
                             {"Range", JSON(target.range)},
                             {"Bearing", JSON(StatusValues::toDegrees(target.bearing))},
                             {"Ring", JSON(target.ring)},
                             {"Ref", JSON(target.referenceId)}});
}

JSON buildSpoofingSection(std::int32_t calibrationState, std::int32_t spoofingState,
                          const Core::DateTime& lastCalibration) {
    // A code outside its table, such as -1 or calibration state 4, reads "Unknown". The time is
    // tested first because toMilliseconds throws for one that is not valid.
    return JSON(
        JSON::Object{{"Calibration", JSON(StatusValues::tableText(calibrationTexts, calibrationState, "Unknown"))},
                     {"Detection", JSON(StatusValues::tableText(detectionTexts, spoofingState, "Unknown"))},
                     {"LastCalibration", lastCalibration.valid ? JSON(lastCalibration.toMilliseconds()) : JSON()}});
}

std::optional<std::string_view> rfSignalName(std::int32_t signalType) {
    if (!isKnownSignalType(signalType)) return std::nullopt;
    return rfSignals[static_cast<std::size_t>(signalType)].signal;
}

std::optional<std::string_view> rfConstellationName(std::int32_t signalType) {
    // Tested before the table is indexed. An unknown type has a constellation text but no signal
    // name, so type 20 gives "Unknown" beside a null signal.
    if (!isKnownSignalType(signalType)) return "Unknown";
    // Returning the row's empty text instead would put "" in the message where null is expected.
    if (signalType == lbandSignalType) return std::nullopt;
    return rfSignals[static_cast<std::size_t>(signalType)].constellation;
}

JSON buildRFSpectrumSection(const std::optional<RFSpectrum>& spectrum) {
    if (!spectrum) return JSON();
    using Trelmar::Configuration::roundToPrecision;
    // An unlisted mode falls back to "Off" here, not to "Unknown" as in the spoofing section.
    return JSON(JSON::Object{{"BandType", JSON(StatusValues::tableText(bandTypeTexts, spectrum->mode, "Off"))},
                             {"Constellation", textOrNull(rfConstellationName(spectrum->signalType))},
                             {"Signal", textOrNull(rfSignalName(spectrum->signalType))},
                             {"Start", JSON(roundToPrecision(spectrum->start, spectrumDecimals))},
                             {"Step", JSON(roundToPrecision(spectrum->step, spectrumDecimals))},
                             {"Power", JSON(spectrum->power, spectrumDecimals)}});
}

JSON buildSystemSection(const std::vector<Trelmar::GNSSData::SolutionInformation>& solutions, std::size_t currentIndex,
                        const Core::Timestamp& start) {
    std::int64_t health = 0;
    // The index check also rules out an empty list, so the division below cannot be by zero.
    if (currentIndex < solutions.size() && solutions[currentIndex].isGood()) {
        const auto count = static_cast<std::int64_t>(solutions.size());
        // Multiplied before dividing, since the integer quotient alone would be 0 for all but the
        // first solution. With 4 solutions, indexes 0 to 3 give 100, 75, 50 and 25.
        health = (count - static_cast<std::int64_t>(currentIndex)) * 100 / count;
    }
    const auto uptime = std::chrono::duration_cast<std::chrono::milliseconds>(start.elapsed()).count();
    return JSON(JSON::Object{{"Health", JSON(health)}, {"Uptime", JSON(static_cast<std::int64_t>(uptime))}});
}

}  // namespace Halvorn::Encoders

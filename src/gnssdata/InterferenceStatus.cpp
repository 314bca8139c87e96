/*
 * Collects interference findings and keeps one jamming flag per band that has a window. Each
 * finding is stored first and the flags are then recomputed from the whole list, so a query only
 * reads a stored flag.
 */
#include "gnssdata/InterferenceStatus.h"

#include <algorithm>

#include "core/MapLookup.h"

namespace Trelmar::GNSSData {

namespace {
constexpr std::int32_t jammingSeverity = 3;
}

const std::unordered_map<std::int32_t, InterferenceBand> interferenceBands{
    {InterferenceDetection::kindL1, {1572.5, 1577.5}},
    {InterferenceDetection::kindL2, {1225.0, 1230.0}},
};

InterferenceStatus::InterferenceStatus()
    : detected{{InterferenceDetection::kindL1, false}, {InterferenceDetection::kindL2, false}} {}

void InterferenceStatus::addDetection(const InterferenceDetection& detection) {
    detections.push_back(detection);
    for (const std::int32_t kind : {InterferenceDetection::kindL1, InterferenceDetection::kindL2}) {
        const InterferenceBand& band = Halvorn::Core::mapAt(interferenceBands, kind);
        // The severity must equal 3 exactly, so findings should be normalised before they are
        // added. An L1 finding at 1577.5 MHz counts, one at 1577.6 does not.
        detected[kind] = std::any_of(detections.begin(), detections.end(), [&](const InterferenceDetection& found) {
            return found.getKind() == kind && found.getStatus() == jammingSeverity &&
                   found.getFrequency() >= band.lower && found.getFrequency() <= band.upper;
        });
    }
}

bool InterferenceStatus::isDetected(std::int32_t kind) const {
    const auto flag = detected.find(kind);
    return flag != detected.end() && flag->second;
}

}  // namespace Trelmar::GNSSData

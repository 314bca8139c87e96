/*
 * Builds one interference report from each accepted message and gives it to the output manager.
 * The elements of the message's array are judged one by one: a malformed element or one with an
 * unmapped RF path is left out, and the others still count. Paths 2, 4 and 5, for instance, give
 * two detections.
 */
#include "restclient/KR760InterferenceHub.h"

#include "gnssdata/InterferenceDetection.h"
#include "gnssdata/InterferenceStatus.h"
#include "restclient/StatusHubMembers.h"

namespace Trelmar::Input {

using Halvorn::String::JSON;

// Filled during static initialisation, so code that runs before main in another source file must
// not depend on it.
const std::unordered_map<std::int32_t, std::int32_t> rfPathBands{{2, GNSSData::InterferenceDetection::kindL1},
                                                                 {3, GNSSData::InterferenceDetection::kindL2},
                                                                 {5, GNSSData::InterferenceDetection::kindL5}};

KR760InterferenceHub::KR760InterferenceHub(Output::IOutputManager* context)
    : context(context), frame("KR760 interference hub", createHandlers()) {}

HubHandlers KR760InterferenceHub::createHandlers() {
    return {{"InterferenceStatus", [this](const JSON& argument) { onInterferenceStatus(argument); }}};
}

void KR760InterferenceHub::onInterferenceStatus(const JSON& argument) {
    // A message without the array leaves the last report in force, whereas an empty array goes on
    // to replace it.
    if (!argument.isType(JSON::Type::Object) || !argument.contains("Interferences", JSON::Type::Array)) return;
    GNSSData::InterferenceStatus report;
    for (const JSON& element : argument.at("Interferences").asArray()) {
        if (!hasIntegers(element, {"RFPath"}) || !hasNumbers(element, {"CenterFrequency", "Severity"})) continue;
        // A path without a kind (the receiver also reports others) is skipped, as the REST reading skips it,
        // rather than losing the whole report.
        const auto band = rfPathBands.find(element.at("RFPath").get<std::int32_t>());
        if (band == rfPathBands.end()) continue;
        report.addDetection(GNSSData::InterferenceDetection(band->second, element.at("CenterFrequency").get<double>(),
                                                            element.at("Severity").get<std::int32_t>()));
    }
    // Called once after the loop, even when every element was skipped.
    context->setInterference(report);
}

}  // namespace Trelmar::Input

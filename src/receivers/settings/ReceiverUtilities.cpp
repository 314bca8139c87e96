/*
 * Turns receiver data into the forms that the settings code needs: rounded numbers, card identity,
 * capability flags and a satellite check. The card functions work on components of a VERSION log,
 * one picking the card out of the list and the other reading a single component's capabilities.
 * Nothing here keeps state between calls.
 */
#include "receivers/settings/ReceiverUtilities.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <variant>

namespace Trelmar::Configuration {

using Halvorn::String::JSON;

JSON constellationNameJSON(std::int32_t code) { return JSON(constellationName(code)); }

double roundToPrecision(double value, std::int32_t decimals) {
    if (decimals < 0) {
        throw std::invalid_argument("negative precision");
    }
    // glibc prints the exact binary value correctly rounded, ties to even, like the "{:.Nf}" format.
    const int length = std::snprintf(nullptr, 0, "%.*f", decimals, value);
    if (length <= 0) throw std::invalid_argument("precision too large to print");
    // The extra character is room for the terminating NUL, which the later resize removes.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
    text.resize(static_cast<std::size_t>(length));
    return std::stod(text);
}

GNSSCardInfo describeGNSSCard(const std::vector<Halvorn::NovAtel::VersionComponent>& components) {
    const auto card = std::find_if(components.begin(), components.end(),
                                   [](const Halvorn::NovAtel::VersionComponent& c) { return c.type == 1; });
    if (card == components.end()) {
        return {};
    }
    GNSSCardInfo info{card->serialNumber, card->softwareVersion, "NovAtel " + card->hardwareVersion, card->model};
    // Removes every NUL, wherever it stands, but only from the model text.
    std::erase(info.model, '\0');
    return info;
}

bool readCardCapabilities(const Halvorn::NovAtel::VersionComponent& card, ReceiverModel& model) {
    if (const auto* oem7 = std::get_if<Halvorn::NovAtel::OEM7ModelCapabilities>(&card.capabilities)) {
        model.headingModel = oem7->g20;
        model.spanModel = oem7->g22;
        return true;
    }
    if (std::holds_alternative<Halvorn::NovAtel::OEM6ModelCapabilities>(card.capabilities)) {
        // Clears both flags, so values from an earlier card do not linger.
        model.headingModel = false;
        model.spanModel = false;
        return true;
    }
    return false;
}

bool isWithoutSignalLevels(const Halvorn::Constellations::SVIdentifier& satellite) {
    return std::find(SatellitesWithoutSignalLevels.begin(), SatellitesWithoutSignalLevels.end(), satellite) !=
           SatellitesWithoutSignalLevels.end();
}

}  // namespace Trelmar::Configuration

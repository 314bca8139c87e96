#include "restclient/KR760GNSSHub.h"

#include <cstdint>
#include <string>
#include <vector>

#include "restclient/StatusHubMembers.h"

namespace Trelmar::Input {

using Halvorn::String::JSON;

KR760GNSSHub::KR760GNSSHub(Output::IOutputManager* context)
    : context(context), frame("KR760 GNSS hub", createHandlers()) {}

HubHandlers KR760GNSSHub::createHandlers() {
    return {{"Gnss", [](const JSON&) {}}, {"SecGnss", [this](const JSON& argument) { onSecondaryGNSS(argument); }}};
}

void KR760GNSSHub::onSecondaryGNSS(const JSON& argument) {
    // "BDS" and "HDOP" are read although the receiver's check leaves them out: a message without them throws.
    if (!hasMembers(argument, {"GPS", "GLO", "GAL", "QZSS", "VDOP", "PDOP"})) return;
    struct Counted {
        const char* member;
        const char* name;
    };
    static constexpr Counted counted[] = {{"GPS", "GPS"}, {"GLO", "GLONASS"}, {"BDS", "BEIDOU"}, {"GAL", "GALILEO"}};
    std::vector<std::string> constellations;
    std::int32_t used = 0;
    for (const Counted& entry : counted) {
        const auto count = argument.at(entry.member).at("NumberOfUsedSats").get<std::int32_t>();
        if (count > 0) constellations.emplace_back(entry.name);
        // Wraps rather than overflows on counts no receiver reports.
        used = static_cast<std::int32_t>(static_cast<std::uint32_t>(used) + static_cast<std::uint32_t>(count));
    }
    const auto hdop = argument.at("HDOP").get<double>();
    context->setPositionQuality(used, hdop, constellations);
}

}  // namespace Trelmar::Input

/*
 * Translates the receiver's position messages into the engine's solution types, status texts and
 * accuracy figures. Both handlers demand the same full set of members and then map the codes
 * through pure functions, so a message's result depends on that message alone. The primary
 * solution supplies vertical SD and height, the secondary one the 2D SD, type and status.
 */
#include "restclient/KR760PositionStatusHub.h"

#include <string>

#include "restclient/StatusHubMembers.h"

namespace Trelmar::Input {

using Halvorn::String::JSON;

namespace {

// Every member of a position message; only a message holding all of them is used.
bool isPositionMessage(const JSON& argument) {
    return hasMembers(argument, {"SolType", "SolStatus", "Latitude", "Longitude", "Height", "Heading",
                                 "HeadingAvailable", "HeadingSD", "UTCTime", "TwoDStdDev", "INSAided", "RTKAvailable",
                                 "DGNSSAvailable", "PPPAvailable", "RTKId", "VerticalSD"});
}

// Codes other than 0 and 1, negative ones included, count as "Bad", so an unfamiliar code is never
// shown as usable.
std::string statusText(std::int32_t status) {
    switch (status) {
        case 0:
            return "Good";
        case 1:
            return "Warning";
        default:
            return "Bad";
    }
}

// The receiver gives the vertical SD at 95 %; the engine keeps one sigma.
constexpr double confidence95 = 1.96;

}  // namespace

KR760PositionStatusHub::KR760PositionStatusHub(Output::IOutputManager* context)
    : context(context), frame("KR760 position hub", createHandlers()) {}

std::int32_t KR760PositionStatusHub::toSolutionType(std::int32_t receiverType) {
    switch (receiverType) {
        case 1:
            return 6;
        case 2:
            return 4;
        case 4:
            return 5;
        case 5:
            return 3;
        case 6:
            return 0;
        case 7:
            return 2;
        // Two receiver types share one engine type, so the mapping cannot be reversed.
        case 8:
        case 9:
            return 1;
        // Type 3 has no case of its own and ends here, like 0, negative values and those above 9.
        default:
            return 11;
    }
}

HubHandlers KR760PositionStatusHub::createHandlers() {
    return {{"Position", [this](const JSON& argument) { onPosition(argument); }},
            {"SecPosition", [this](const JSON& argument) { onSecondaryPosition(argument); }}};
}

void KR760PositionStatusHub::onPosition(const JSON& argument) {
    if (!isPositionMessage(argument)) return;
    const std::int32_t type = toSolutionType(argument.at("SolType").get<std::int32_t>());
    // The type goes along with the SD because the SD belongs to that solution type. A received
    // 0.98 is passed as 0.98 / 1.96 = 0.5.
    context->setVerticalSD(argument.at("VerticalSD").get<double>() / confidence95, type);
    context->setSolutionHeight(argument.at("Height").get<double>());
}

void KR760PositionStatusHub::onSecondaryPosition(const JSON& argument) {
    if (!isPositionMessage(argument)) return;
    const std::string status = statusText(argument.at("SolStatus").get<std::int32_t>());
    const std::int32_t type = toSolutionType(argument.at("SolType").get<std::int32_t>());
    // The 2D SD is passed as received; only the vertical SD is rescaled.
    context->setPositionStatus(argument.at("TwoDStdDev").get<double>(), type, status);
}

}  // namespace Trelmar::Input

/*
 * Reads the PPP, heading, RAIM, secondary positioning and INS bodies into the client's settings
 * under recordsMutex, and ignores a body whose type or members do not fit. Two parsers reach
 * further than the settings. parsePPPMode also passes a service tier to the data connector, and
 * parseSecondaryStatus updates the receiver's capabilities and rebuilds the port lists. Both let
 * go of the mutex before those calls.
 */
#include <numbers>
#include <optional>
#include <string>

#include "core/GeodeticVector.h"
#include "input/TessarynCombinedNovAtel.h"
#include "restclient/KR760ReceiverConfiguration.h"
#include "restclient/ParserHelpers.h"

namespace Trelmar::Input {

using Halvorn::Core::GeodeticVector;
using Halvorn::String::JSON;
using Type = JSON::Type;

// The parsers of the position and INS resources.

namespace {

constexpr double degreesToRadians = std::numbers::pi / 180.0;

// A number outside 0 to 2 is traced and read as AUTO. This agrees with pppSource, where such a
// number selects no fixed tier.
std::string pppModeText(std::int64_t mode) {
    switch (mode) {
        case 0:
            return "VREL";
        case 1:
            return "KASTO";
        case 2:
            return "AUTO";
        default:
            KR760ReceiverConfiguration::trace("Unknown PPP Mode: " + std::to_string(mode));
            return "AUTO";
    }
}

// The data connector's PPP service tier; none selects automatically.
std::optional<std::int32_t> pppSource(std::int64_t mode) {
    // The tier is one more than the mode for 0 and 1. Mode 2 has no tier of its own, so it gives
    // std::nullopt.
    switch (mode) {
        case 0:
            return 1;
        case 1:
            return 2;
        case 2:
            return std::nullopt;
        default:
            KR760ReceiverConfiguration::trace("Unknown Calculation Type: " + std::to_string(mode));
            return std::nullopt;
    }
}

// X, Y, Z as the vector's three components; valid unless one is NaN.
GeodeticVector triple(const JSON& object, std::string_view x, std::string_view y, std::string_view z) {
    // Makes no checks of its own: callers must have tested that all three members exist and are
    // numbers.
    return GeodeticVector(object.at(x).get<double>(), object.at(y).get<double>(), object.at(z).get<double>());
}

}  // namespace

void KR760ReceiverConfiguration::parsePPPMode(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Array)) return;
    for (const JSON& element : body.asArray()) {
        // An incomplete entry is skipped and the loop goes on, so one card's mode is still read
        // when the other's is unusable.
        if (!hasMembers(element, {{"CardType", Type::Integer}, {"Mode", Type::Integer}})) continue;
        const std::int64_t mode = integerAt(element, "Mode");
        switch (integerAt(element, "CardType")) {
            case 0: {
                // The text is worked out before the lock is taken, which keeps a trace for an
                // unknown mode outside it.
                std::string text = pppModeText(mode);
                {
                    std::lock_guard lock(client.recordsMutex);
                    client.settings.position.pppMode = std::move(text);
                }
                const std::optional<std::int32_t> tier = pppSource(mode);
                if (client.dataConnector) client.dataConnector->setPPPSource(tier);
                break;
            }
            // For card type 1 only the text is stored; the data connector takes its tier from card
            // type 0.
            case 1: {
                std::string text = pppModeText(mode);
                std::lock_guard lock(client.recordsMutex);
                client.settings.position.secondaryPPPMode = std::move(text);
                break;
            }
            default:
                break;
        }
    }
}

void KR760ReceiverConfiguration::parseHeadingState(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Boolean)) return;
    std::lock_guard lock(client.recordsMutex);
    client.settings.position.heading = body.get<bool>();
}

void KR760ReceiverConfiguration::parseHeadingOffset(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Number)) return;
    std::lock_guard lock(client.recordsMutex);
    // Degrees come in and radians are stored: 90 becomes about 1.5708.
    client.settings.position.headingOffset = body.get<double>() * degreesToRadians;
}

void KR760ReceiverConfiguration::parseRAIMMode(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Boolean)) return;
    std::lock_guard lock(client.recordsMutex);
    client.settings.position.raimMode = body.get<bool>();
}

void KR760ReceiverConfiguration::parseSecondaryStatus(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Boolean)) return;
    const bool secondary = body.get<bool>();
    bool moxaExpansion = false;
    {
        std::lock_guard lock(client.recordsMutex);
        const auto& model = client.receiverInformation.model;
        // With no model stored the left side is false, so a body of false ends here as nothing
        // changes. With true the code goes on, and capabilitiesOf has to leave a model in place
        // because the line after it reads through one.
        if ((model && model->secondaryPositioning) == secondary) return;
        capabilitiesOf(client.receiverInformation).secondaryPositioning = secondary;
        // Copied out so that the lock can end first: resetCOMPorts and resetICOMPorts lock
        // recordsMutex themselves.
        moxaExpansion = model->moxaInstalled;
    }
    // COM5 comes and goes with secondary positioning; the other ports keep their settings.
    client.resetCOMPorts(moxaExpansion, secondary);
    client.resetICOMPorts(moxaExpansion);
    client.context.setFeatureState("SecondaryPositioning", secondary);
}

void KR760ReceiverConfiguration::parseINSOffset(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Array)) return;
    std::lock_guard lock(client.recordsMutex);
    auto& ins = client.settings.ins;
    for (const JSON& element : body.asArray()) {
        // The receiver lists its offsets in order: an incomplete entry leaves the rest unread.
        if (!hasMembers(element, {{"Translation", Type::Number},
                                  {"Offset/XOffset", Type::Number},
                                  {"Offset/YOffset", Type::Number},
                                  {"Offset/ZOffset", Type::Number}})) {
            return;
        }
        // The member test above used paths such as Offset/XOffset, so the nested object and its
        // three numbers are known to exist by now.
        const double translation = element.at("Translation").get<double>();
        const GeodeticVector offset = triple(element.at("Offset"), "XOffset", "YOffset", "ZOffset");
        // Translation works as an index: 0 is the lever arm and 1 the URP, and other values are
        // ignored. Comparing doubles exactly is fine here, since small whole numbers have exact
        // representations. Entries stored before an incomplete one stay stored.
        if (translation == 0.0) ins.leverArmTranslation = offset;
        if (translation == 1.0) ins.urpTranslation = offset;
    }
}

void KR760ReceiverConfiguration::parseINSRotation(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!hasMembers(body, {{"XRotation", Type::Number}, {"YRotation", Type::Number}, {"ZRotation", Type::Number}})) {
        return;
    }
    std::lock_guard lock(client.recordsMutex);
    // The three angles are kept as received, without the conversion to radians that
    // parseHeadingOffset makes.
    client.settings.ins.leverArmRotation = triple(body, "XRotation", "YRotation", "ZRotation");
}

void KR760ReceiverConfiguration::parseHeaveFilter(KR760ReceiverConfiguration& client, const JSON& body) {
    if (!body.isType(Type::Integer)) return;
    std::lock_guard lock(client.recordsMutex);
    client.settings.ins.heaveFilterPeriod = body.get<std::int32_t>();
}

}  // namespace Trelmar::Input

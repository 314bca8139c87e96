/*
 * Rewrites a configuration document to the nested layout while leaving the caller's document as it
 * was. The presence of a "Configuration" object picks the route: convertCurrent mends a copy,
 * convertFlat builds a new tree from the flat sections. Both routes finish in moveSorkelOutput,
 * which needs the nested layout to be in place already. On the flat route a document that fails
 * the opening checks is handed back as it came, while a JSONException during the rebuild ends in
 * an empty optional.
 */
#include "configuration/LegacyConfiguration.h"

#include "configuration/ConfigurationFunctions.h"
#include "configuration/ConfigurationValidity.h"
#include "configuration/GeoidModel.h"
#include "configuration/ReceiverType.h"
#include "socketcomms/AddressText.h"

namespace Trelmar::Configuration {

using Halvorn::String::JSON;
using Halvorn::String::JSONException;

namespace {

// A missing member and one of another kind both count as false, so the text "true" does not switch
// a section on.
bool isTrue(const JSON& document, std::string_view path) {
    const JSON* value = document.find(path);
    return value != nullptr && value->isType(JSON::Type::Boolean) && value->get<bool>();
}

// The kind is tested first because the decoder takes text; a string it does not know still throws
// std::invalid_argument out of the conversion.
bool namesKR3(const JSON& receiver) {
    return receiver.isType(JSON::Type::String) &&
           decodeReceiverType(receiver.get<std::string_view>()) == ReceiverType::KR3;
}

// For a KR3 the navigation sentence settings were kept as an output; they belong to the receiver's NMEA
// settings, so the element leaves "Outputs" and its values go to the receiver section.
void moveSorkelOutput(JSON& document) {
    JSON& pelidor = document.at("Configuration").at("Pelidor");
    const JSON* outputs = pelidor.find("Outputs");
    const JSON* receiver = pelidor.find("Receiver");
    // The receiver is decoded last, so its text is only looked at here when there is an output
    // array to search.
    if (outputs == nullptr || !outputs->isType(JSON::Type::Array) || receiver == nullptr || !namesKR3(*receiver)) {
        return;
    }
    JSON::Array& list = pelidor["Outputs"].asArray();
    const auto sorkel = findSorkelOutput(list);
    if (sorkel == list.end()) {
        return;
    }
    // Version is mandatory once the element is found: reading it throws if it is missing or of
    // another kind. Both numbers are copied out as plain ints before the element is erased.
    const int version = sorkel->at("Version").get<int>();
    const JSON* navPointValue = sorkel->find("NavPoint");
    // NavPoint is optional: 3 is kept, while 0, -2, a text or a missing member give 1.
    int navPoint = 1;
    if (navPointValue != nullptr && navPointValue->isType(JSON::Type::Integer) && navPointValue->get<int>() > 0) {
        navPoint = navPointValue->get<int>();
    }
    document.at("Configuration")["Receiver"] = JSON(JSON::Object{
        {"IO", JSON(JSON::Object{{"Settings", JSON(JSON::Object{{"SORKEL", JSON(JSON::Object{
                                                                               {"Version", JSON(version)},
                                                                               {"NavPoint", JSON(navPoint)},
                                                                           })}})}})}});
    list.erase(sorkel);
}

JSON convertCurrent(const JSON& document) {
    JSON copy = document;
    JSON& pelidor = copy.at("Configuration").at("Pelidor");
    const JSON* tides = pelidor.find("Tides");
    if (tides != nullptr && tides->isType(JSON::Type::Object)) {
        const JSON* model = tides->find("GeoidModel");
        // A model held as text passes through undecoded, so an unknown name is not noticed here.
        if (model == nullptr || !model->isType(JSON::Type::String)) {
            // A numeric model is its code; only EGM08 (1) is kept, everything else falls back to EGM96.
            const bool egm08 = model != nullptr && model->isType(JSON::Type::Number) &&
                               model->get<double>() == static_cast<double>(GeoidModel::EGM08);
            pelidor["Tides"]["GeoidModel"] = JSON(geoidModelName(egm08 ? GeoidModel::EGM08 : GeoidModel::EGM96));
        }
    }
    moveSorkelOutput(copy);
    return copy;
}

// Reads the member with the typed getter T (so a wrong kind throws) and returns a copy of it as stored.
template <typename T>
JSON checkedCopy(const JSON& object, std::string_view key) {
    const JSON& value = object.at(key);
    static_cast<void>(value.get<T>());
    return value;
}

// Gathers the flat sections under one "Pelidor" object. The checks before the try decide whether
// the document can be converted; past them, a member of the wrong kind gives up the whole
// conversion instead of leaving a partial result.
std::optional<JSON> convertFlat(const JSON& document) {
    const JSON* name = document.find("General/Name");
    if (name == nullptr || !name->isType(JSON::Type::String) || name->get<std::string_view>().empty()) {
        return document;
    }
    const JSON* ip = document.find("Input/ReceiverIP");
    if (ip == nullptr || !ip->isType(JSON::Type::String) ||
        !Halvorn::SocketComms::isIPv4Address(ip->get<std::string_view>())) {
        return document;
    }
    const JSON* receiver = document.find("Input/Receiver");
    if (receiver == nullptr) {
        return document;
    }
    const ReceiverType type = decodeReceiverType(receiver->get<std::string_view>());
    if (type != ReceiverType::KR760 && type != ReceiverType::KR3) {
        return document;
    }
    try {
        const JSON& input = document.at("Input");
        // The encoder list is taken over without a kind test; moveSorkelOutput skips it if it is
        // not an array. That step also reads "Receiver" from here to recognise a KR3.
        JSON pelidor(JSON::Object{
            {"Name", *name},
            {"Receiver", *receiver},
            {"IP", *ip},
            {"Mode", JSON("Tessaryn")},
            {"Outputs", document.at("Outputs").at("Encoders")},
        });
        if (isTrue(document, "Input/LoggingEnabled")) {
            // With logging switched on the age is required, whereas a directory that is missing or
            // not a string is just left out.
            JSON logging(JSON::Object{{"Age", checkedCopy<int>(input, "LoggingAge")}});
            const JSON* directory = input.find("LoggingDirectory");
            if (directory != nullptr && directory->isType(JSON::Type::String)) {
                logging["Directory"] = *directory;
            }
            pelidor["Logging"] = std::move(logging);
        }
        const JSON* additional = input.find("Additional");
        if (additional != nullptr && additional->isType(JSON::Type::Array)) {
            // The first element of a known kind wins: an unknown kind takes the continue and the
            // search goes on, a known one reaches the break. For the kinds "Other", "INS",
            // "HeadingGNSS" the source becomes "INS".
            for (const JSON& element : additional->asArray()) {
                const std::string_view kind = element.at("Type").get<std::string_view>();
                if (kind == "HeadingGNSS") {
                    pelidor["Heading"] = JSON(JSON::Object{{"Source", JSON("GNSS")}});
                } else if (kind == "INS") {
                    pelidor["Heading"] = JSON(JSON::Object{{"Source", JSON("INS")}});
                } else if (kind == "HeadingExt") {
                    pelidor["Heading"] = JSON(JSON::Object{
                        {"Source", JSON("External")},
                        {"DisplayOffset", checkedCopy<double>(element, "Offset")},
                        {"IP", checkedCopy<std::string_view>(element, "IP")},
                        {"Port", checkedCopy<int>(element, "Port")},
                    });
                } else {
                    continue;
                }
                break;
            }
        }
        if (isTrue(document, "Tides/Enabled")) {
            const JSON& tides = document.at("Tides");
            // Model and reference point are fixed values, not read from the flat section; height
            // and interval must be there with the right kind.
            pelidor["Tides"] = JSON(JSON::Object{
                {"GeoidModel", JSON(geoidModelName(GeoidModel::EGM96))},
                {"ReferencePoint", JSON("Antenna")},
                {"ReferenceHeight", checkedCopy<double>(tides, "ReferenceHeight")},
                {"AveragingInterval", checkedCopy<int>(tides, "AveragingInterval")},
            });
        }
        const JSON* vessel = document.find("State/Vessel");
        // Vessel and targets are copied whole when they are objects; any other kind is left out
        // without failing the conversion.
        if (vessel != nullptr && vessel->isType(JSON::Type::Object)) {
            pelidor["Vessel"] = *vessel;
        }
        const JSON* targets = document.find("State/Targets");
        if (targets != nullptr && targets->isType(JSON::Type::Object)) {
            pelidor["Targets"] = *targets;
        }
        JSON converted(JSON::Object{{"Configuration", JSON(JSON::Object{{"Pelidor", std::move(pelidor)}})}});
        // Has to follow the wrapping, since it looks for "Configuration" and "Pelidor". Inside the
        // try, a "Version" of the wrong kind gives no value here too.
        moveSorkelOutput(converted);
        return converted;
    } catch (const JSONException&) {
        // Only JSONException ends here; the std::out_of_range of a missing member goes on to the
        // caller.
        return std::nullopt;
    }
}

}  // namespace

std::optional<JSON> convertLegacyConfiguration(const JSON& document) {
    if (!document.isType(JSON::Type::Object)) {
        return document;
    }
    // A "Configuration" member that is not an object falls through to convertFlat, whose checks
    // then decide.
    if (document.contains("Configuration", JSON::Type::Object)) {
        return convertCurrent(document);
    }
    return convertFlat(document);
}

}  // namespace Trelmar::Configuration

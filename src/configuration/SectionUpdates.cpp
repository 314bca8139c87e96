#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/Configuration.h"
#include "configuration/ConfigurationFunctions.h"
#include "configuration/ConfigurationTables.h"
#include "configuration/OutputSectionParsers.h"
#include "coordinates/RhumbLine.h"
#include "coordinates/UTM.h"
#include "core/TraceLogger.h"
#include "output/OutputManager.h"

namespace Trelmar::Configuration {

using Halvorn::Core::GeodeticVector;
using Halvorn::String::JSON;

namespace {

constexpr double degreesToRadians = 0.017453292519943295;
constexpr double radiansToDegrees = 57.29577951308232;
constexpr double pi = 3.141592653589793;

void traceOutputs(std::string_view message) {
    Halvorn::Logging::TraceLogger::instance().write("updateOutputs", message, true, &std::cout, true, true);
}

bool isNumber(const JSON& element, std::string_view path) { return element.contains(path, JSON::Type::Number); }
bool isInteger(const JSON& element, std::string_view path) { return element.contains(path, JSON::Type::Integer); }
double number(const JSON& element, std::string_view path) { return element.find(path)->get<double>(); }

// {"Zone": "31U", "Easting", "Northing"} for a valid position between 80S and 84N; null otherwise.
JSON utmForm(const GeodeticVector& position) {
    if (!Halvorn::Coordinates::isUTMDefined(position)) return JSON();
    const Halvorn::Coordinates::UTM utm = Halvorn::Coordinates::toUTM(position);
    return JSON(JSON::Object{{"Zone", JSON(std::to_string(utm.getZone()) + utm.getBand())},
                             {"Easting", JSON(utm.getEasting())},
                             {"Northing", JSON(utm.getNorthing())}});
}

JSON geodeticForm(const GeodeticVector& position) {
    return JSON(JSON::Object{{"Lat", JSON(position.getFirst() * radiansToDegrees)},
                             {"Long", JSON(position.getSecond() * radiansToDegrees)}});
}

// The position of a UTM form; invalid when the zone number is not a plain decimal that fits, or the geodesy
// refuses the coordinate.
GeodeticVector fromUTM(std::string_view zoneText, double easting, double northing) {
    const std::string_view digits = zoneText.substr(0, zoneText.size() - 1);
    int zone = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), zone);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return {};
    try {
        return Halvorn::Coordinates::UTM(zoneText.back(), zone, easting, northing).toGeodetic();
    } catch (const std::exception&) {
        return {};
    }
}

// An element of a kind but without a method as text (a KR760's navigation sentence output): a start sets up nothing
// for it, so it is the same output as no other, and taking it down takes nothing down.
bool lacksAMethod(const JSON& element) {
    return element.contains("Type", JSON::Type::String) && !element.contains("OutputMethod", JSON::Type::String);
}

}  // namespace

std::string Configuration::applyVessel(const JSON& vessel) {
    if (!vessel.isType(JSON::Type::Object)) return "Vessel state must be an object";
    const JSON* references = vessel.find("Reference");
    if (references == nullptr || !references->isType(JSON::Type::Array) || references->asArray().size() < 2) {
        return "Vessel Configuration does not have enough reference points";
    }
    const JSON::Array& points = references->asArray();
    if (!isNumber(points[1], "X") || !isNumber(points[1], "Y")) return "CRP to GNSS offset not found";
    const double antennaX = number(points[1], "X");
    const double antennaY = number(points[1], "Y");

    std::vector<Output::VesselReference> result;
    for (std::size_t index = 0; index < points.size(); ++index) {
        const JSON& point = points[index];
        if (!isInteger(point, "ID")) return "A vessel reference is missing its ID";
        const auto id = point.at("ID").get<std::uint64_t>();
        if (!isNumber(point, "X") || !isNumber(point, "Y")) {
            return "Vessel reference " + std::to_string(id) + " is missing its offset";
        }
        // The common reference point is the origin whatever its own offsets say.
        const double x = index == 0 ? 0.0 : number(point, "X");
        const double y = index == 0 ? 0.0 : number(point, "Y");
        result.push_back({id, index == 1, x - antennaX, y - antennaY, 0.0});
    }
    if (outputManager) outputManager->setVesselReferences(result);
    return {};
}

Configuration::TargetsOutcome Configuration::applyTargets(JSON& targets) {
    if (!targets.isType(JSON::Type::Array)) return {"Targets state must be an array", {}, {}};
    // The file keeps a refused target as it came: it is taken once it can be placed.
    const JSON sent = targets;
    std::vector<Output::Target> records;
    std::vector<std::uint64_t> refusedIds;
    std::vector<std::string> refused;
    std::vector<std::size_t> refusedIndices;
    JSON::Array& elements = targets.asArray();
    for (std::size_t index = 0; index < elements.size(); ++index) {
        JSON& element = elements[index];
        if (!element.isType(JSON::Type::Object)) return {"Individual targets must be objects", {}, {}};
        if (!isInteger(element, "ID")) return {"A target is missing an ID", {}, {}};
        const auto id = element.at("ID").get<std::uint64_t>();
        const JSON* kind = element.find("Target");
        if (kind == nullptr || !kind->isType(JSON::Type::Boolean)) {
            return {"Not sure if target ID " + std::to_string(id) + " is a target or obstruction.", {}, {}};
        }
        const JSON* nameMember = element.find("Name");
        const std::string name = nameMember != nullptr && nameMember->isType(JSON::Type::String)
                                     ? nameMember->get<std::string>()
                                     : (kind->get<bool>() ? "Target ID " : "Obstruction ID ") + std::to_string(id);

        // Every geometry failure (a "From" nobody holds, a zone that does not read, a coordinate the geodesy
        // refuses, a range that runs over a pole) leaves the position invalid: this target is refused, the list
        // goes on.
        GeodeticVector position;
        if (isNumber(element, "Geodetic/Lat") && isNumber(element, "Geodetic/Long")) {
            const double latitude = number(element, "Geodetic/Lat") * degreesToRadians;
            const double longitude = number(element, "Geodetic/Long") * degreesToRadians;
            position = GeodeticVector(latitude, longitude, 0.0);
            position.setValid(latitude >= -pi / 2 && latitude <= pi / 2 && longitude > -pi && longitude <= pi);
            element["UTM"] = utmForm(position);
        } else if (element.contains("UTM/Zone", JSON::Type::String) && isNumber(element, "UTM/Easting") &&
                   isNumber(element, "UTM/Northing")) {
            const std::string zone = element.find("UTM/Zone")->get<std::string>();
            if (zone.size() < 2) return {"Not enough characters in UTM Zone in " + name, {}, {}};
            position = fromUTM(zone, number(element, "UTM/Easting"), number(element, "UTM/Northing"));
            if (position.isValid()) element["Geodetic"] = geodeticForm(position);
        } else if (isNumber(element, "RAB/Bearing") && isNumber(element, "RAB/Range") &&
                   isInteger(element, "RAB/From")) {
            const auto from = element.find("RAB/From")->get<std::uint64_t>();
            // A target of this same list is found by its new position: the list reaches the output manager
            // only at its end. One refused from this list places nothing, whatever the output manager held.
            std::optional<GeodeticVector> origin;
            const auto earlier = std::find_if(records.rbegin(), records.rend(),
                                              [from](const Output::Target& record) { return record.id == from; });
            if (earlier != records.rend()) {
                origin = earlier->position;
            } else if (std::find(refusedIds.begin(), refusedIds.end(), from) == refusedIds.end() && outputManager) {
                try {
                    origin = outputManager->getTargetPosition(from);
                } catch (const std::out_of_range&) {
                }
            }
            if (origin) {
                try {
                    position = *origin;
                    position.applyRhumbLine(Halvorn::Coordinates::RhumbLine(
                        number(element, "RAB/Range"), number(element, "RAB/Bearing") * degreesToRadians));
                    if (position.isValid()) {
                        element["UTM"] = utmForm(position);
                        element["Geodetic"] = geodeticForm(position);
                    }
                } catch (const std::exception&) {
                    position = {};
                }
            }
        }
        if (!position.isValid()) {
            refused.push_back("Invalid position supplied in " + name + ".");
            refusedIds.push_back(id);
            refusedIndices.push_back(index);
            continue;
        }
        element.erase("RAB");

        std::vector<double> rings;
        if (const JSON* given = element.find("Rings"); given != nullptr && given->isType(JSON::Type::Array)) {
            for (const JSON& ring : given->asArray()) {
                if (ring.isType(JSON::Type::Number)) rings.push_back(ring.get<double>());
            }
        }
        std::sort(rings.begin(), rings.end());
        rings.erase(std::unique(rings.begin(), rings.end()), rings.end());
        element["Rings"] = JSON(rings);
        records.push_back({id, position, std::move(rings)});
    }
    JSON saved = targets;
    for (const std::size_t index : refusedIndices) saved.asArray()[index] = sent.asArray()[index];
    // Only a list that is taken loses its refused targets, so that the document stores what runs.
    for (auto refusedIndex = refusedIndices.rbegin(); refusedIndex != refusedIndices.rend(); ++refusedIndex) {
        elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(*refusedIndex));
    }
    if (outputManager) outputManager->setTargets(records);
    return {{}, std::move(refused), std::move(saved)};
}

std::vector<std::string> Configuration::updateOutputs(const JSON& outputs, const StartupSettings& settings) {
    // The old outputs that were taken down: until the new list is set up, those that run are the others.
    std::vector<const JSON*> removed;
    const JSON::Array* current = nullptr;
    try {
        if (!outputManager) throw std::logic_error("no running outputs");
        static const JSON::Array none;
        const JSON::Array& updated = outputs.isType(JSON::Type::Null) ? none : outputs.asArray();
        // A document saved without outputs can still gain some through an update.
        const JSON* currentMember = document.at("Configuration").at("Pelidor").find("Outputs");
        current =
            currentMember == nullptr || currentMember->isType(JSON::Type::Null) ? &none : &currentMember->asArray();
        traceOutputs("updating outputs");

        if (std::optional<BridgeAlert::BridgeAlertConfiguration> bridgeAlert =
                parseBridgeAlertOutput(updated, settings.logDirectory)) {
            outputManager->configureBridgeAlert(*bridgeAlert);
        }

        for (const JSON& old : *current) {
            if (lacksAMethod(old)) {
                removed.push_back(&old);
                continue;
            }
            if (std::any_of(updated.begin(), updated.end(), [&old](const JSON& element) {
                    return !lacksAMethod(element) && isSameOutput(old, element);
                })) {
                continue;
            }
            // Counted as removed once it is taken down: one whose transport cannot be read runs on and stays listed,
            // so that a later update can take it down.
            if (std::optional<Halvorn::Encoders::TransportConfiguration> transport = parseTransportConfiguration(old)) {
                outputManager->removeEncoder(*transport);
                traceOutputs("output encoder removed ");
            }
            removed.push_back(&old);
            if (old.at("Type").get<std::string_view>() == "BridgeAlert") {
                BridgeAlert::BridgeAlertConfiguration off;
                off.enabled = false;
                outputManager->configureBridgeAlert(off);
            }
        }

        for (const JSON& element : updated) {
            const auto type = element.at("Type").get<std::string_view>();
            // Only a tide output changes in place. One whose transport cannot be made (a file whose folder cannot
            // be made) is left to its set-up below, which names it.
            if (toLower(std::string(type)) != "tides") continue;
            try {
                for (const JSON& old : *current) {
                    if (lacksAMethod(old)) continue;
                    Halvorn::Encoders::TransportConfiguration transport;
                    Halvorn::Encoders::TidesConfiguration tides;
                    if (tidesOutputChanged(old, element, type, transport, tides)) {
                        outputManager->updateEncoder(tides, transport);
                        traceOutputs("output  encoder updated");
                        break;
                    }
                }
            } catch (const std::exception&) {
            }
        }

        const std::vector<OutputSetUp> setUp = setupOutputs(updated, settings);
        traceOutputs("outputs loaded");
        // Each output starts on its own; the output manager drops one that cannot start and tells why.
        outputManager->startServers();
        std::vector<std::string> errors = recordRunningOutputs(outputs, setUp);
        if (errors.empty()) traceOutputs("servers started");
        return errors;
    } catch (const std::exception&) {
        // The old outputs that were not taken down still run, and none of the new ones was set up.
        if (current != nullptr) {
            JSON::Array running;
            for (const JSON& old : *current) {
                if (std::find(removed.begin(), removed.end(), &old) == removed.end()) running.push_back(old);
            }
            document.at("Configuration").at("Pelidor")["Outputs"] = JSON(std::move(running));
            requestedOutputs = outputs;
        }
        return {std::string(outputsErrorText)};
    }
}

}  // namespace Trelmar::Configuration

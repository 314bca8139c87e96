#include <array>
#include <exception>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "configuration/Configuration.h"
#include "configuration/ConfigurationFunctions.h"
#include "configuration/ConfigurationValidity.h"
#include "core/TraceLogger.h"
#include "gnssdata/ScintillationMonitor.h"
#include "output/OutputManager.h"

namespace Trelmar::Configuration {

using Halvorn::String::JSON;

namespace {

constexpr const char* scintillationDatabaseName = "SDZ4.db";
constexpr std::array<const char*, 6> moxaPortKeys{"M1", "M2", "M3", "M4", "M5", "M6"};

void trace(std::string_view message) {
    Halvorn::Logging::TraceLogger::instance().write("updatePelidor", message, true, &std::cout, true, true);
}

// Whether update holds the member and its compact text differs from current's; a member current lacks is added
// to it as null first, so that a null update of a missing section counts as unchanged.
bool changed(JSON& current, const JSON& update, std::string_view key) {
    const JSON* value = update.find(key);
    if (value == nullptr) return false;
    JSON& old = current[key];
    return old.toString() != value->toString();
}

const JSON* objectMember(const JSON& section, std::string_view key) {
    const JSON* member = section.find(key);
    return member != nullptr && member->isType(JSON::Type::Object) ? member : nullptr;
}

// Whether the update empties a Moxa PC port that is configured now. A port that either side leaves out, or holds
// as something other than an object, is not being removed: the default section leaves out ports the PC lacks.
bool removesMoxaPort(const JSON& current, const JSON& update) {
    const JSON* currentPorts = objectMember(current, "MoxaPc");
    const JSON* updatePorts = objectMember(update, "MoxaPc");
    if (currentPorts == nullptr || updatePorts == nullptr) return false;
    for (const char* key : moxaPortKeys) {
        const JSON* now = objectMember(*currentPorts, key);
        const JSON* next = objectMember(*updatePorts, key);
        if (now != nullptr && next != nullptr && !now->asObject().empty() && next->asObject().empty()) return true;
    }
    return false;
}

}  // namespace

Configuration::PelidorUpdateOutcome Configuration::updatePelidor(const JSON& update, const StartupSettings& settings) {
    PelidorUpdateOutcome outcome;
    std::vector<std::string>& errors = outcome.errors;
    JSON& pelidor = document.at("Configuration").at("Pelidor");
    try {
        if (const JSON* name = update.find("Name"); name != nullptr && name->isType(JSON::Type::String)) {
            pelidor["Name"] = *name;
        }

        const bool portRemoved = update.contains("Outputs", JSON::Type::Array) && update.find("MoxaPc") != nullptr &&
                                 removesMoxaPort(pelidor, update);

        // A section applied is stored; a failed one keeps its old value.
        const auto applySection = [&](std::string_view key, auto apply, std::string_view failed,
                                      std::string_view applied) {
            if (!changed(pelidor, update, key)) return;
            if (std::string error = (this->*apply)(update.at(key), settings); !error.empty()) {
                errors.push_back(std::move(error));
                trace(failed);
            } else {
                pelidor[key] = update.at(key);
                trace(applied);
            }
        };
        applySection("Heading", &Configuration::applyHeading, "Heading configuration failed",
                     "Heading has been configured with no errors");

        // The reference points are handed over again even when unchanged.
        if (const JSON* vessel = update.find("Vessel")) {
            if (std::string error = applyVessel(*vessel); !error.empty()) {
                errors.push_back(std::move(error));
            } else {
                pelidor["Vessel"] = *vessel;
            }
        }
        // Stored as completed with the derived position forms, without the targets refused.
        if (const JSON* targets = update.find("Targets")) {
            JSON completed = *targets;
            TargetsOutcome taken = applyTargets(completed);
            if (!taken.error.empty()) {
                errors.push_back(std::move(taken.error));
            } else {
                pelidor["Targets"] = std::move(completed);
                outcome.savedTargets = std::move(taken.saved);
                for (std::string& refused : taken.refused) errors.push_back(std::move(refused));
            }
        }

        applySection("Tides", &Configuration::applyTides, "Tides configuration failed",
                     "Tides configuration successful");
        applySection("GNSS", &Configuration::applyScintillationDetection,
                     "GNSS ScintillationDetection configuration failed",
                     "GNSS ScintillationDetection configuration successful");

        // A port that goes is freed before the outputs that may take its line are rebuilt.
        if (portRemoved) updateMoxaPc(update, errors, pelidor);
        // Compared with the outputs that run, which the update leaves listed whatever its errors: a later update
        // that names an output that could not start tries it again. A list equal to what runs is all that is asked
        // from now on. Null asks for none, as a start reads it.
        if (const JSON* outputs = update.find("Outputs");
            outputs != nullptr && (outputs->isType(JSON::Type::Array) || outputs->isType(JSON::Type::Null))) {
            if (!changed(pelidor, update, "Outputs")) {
                requestedOutputs.reset();
            } else if (std::vector<std::string> failed = updateOutputs(update.at("Outputs"), settings);
                       !failed.empty()) {
                errors.insert(errors.end(), std::make_move_iterator(failed.begin()),
                              std::make_move_iterator(failed.end()));
                trace("Outputs configuration has errors");
            } else {
                trace("Outputs configuration successfully");
            }
        }
        if (!portRemoved) updateMoxaPc(update, errors, pelidor);
    } catch (const std::exception& error) {
        // The steps done stay done; the client hears why the rest was not applied.
        errors.emplace_back(error.what());
        trace(std::string("Pelidor Update stopped: ") + error.what());
        publishDocument();
        return outcome;
    }
    publishDocument();
    trace("Pelidor Update complete correctly");
    return outcome;
}

std::string Configuration::applyHeading(const JSON& heading, const StartupSettings& settings) {
    const bool enabled = heading.isType(JSON::Type::Object);
    if (!enabled && !heading.isType(JSON::Type::Null)) return "Heading is not configured correctly";
    // The input of the section in force goes; a GNSS source keeps running until it is switched off below.
    removeExternalHeading(false);
    outputManager->setFeatureState("Heading", enabled);
    if (enabled) {
        const JSON& pelidor = document.at("Configuration").at("Pelidor");
        setupHeading(&heading, objectMember(pelidor, "Logging") != nullptr);
        rxinterface->startStreams(settings);
    } else {
        rxinterface->disableGNSSHeading();
    }
    return {};
}

std::string Configuration::applyTides(const JSON& tides, const StartupSettings& settings) {
    if (tides.isType(JSON::Type::Null)) {
        outputManager->setFeatureState("Tides", false);
        // Detached first: the data thread must not reach a destroyed processor.
        outputManager->setTidesProcessor(nullptr);
        tidesProcessor.reset();
        return {};
    }
    // A section the processor refuses leaves tides as they were, which the client must hear of.
    if (!isTidesConfigured(tides)) return "Tides is not configured correctly";
    loadGeoids(settings);
    if (!setupTides(tides, settings)) return "Tides is not configured correctly";
    outputManager->setFeatureState("Tides", true);
    return {};
}

std::string Configuration::applyScintillationDetection(const JSON& gnss, const StartupSettings& settings) {
    const JSON* detection = gnss.isType(JSON::Type::Object) ? gnss.find("ScintillationDetection") : nullptr;
    if (detection == nullptr || !detection->isType(JSON::Type::String)) {
        return "Scintillation Detection must be a string.";
    }
    const std::string_view text = detection->get<std::string_view>();
    outputManager->setFeatureState("Scintillation", text == "Enabled");
    if (text == "Enabled") {
        if (!scintillationMonitor) {
            scintillationMonitor = std::make_unique<GNSSData::ScintillationMonitor>(
                settings.applicationDirectory / scintillationDatabaseName, outputManager.get());
        }
        rxinterface->attachScintillationMonitor(scintillationMonitor.get());
    } else if (text == "Disabled") {
        rxinterface->detachScintillationMonitor();
    }
    return {};
}

}  // namespace Trelmar::Configuration

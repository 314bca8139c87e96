#include <exception>
#include <iostream>
#include <mutex>
#include <utility>

#include <Poco/Exception.h>

#include "configuration/ActivationFailed.h"
#include "configuration/Configuration.h"
#include "configuration/ConfigurationValidity.h"
#include "configuration/ReceiverSectionParsers.h"
#include "core/TraceLogger.h"
#include "gnssdata/ScintillationMonitor.h"
#include "input/MoxaFunctions.h"
#include "output/OutputManager.h"

namespace Trelmar::Configuration {

using Halvorn::String::JSON;
using Halvorn::String::JSONException;

namespace {

void trace(std::string_view message) {
    Halvorn::Logging::TraceLogger::instance().write("Configuration", message, true, &std::cout, true, true);
}

const JSON* objectMember(const JSON& section, std::string_view key) {
    const JSON* member = section.find(key);
    return member != nullptr && member->isType(JSON::Type::Object) ? member : nullptr;
}

// The value when it is an integer, else the fallback.
std::int32_t integerOr(const JSON& section, std::string_view key, std::int32_t fallback) {
    const JSON* member = section.find(key);
    return member != nullptr && member->isType(JSON::Type::Integer) ? member->get<int>() : fallback;
}

}  // namespace

void Configuration::startConfiguration(const StartupSettings& settings, const ReceiverInformation& information) {
    std::string panic;
    try {
        const bool replay = !settings.replayPath.empty();
        const ReceiverType type = getReceiverType();
        JSON& pelidor = document.at("Configuration").at("Pelidor");

        std::vector<GNSSCardInfo> cards{information.gnssCard};
        if (information.secondGNSSCard) cards.push_back(*information.secondGNSSCard);
        // The L-band card record comes with the cards for either model: nothing else sets it for a KR3.
        outputManager->setGNSSIdentity(cards,
                                       {information.serialNumber, information.lbandSerial, information.lbandModel});
        {
            std::lock_guard lock(outputManager->getMutex());
            outputManager->getEngineStatus().setTrackedSignals(information.signals);
        }
        outputManager->setReceiverType(static_cast<std::int32_t>(type));

        // A replayed KR760's receiver section is built from its default settings here once that driver exists.

        const JSON* heading = objectMember(pelidor, "Heading");
        if (replay) {
            setupReplay(heading, settings, information);
        } else {
            setupLogging(objectMember(pelidor, "Logging"), heading, settings, information);
        }

        if (Input::moxaControllerAvailable() && pelidor.find("MoxaPc") == nullptr) {
            Input::defaultMoxaPCConfiguration(pelidor);
        }

        if (information.model) {
            outputManager->setReceiverCapabilities(information.model);
            if (information.model->spanModel) {
                rxinterface->enableINSMonitoring();
            } else {
                rxinterface->disableINSMonitoring();
            }
        }

        const JSON* tides = objectMember(pelidor, "Tides");
        loadReferenceData(tides, settings);
        if (tides != nullptr && isTidesConfigured(*tides)) {
            setupTides(*tides, settings);
        } else {
            outputManager->setTidesProcessor(nullptr);
        }

        if (const JSON* outputs = pelidor.find("Outputs"); outputs != nullptr && outputs->isType(JSON::Type::Array)) {
            setupOutputs(outputs->asArray(), settings);
        }

        // Reference points and targets live only in the output manager: without this step a restart would lose
        // them until the next update. A bad section is reported and the start goes on without it.
        if (const JSON* vessel = objectMember(pelidor, "Vessel")) {
            if (std::string error = applyVessel(*vessel); !error.empty()) trace("Vessel not applied: " + error);
        }
        if (const JSON* targets = pelidor.find("Targets"); targets != nullptr && targets->isType(JSON::Type::Array)) {
            JSON completed = *targets;
            if (std::string error = applyTargets(completed); !error.empty()) {
                trace("Targets not applied: " + error);
            } else {
                pelidor["Targets"] = std::move(completed);
            }
        }

        // Its error only means that no monitor is set up.
        if (const JSON* gnss = objectMember(pelidor, "GNSS")) applyScintillationDetection(*gnss, settings);

        std::optional<std::pair<std::int32_t, std::int32_t>> sorkel;
        if (const JSON* receiver = document.at("Configuration").find("Receiver")) {
            const JSON* io = receiver->isType(JSON::Type::Object) ? objectMember(*receiver, "IO") : nullptr;
            const JSON* ioSettings = io != nullptr ? objectMember(*io, "Settings") : nullptr;
            if (const JSON* section = ioSettings != nullptr ? objectMember(*ioSettings, "SORKEL") : nullptr) {
                sorkel.emplace(integerOr(*section, "Version", 3), integerOr(*section, "NavPoint", 1));
            }
        }

        outputManager->start();
        rxinterface->startPlayback(settings);
        if (!replay) reloadReceiverSettings();

        if (type == ReceiverType::KR3 && sorkel) {
            NMEASettings nmea = rxinterface->getKR3Settings().nmea;
            nmea.sorkelVersion = sorkel->first;
            nmea.sorkelNavPoint = sorkel->second;
            rxinterface->applyNMEASettings(nmea);
            save();
        }

        if ((type == ReceiverType::KR760 && rxinterface->getKR760Settings().corrections.rtk == "Auto") ||
            (type == ReceiverType::KR3 && rxinterface->getKR3Settings().corrections.rtk == "Auto")) {
            rxinterface->enableRTKMonitoring();
        }

        if (std::vector<std::string> errors = rxinterface->takeErrors(); !errors.empty()) {
            JSON& receiver = document.at("Configuration")["Receiver"];
            if (!receiver.isType(JSON::Type::Object)) receiver = JSON(JSON::Object{});
            receiver["Errors"] = JSON(std::move(errors));
        }
        return;
    } catch (const JSONException& error) {
        panic = std::string("Panic! JSON Exception thrown when starting configuration:\n") + error.what();
    } catch (const Poco::Exception& error) {
        panic = "Panic! Exception thrown when starting configuration:\n" + error.displayText();
    } catch (const std::exception& error) {
        panic = std::string("Panic! std::exception thrown when starting configuration:\n") + error.what();
    } catch (...) {
        panic = "Panic! Unknown exception thrown when starting configuration";
    }
    trace(panic);
    failStart(std::move(panic));
}

void Configuration::failStart(std::string panicText) {
    // The configuration cannot serve half-started, and the one it replaced is already stopped: nothing runs.
    deactivate();
    throw ActivationFailed(3, std::move(panicText));
}

void Configuration::restartReceiver(const StartupSettings& settings) {
    const ReceiverInformation information = rxinterface->getReceiverInfo();
    const std::set<std::int32_t> constellations = outputManager->getTrackedConstellations();

    // The monitor publishes into the output manager that goes here: it goes first, and the start step makes a
    // new one (on the same database) for the new output manager.
    if (scintillationMonitor) rxinterface->detachScintillationMonitor();
    rxinterface.reset();
    scintillationMonitor.reset();
    outputManager->stop();
    auto replacement = createOutputManager();
    std::swap(outputManager, replacement);
    replacement.reset();

    const ReceiverType type = getReceiverType();
    std::set<std::int32_t> beams;
    if (type == ReceiverType::KR760) beams = {1, 2};
    if (type == ReceiverType::KR3) beams = {0};
    outputManager->setConfiguration(constellations, beams);

    rxinterface = createReceiver(*outputManager, getIP(), type);
    if (terminateRequest) rxinterface->setTerminateRequest(terminateRequest);
    startConfiguration(settings, information);
    publishDocument();
}

void Configuration::setAdminPinSet(bool set) {
    if (outputManager) outputManager->setFeatureState("AdminPinSet", set);
}

}  // namespace Trelmar::Configuration

#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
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
#include "receivers/ReceiverFailure.h"
#include "receivers/settings/KR760Settings.h"
#include "receivers/settings/ReceiverSection.h"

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

// What a replayed KR760 shows as its receiver section: no receiver is asked, so its default settings with the
// corrections the run was told of, the INS of the replay and LAN1 on DHCP.
KR760Settings replayedKR760Settings(const StartupSettings& settings) {
    KR760Settings replayed;
    // The REST client's two beams, which a live receiver fills in.
    replayed.corrections.lBandBeams.assign(2, LBandBeamSettings{});
    replayed.corrections.lBandBeams[0].card = LBandCard::Primary;
    replayed.corrections.lBandBeams[1].card = LBandCard::Secondary;
    for (LBandBeamSettings& beam : replayed.corrections.lBandBeams) beam.mode = "AUTOMATIC";
    if (!replayed.corrections.mf) replayed.corrections.mf.emplace();
    replayed.corrections.mf->active = settings.externalMF;
    if (!replayed.corrections.uhf) replayed.corrections.uhf.emplace();
    replayed.corrections.uhf->active = settings.externalUHF;
    replayed.ins = INSSettings{};
    replayed.ins.port = "COM1";
    replayed.ins.model = INSModel{settings.imuType};
    replayed.ins.heaveFilterPeriod = 20;
    LANSettings lan;
    lan.name = "LAN1";
    lan.mode = "DHCP";
    lan.address = "0.0.0.0";
    lan.subnetMask = "255.255.255.0";
    lan.gateway = "0.0.0.0";
    lan.dns = "0.0.0.0";
    replayed.lanPorts = {lan};
    return replayed;
}

// The value when it is an integer, else the fallback.
std::int32_t integerOr(const JSON& section, std::string_view key, std::int32_t fallback) {
    const JSON* member = section.find(key);
    return member != nullptr && member->isType(JSON::Type::Integer) ? member->get<int>() : fallback;
}

}  // namespace

std::vector<std::string> Configuration::startConfiguration(const StartupSettings& settings,
                                                           const ReceiverInformation& information, FailedOutputs rule) {
    std::string panic;
    try {
        const bool replay = !settings.replayPath.empty();
        const ReceiverType type = getReceiverType();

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

        if (replay && type == ReceiverType::KR760) {
            outputManager->setMFEnabled(settings.externalMF);
            outputManager->setUHFEnabled(settings.externalUHF);
            document.at("Configuration")["Receiver"] = writeReceiverSection(replayedKR760Settings(settings));
        }
        // Only now: adding the receiver section may move the members of "Configuration".
        JSON& pelidor = document.at("Configuration").at("Pelidor");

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

        // The outputs asked for, even those that could not start the last time (a restart of the receiver tries
        // them again); copied, since the steps below change the document. Null asks for none, and is recorded as
        // such: a restart replaces whatever ran before.
        std::optional<JSON> configured;
        if (const JSON* outputs = requestedOutputs ? &*requestedOutputs : pelidor.find("Outputs");
            outputs != nullptr && (outputs->isType(JSON::Type::Array) || outputs->isType(JSON::Type::Null))) {
            configured = *outputs;
        }
        std::vector<OutputSetUp> outputsSetUp;
        if (configured && configured->isType(JSON::Type::Array)) {
            outputsSetUp = setupOutputs(configured->asArray(), settings);
        }

        // Reference points and targets live only in the output manager: without this step a restart would lose
        // them until the next update. A bad section is reported and the start goes on without it.
        if (const JSON* vessel = objectMember(pelidor, "Vessel")) {
            if (std::string error = applyVessel(*vessel); !error.empty()) trace("Vessel not applied: " + error);
        }
        if (const JSON* targets = pelidor.find("Targets"); targets != nullptr && targets->isType(JSON::Type::Array)) {
            JSON completed = *targets;
            if (const TargetsOutcome outcome = applyTargets(completed); !outcome.error.empty()) {
                trace("Targets not applied: " + outcome.error);
            } else {
                for (const std::string& refused : outcome.refused) trace("Target not applied: " + refused);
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

        // For a Start, the first output of the list that failed fails the start with what it threw: one that could
        // not be set up, or a server whose port cannot be taken. A serial line that does not open is only left out
        // (the output manager says why). A restart inside an update leaves out each that failed and names it.
        const std::vector<Output::OutputManager::StartFailure> failures = outputManager->start();
        if (rule == FailedOutputs::FailTheStart) {
            for (const OutputSetUp& output : outputsSetUp) {
                if (output.error) std::rethrow_exception(output.error);
                if (output.served == OutputSetUp::Encoder::None) continue;
                for (const Output::OutputManager::StartFailure& failure : failures) {
                    if (failure.error && failure.output == output.describe()) std::rethrow_exception(failure.error);
                }
            }
        }
        // The document lists the outputs that run: a later update that names one left out tries it again.
        std::vector<std::string> notStarted;
        if (configured) notStarted = recordRunningOutputs(*configured, outputsSetUp);
        if (rule == FailedOutputs::FailTheStart) notStarted.clear();
        rxinterface->startPlayback(settings);
        if (!replay) reloadReceiverSettings();

        if (type == ReceiverType::KR3 && sorkel) {
            NMEASettings nmea = rxinterface->getKR3Settings().nmea;
            nmea.sorkelVersion = sorkel->first;
            nmea.sorkelNavPoint = sorkel->second;
            rxinterface->applyNMEASettings(nmea);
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
        return notStarted;
    } catch (const JSONException& error) {
        panic = std::string("Panic! JSON Exception thrown when starting configuration:\n") + error.what();
    } catch (const Poco::Exception& error) {
        panic = "Panic! Exception thrown when starting configuration:\n" + error.displayText();
    } catch (const ReceiverFailure& error) {
        // The receiver failed as receivers do: its own text says what happened.
        panic = std::string("The receiver could not be started: ") + error.what();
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

std::vector<std::string> Configuration::restartReceiver(const StartupSettings& settings, const std::stop_token& stop) {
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
    rxinterface->setStopToken(stopReceiverWaitsWith(stop));
    if (terminateRequest) rxinterface->setTerminateRequest(terminateRequest);
    autoStart.tell(AutoStartConnection::Contact::Configures);
    std::vector<std::string> notStarted = startConfiguration(settings, information, FailedOutputs::AreNamed);
    publishDocument();
    return notStarted;
}

void Configuration::setAdminPinSet(bool set) {
    if (outputManager) outputManager->setFeatureState("AdminPinSet", set);
}

}  // namespace Trelmar::Configuration

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>

#include <Poco/Exception.h>

#include "configuration/ActivationFailed.h"
#include "configuration/Configuration.h"
#include "configuration/ConfigurationFunctions.h"
#include "configuration/ConfigurationTables.h"
#include "configuration/ConfigurationValidity.h"
#include "configuration/OutputSectionParsers.h"
#include "configuration/ReceiverSectionParsers.h"
#include "configuration/TidesSetup.h"
#include "core/Clock.h"
#include "core/DateTime.h"
#include "core/FileStream.h"
#include "core/LeapSecondManager.h"
#include "core/StoppableWait.h"
#include "core/TraceLogger.h"
#include "drivers/KR3Receiver.h"
#include "drivers/KR760Receiver.h"
#include "encoders/VMSConfiguration.h"
#include "geoid/EGMGeoid.h"
#include "geoid/GeoidManager.h"
#include "gnssdata/ScintillationMonitor.h"
#include "input/KR3NovAtelConfiguration.h"
#include "input/MoxaFunctions.h"
#include "input/MoxaPCController.h"
#include "logging/ALFReader.h"
#include "output/OutputManager.h"

namespace Trelmar::Configuration {

namespace fs = std::filesystem;
using Halvorn::Core::Clock;
using Halvorn::String::JSON;

namespace {

constexpr double degreesToRadians = 0.017453292519943295;
constexpr std::uint64_t recordingFileSize = 10240000;

void trace(std::string_view channel, std::string_view message) {
    Halvorn::Logging::TraceLogger::instance().write(channel, message, true, &std::cout, true, true);
}

std::mutex seamMutex;
ReceiverFactory receiverFactory;
ActivationTimings activationTimings;
BridgeAlert::BridgeAlertManagerFactory bridgeAlertFactory;

ActivationTimings timings() {
    std::lock_guard lock(seamMutex);
    return activationTimings;
}

// Thrown out of the connection loop by a cancel: the activation ends the start as cancelled.
struct StartCancelled {};

// Sleeps for the duration, or less when a stop is requested on the token.
void sleepFor(const ActivationTimings& timings, const std::stop_token& stop,
              std::chrono::steady_clock::duration duration) {
    if (timings.sleep) {
        timings.sleep(duration);
    } else {
        Halvorn::Core::sleepUnlessStopped(stop, duration);
    }
}

// "30 s", "30 minutes", "1 min 30 s" (or "10 ms"): a wait as the operator reads it.
std::string durationText(std::chrono::steady_clock::duration duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    if (seconds == 0) {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) + " ms";
    }
    if (seconds < 60) return std::to_string(seconds) + " s";
    if (seconds % 60 == 0) return std::to_string(seconds / 60) + (seconds == 60 ? " minute" : " minutes");
    return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
}

// An offset in degrees from the section, 0 outside -180..180, in radians.
double headingOffset(const JSON& heading, std::string_view key) {
    double offset = heading.valueOr<double>(key, 0.0);
    if (!(offset >= -180.0 && offset <= 180.0)) offset = 0.0;
    return offset * degreesToRadians;
}

// The information a replay stands on: no receiver is asked.
ReceiverInformation replayInformation(const StartupSettings& settings, ReceiverType type) {
    ReceiverInformation information;
    information.gnssCard.model = settings.oem7 ? "OM7" : "OEM6";
    information.constellations = {1, 2, 3, 4};
    const auto available = [](std::initializer_list<const char*> names) {
        std::map<std::string, bool> signals;
        for (const char* name : names) signals[name] = true;
        return signals;
    };
    information.signals[1] = available({"L1", "L2", "L5"});
    information.signals[2] = available({"L1", "L2", "L3"});
    information.signals[3] = available({"B1", "B2A", "B2B", "B3"});
    information.signals[4] = available({"E1", "E5A", "E5B", "E6"});
    const bool kr760 = type == ReceiverType::KR760;
    ReceiverModel model;
    model.headingModel = true;
    model.spanModel = kr760;
    model.mfInstalled = kr760;
    model.uhfInstalled = kr760;
    model.moxaInstalled = false;
    model.secondaryPositioning = kr760;
    model.lbandOnly = false;
    information.model = model;
    return information;
}

}  // namespace

void setReceiverFactory(ReceiverFactory factory) {
    std::lock_guard lock(seamMutex);
    receiverFactory = std::move(factory);
}

void setActivationTimings(ActivationTimings timings) {
    std::lock_guard lock(seamMutex);
    activationTimings = std::move(timings);
}

void setBridgeAlertFactory(BridgeAlert::BridgeAlertManagerFactory factory) {
    std::lock_guard lock(seamMutex);
    bridgeAlertFactory = std::move(factory);
}

std::unique_ptr<Output::OutputManager> createOutputManager() {
    BridgeAlert::BridgeAlertManagerFactory factory;
    {
        std::lock_guard lock(seamMutex);
        factory = bridgeAlertFactory;
    }
    if (!factory) factory = Output::OutputManager::makeBridgeAlertManager;
    return std::make_unique<Output::OutputManager>(Halvorn::Events::EventLogger::getInstance(),
                                                   GNSSData::AlmanacStore::getInstance(), std::move(factory));
}

std::unique_ptr<BaseReceiver> createReceiver(Output::OutputManager& outputManager, std::string_view address,
                                             ReceiverType type) {
    const auto code = static_cast<std::int32_t>(type);
    if (code == 2 || code == 3) throw std::out_of_range("Receiver type not supported");
    if (code != 0 && code != 1) throw std::out_of_range("Unknown receiver type received");
    ReceiverFactory factory;
    {
        std::lock_guard lock(seamMutex);
        factory = receiverFactory;
    }
    if (factory) return factory(outputManager, address, type);
    if (type == ReceiverType::KR3) return std::make_unique<KR3Receiver>(&outputManager, std::string(address));
    return std::make_unique<KR760Receiver>(&outputManager, std::string(address));
}

bool Configuration::isSameReceiver(const Configuration& other) const {
    return getIP() == other.getIP() && getReceiverType() == other.getReceiverType();
}

void Configuration::notify(const JSON& message) {
    if (autoStart.callback) autoStart.notify(message);
}

void Configuration::failCancelled() {
    notify(AutoStartConnectionStates.cancelled);
    if (autoStart.ending.stop_requested()) throw ActivationFailed(1, std::string(engineEndingText));
    throw ActivationFailed(1, std::string(startCancelledText));
}

void Configuration::commitOrFailCancelled() {
    if (autoStart.commit()) return;
    // Its steps ended early, their waits cut short: what they set up goes.
    if (isActive()) deactivate();
    failCancelled();
}

std::stop_token Configuration::stopReceiverWaitsWith(const std::stop_token& start) {
    receiverWaits = std::make_unique<Halvorn::Core::JoinedStop>();
    receiverWaits->follow(start);
    receiverWaits->follow(autoStart.ending);
    return receiverWaits->token();
}

ReceiverInformation Configuration::connectReceiver(BaseReceiver& receiver, const std::stop_token& stop,
                                                   ReceiverAway away) {
    const ActivationTimings waits = timings();
    autoStart.tell(AutoStartConnection::Contact::Begins);
    const AutoStartConnection::EndsOnExit contactEnds{autoStart};
    notify(AutoStartConnectionStates.connecting);
    Result<ReceiverInformation> result = receiver.connectAndValidate();
    if (result) return std::move(result.value());
    // A cancel that came meanwhile still ends the start as cancelled (activate decides).
    if (away == ReceiverAway::FailTheStart) throw ActivationFailed(1, result.error());
    // The operator learns where the engine waits, how often it tries and for how long: the wait may last half an
    // hour. A start that has been cancelled tries no more and says nothing of it.
    const auto traceWaiting = [&] {
        if (autoStart.cancelled.load()) return;
        trace("Configuration", "No answer from the receiver at " + std::string(getIP()) + " (" + result.error() +
                                   "): trying again every " + durationText(waits.retryPeriod) + " for up to " +
                                   durationText(waits.retryLimit));
    };
    traceWaiting();

    const Clock::SteadyTime start = Clock::steadyNow();
    while (Clock::steadyNow() - start < waits.retryLimit && !autoStart.cancelled.load()) {
        notify(AutoStartConnectionStates.retrying);
        const Clock::SteadyTime attempt = Clock::steadyNow();
        result = receiver.waitUntilReady();
        if (result) break;
        autoStart.tell(AutoStartConnection::Contact::Waits);
        const auto elapsed = Clock::steadyNow() - attempt;
        if (elapsed < waits.retryPeriod && !autoStart.cancelled.load()) {
            traceWaiting();
            sleepFor(waits, stop, waits.retryPeriod - elapsed);
        }
    }
    if (!result) {
        // The time-out is decided on the link before it is told: a cancel that came first ends the start as
        // cancelled, and one that comes while it is told is answered false, so the client hears one ending.
        if (!autoStart.commit()) throw StartCancelled{};
        notify(AutoStartConnectionStates.timeout);
        throw ActivationFailed(1, result.error());
    }
    if (autoStart.cancelled.load()) throw StartCancelled{};
    result = receiver.connectAndValidate();
    if (!result) throw ActivationFailed(1, result.error());
    return std::move(result.value());
}

std::vector<std::string> Configuration::activate(Configuration* previous, const StartupSettings& settings,
                                                 FailedOutputs rule, ReceiverAway away) {
    // The start can be cancelled from here (or from when the manager opened it) until it runs, its receiver
    // configured and its outputs up, or its failure is decided; the end of the engine cancels it whenever it comes.
    // From then on no cancel reaches it.
    const std::stop_token stop = autoStart.begin();
    const std::stop_callback endOfEngine(autoStart.ending, [this] { autoStart.cancel(); });

    ReceiverType type{};
    std::unique_ptr<Output::OutputManager> newOutputManager;
    std::unique_ptr<BaseReceiver> receiver;
    ReceiverInformation information;
    try {
        if (!isValid()) throw ActivationFailed(0, "Tried to start an invalid configuration");
        type = getReceiverType();
        newOutputManager = createOutputManager();
        receiver = createReceiver(*newOutputManager, getIP(), type);
        // A cancel, or the end of the engine, ends every wait of the driver for its receiver at once: its unit checks
        // and readiness questions, the commands that configure it, and later those of whatever changes it.
        receiver->setStopToken(stopReceiverWaitsWith(stop));
        if (terminateRequest) receiver->setTerminateRequest(terminateRequest);

        if (!settings.replayPath.empty()) {
            information = replayInformation(settings, type);
        } else if (previous != nullptr && previous->isActive() && type == ReceiverType::KR3 &&
                   previous->isSameReceiver(*this)) {
            // The receiver stays connected to the running driver; a second link to it is not opened.
            information = previous->getReceiverInfo();
        } else {
            information = connectReceiver(*receiver, stop, away);
            if (settings.singleInstance) {
                if (Result<void> check = receiver->preActivationCheck(); !check) {
                    throw ActivationFailed(2, check.error());
                }
            }
        }
    } catch (...) {
        // Whatever failed, a start cancelled meanwhile ends as cancelled (see AutoStartConnection), and only here. The
        // ending is decided on the link before the failed driver and output manager are destroyed: a cancel that
        // comes while they are is answered false and leaves the failure as it is.
        if (!autoStart.commit()) failCancelled();
        throw;
    }
    // A cancel that came until now ends the start before what runs is touched, even one that came before the
    // connection phase or after the receiver had become ready. One that comes later ends it once the steps under way
    // have ended, their waits cut short.
    if (autoStart.cancelled.load()) {
        autoStart.commit();
        failCancelled();
    }

    newOutputManager->setConfiguration(information.constellations, getLBandCardIds(type));

    if (previous != nullptr) {
        const JSON* tides = document.at("Configuration").at("Pelidor").find("Tides");
        if (previous->tidesProcessor && tides != nullptr && tides->isType(JSON::Type::Object) &&
            isTidesConfigured(*tides) && previous->isSameReceiver(*this)) {
            // Its history and database go on with the new configuration; detached first so that the old output
            // manager no longer reaches it.
            if (previous->outputManager) previous->outputManager->setTidesProcessor(nullptr);
            tidesProcessor = std::move(previous->tidesProcessor);
        }
        previous->deactivate();
    }

    // Whatever these members held before goes after the new objects have started.
    std::unique_ptr<BaseReceiver> oldReceiver = std::move(rxinterface);
    std::unique_ptr<Output::OutputManager> oldOutputManager = std::move(outputManager);
    outputManager = std::move(newOutputManager);
    rxinterface = std::move(receiver);

    // From here the activation talks to its receiver as it configures it, and starts the outputs: what ran is down,
    // and nobody else touches this configuration until it ends.
    autoStart.tell(AutoStartConnection::Contact::Configures);
    const AutoStartConnection::EndsOnExit configured{autoStart};
    std::vector<std::string> notStarted;
    const bool moxa = Input::moxaControllerAvailable();
    try {
        notStarted = startConfiguration(settings, information, rule);
        if (moxa) setMoxaLineModes();
    } catch (...) {
        // A start step that failed has taken the start down; one cancelled meanwhile ends as cancelled.
        commitOrFailCancelled();
        throw;
    }
    commitOrFailCancelled();
    publishDocument();
    notify(AutoStartConnectionStates.connected);

    if (moxa) startMoxaBridges();

    oldReceiver.reset();
    oldOutputManager.reset();
    return notStarted;
}

void Configuration::publishDocument() { documentHolder->publish(document); }

void Configuration::startMoxaBridges(bool checkData) {
    std::string address(getIP());
    if (getReceiverType() == ReceiverType::KR760) {
        address = document.at("Configuration").at("Receiver").at("IP").at("LAN1").at("Address").get<std::string>();
    }
    std::unique_ptr<Input::MoxaPCController> old = std::move(mxController);
    mxController = std::make_unique<Input::MoxaPCController>(address);
    if (old) old->clear();
    old.reset();
    JSON& pelidor = document.at("Configuration").at("Pelidor");
    if (JSON* moxa = pelidor.find("MoxaPc")) {
        // Compared with itself, so the line modes stay and every bridged port is set up.
        const JSON section = *moxa;
        MoxaResult result = applyMoxaPcConfiguration(section, true);
        // A bridged port not set up (its serial line refused, or left alone after a refused one) is not shown as
        // running: an update that sends it again sets it up.
        if (moxa->isType(JSON::Type::Object)) {
            for (const std::string& port : MoxaBridgePorts) {
                if (moxa->find(port) == nullptr || std::ranges::count(result["Successes"], port) > 0) continue;
                trace("MOXAPC", "The bridge of " + port + " was not set up");
                moxa->erase(port);
            }
            publishDocument();
        }
        if (checkData) checkBridgeData();
    }
}

void Configuration::checkBridgeData() {
    const ActivationTimings waits = timings();
    const Clock::SteadyTime start = Clock::steadyNow();
    for (;;) {
        if (Clock::steadyNow() - start >= waits.bridgeCheckLimit) {
            trace("MOXAPC", "[DataCheck] No data received after 10s - retrying ICOM stream and network config");
            rxinterface->retryICOMStreams();
            const JSON* section = document.at("Configuration").at("Pelidor").find("MoxaPc");
            for (const ICOMMoxaPort& entry : ICOMMoxaPorts) {
                if (section == nullptr) break;
                if (std::optional<MoxaPortConfiguration> port = getMoxaPortConfiguration(entry.moxaPort, *section)) {
                    trace("MOXAPC", "[DataCheck] Forcing bridge reconnect for " + entry.moxaPort);
                    mxController->configurePort(port->serial, static_cast<std::uint16_t>(port->tcpPort));
                }
            }
            return;
        }
        if (mxController->allBridgesReceivedData()) {
            trace("MOXAPC", "[DataCheck] Data confirmed flowing on MOXA PC bridged ports");
            return;
        }
        trace("MOXAPC", "[DataCheck] No data received yet on MOXA PC bridged ports");
        // The engine ending does not wait for the bridges.
        if (autoStart.ending.stop_requested()) return;
        sleepFor(waits, autoStart.ending, waits.bridgeCheckPeriod);
    }
}

void Configuration::setupLogging(const JSON* logging, const JSON* heading, const StartupSettings& settings,
                                 const ReceiverInformation& information) {
    const bool recording = logging != nullptr && logging->isType(JSON::Type::Object);
    if (recording) {
        fs::path directory = logging->valueOr("Directory", settings.logDirectory.string());
        directory = fs::absolute(directory) / "";
        fs::create_directories(directory);
        const int age = logging->valueOr<int>("Age", 3);
        rxinterface->startRecording(directory, recordingFileSize, static_cast<std::uint32_t>(std::max(age, 0)) * 24U);
    }
    rxinterface->createDataStreams(recording, information);
    if (auto* kr3 = dynamic_cast<KR3Receiver*>(rxinterface.get())) {
        kr3->setNTRIPCasterAccount(Input::readNTRIPCasterAccount(settings.resourcesDirectory / "ntrip.conf"));
    }
    setupHeading(heading, recording);
}

void Configuration::setupHeading(const JSON* heading, bool recording) {
    if (heading == nullptr) return;
    const JSON* source = heading->find("Source");
    if (source == nullptr || !source->isType(JSON::Type::String)) return;
    const std::string_view text = source->get<std::string_view>();
    const double offset = headingOffset(*heading, "DisplayOffset");
    if (containsIgnoreCase(text, "GNSS")) {
        outputManager->setExternalHeadingSource(false);
        const std::optional<ReceiverModel>& model = rxinterface->getReceiverInfo().model;
        if (!model || model->headingModel) {
            rxinterface->enableGNSSHeading(offset);
        } else {
            clearGNSSHeadingSection(true);
        }
    } else if (containsIgnoreCase(text, "External")) {
        outputManager->setExternalHeadingSource(true);
        if (std::optional<Halvorn::SocketComms::SocketConfiguration> socket = parseSocketConfiguration(*heading)) {
            rxinterface->addTCPHeadingInput(offset, true, true, recording, *socket);
        } else if (std::optional<Halvorn::SocketComms::SerialConfiguration> serial =
                       parseSerialConfiguration(*heading)) {
            rxinterface->addSerialHeadingInput(offset, true, true, recording, *serial);
        }
    } else if (containsIgnoreCase(text, "INS")) {
        outputManager->setHeadingDisplayOffset(offset);
    }
}

void Configuration::setupReplay(const JSON* heading, const StartupSettings& settings,
                                const ReceiverInformation& information) {
    double offset = 0.0;
    std::string source;
    if (heading != nullptr) {
        offset = headingOffset(*heading, "Offset");
        if (const JSON* text = heading->find("Source"); text != nullptr && text->isType(JSON::Type::String)) {
            source = text->get<std::string>();
        }
    }
    Halvorn::Logging::ALFReader reader;
    const Halvorn::Logging::ALFReader::LiveStreamList streams = reader.readLiveStreams(settings.replayPath);
    rxinterface->createConnectors(streams, source, offset, information);
}

void Configuration::loadReferenceData(const JSON* tides, const StartupSettings& settings) {
    if (tides != nullptr && isTidesConfigured(*tides)) loadGeoids(settings);

    {
        std::lock_guard lock(outputManager->getMutex());
        GNSSData::CorrectionLink& link = outputManager->getLink(outputManager->getCurrentLinkUid());
        std::optional<std::int32_t> service;
        if (link.hasService(2)) {
            service = 2;
        } else if (link.hasService(3)) {
            service = 3;
        }
        if (service) link.getStationService(*service).loadStations(settings.resourcesDirectory / "stations.dat");
    }

    const fs::path leapSeconds = settings.resourcesDirectory / "LeapSeconds.lsf";
    Halvorn::Core::InputFile file(leapSeconds);
    Halvorn::Core::LeapSecondManager& table = Halvorn::Core::LeapSecondManager::getInstance();
    if (file && table.load(file, Halvorn::Core::DateTime::now())) {
        table.setFilePath(leapSeconds);
    } else {
        trace("Configuration", "Failed to load LeapSecond File");
    }
}

void Configuration::loadGeoids(const StartupSettings& settings) {
    using Halvorn::GeophysicalModel::EGMGeoid;
    using Halvorn::GeophysicalModel::GeoidManager;
    const std::pair<GeoidModel, const char*> grids[] = {{GeoidModel::EGM96, "ww15mgh.egm96"},
                                                        {GeoidModel::EGM08, "ww025mgh.egm08"}};
    GeoidManager& geoids = GeoidManager::instance();
    for (const auto& [model, file] : grids) {
        const auto code = static_cast<std::int32_t>(model);
        if (geoids.hasModel(code)) continue;
        auto geoid = std::make_unique<EGMGeoid>();
        if (geoid->load(settings.resourcesDirectory / file, code)) geoids.add(std::move(geoid));
    }
}

bool Configuration::setupTides(const JSON& tides, const StartupSettings& settings) {
    return setupTidesProcessor(tidesProcessor, tides, settings.applicationDirectory, *outputManager);
}

namespace {

// The output manager's kind of encoder for a served output.
Output::OutputManager::EncoderReference::Kind encoderKind(Configuration::OutputSetUp::Encoder served) {
    using Kind = Output::OutputManager::EncoderReference::Kind;
    return served == Configuration::OutputSetUp::Encoder::Tides ? Kind::Tides : Kind::Monitoring;
}

}  // namespace

std::string Configuration::OutputSetUp::describe() const {
    return Output::OutputManager::describeOutput(encoderKind(served), transport);
}

std::vector<std::string> Configuration::recordRunningOutputs(const JSON& configured,
                                                             const std::vector<OutputSetUp>& setUp) {
    std::vector<std::string> notRunning;
    JSON::Array running;
    {
        std::lock_guard lock(outputManager->getMutex());
        // An encoder serves the first element of the list that names its transport: the output manager refused the
        // others.
        std::vector<const Halvorn::SocketComms::BaseEncoder*> claimed;
        for (const OutputSetUp& output : setUp) {
            if (output.served != OutputSetUp::Encoder::None) {
                const Output::OutputManager::EncoderReference held = outputManager->findTransport(output.transport);
                if (output.error || held.kind != encoderKind(output.served) ||
                    std::ranges::find(claimed, held.encoder) != claimed.end()) {
                    notRunning.push_back(output.describe() + " could not be started");
                    continue;
                }
                claimed.push_back(held.encoder);
            }
            running.push_back(*output.element);
        }
    }
    // None asked as null, and none running, is listed as asked: as a start that reads null leaves it.
    JSON listed = running.empty() && configured.isType(JSON::Type::Null) ? JSON() : JSON(std::move(running));
    if (listed.toString() != configured.toString()) {
        requestedOutputs = configured;
    } else {
        requestedOutputs.reset();
    }
    document.at("Configuration").at("Pelidor")["Outputs"] = std::move(listed);
    if (!notRunning.empty()) notRunning.insert(notRunning.begin(), std::string(outputsErrorText));
    return notRunning;
}

std::vector<Configuration::OutputSetUp> Configuration::setupOutputs(const JSON::Array& outputs,
                                                                    const StartupSettings& settings) {
    using Halvorn::Encoders::TransportType;
    using Encoder = OutputSetUp::Encoder;
    if (std::optional<BridgeAlert::BridgeAlertConfiguration> bridgeAlert =
            parseBridgeAlertOutput(outputs, settings.logDirectory)) {
        outputManager->configureBridgeAlert(*bridgeAlert);
    }
    const bool blastReplay = !settings.replayPath.empty() && settings.replayRate == 0.0;
    std::vector<OutputSetUp> results;
    for (const JSON& element : outputs) {
        OutputSetUp& result = results.emplace_back();
        result.element = &element;
        if (!element.isType(JSON::Type::Object)) continue;
        const JSON* method = element.find("OutputMethod");
        const JSON* typeMember = element.find("Type");
        if (method == nullptr || !method->isType(JSON::Type::String) || typeMember == nullptr ||
            !typeMember->isType(JSON::Type::String) || typeMember->get<std::string_view>() == "BridgeAlert") {
            continue;
        }
        const std::string type = toLower(typeMember->get<std::string>());
        const Encoder encoder = type == "vms" ? Encoder::Monitoring : type == "tides" ? Encoder::Tides : Encoder::None;
        try {
            // A file output's folder and file are made here.
            std::optional<Halvorn::Encoders::TransportConfiguration> transport = parseTransportConfiguration(element);
            if (!transport) continue;
            const TransportType kind = transport->getType();
            if (blastReplay && kind != TransportType::File) continue;
            if (encoder == Encoder::Monitoring) {
                if (kind != TransportType::WebSocket && kind != TransportType::File) continue;
                result.served = encoder;
                result.transport = *transport;
                Halvorn::Encoders::VMSConfiguration monitoring;
                monitoring.setSource("Trelmar Engine");
                monitoring.setVersion(std::string(engineVersionText));
                monitoring.setConfiguration(documentHolder);
                monitoring.setThresholds(defaultMonitoringThresholds);
                if (const std::optional<ReceiverModel>& model = rxinterface->getReceiverInfo().model) {
                    monitoring.setPermissions(*model);
                }
                outputManager->addEncoder(monitoring, *transport);
            } else if (encoder == Encoder::Tides && kind != TransportType::WebSocket) {
                std::optional<Halvorn::Encoders::TidesConfiguration> tides = parseTidesConfiguration(element, kind);
                if (!tides) continue;
                result.served = encoder;
                result.transport = *transport;
                outputManager->addEncoder(*tides, *transport);
            }
        } catch (const std::exception& error) {
            result.served = encoder;
            if (result.transport.getType() == TransportType::None && method->get<std::string_view>() == "File" &&
                element.contains("FileName", JSON::Type::String)) {
                // Named by the path it was given: the transport was never made.
                result.transport.setFile(element.at("FileName").get<std::string>());
            }
            const auto* failure = dynamic_cast<const fs::filesystem_error*>(&error);
            if (failure != nullptr && failure->code() == std::errc::permission_denied) {
                if (result.transport.getType() == TransportType::File) {
                    trace("Configuration", "Could not add encoder, access to write to " +
                                               result.transport.getFilePath().string() + " denied");
                } else {
                    trace("Configuration", "Could not add encoder, file access denied exception");
                }
                continue;
            }
            trace("Configuration", "Could not add encoder for " + result.describe() + ": " + error.what());
            result.error = std::current_exception();
        }
    }
    return results;
}

}  // namespace Trelmar::Configuration

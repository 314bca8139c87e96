/*
 * Drives the receiver through up to three connectors, one for binary data, one for commands and
 * one for an external heading, and forwards operations to whichever of them exists. A unit is
 * first checked by an interrogation; then either createDataStreams builds the connectors with
 * their TCP links, or createConnectors builds them for the streams of a recording. Transports and
 * the replay reader deliver into connectors by reference, and the command connector holds a raw
 * pointer to the data input. The order of building and teardown follows from that: whatever refers
 * to a connector goes before it.
 */
#include "drivers/KR3Receiver.h"

#include <algorithm>
#include <utility>

#include <boost/algorithm/string/predicate.hpp>
#include <gsl/assert>

#include "receivers/settings/SettingsDescriptions.h"

namespace Trelmar::Configuration {

using Halvorn::Logging::ALFConstants::LiveStreams;
using Halvorn::SocketComms::SerialConfiguration;
using Halvorn::SocketComms::SerialPort;
using Halvorn::SocketComms::SocketConfiguration;
using Halvorn::SocketComms::TCPClient;

namespace {

// The first accepted software version prefix without its final dot: the version the operator is told to load.
constexpr std::string_view requiredVersion = "5.3";

// A case-insensitive search for a part of the text: "gnss heading" mentions "GNSS", an empty
// heading source mentions neither of the words asked for here.
bool mentions(std::string_view text, std::string_view word) { return boost::algorithm::icontains(text, word); }

}  // namespace

// Opens no link. Until createDataStreams or createConnectors has run there is no connector, so the
// forwarding methods do nothing.
KR3Receiver::KR3Receiver(Output::IOutputManager* context, std::string address, Timings timings)
    : context(context), address(std::move(address)), timings(std::move(timings)) {}

KR3Receiver::~KR3Receiver() {
    // No thread may still deliver into a connector once it is deleted: the replay first, then the transports.
    stopPlayback();
    stopStreams();
    headingInput.reset();
    replayedHeadingInputs.clear();
    // Goes before the data input, because it was built with a raw pointer to it.
    commandConnector.reset();
    dataInput.reset();
}

// For version "5.1" the text reads "KR3 version: 5.1 is not compatible ... at version 5.3 and try
// again."; an empty version leaves a gap in it.
std::string KR3Receiver::incompatibleVersionError(const std::string& version) {
    return "KR3 version: " + version +
           " is not compatible with this version of Pelidor software. Please ensure KR3 is at version " +
           std::string(requiredVersion) + " and try again.";
}

// Tests the stages of an interrogation in the order they happen and reports the first that failed,
// since a later flag says little once an earlier stage is missing. Moving a test changes which
// message the operator sees.
Result<ReceiverInformation> KR3Receiver::validate(InterrogationResult result) {
    if (!result.linkKept) return ErrorText{std::string(instanceInUseError)};
    if (!result.connected) return ErrorText{std::string(noConnectionError)};
    if (!result.replied) return ErrorText{std::string(noResponseError)};
    // Undecodable logs count only while no good one came: one bad VERSION log followed by a good
    // one passes this test.
    if (!result.versionReceived && result.unreadableVersionLogs > 0)
        return ErrorText{std::string(unreadableVersionError)};
    if (!result.versionCompatible) {
        // The model may be absent here; the message then carries an empty version.
        const auto& model = result.information.model;
        return ErrorText{incompatibleVersionError(model ? model->version : std::string())};
    }
    // The same split as for the version: a log that came but could not be decoded gets another
    // message than none at all.
    if (!result.cardDetailsReceived && result.unreadableInformationLogs > 0)
        return ErrorText{std::string(unreadableInformationError)};
    if (!result.cardDetailsReceived) return ErrorText{std::string(noSerialNumberError)};
    // A member of a parameter is not moved implicitly on return, so without the move the whole
    // record would be copied.
    return std::move(result.information);
}

Result<ReceiverInformation> KR3Receiver::connectAndValidate(const std::string& address,
                                                            const InterrogationTimings& timings,
                                                            const std::stop_token& stop) {
    Interrogator interrogator(timings, stop);
    return validate(interrogator.interrogate(address));
}

// Uses the driver's own stop token, so a stop requested on the driver also ends a check that is
// still running.
Result<ReceiverInformation> KR3Receiver::connectAndValidate() {
    return connectAndValidate(address, timings.interrogation, stopToken());
}

// A weaker test than validate: a decoded version log is enough. Whether that version is accepted
// and whether card details came is not looked at, so the returned information may be incomplete.
Result<ReceiverInformation> KR3Receiver::waitUntilReady() {
    Interrogator interrogator(timings.interrogation, stopToken());
    auto result = interrogator.interrogate(address);
    if (!result.versionReceived && result.unreadableVersionLogs > 0)
        return ErrorText{std::string(unreadableVersionError)};
    if (!result.versionReceived) return ErrorText{std::string(notReadyError)};
    return std::move(result.information);
}

ReceiverInformation& KR3Receiver::getReceiverInfo() { return information; }

void KR3Receiver::createConnectors(const Halvorn::Logging::ALFReader::LiveStreamList& recordedStreams,
                                   std::string_view headingSource, double headingOffset,
                                   ReceiverInformation receiverInformation) {
    // Stored before the model is asked for: while no command connector exists, getModelInfo
    // answers from this record.
    information = std::move(receiverInformation);
    const auto model = getModelInfo();
    Expects(model.has_value());
    // The reader delivers a recorded stream to the first connector registered for it, so a stream listed twice
    // keeps that connector: deleting it would leave the reader delivering into freed memory.
    for (const auto& [stream, name] : recordedStreams) {
        switch (stream) {
            case LiveStreams::GPSReceiver:
                if (dataInput) break;
                // The null pointer stands where a live session passes its static stream: a replay
                // is not recorded again.
                dataInput = std::make_unique<Input::TessarynCombinedNovAtel>(
                    context, nullptr, Input::TessarynCombinedNovAtel::kr3Kind, 1);
                registerPlaybackConnector(LiveStreams::GPSReceiver, *dataInput);
                // Has to follow the creation of the data input, as enableGNSSHeading does nothing
                // without one.
                if (mentions(headingSource, "GNSS")) enableGNSSHeading(headingOffset);
                break;
            case LiveStreams::HeadingInput:
                // The recorded heading is left out unless the heading source names "External",
                // even when the recording has such a stream.
                if (headingInput || !mentions(headingSource, "External")) break;
                headingInput = std::make_unique<Input::CommonHeadingNMEA>(context, headingOffset, true, true,
                                                                          timings.headingWatchdogPeriod);
                registerPlaybackConnector(LiveStreams::HeadingInput, *headingInput);
                // Tells dropHeadingInput that the reader refers to this input, so that it is set
                // aside and not deleted.
                headingReplayed = true;
                break;
            case LiveStreams::IPCInput:
                if (commandConnector) break;
                // The pointer to the data input is null when no GPSReceiver stream came earlier in
                // the list.
                commandConnector = std::make_unique<Input::KR3NovAtelConfiguration>(
                    context, dataInput.get(), *model, nullptr, timings.commands, stopToken());
                registerPlaybackConnector(LiveStreams::IPCInput, *commandConnector);
                break;
            default:
                break;
        }
    }
}

// Builds each connector ahead of its transport, because addTCPStream takes the connector by
// reference. When recording, the static stream goes to the connector and the live stream to the
// transport.
void KR3Receiver::createDataStreams(bool record, ReceiverInformation receiverInformation) {
    information = std::move(receiverInformation);
    const auto model = getModelInfo();
    Expects(model.has_value());

    auto* dataStatic = record ? addStaticStream(StreamType::GPSReceiver) : nullptr;
    // The replaced input stays alive in this local until the method returns, since the old command
    // connector still points to it. Locals are destroyed in reverse order, so previousConnector
    // goes first and previousInput after it.
    auto previousInput = std::exchange(dataInput, std::make_unique<Input::TessarynCombinedNovAtel>(
                                                      context, dataStatic, Input::TessarynCombinedNovAtel::kr3Kind, 1));
    auto* dataLive = record ? getLiveStream(StreamType::GPSReceiver, "") : nullptr;
    addTCPStream(SocketConfiguration(address, dataPort), dataKeepAliveSeconds, *dataInput, dataLive);

    auto* commandStatic = record ? addStaticStream(StreamType::IPCInput) : nullptr;
    auto previousConnector = std::exchange(
        commandConnector, std::make_unique<Input::KR3NovAtelConfiguration>(
                              context, dataInput.get(), *model, commandStatic, timings.commands, stopToken()));
    auto* commandLive = record ? getLiveStream(StreamType::IPCInput, "") : nullptr;
    addTCPStream(SocketConfiguration(address, commandPort), commandKeepAliveSeconds, *commandConnector, commandLive);
}

// Starts the command connector and the data input where they exist; a heading input is not among
// them.
void KR3Receiver::start() {
    if (commandConnector) commandConnector->start();
    if (dataInput) dataInput->start();
}

// The request is not remembered: without a data input it is dropped and not applied to one created
// later.
void KR3Receiver::enableGNSSHeading(double headingOffset) {
    if (dataInput) dataInput->setHeadingMonitoring(true, headingOffset);
}

void KR3Receiver::disableGNSSHeading() {
    if (dataInput) dataInput->setHeadingMonitoring(false, 0);
}

// The returned reference holds until the next replacement or removal of the heading input. Callers
// use it at once to attach the new transport.
Input::CommonHeadingNMEA& KR3Receiver::replaceHeadingInput(double headingOffset, bool acceptTHS, bool acceptHDT) {
    dropHeadingInput();
    headingInput = std::make_unique<Input::CommonHeadingNMEA>(context, headingOffset, acceptTHS, acceptHDT,
                                                              timings.headingWatchdogPeriod);
    return *headingInput;
}

void KR3Receiver::dropHeadingInput() {
    // Without a heading input there is no transport to remember either: both pointers are set only
    // after replaceHeadingInput has made one.
    if (!headingInput) return;
    headingInput->stop();
    // Its own transport goes first, so that no thread still delivers to it; an orderly removal is no lost link.
    eraseTransportsAt(headingClient, headingPort);
    // Cleared because a later transport could be allocated at the same address and would then be
    // taken for the heading's.
    headingClient = nullptr;
    headingPort = nullptr;
    if (headingReplayed) {
        // The reader keeps delivering the recorded heading to it until the replay stops.
        replayedHeadingInputs.push_back(std::move(headingInput));
        // The next input is fed by a transport of its own; with the flag left set it would be set
        // aside for the reader as well.
        headingReplayed = false;
    }
    // Does nothing after the move above, which already left the pointer null; otherwise this
    // deletes the input.
    headingInput.reset();
}

// The old input and its link are gone before the new port is added, so the same port can be taken
// again with other settings.
SerialPort* KR3Receiver::addSerialHeadingInput(double headingOffset, bool acceptTHS, bool acceptHDT, bool record,
                                               const SerialConfiguration& serial) {
    auto& input = replaceHeadingInput(headingOffset, acceptTHS, acceptHDT);
    auto* live = record ? getLiveStream(StreamType::HeadingInput, "") : nullptr;
    auto* port = addSerialStream(serial, input, live);
    headingPort = port;
    return port;
}

void KR3Receiver::addTCPHeadingInput(double headingOffset, bool acceptTHS, bool acceptHDT, bool record,
                                     const SocketConfiguration& endpoint) {
    auto& input = replaceHeadingInput(headingOffset, acceptTHS, acceptHDT);
    auto* live = record ? getLiveStream(StreamType::HeadingInput, "") : nullptr;
    addTCPStream(endpoint, headingKeepAliveSeconds, input, live);
    // Relies on addTCPStream appending the new client at the end and on the container not moving
    // its elements afterwards, as the address is kept for later comparison.
    headingClient = &tcpClients.back();
}

// The port is erased by name first, so the pointer dropHeadingInput passes on may refer to a
// destroyed port. That works because it is compared and not followed.
void KR3Receiver::removeSerialStream(std::string_view portName) {
    eraseSerialStream(portName);
    dropHeadingInput();
}

void KR3Receiver::removeTCPStream(const SocketConfiguration& endpoint) {
    // The heading's own link ends without being heard as a lost link.
    for (auto& client : tcpClients) {
        // Must come before the erase below, which destroys the client and with it the chance to
        // silence its signal.
        if (&client == headingClient) client.disconnected.disconnect_all_slots();
    }
    eraseTCPStream(endpoint);
    dropHeadingInput();
}

// The monitor is passed on as a raw pointer and detaching passes null, so a caller detaches before
// destroying it.
void KR3Receiver::attachScintillationMonitor(GNSSData::ScintillationMonitor* monitor) {
    if (dataInput) dataInput->setScintillationMonitor(true, monitor);
}

void KR3Receiver::detachScintillationMonitor() {
    if (dataInput) dataInput->setScintillationMonitor(false, nullptr);
}

void KR3Receiver::enableRTKMonitoring() {
    if (dataInput) dataInput->setRTKMonitoring(true);
}

void KR3Receiver::disableRTKMonitoring() {
    if (dataInput) dataInput->setRTKMonitoring(false);
}

void KR3Receiver::applySpoofingDetection(bool enabled) {
    if (commandConnector) commandConnector->applySpoofingDetection(enabled);
}

void KR3Receiver::calibrateSpoofing() {
    if (commandConnector) commandConnector->calibrateSpoofing();
}

void KR3Receiver::applyHDRMode(const HDRModeSettings& settings) {
    if (commandConnector) commandConnector->applyHDRMode(settings);
}

void KR3Receiver::applyInterferenceFilters(const std::vector<InterferenceFilter>& filters) {
    if (commandConnector) commandConnector->applyInterferenceFilters(InterferenceMitigationSettings{filters});
}

void KR3Receiver::applyRFSpectrum(const RFSpectrumSettings& settings) {
    if (commandConnector) commandConnector->applyRFSpectrum(settings);
}

void KR3Receiver::applyLANSettings(const std::vector<LANSettings>& settings) {
    if (!commandConnector) return;
    // Also guards the front() below, which is undefined on an empty list. Zero or two records end
    // here, and the text comes back through takeErrors.
    if (settings.size() != 1) {
        commandConnector->addError(std::string(lanSettingsCountError));
        return;
    }
    commandConnector->applyLAN(settings.front());
}

void KR3Receiver::applyICOMPorts(const std::vector<ICOMPortSettings>& ports) {
    if (commandConnector) commandConnector->applyICOMPorts(ports);
}

void KR3Receiver::applySerialPorts(const std::vector<SerialPortSettings>& ports) {
    if (commandConnector) commandConnector->applySerialPorts(ports);
}

void KR3Receiver::applyNMEASettings(const NMEASettings& settings) {
    if (commandConnector) commandConnector->applyNMEA(settings);
}

void KR3Receiver::applyPositionSettings(const PositionSettings& settings) {
    if (commandConnector) commandConnector->applyPosition(settings);
}

void KR3Receiver::applyCorrectionsSettings(const CorrectionsSettings& settings) {
    if (!commandConnector) return;
    commandConnector->applyCorrections(settings);
    // Goes by the settings the connector reports after the change and not by the argument.
    switchRTKMonitoring();
}

void KR3Receiver::applyPTPSettings(const PTPSettings& settings) {
    if (commandConnector) commandConnector->applyPTP(settings);
}

void KR3Receiver::applyGNSSSettings(const GNSSSettings& settings) {
    if (commandConnector) commandConnector->applyGNSS(settings);
}

void KR3Receiver::saveConfiguration() {
    if (commandConnector) commandConnector->saveConfiguration();
}

KR3Settings KR3Receiver::getKR3Settings() { return commandConnector ? commandConnector->getSettings() : KR3Settings{}; }

// The connector's model takes precedence; the stored record answers only while there is no
// connector.
std::optional<ReceiverModel> KR3Receiver::getModelInfo() {
    if (commandConnector) return commandConnector->getModelInfo();
    return information.model;
}

std::vector<std::string> KR3Receiver::takeErrors() {
    return commandConnector ? commandConnector->takeErrors() : std::vector<std::string>{};
}

bool KR3Receiver::restart() { return commandConnector && commandConnector->restart(); }

bool KR3Receiver::factoryReset() {
    if (!commandConnector) return false;
    const bool reset = commandConnector->factoryReset();
    // Runs whether or not the reset succeeded, because the connector's settings may have changed
    // either way.
    switchRTKMonitoring();
    return reset;
}

void KR3Receiver::upgradeFirmware(const std::vector<std::string>& files, UpgradeProgress progress) {
    if (commandConnector) commandConnector->upgradeFirmware(files, progress);
}

Halvorn::String::JSON::Member KR3Receiver::getSettingsJSON(const std::vector<std::int32_t>&) {
    const std::string name(getModelName());
    // Compares the first three characters, case included: "MFD-1" matches, "MF" and "mfd-1" do
    // not.
    const bool mfd = name.size() >= 3 && name.compare(0, 3, "MFD") == 0;
    const auto model = getModelInfo();
    // Without a model both flags are passed as false, whatever the name says.
    if (!model) return describeKR3Settings(false, false);
    return describeKR3Settings(model->headingModel, mfd);
}

// Each call overwrites the member behind the view, so a view from an earlier call must not be used
// after the next one.
std::string_view KR3Receiver::getModelName() {
    modelName = commandConnector ? commandConnector->getModelName() : std::string();
    return modelName;
}

void KR3Receiver::setNTRIPCasterAccount(Input::NTRIPCasterAccount account) {
    if (commandConnector) commandConnector->setNTRIPCasterAccount(std::move(account));
}

bool KR3Receiver::isRTKAuto() { return commandConnector && commandConnector->getSettings().corrections.rtk == "Auto"; }

// Without a command connector isRTKAuto is false, so monitoring is switched off.
void KR3Receiver::switchRTKMonitoring() {
    if (isRTKAuto()) {
        enableRTKMonitoring();
    } else {
        disableRTKMonitoring();
    }
}

}  // namespace Trelmar::Configuration

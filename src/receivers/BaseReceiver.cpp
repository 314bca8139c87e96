/*
 * Implements the shared part of a receiver driver: transports feed bytes into the message managers
 * of the connectors, either directly or through a splitter that also records them. In live use, a
 * driver adds its streams first, and startPlayback then starts the transports and the connectors.
 * With a replay path no transport is started; a thread pushes the recorded files through the
 * reader into the connectors registered for each stream. Two atomic flags carry state between
 * threads: one decides whether a dropped link is reported, the other whether the replay may go on.
 * Shutdown ends the replay before the transports.
 */
#include "receivers/BaseReceiver.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <utility>

#include <gsl/assert>

#include "core/TraceLogger.h"

namespace Trelmar::Configuration {

using Halvorn::Logging::ALFStaticStream;
using Halvorn::Logging::ALFStream;
using Halvorn::Logging::TraceLogger;
using Halvorn::SocketComms::IMessageManager;
using Halvorn::SocketComms::SerialConfiguration;
using Halvorn::SocketComms::SerialPort;
using Halvorn::SocketComms::SocketConfiguration;
using Halvorn::SocketComms::TCPClient;
namespace ALFConstants = Halvorn::Logging::ALFConstants;

namespace {

// Prints the number behind the value, since a value outside the enumeration has no name. Being
// noreturn, it lets the switches below end without a dummy return value.
[[noreturn]] void throwUnknownStreamType(StreamType type) {
    throw std::out_of_range("Unknown value for enum StreamType: " + std::to_string(static_cast<std::int32_t>(type)));
}

}  // namespace

BaseReceiver::BaseReceiver() = default;

// Both calls may follow the same calls in a derived destructor; stopPlayback then finds no
// joinable thread and returns. The join has to happen before the members go, because destroying a
// std::thread that is still joinable terminates the process.
BaseReceiver::~BaseReceiver() {
    stopPlayback();
    stopStreams();
}

Result<void> BaseReceiver::preActivationCheck() { return {}; }

// These bodies are empty rather than pure virtual, so a driver overrides just what its unit
// supports, and settings sent to any other driver are dropped without an error.
void BaseReceiver::enableINSMonitoring() {}
void BaseReceiver::disableINSMonitoring() {}
void BaseReceiver::enableRTKMonitoring() {}
void BaseReceiver::disableRTKMonitoring() {}
void BaseReceiver::applySpoofingDetection(bool) {}
void BaseReceiver::calibrateSpoofing() {}
void BaseReceiver::applyHDRMode(const HDRModeSettings&) {}
void BaseReceiver::applyInterferenceFilters(const std::vector<InterferenceFilter>&) {}
void BaseReceiver::applyRFSpectrum(const RFSpectrumSettings&) {}
void BaseReceiver::applyWiFi(const WiFiSettings&) {}
void BaseReceiver::applyLANSettings(const std::vector<LANSettings>&) {}
void BaseReceiver::applyICOMPorts(const std::vector<ICOMPortSettings>&) {}
void BaseReceiver::applySerialPorts(const std::vector<SerialPortSettings>&) {}
void BaseReceiver::applyNMEASettings(const NMEASettings&) {}
void BaseReceiver::applyINSSettings(const INSSettings&) {}
void BaseReceiver::applyPositionSettings(const PositionSettings&) {}
void BaseReceiver::applyCorrectionsSettings(const CorrectionsSettings&) {}
void BaseReceiver::applyPTPSettings(const PTPSettings&) {}
void BaseReceiver::applyGNSSSettings(const GNSSSettings&) {}
void BaseReceiver::retryICOMStreams() {}
void BaseReceiver::saveConfiguration() {}

// Throws instead of returning default settings, which a caller could mistake for values read from
// a unit.
KR3Settings BaseReceiver::getKR3Settings() { throw IncorrectReceiverType("Excepected KR3 Receiver"); }

KR760Settings BaseReceiver::getKR760Settings() { throw IncorrectReceiverType("Excepected KR760 Receiver"); }

std::optional<ReceiverModel> BaseReceiver::getModelInfo() { return std::nullopt; }

std::vector<std::string> BaseReceiver::takeErrors() { return {}; }

// The base answers false for this and the other bool operations, so a caller can tell that the
// request was not carried out.
bool BaseReceiver::restart() { return false; }

bool BaseReceiver::restartCard(std::string_view) { return false; }

bool BaseReceiver::calibrateLeverArms(std::string_view) { return false; }

bool BaseReceiver::factoryReset() { return false; }

Halvorn::String::JSON::Member BaseReceiver::getSettingsJSON(const std::vector<std::int32_t>&) {
    return {std::string(), Halvorn::String::JSON()};
}

// Overrides return a view too, so the text behind it must outlive the call.
std::string_view BaseReceiver::getModelName() { return {}; }

void BaseReceiver::startRecording(const std::filesystem::path& directory, std::uint64_t maximumFileSize,
                                  std::uint32_t retentionHours) {
    // The recorder takes a directory path that ends in a separator.
    recorder.startRecording(directory / "", maximumFileSize, retentionHours);
}

void BaseReceiver::startStreams(const StartupSettings& settings) {
    if (!settings.replayPath.empty()) return;
    // Set again here because an earlier stopStreams cleared it, and before the first client
    // starts, so that a link lost right after connecting is still reported.
    reportLinkLoss = true;
    for (auto& client : tcpClients) client.start();
    for (auto& port : serialPorts) port.connect();
    for (auto& client : signalRClients) client.start();
}

void BaseReceiver::stopStreams() {
    // Every stop joins its transport's threads, so once they have all returned no link notice is under way.
    reportLinkLoss = false;
    for (auto& client : tcpClients) client.stop();
    for (auto& port : serialPorts) port.close();
    for (auto& client : signalRClients) client.stop();
}

void BaseReceiver::startPlayback(const StartupSettings& settings) {
    if (settings.replayPath.empty()) {
        startStreams(settings);
        start();
        return;
    }
    // A replay thread that has run to its end stays joinable until stopPlayback joins it, so even
    // then a second start fails here. Assigning over a joinable std::thread would terminate the
    // process.
    Expects(!playbackThread.joinable());
    // Set before the thread exists, so that a stop that comes before the thread's first step is not lost.
    playbackRunning = true;
    // std::thread copies the settings for the loop, so the caller's object need not outlive this
    // call.
    playbackThread = std::thread(&BaseReceiver::playbackLoop, this, settings);
}

void BaseReceiver::setTerminateRequest(TerminateRequest request) { terminateRequest = std::move(request); }

ALFStream* BaseReceiver::getLiveStream(StreamType type, std::string_view name) {
    switch (type) {
        case StreamType::GPSReceiver:
            return &recorder.createGPSReceiverStream();
        case StreamType::LBandSBF:
            return &recorder.createLBandSBFStream();
        case StreamType::MFInput:
            return &recorder.createMFInputStream();
        case StreamType::RTCMInput:
            return &recorder.createRTCMInputStream(name);
        case StreamType::HeadingInput:
            return &recorder.createHeadingInputStream();
        case StreamType::IPCInput:
            return &recorder.createIPCInputStream();
        case StreamType::INSInput:
            return &recorder.createINSInputStream();
        case StreamType::PositionInput:
            return &recorder.createPositionInputStream();
        case StreamType::InterferenceInput:
            return &recorder.createInterferenceInputStream();
        case StreamType::SecondaryPositionInput:
            return &recorder.createSecondaryPositionInputStream();
    }
    // Reached only with a value that matches no case, such as one cast from an arbitrary integer.
    throwUnknownStreamType(type);
}

ALFStaticStream* BaseReceiver::addStaticStream(StreamType type) {
    using ALFConstants::StaticStreams;
    switch (type) {
        case StreamType::GPSReceiver:
            return &recorder.addStaticStream(ALFConstants::pathOf(StaticStreams::GNSSRawStatic),
                                             "GNSS Raw Static Data");
        case StreamType::LBandSBF:
            return &recorder.addStaticStream(ALFConstants::pathOf(StaticStreams::LBandRawStatic),
                                             "LBand Raw Static Data");
        case StreamType::IPCInput:
            return &recorder.addStaticStream(ALFConstants::pathOf(StaticStreams::IPCRawStatic), "IPC Raw Static Data");
        case StreamType::MFInput:
        case StreamType::RTCMInput:
        case StreamType::HeadingInput:
            throw std::invalid_argument("Cannot add static stream for given value of enum StreamType");
        default:
            throwUnknownStreamType(type);
    }
}

IMessageManager* BaseReceiver::recordThrough(IMessageManager* manager, ALFStream* stream) {
    Expects(manager != nullptr);
    // Without a stream nothing is recorded, and the transport talks to the connector's manager
    // directly.
    if (stream == nullptr) return manager;
    // The splitter's address is handed to a transport, so it must stay put while later ones are
    // added; a std::list guarantees that, a vector would not.
    return &recordingSplitters.emplace_back(*stream, *manager);
}

SerialPort* BaseReceiver::addSerialStream(const SerialConfiguration& serial, Input::IConnector& connector,
                                          ALFStream* stream) {
    return &serialPorts.emplace_back(serial, *recordThrough(connector.getMessageManager(), stream));
}

void BaseReceiver::addTCPStream(const SocketConfiguration& endpoint, std::optional<std::uint32_t> keepAliveSeconds,
                                Input::IConnector& connector, ALFStream* stream) {
    auto& client = tcpClients.emplace_back(endpoint, recordThrough(connector.getMessageManager(), stream));
    if (keepAliveSeconds.has_value()) {
        // Seconds become microseconds: 30 gives 30000000. The widening comes before the
        // multiplication, because from 4295 seconds on the product no longer fits in 32 unsigned
        // bits.
        client.setKeepAlive(static_cast<std::int64_t>(*keepAliveSeconds) * 1000000);
    }
    Input::IConnector* target = &connector;
    // The flag is read when the notice arrives, not when the slot is connected, so one slot serves
    // both running and stopping. The slots hold the connector's bare address, so the connector
    // must outlive the client or the slots must be cut first.
    client.disconnected.connect([this, target] {
        if (reportLinkLoss) target->onDisconnected();
    });
    client.connected.connect([target] { target->onConnected(); });
}

void BaseReceiver::addSignalRStream(const SocketConfiguration& endpoint, std::string hubPath,
                                    Input::IConnector& connector, ALFStream* stream) {
    signalRClients.emplace_back(endpoint, std::move(hubPath), *recordThrough(connector.getMessageManager(), stream));
}

void BaseReceiver::registerPlaybackConnector(ALFConstants::LiveStreams recordedStream, Input::IConnector& connector) {
    IMessageManager* manager = connector.getMessageManager();
    Expects(manager != nullptr);
    reader.setTarget(recordedStream, *manager);
}

void BaseReceiver::eraseSerialStream(std::string_view portName) {
    for (auto port = serialPorts.begin(); port != serialPorts.end(); ++port) {
        if (port->getConfiguration().portName == portName) {
            serialPorts.erase(port);
            // Erasing invalidates the iterator, so the loop must not advance after it.
            return;
        }
    }
}

void BaseReceiver::eraseTransportsAt(const TCPClient* client, const SerialPort* port) {
    // The pointers are compared by address and never read through, so passing one whose element
    // has already left the list does not touch freed memory.
    if (client != nullptr) {
        const auto found = std::find_if(tcpClients.begin(), tcpClients.end(),
                                        [&](const TCPClient& candidate) { return &candidate == client; });
        if (found != tcpClients.end()) {
            found->connected.disconnect_all_slots();
            found->disconnected.disconnect_all_slots();
            tcpClients.erase(found);
        }
    }
    if (port != nullptr) {
        const auto found = std::find_if(serialPorts.begin(), serialPorts.end(),
                                        [&](const SerialPort& candidate) { return &candidate == port; });
        if (found != serialPorts.end()) serialPorts.erase(found);
    }
}

void BaseReceiver::eraseTCPStream(const SocketConfiguration& endpoint) {
    for (auto client = tcpClients.begin(); client != tcpClients.end(); ++client) {
        if (client->getAddress() == endpoint.address && client->getPort() == endpoint.port) {
            tcpClients.erase(client);
            return;
        }
    }
}

void BaseReceiver::stopPlayback() {
    // Covers live use, where no thread was made, and repeated calls.
    if (!playbackThread.joinable()) return;
    // Cleared before the reader is stopped, so that the loop sees it as soon as readLive returns
    // and does not go on to the next file. The replay thread itself must not come here, for
    // instance from the terminate request, as a thread cannot join itself.
    playbackRunning = false;
    reader.stop();
    playbackThread.join();
}

void BaseReceiver::playbackLoop(StartupSettings settings) {
    try {
        // Static data is read before any live data. If this throws, no live file is read and the
        // handlers below take over.
        if (settings.staticData) reader.readStatic(settings.replayPath);
        std::filesystem::path path = settings.replayPath;
        // With a recording of two files, count 1 reads the replay path, getNextFile yields the
        // second file for count 2, and the empty path after that ends the loop.
        for (unsigned count = 1; !path.empty() && playbackRunning; ++count) {
            TraceLogger::instance().write("", "Begin reading file #" + std::to_string(count) + " " + path.string(),
                                          false, &std::cout);
            reader.readLive(path, settings.replayRate);
            // A stop during the read leaves at once, without looking for a next file and without
            // asking for termination.
            if (!playbackRunning) return;
            path = reader.getNextFile();
        }
    } catch (const std::out_of_range&) {
        // A missing or short file ends the chain like its last file.
    } catch (const std::exception& error) {
        // Anything else (an unreadable path, a decoder's fault in the replayed data) ends the replay too; only
        // the replay, never the process.
        TraceLogger::instance().write("ReceiverErrors", error.what());
    } catch (...) {
        TraceLogger::instance().write("ReceiverErrors", "Replay ended by an unknown exception");
    }
    // A driver that is being destroyed stopped the replay itself: the program goes on.
    if (playbackRunning && terminateRequest) terminateRequest();
}

}  // namespace Trelmar::Configuration

#include "output/OutputManager.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <utility>

#include <gsl/assert>

#include "core/TraceLogger.h"
#include "socketcomms/FileConnection.h"
#include "socketcomms/SerialConfiguration.h"
#include "socketcomms/SerialPort.h"
#include "socketcomms/SocketServer.h"

namespace Trelmar::Output {

using Halvorn::Core::DateTime;
using Halvorn::Encoders::EngineStatus;
using Halvorn::Encoders::GNSSInformation;
using Halvorn::Encoders::LBandInformation;
using Halvorn::Encoders::TransportConfiguration;
using Halvorn::Encoders::TransportType;
using Halvorn::Encoders::VMSEncoder;
using Halvorn::SocketComms::FileConnection;
using Halvorn::SocketComms::SerialConfiguration;
using Halvorn::SocketComms::SerialPort;
using Halvorn::SocketComms::SocketServer;

namespace {

constexpr std::int32_t gpsCode = 1;
constexpr std::int32_t glonassCode = 2;
constexpr std::int32_t vrelService = 0;
constexpr std::int32_t kastoService = 1;
constexpr std::int32_t tolvaretService = 2;
constexpr int dateTextStyle = 8;

constexpr std::string_view transportChannel = "add transport";
constexpr std::string_view traceChannel = "OutputManager";

void traceTransport(std::string_view message) {
    Halvorn::Logging::TraceLogger::instance().write(transportChannel, message, true, &std::cout);
}

// An unset GNSS time converted to UTC lands on this day; events stamped with it carry no real time.
bool isUnsetGNSSDay(const DateTime& time) { return time.year == 1980 && time.month == 1 && time.day == 5; }

template <typename Entries, typename Matches>
auto findEntry(Entries& entries, Matches matches) {
    return std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return matches(*entry.transport); });
}

}  // namespace

OutputManager::OutputManager(Halvorn::Events::EventLogger& logger, GNSSData::AlmanacStore& store)
    : eventLogger(logger), almanacStore(store) {
    setCalendarTime(DateTime::now());
}

OutputManager::~OutputManager() { stop(); }

void OutputManager::setConfiguration(const std::set<std::int32_t>& newConstellations,
                                     const std::set<std::int32_t>& beamIds) {
    const GNSSData::CorrectionLink::ServiceConstellations services{
        {vrelService, newConstellations},
        {kastoService, {gpsCode, glonassCode}},
        {tolvaretService, {gpsCode, glonassCode}},
    };
    engineStatus = std::make_unique<EngineStatus>(GNSSInformation(newConstellations),
                                                  LBandInformation(services, false, beamIds, 0));
    constellations = newConstellations;
    LBandInformation& lband = engineStatus->lbandInformation;
    lband.setUid(static_cast<std::int64_t>(linkUidCounter++));
    lband.setDefaultTimeouts();
}

void OutputManager::start() {
    startServers();
    eventLogger.setListener([this](const Halvorn::Events::Event& event) { onEvent(event); });
    listening = true;
    almanacConnection = almanacStore.almanacUpdated.connect(
        [this](Halvorn::Constellations::SVIdentifier satellite) { onAlmanacUpdated(satellite); });
}

void OutputManager::startServers() {
    std::lock_guard lock(mutex);
    for (auto& entry : tcpEntries) {
        entry.transport->startTCP();
    }
    for (auto& entry : webSocketEntries) {
        entry.transport->startWebSocket();
    }
    for (auto& entry : serialEntries) {
        entry.transport->connect();
    }
    for (auto& encoder : monitoringEncoders) {
        encoder->startTimer();
    }
}

void OutputManager::stop() {
    almanacConnection.disconnect();
    // Only a listener of our own is removed: the process-wide logger may already serve a newer manager.
    if (listening.exchange(false)) {
        eventLogger.clearListener();
    }
    std::lock_guard lock(mutex);
    // Transports before encoders: a transport reports to its encoder until it is gone.
    tcpEntries.clear();
    webSocketEntries.clear();
    fileEntries.clear();
    serialEntries.clear();
    std::vector<std::shared_ptr<VMSEncoder>> released;
    {
        std::lock_guard listLock(encoderListMutex);
        released.swap(monitoringEncoders);
    }
}

bool OutputManager::addEncoder(const Halvorn::Encoders::VMSConfiguration& configuration,
                               const TransportConfiguration& transport) {
    Expects(engineStatus != nullptr);
    std::lock_guard lock(mutex);
    std::vector<Halvorn::Encoders::TidesInitialInformation> tidesHistory;
    if (tidesProcessor != nullptr) {
        tidesHistory = tidesProcessor->getTidesHistory();
    }
    auto encoder = std::make_shared<VMSEncoder>(configuration, engineStatus->lbandInformation,
                                                engineStatus->gnssInformation, std::move(tidesHistory), eventLogger,
                                                std::vector<Halvorn::Encoders::ScintillationInitialInformation>{});
    // A refused or failing transport leaves nothing behind: the encoder is listed only once its transport exists.
    if (!addTransport(transport, {EncoderReference::Kind::Monitoring, encoder.get()}, *encoder)) {
        return false;
    }
    std::lock_guard listLock(encoderListMutex);
    monitoringEncoders.push_back(std::move(encoder));
    return true;
}

bool OutputManager::addTransport(const TransportConfiguration& transport, EncoderReference reference,
                                 Halvorn::SocketComms::IEncoder& listener) {
    switch (transport.getType()) {
        case TransportType::TCPSocket:
        case TransportType::WebSocket: {
            if (isPortInUse(transport.getPort())) {
                return false;
            }
            auto& entries = transport.getType() == TransportType::TCPSocket ? tcpEntries : webSocketEntries;
            entries.push_back({reference, std::make_unique<SocketServer>(listener, transport.getPort())});
            return true;
        }
        case TransportType::Serial: {
            const std::string& name = transport.getSerialPortName();
            if (findEntry(serialEntries, [&](const SerialPort& port) {
                    return port.getConfiguration().portName == name;
                }) != serialEntries.end()) {
                return false;
            }
            SerialConfiguration serial;
            serial.portName = name;
            serial.baudRate = static_cast<std::uint32_t>(transport.getBaudRate());
            serial.dataBits = static_cast<std::int16_t>(transport.getDataBits());
            serial.stopBits = static_cast<std::int16_t>(transport.getStopBits());
            serial.parity = static_cast<std::uint32_t>(transport.getParity());
            auto port = std::make_unique<SerialPort>(std::move(serial), listener);
            traceTransport("transport added to serial server");
            serialEntries.push_back({reference, std::move(port)});
            traceTransport("transport added to encoder serial server");
            return true;
        }
        case TransportType::File: {
            if (isFilePathInUse(transport.getFilePath())) {
                return false;
            }
            fileEntries.push_back({reference, std::make_unique<FileConnection>(&listener, transport.getFilePath(), true,
                                                                               [this] { return getDateText(); })});
            return true;
        }
        default:
            return false;
    }
}

void OutputManager::removeEncoder(const TransportConfiguration& transport) {
    std::lock_guard lock(mutex);
    const auto removeFrom = [this](auto& entries, auto matches) {
        const auto found = findEntry(entries, matches);
        if (found == entries.end()) {
            return;
        }
        const EncoderReference reference = found->encoder;
        // The transport goes first: it reports to the encoder until it is destroyed.
        entries.erase(found);
        releaseEncoder(reference);
    };
    switch (transport.getType()) {
        case TransportType::TCPSocket:
        case TransportType::WebSocket: {
            auto& entries = transport.getType() == TransportType::TCPSocket ? tcpEntries : webSocketEntries;
            removeFrom(entries,
                       [port = transport.getPort()](const SocketServer& server) { return server.getPort() == port; });
            break;
        }
        case TransportType::Serial:
            removeFrom(serialEntries, [&name = transport.getSerialPortName()](const SerialPort& port) {
                return port.getConfiguration().portName == name;
            });
            break;
        case TransportType::File:
            removeFrom(fileEntries, [&path = transport.getFilePath()](const FileConnection& file) {
                return file.getPath() == path;
            });
            break;
        default:
            break;
    }
}

void OutputManager::releaseEncoder(const EncoderReference& reference) {
    std::shared_ptr<VMSEncoder> released;
    {
        std::lock_guard listLock(encoderListMutex);
        const auto found = std::find_if(monitoringEncoders.begin(), monitoringEncoders.end(),
                                        [&](const auto& encoder) { return encoder.get() == reference.encoder; });
        if (found == monitoringEncoders.end()) {
            return;
        }
        released = std::move(*found);
        monitoringEncoders.erase(found);
    }
    // Destroyed here unless an event delivery still holds it; the list lock is not held meanwhile.
}

OutputManager::EncoderReference OutputManager::findTransport(const TransportConfiguration& transport) const {
    const auto referenceOf = [](const auto& entries, auto matches) {
        const auto found =
            std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return matches(*entry.transport); });
        return found != entries.end() ? found->encoder : EncoderReference{};
    };
    switch (transport.getType()) {
        case TransportType::TCPSocket:
            return referenceOf(tcpEntries, [port = transport.getPort()](const SocketServer& server) {
                return server.getPort() == port;
            });
        case TransportType::WebSocket:
            return referenceOf(webSocketEntries, [port = transport.getPort()](const SocketServer& server) {
                return server.getPort() == port;
            });
        case TransportType::Serial:
            return referenceOf(serialEntries, [&name = transport.getSerialPortName()](const SerialPort& port) {
                return port.getConfiguration().portName == name;
            });
        case TransportType::File:
            return referenceOf(fileEntries, [&path = transport.getFilePath()](const FileConnection& file) {
                return file.getPath() == path;
            });
        default:
            return {};
    }
}

bool OutputManager::isPortInUse(std::uint16_t port) const {
    const auto listensOn = [port](const auto& entry) { return entry.transport->getPort() == port; };
    return std::any_of(tcpEntries.begin(), tcpEntries.end(), listensOn) ||
           std::any_of(webSocketEntries.begin(), webSocketEntries.end(), listensOn);
}

bool OutputManager::isFilePathInUse(const std::filesystem::path& path) const {
    return std::any_of(fileEntries.begin(), fileEntries.end(),
                       [&](const auto& entry) { return entry.transport->getPath() == path; });
}

std::size_t OutputManager::getEncoderCount() {
    std::lock_guard lock(mutex);
    return monitoringEncoders.size();
}

void OutputManager::sendAlert(std::string_view text) {
    std::lock_guard lock(mutex);
    for (const auto& encoder : monitoringEncoders) {
        encoder->sendAlert(text);
    }
}

void OutputManager::sendDisconnect(std::string_view reason) {
    std::lock_guard lock(mutex);
    for (const auto& encoder : monitoringEncoders) {
        encoder->sendDisconnect(reason);
    }
}

void OutputManager::clearTidesHistory() {
    std::lock_guard lock(mutex);
    for (const auto& encoder : monitoringEncoders) {
        encoder->clearTidesHistory();
    }
}

void OutputManager::clearScintillationHistory() {
    {
        std::lock_guard lock(mutex);
        for (const auto& encoder : monitoringEncoders) {
            encoder->clearScintillationHistory();
        }
    }
    eventLogger.resolveEvent(scintillationEvent, true, false);
}

void OutputManager::setScintillationHistory(std::vector<Halvorn::Encoders::ScintillationInitialInformation> history) {
    std::lock_guard lock(mutex);
    for (const auto& encoder : monitoringEncoders) {
        encoder->setScintillationHistory(history);
    }
}

EngineStatus& OutputManager::getEngineStatus() {
    Expects(engineStatus != nullptr);
    return *engineStatus;
}

std::vector<std::shared_ptr<VMSEncoder>> OutputManager::takeEncoderSnapshot() {
    std::lock_guard listLock(encoderListMutex);
    return monitoringEncoders;
}

void OutputManager::onEvent(const Halvorn::Events::Event& event) {
    if (isUnsetGNSSDay(event.getRaised())) {
        return;
    }
    // No lock of the manager: the raiser often holds it. The snapshot keeps each encoder alive until its send
    // is done, even when the output is removed meanwhile.
    for (const auto& encoder : takeEncoderSnapshot()) {
        encoder->sendEvent(event);
    }
}

void OutputManager::onAlmanacUpdated(Halvorn::Constellations::SVIdentifier satellite) {
    try {
        std::lock_guard lock(mutex);
        if (!engineStatus) {
            return;
        }
        const std::shared_ptr<GNSSData::Almanac> almanac = almanacStore.getAlmanac(gnssTime, satellite);
        if (!almanac) {
            return;
        }
        engineStatus->setAlmanac(satellite, almanac->getReferenceTime(), almanac->isHealthy(), almanac->getOrbit());
    } catch (const std::exception& error) {
        Halvorn::Logging::TraceLogger::instance().write(traceChannel,
                                                        std::string("Almanac update failed: ") + error.what());
    }
}

std::string OutputManager::getDateText() const {
    std::lock_guard lock(dateTextMutex);
    return dateText;
}

void OutputManager::setCalendarTime(const DateTime& time) {
    calendarTime = time;
    std::string text = time.toString(dateTextStyle);
    std::lock_guard lock(dateTextMutex);
    dateText.swap(text);
}

}  // namespace Trelmar::Output

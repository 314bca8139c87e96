/*
 * Carries engine state, events and notifications to monitoring and tides encoders, each paired
 * with one transport, and turns raw condition reports into logged events, some of them delayed by
 * hold-offs. setConfiguration has to run before a monitoring encoder is added, and start() then
 * brings up the transports already added and subscribes to the event logger and the almanac store.
 * From there updateTime drives the work: it hands the epoch to the connected parts, checks for
 * service timeouts and releases the raises and clears whose hold-off has run out. One mutex guards
 * the shared state. The list of monitoring encoders has a second lock, so that logger callbacks
 * can deliver events without the main one.
 */
#include "output/OutputManager.h"

#include <algorithm>
#include <array>
#include <exception>
#include <iostream>
#include <limits>
#include <utility>

#include <Poco/Exception.h>
#include <gsl/assert>

#include "bridgealert/BridgeAlertManager.h"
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
using Halvorn::Encoders::TidesConfiguration;
using Halvorn::Encoders::TidesEncoder;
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
constexpr std::string_view configurationChannel = "Configuration";

constexpr std::int32_t catalogueSeverity = Halvorn::Events::EventLogger::catalogueSeverity;

// The events held by the raise hold-off, and those held by the resolve hold-off.
constexpr std::int32_t antennaGainEvent = 806;
// These events are logged as soon as they are reported active, but a clear waits for
// resolveHoldOff. A new active report in the meantime cancels the waiting clear.
constexpr std::array<std::int32_t, 7> holdResolveEvents{206, 292, 2001, 2002, 2003, 2004, 2005};

constexpr std::int32_t correctionLinkNotEnabledEvent = 105;
constexpr std::int32_t vrelTimedOutEvent = 109;
constexpr std::int32_t kastoTimedOutEvent = 110;
constexpr std::int32_t tolvaretTimedOutEvent = 111;
constexpr std::int32_t spoofingCalibratingEvent = 205;
constexpr std::int32_t spoofingDetectedEvent = 206;
constexpr std::int32_t l1JammingEvent = 2004;
constexpr std::int32_t l2JammingEvent = 2005;
// The tides events a detached tides processor leaves open; 702 is momentary and needs no clearing.
constexpr std::array<std::int32_t, 7> tidesEvents{701, 703, 704, 705, 706, 707, 708};

// Only this level raises the spoofing event. Any other non-zero level, such as 1, still switches
// the "Spoofing" feature on in setSpoofingState but clears the event.
constexpr std::int32_t spoofingDetectedLevel = 2;
constexpr std::int32_t calibratingState = 1;

// The interference event and the jamming event (none for L5) of each band kind, in kind order.
struct BandEvents {
    std::int32_t kind;
    std::int32_t interference;
    // Without a jamming event, setInterference reports each detection of the band as interference,
    // whatever isDetected says of it.
    std::optional<std::int32_t> jamming;
};
constexpr std::array<BandEvents, 3> bandEvents{{
    {GNSSData::InterferenceDetection::kindL1, 2001, l1JammingEvent},
    {GNSSData::InterferenceDetection::kindL2, 2002, l2JammingEvent},
    {GNSSData::InterferenceDetection::kindL5, 2003, std::nullopt},
}};

// Features whose notifications are limited in rate rather than sent on change.
constexpr std::array<std::string_view, 4> rateLimitedFeatures{"RFSpectrum", "InterferenceMitigation", "Heading",
                                                              "AdminPinSet"};

bool isHoldResolveEvent(std::int32_t eventId) {
    return std::find(holdResolveEvents.begin(), holdResolveEvents.end(), eventId) != holdResolveEvents.end();
}

void traceTransport(std::string_view message) {
    Halvorn::Logging::TraceLogger::instance().write(transportChannel, message, true, &std::cout);
}

// An unset GNSS time converted to UTC lands on this day; events stamped with it carry no real time.
bool isUnsetGNSSDay(const DateTime& time) { return time.year == 1980 && time.month == 1 && time.day == 5; }

// The predicate receives the transport, not the entry around it. No match yields the end iterator.
template <typename Entries, typename Matches>
auto findEntry(Entries& entries, Matches matches) {
    return std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return matches(*entry.transport); });
}

}  // namespace

// The clock starts from wall time, so file names and a bridge alert manager configured before the
// first epoch already have a date to work with.
OutputManager::OutputManager(Halvorn::Events::EventLogger& logger, GNSSData::AlmanacStore& store,
                             BridgeAlert::BridgeAlertManagerFactory factory)
    : bridgeAlertFactory(std::move(factory)), eventLogger(logger), almanacStore(store) {
    setCalendarTime(DateTime::now());
}

// A failed construction becomes a null pointer rather than an exception. configureBridgeAlert
// accepts null from its factory and stays without a manager, so the next enabled configuration
// tries again.
std::shared_ptr<BridgeAlert::IBridgeAlertManager> OutputManager::makeBridgeAlertManager(
    const SerialConfiguration& serial, const std::optional<std::filesystem::path>& logDirectory) {
    try {
        return std::make_shared<BridgeAlert::BridgeAlertManager>(serial, logDirectory);
    } catch (const std::exception& error) {
        Halvorn::Logging::TraceLogger::instance().write(
            configurationChannel, "Bridge alert output on " + serial.portName + " not started: " + error.what());
        return nullptr;
    }
}

// The logger and the almanac store hold callbacks that capture this object, so they are detached
// before the members go.
OutputManager::~OutputManager() { stop(); }

// Replaces the whole engine status, so references handed out by getEngineStatus end here. It must
// come before the first monitoring encoder, because addEncoder requires engineStatus, and it takes
// no lock while it swaps the object.
void OutputManager::setConfiguration(const std::set<std::int32_t>& newConstellations,
                                     const std::set<std::int32_t>& beamIds) {
    // Only the first service follows the configured constellations; the other two are fixed to the
    // GPS and GLONASS codes whatever the caller passes.
    const GNSSData::CorrectionLink::ServiceConstellations services{
        {vrelService, newConstellations},
        {kastoService, {gpsCode, glonassCode}},
        {tolvaretService, {gpsCode, glonassCode}},
    };
    engineStatus = std::make_unique<EngineStatus>(GNSSInformation(newConstellations),
                                                  LBandInformation(services, false, beamIds, 0));
    constellations = newConstellations;
    LBandInformation& lband = engineStatus->lbandInformation;
    // The counter moves on with each call, so a later configuration gets a different uid from the
    // one before.
    lband.setUid(static_cast<std::int64_t>(linkUidCounter++));
    lband.setDefaultTimeouts();
}

// Transports are started first, so outputs that fail are already gone when the first event or
// almanac update arrives. Failures are returned, not thrown, and the outputs that did start keep
// running.
std::vector<OutputManager::StartFailure> OutputManager::start() {
    std::vector<StartFailure> failures = startServers();
    eventLogger.setListener([this](const Halvorn::Events::Event& event) { onEvent(event); });
    // Marks the logger's listener as ours. stop() swaps it back to false and clears the listener
    // only if it was true, so a second stop(), as from the destructor, leaves the logger alone.
    listening = true;
    almanacConnection = almanacStore.almanacUpdated.connect(
        [this](Halvorn::Constellations::SVIdentifier satellite) { onAlmanacUpdated(satellite); });
    return failures;
}

std::string OutputManager::describeOutput(EncoderReference::Kind kind, const TransportConfiguration& transport) {
    return std::string(kind == EncoderReference::Kind::Tides ? "Tides" : "VMS") + " output on " + transport.describe();
}

// Each starter returns an empty string for success or the reason for failure. File outputs have no
// start step and do not appear here.
std::vector<OutputManager::StartFailure> OutputManager::startServers() {
    std::vector<std::pair<std::uint64_t, StartFailure>> ordered;
    std::lock_guard lock(mutex);
    startEntries(
        tcpEntries,
        [](SocketServer& server) {
            server.startTCP();
            return std::string();
        },
        ordered);
    startEntries(
        webSocketEntries,
        [](SocketServer& server) {
            server.startWebSocket();
            return std::string();
        },
        ordered);
    // A line that does not open is recorded by the port rather than thrown.
    startEntries(
        serialEntries,
        [](SerialPort& port) {
            port.connect();
            if (port.isConnected()) return std::string();
            std::string recorded = port.getLastError().message;
            // An empty string would count as success, so a port that recorded no message gets a
            // fixed reason.
            return recorded.empty() ? std::string("the line did not open") : recorded;
        },
        ordered);
    // Encoders whose transport failed were released by dropEntry above, so timers start only for
    // outputs that remain.
    for (auto& encoder : monitoringEncoders) {
        encoder->startTimer();
    }
    // Failures were gathered list by list; sorting by entry number restores the order in which the
    // outputs were added. If a serial output numbered 0 and a TCP output numbered 1 both fail, TCP
    // is found first but serial is returned first.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<StartFailure> failures;
    for (auto& [order, failure] : ordered) failures.push_back(std::move(failure));
    return failures;
}

// Removes one output in the order the rest of the class relies on: the transport is destroyed by
// the erase, and only then the encoder it points to. Returns the entry after the removed one, so a
// loop can go on from there.
template <typename Transport>
auto OutputManager::dropEntry(std::vector<TransportEntry<Transport>>& entries,
                              typename std::vector<TransportEntry<Transport>>::iterator entry) ->
    typename std::vector<TransportEntry<Transport>>::iterator {
    // Copied, because the erase destroys the entry that holds it.
    const EncoderReference reference = entry->encoder;
    entry = entries.erase(entry);
    releaseEncoder(reference);
    return entry;
}

// Tries every entry of one list and drops those that fail, encoder included. The caller must hold
// the mutex, since both the entry list and the encoder lists may shrink.
template <typename Transport, typename Start>
void OutputManager::startEntries(std::vector<TransportEntry<Transport>>& entries, Start start,
                                 std::vector<std::pair<std::uint64_t, StartFailure>>& failures) {
    // The loop header has no increment: a started entry advances the iterator, while a failed one
    // is replaced by the iterator dropEntry returns.
    for (auto entry = entries.begin(); entry != entries.end();) {
        std::string reason;
        std::exception_ptr error;
        try {
            reason = start(*entry->transport);
        } catch (const Poco::Exception& thrown) {
            // Poco exceptions also derive from std::exception, so this handler has to stand first.
            // displayText carries the message, where what() gives just the exception's class name.
            reason = thrown.displayText();
            // Keeps the exception alive beyond the handler, so the caller of start() can still
            // rethrow it with its own type.
            error = std::current_exception();
        } catch (const std::exception& thrown) {
            reason = thrown.what();
            error = std::current_exception();
        }
        // Both are tested, because an exception with an empty text is still a failure.
        if (reason.empty() && !error) {
            ++entry;
            continue;
        }
        // The description and the order number are read before dropEntry, which destroys the entry
        // they come from.
        std::string output = describeOutput(entry->encoder.kind, entry->configuration);
        Halvorn::Logging::TraceLogger::instance().write(traceChannel, output + " not started: " + reason, true,
                                                        &std::cout);
        const std::uint64_t order = entry->order;
        entry = dropEntry(entries, entry);
        failures.push_back({order, {std::move(output), std::move(reason), std::move(error)}});
    }
}

// Cuts off the sources of reports first, then tears down the outputs. The callbacks are detached
// before the mutex is taken, as onAlmanacUpdated locks it too.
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
    // The encoders are moved out under the list lock but destroyed after it is released, so their
    // destructors never run while an event delivery waits for the list. One that a delivery still
    // holds lives until that delivery ends.
    std::vector<std::shared_ptr<VMSEncoder>> released;
    {
        std::lock_guard listLock(encoderListMutex);
        released.swap(monitoringEncoders);
    }
    released.clear();
    tidesEncoders.clear();
}

// Returns false when the transport is refused, for example because its port is taken. The encoder
// is built on the current engine status, so calling this before setConfiguration breaks the
// precondition below.
bool OutputManager::addEncoder(const Halvorn::Encoders::VMSConfiguration& configuration,
                               const TransportConfiguration& transport) {
    Expects(engineStatus != nullptr);
    std::lock_guard lock(mutex);
    std::vector<Halvorn::Encoders::TidesInitialInformation> tidesHistory;
    // A monitoring encoder added later starts with the tides history gathered so far; without a
    // processor it starts with none.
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
    // The mutex is taken before the list lock here, in stop() and in releaseEncoder. Taking them
    // the other way round could deadlock.
    std::lock_guard listLock(encoderListMutex);
    monitoringEncoders.push_back(std::move(encoder));
    return true;
}

bool OutputManager::addEncoder(const TidesConfiguration& configuration, const TransportConfiguration& transport) {
    std::lock_guard lock(mutex);
    auto encoder = std::make_unique<TidesEncoder>(configuration);
    const EncoderReference reference{EncoderReference::Kind::Tides, encoder.get()};
    // Tides files are built here rather than in addTransport, because they need callbacks into the
    // encoder. A path already in use fails this test and falls through to addTransport, which
    // refuses it.
    if (transport.getType() == TransportType::File && !isFilePathInUse(transport.getFilePath())) {
        // Named by the dates of the records rather than the engine's clock, so that a backlog flushed later
        // lands in the file of its own date, where each flushed line replaces its interval's earlier line.
        TidesEncoder& tides = *encoder;
        // The callbacks hold a plain reference to the encoder, so the file must be destroyed
        // before it; dropEntry and stop() both keep that order.
        fileEntries.push_back({reference,
                               std::make_unique<FileConnection>(
                                   &tides, transport.getFilePath(), true, [&tides] { return tides.getDateText(); },
                                   FileConnection::LineReplacement{[&tides] { return tides.isFlushingBacklog(); },
                                                                   &TidesEncoder::intervalKey}),
                               transport, entriesAdded++});
    } else if (!addTransport(transport, reference, *encoder)) {
        return false;
    }
    // Moving the owning pointer does not move the encoder itself, so the addresses given to the
    // transport above stay valid.
    tidesEncoders.push_back(std::move(encoder));
    return true;
}

void OutputManager::updateEncoder(const TidesConfiguration& configuration, const TransportConfiguration& transport) {
    std::lock_guard lock(mutex);
    const EncoderReference reference = findTransport(transport);
    if (reference.kind == EncoderReference::Kind::Tides) {
        // The kind tag is what makes this cast valid: the tides overload of addEncoder sets it
        // together with a pointer to a TidesEncoder.
        static_cast<TidesEncoder*>(reference.encoder)->configure(configuration);
    }
}

// False means either that no such output exists or that it has no clients; the two cases are not
// told apart.
bool OutputManager::hasClients(const TransportConfiguration& transport) {
    std::lock_guard lock(mutex);
    const EncoderReference reference = findTransport(transport);
    return !reference.empty() && !reference.encoder->hasNoClients();
}

// Ports come in the order the outputs were added. WebSocket outputs that serve tides encoders are
// left out.
std::vector<std::uint16_t> OutputManager::getMonitoringWebSocketPorts() {
    std::lock_guard lock(mutex);
    std::vector<std::uint16_t> ports;
    for (const auto& entry : webSocketEntries) {
        if (entry.encoder.kind == EncoderReference::Kind::Monitoring) ports.push_back(entry.transport->getPort());
    }
    return ports;
}

// Checks for a conflict, builds the transport and records it with its encoder. The listener and
// the encoder in the reference are the same object, and the caller must hold the mutex. A false
// return leaves the lists as they were, whether the cause is a conflict or a type not handled
// here.
bool OutputManager::addTransport(const TransportConfiguration& transport, EncoderReference reference,
                                 Halvorn::SocketComms::IEncoder& listener) {
    switch (transport.getType()) {
        case TransportType::TCPSocket:
        case TransportType::WebSocket: {
            // The check covers TCP and WebSocket servers together, as both listen on a port: with
            // TCP on 5000, a WebSocket output on 5000 is refused.
            if (isPortInUse(transport.getPort())) {
                return false;
            }
            auto& entries = transport.getType() == TransportType::TCPSocket ? tcpEntries : webSocketEntries;
            // entriesAdded numbers the entries across all four lists, which lets startServers
            // report failures in the order of adding.
            entries.push_back(
                {reference, std::make_unique<SocketServer>(listener, transport.getPort()), transport, entriesAdded++});
            return true;
        }
        case TransportType::Serial: {
            const std::string& name = transport.getSerialPortName();
            // Only the port name is compared, so the same line with another baud rate is still a
            // conflict.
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
            serialEntries.push_back({reference, std::move(port), transport, entriesAdded++});
            traceTransport("transport added to encoder serial server");
            return true;
        }
        case TransportType::File: {
            if (isFilePathInUse(transport.getFilePath())) {
                return false;
            }
            // The file takes its date from the manager's clock, asked for through the callback, so
            // the name can follow the epochs that updateTime sets.
            fileEntries.push_back({reference,
                                   std::make_unique<FileConnection>(&listener, transport.getFilePath(), true,
                                                                    [this] { return getDateText(); }),
                                   transport, entriesAdded++});
            return true;
        }
        default:
            return false;
    }
}

// Finds the output by the port, name or path of its live transport and removes it together with
// its encoder. A transport that matches nothing is ignored.
void OutputManager::removeEncoder(const TransportConfiguration& transport) {
    std::lock_guard lock(mutex);
    const auto removeFrom = [this](auto& entries, auto matches) {
        const auto found = findEntry(entries, matches);
        if (found == entries.end()) {
            return;
        }
        dropEntry(entries, found);
    };
    switch (transport.getType()) {
        case TransportType::TCPSocket:
        case TransportType::WebSocket: {
            // The type picks the list, so a TCP request for a port does not remove a WebSocket
            // server on that port.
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

// Call this with the mutex held and only after the transport is gone, since a transport may report
// to its encoder until then. A tides encoder has a single owner and dies in the erase; a
// monitoring encoder is shared with event deliveries and may live a little longer.
void OutputManager::releaseEncoder(const EncoderReference& reference) {
    if (reference.kind == EncoderReference::Kind::Tides) {
        std::erase_if(tidesEncoders, [&](const auto& encoder) { return encoder.get() == reference.encoder; });
        return;
    }
    std::shared_ptr<VMSEncoder> released;
    {
        std::lock_guard listLock(encoderListMutex);
        const auto found = std::find_if(monitoringEncoders.begin(), monitoringEncoders.end(),
                                        [&](const auto& encoder) { return encoder.get() == reference.encoder; });
        if (found == monitoringEncoders.end()) {
            return;
        }
        // Moved out first, so that erasing the list slot does not run the encoder's destructor
        // under the list lock.
        released = std::move(*found);
        monitoringEncoders.erase(found);
    }
    // Destroyed here unless an event delivery still holds it; the list lock is not held meanwhile.
}

// Looks an output up by what its live transport reports, and gives an empty reference when none
// matches. The encoder pointer inside is not owned, so callers use it only while they hold the
// mutex.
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

// Path equality is lexical: nothing here resolves links or dot segments before comparing.
bool OutputManager::isFilePathInUse(const std::filesystem::path& path) const {
    return std::any_of(fileEntries.begin(), fileEntries.end(),
                       [&](const auto& entry) { return entry.transport->getPath() == path; });
}

std::size_t OutputManager::getEncoderCount() {
    std::lock_guard lock(mutex);
    return monitoringEncoders.size() + tidesEncoders.size();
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
    // Ends the event along with the history, whatever status setScintillationStatus was last
    // given.
    eventLogger.resolveEvent(scintillationEvent, true, false);
}

void OutputManager::setScintillationHistory(std::vector<Halvorn::Encoders::ScintillationInitialInformation> history) {
    std::lock_guard lock(mutex);
    for (const auto& encoder : monitoringEncoders) {
        encoder->setScintillationHistory(history);
    }
}

// The reference is handed out without a lock and lasts until the next setConfiguration replaces
// the object.
EngineStatus& OutputManager::getEngineStatus() {
    Expects(engineStatus != nullptr);
    return *engineStatus;
}

// Changes to the list are made with both locks held, so holding either one is enough to read it.
// Event delivery uses the list lock alone and copies the pointers, so the lock is free again
// before anything is sent.
std::vector<std::shared_ptr<VMSEncoder>> OutputManager::takeEncoderSnapshot() {
    std::lock_guard listLock(encoderListMutex);
    return monitoringEncoders;
}

void OutputManager::onEvent(const Halvorn::Events::Event& event) {
    // GPS time starts on 6 January 1980, so time zero less, say, 18 leap seconds is 23:59:42 on 5
    // January. Such events are not sent to the encoders.
    if (isUnsetGNSSDay(event.getRaised())) {
        return;
    }
    // No lock of the manager: the raiser often holds it. The snapshot keeps each encoder alive until its send
    // is done, even when the output is removed meanwhile.
    for (const auto& encoder : takeEncoderSnapshot()) {
        encoder->sendEvent(event);
    }
}

// Copies the satellite's almanac into the engine status. Failures are traced here and go no
// further, because this runs as a callback of the store's signal. Before setConfiguration there is
// no status to fill and the update is skipped.
void OutputManager::onAlmanacUpdated(Halvorn::Constellations::SVIdentifier satellite) {
    try {
        std::lock_guard lock(mutex);
        if (!engineStatus) {
            return;
        }
        // The store is asked with the time of the last epoch, so the result may be null for that
        // time even though the satellite was just updated.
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

// Sends a condition report down one of three paths. The antenna gain event is held back when
// raised and cleared at once; the events in holdResolveEvents are raised at once and held back
// when cleared; all others go straight to the logger. updateTime finishes whatever is held. The
// method takes the mutex itself and calls the logger after releasing it.
void OutputManager::setEventState(std::int32_t eventId, bool active) {
    if (eventId == antennaGainEvent) {
        std::lock_guard lock(mutex);
        if (active) {
            // The first report's time stays: the hold-off counts from it.
            pendingRaises.try_emplace(eventId, PendingRaise{gnssTime, false});
            return;
        }
        // Also drops a raise still waiting for its hold-off, so a condition shorter than that
        // never reaches the log.
        pendingRaises.erase(eventId);
    } else if (isHoldResolveEvent(eventId)) {
        {
            std::lock_guard lock(mutex);
            if (active) {
                // The condition is back before its clear was released, so the event simply stays
                // up.
                pendingResolves.erase(eventId);
                reportedActive.insert(eventId);
            } else {
                reportedActive.erase(eventId);
                // Repeated clear reports keep the time of the first one; otherwise a steady stream
                // of them would put off the release for good.
                pendingResolves.try_emplace(eventId, gnssTime);
            }
        }
        if (!active) {
            return;
        }
    }
    if (active) {
        eventLogger.setEventState(eventId, true, false, catalogueSeverity);
    } else {
        eventLogger.resolveEvent(eventId, true, false);
    }
}

// Runs once per epoch with the mutex held throughout. The new time goes to the logger, the
// encoders, the tides processor and the bridge alerts before any condition is checked, so that
// events raised below carry this epoch's time.
void OutputManager::updateTime(const Halvorn::Core::GPSTime& time, double leapSeconds, bool leapSecondNow) {
    std::lock_guard lock(mutex);
    gnssTime = time;
    // Must come before the hold-off checks below, which skip reports that have no valid time.
    dateEarlyReports(time);
    const DateTime calendar = DateTime::fromGPSTime(time, leapSeconds, leapSecondNow);
    setCalendarTime(calendar);

    eventLogger.setTime(calendar);
    for (const auto& encoder : monitoringEncoders) {
        encoder->setTime(calendar);
    }
    if (tidesProcessor != nullptr) {
        tidesProcessor->updateTime(calendar);
    }
    if (bridgeAlertManager) {
        bridgeAlertManager->setTime(calendar);
    }

    // The timeouts are reported at every epoch, active or not, so a service that recovers clears
    // its own event. They reach the logger directly, with no hold-off.
    if (engineStatus) {
        LBandInformation& lband = engineStatus->lbandInformation;
        if (lband.hasService(tolvaretService)) {
            GNSSData::StationService& stations = lband.getStationService(tolvaretService);
            stations.updateStationValidity(time);
            eventLogger.setEventState(tolvaretTimedOutEvent, stations.isTimedOut(time), false, catalogueSeverity);
        }
        if (lband.hasService(kastoService)) {
            eventLogger.setEventState(kastoTimedOutEvent, lband.getPPPService(kastoService).isTimedOut(time), false,
                                      catalogueSeverity);
        }
        if (lband.hasService(vrelService)) {
            eventLogger.setEventState(vrelTimedOutEvent, lband.getPPPService(vrelService).isTimedOut(time), false,
                                      catalogueSeverity);
        }
    }

    for (auto& [eventId, pending] : pendingRaises) {
        // A report matures once the full hold-off has passed, the exact end included. Were
        // raiseHoldOff 10 seconds, a report first made at 100 s would be skipped at 109 s and
        // raised at 110 s, stamped 100 s.
        if (!pending.since.valid || Halvorn::Core::GPSTime::secondsSince(time, pending.since) < raiseHoldOff) {
            continue;
        }
        if (pending.raised) {
            // Still reported active: one more "active" report, stamped with the present time.
            eventLogger.setEventState(eventId, true, false, catalogueSeverity);
            continue;
        }
        // The event carries the time it was first reported. The logger's clock goes back to it for this one
        // raise only: an event raised meanwhile on another thread would be stamped with the old time.
        eventLogger.setTime(DateTime::fromGPSTime(pending.since, leapSeconds, leapSecondNow));
        eventLogger.setEventState(eventId, true, false, catalogueSeverity);
        // Back to this epoch before the next pending event or releaseResolves uses the logger.
        eventLogger.setTime(calendar);
        // From the next epoch on, the entry takes the branch above and is reported with the
        // current time.
        pending.raised = true;
    }
    releaseResolves(time);
}

// Gives reports made before a valid GNSS time the first valid epoch as their start, for raises and
// clears alike. If a report arrives undated and the first valid epoch is 500 s, its hold-off
// counts from 500 s. Without this it would stay pending for good.
void OutputManager::dateEarlyReports(const Halvorn::Core::GPSTime& time) {
    if (!time.valid) {
        return;
    }
    for (auto& [eventId, pending] : pendingRaises) {
        if (!pending.since.valid) {
            pending.since = time;
        }
    }
    for (auto& [eventId, since] : pendingResolves) {
        if (!since.valid) {
            since = time;
        }
    }
}

// Resolves the events whose clear has waited long enough, then passes the spoofing and jamming
// clears on to the bridge alerts. The caller holds the mutex. Entries stay in the map after their
// release, until a new active report removes them in setEventState.
void OutputManager::releaseResolves(const Halvorn::Core::GPSTime& now) {
    bool spoofingCleared = false;
    bool jammingCleared = false;
    for (const auto& [eventId, since] : pendingResolves) {
        if (!since.valid || Halvorn::Core::GPSTime::secondsSince(now, since) < resolveHoldOff) {
            continue;
        }
        // Later updates resolve again, which the logger ignores once the event is clear.
        eventLogger.resolveEvent(eventId, true, false);
        // Collected during the loop and acted on after it, since the decision on jamming needs
        // both bands.
        spoofingCleared = spoofingCleared || eventId == spoofingDetectedEvent;
        jammingCleared = jammingCleared || eventId == l1JammingEvent || eventId == l2JammingEvent;
    }
    if (!bridgeAlertManager) {
        return;
    }
    if (spoofingCleared) {
        bridgeAlertManager->setEventState(spoofingDetectedEvent, false);
    }
    // One bridge alert stands for jamming on both bands: it stays up while either band still jams.
    if (jammingCleared && !isJammingHeld(l1JammingEvent, now) && !isJammingHeld(l2JammingEvent, now)) {
        // With a hold-off of 10 seconds, L1 clearing at 100 s and L2 at 105 s, L1 is released at
        // 110 s but the alert stays, as L2 has waited only 5 seconds. It ends at 115 s.
        bridgeAlertManager->setEventState(l1JammingEvent, false);
    }
}

// True while the band is reported as jamming or its clear is still waiting, including a clear that
// has no valid time yet. A band that was never reported is not held.
bool OutputManager::isJammingHeld(std::int32_t eventId, const Halvorn::Core::GPSTime& now) const {
    if (reportedActive.contains(eventId)) {
        return true;
    }
    const auto pending = pendingResolves.find(eventId);
    return pending != pendingResolves.end() &&
           (!pending->second.valid || Halvorn::Core::GPSTime::secondsSince(now, pending->second) < resolveHoldOff);
}

void OutputManager::setFeatureState(const std::string& name, bool enabled) {
    std::lock_guard lock(mutex);
    applyFeatureState(name, enabled);
}

// Expects the mutex to be held, which lets setSpoofingState call it inside its own lock. Ordinary
// features are sent only when the value differs from the stored one, so the first report of a name
// passes. Rate-limited features are sent even when unchanged, but a call inside the interval is
// discarded and its value not stored.
void OutputManager::applyFeatureState(std::string_view name, bool enabled) {
    const bool rateLimited =
        std::find(rateLimitedFeatures.begin(), rateLimitedFeatures.end(), name) != rateLimitedFeatures.end();
    Halvorn::Core::Clock::SteadyTime now{};
    if (rateLimited) {
        now = Halvorn::Core::Clock::steadyNow();
        // A name never notified passes whatever the clock reads.
        const auto last = lastNotificationTimes.find(name);
        if (last != lastNotificationTimes.end() && now - last->second < notificationInterval) {
            return;
        }
    } else {
        const auto stored = featureStates.find(std::string(name));
        if (stored != featureStates.end() && stored->second == enabled) {
            return;
        }
    }
    featureStates[std::string(name)] = enabled;
    for (const auto& encoder : monitoringEncoders) {
        encoder->sendUINotification(name, enabled);
    }
    // Only a notification that was sent restarts the interval, so frequent discarded calls cannot
    // silence a feature for good.
    if (rateLimited) {
        lastNotificationTimes.insert_or_assign(std::string(name), now);
    }
}

// Reports, active and clear alike, are ignored unless the heading comes from an external source.
void OutputManager::raiseHeadingEvent(std::int32_t eventId, bool active) {
    if (externalHeadingSource) {
        eventLogger.setEventState(eventId, active, false, catalogueSeverity);
    }
}

void OutputManager::setExternalHeadingSource(bool external) {
    std::lock_guard lock(mutex);
    externalHeadingSource = external;
}

// Only these two exact texts raise the event; any other status, an unknown one included, counts as
// clear.
void OutputManager::setScintillationStatus(const std::string& status) {
    setEventState(scintillationEvent, status == "Warning" || status == "Bad");
}

// Raises go to the bridge alerts at once, while the clear reaches them from releaseResolves after
// the hold-off. When the level goes from 2 to 0, the feature switches off immediately but the
// event and the alert stay up until then.
void OutputManager::setSpoofingState(std::int32_t level) {
    std::shared_ptr<BridgeAlert::IBridgeAlertManager> alerts;
    {
        std::lock_guard lock(mutex);
        if (engineStatus) {
            engineStatus->spoofingState = level;
        }
        applyFeatureState("Spoofing", level != 0);
        // Copied under the lock and used after it, so the manager stays alive during the call and
        // the mutex is free by the time setEventState needs it.
        alerts = bridgeAlertManager;
    }
    if (alerts && level == spoofingDetectedLevel) {
        alerts->setEventState(spoofingDetectedEvent, true);
    }
    setEventState(spoofingDetectedEvent, level == spoofingDetectedLevel);
}

void OutputManager::setSpoofingCalibrationState(std::int32_t state) {
    {
        std::lock_guard lock(mutex);
        if (engineStatus) {
            engineStatus->spoofingCalibrationState = state;
        }
    }
    eventLogger.setEventState(spoofingCalibratingEvent, state == calibratingState, true, catalogueSeverity);
}

// The logger's own list decides, not the last report, so an event whose clear is still held back
// counts as active.
bool OutputManager::isEventActive(std::int32_t eventId) {
    const auto active = eventLogger.getEvents(std::numeric_limits<std::uint64_t>::max(), true);
    return std::any_of(active.begin(), active.end(),
                       [eventId](const Halvorn::Events::Event& event) { return event.getEventID() == eventId; });
}

// Maps the detections of each band to one of its two events. No detection clears both; a detection
// that isDetected confirms counts as jamming and replaces the interference event; any other
// detection counts as interference. The mutex is not held across the loop, because setEventState
// takes it for each report.
void OutputManager::setInterference(const GNSSData::InterferenceStatus& status) {
    const auto detections = status.getDetections();
    for (const BandEvents& band : bandEvents) {
        const bool found = std::any_of(detections.begin(), detections.end(),
                                       [&band](const auto& detection) { return detection.getKind() == band.kind; });
        if (!found) {
            setEventState(band.interference, false);
            if (band.jamming) {
                setEventState(*band.jamming, false);
            }
        } else if (!band.jamming) {
            setEventState(band.interference, true);
        } else if (status.isDetected(band.kind)) {
            // Goes past the hold-off on purpose: jamming takes over from interference at once, so
            // the two do not stand side by side for the band.
            eventLogger.resolveEvent(band.interference, true, false);
            setEventState(*band.jamming, true);
        } else {
            // While the jamming event is held up by its hold-off, the band's interference is not reported.
            setEventState(*band.jamming, false);
            // If L1 drops from jamming to interference at 100 s and the hold-off is 10 seconds,
            // event 2004 stays up and 2001 is withheld. updateTime resolves 2004 at 110 s, and the
            // next report after that raises 2001.
            if (!isEventActive(*band.jamming)) {
                setEventState(band.interference, true);
            }
        }
    }
    std::shared_ptr<BridgeAlert::IBridgeAlertManager> alerts;
    {
        std::lock_guard lock(mutex);
        alerts = bridgeAlertManager;
    }
    if (alerts && (status.isDetected(GNSSData::InterferenceDetection::kindL1) ||
                   status.isDetected(GNSSData::InterferenceDetection::kindL2))) {
        // Either band raises the same alert under the L1 code; releaseResolves ends it once
        // neither band is held.
        alerts->setEventState(l1JammingEvent, true);
    }
    std::lock_guard lock(mutex);
    if (engineStatus) {
        engineStatus->interference = status;
    }
}

void OutputManager::setCorrectionLinkEvent(bool enabled, bool /*locked*/) {
    eventLogger.setEventState(correctionLinkNotEnabledEvent, !enabled, true, catalogueSeverity);
}

// The processor is not owned. Its owner must pass null here before destroying it; since calls to
// it are made under the mutex, none is still running once this has returned.
void OutputManager::setTidesProcessor(ITidesProcessor* processor) {
    {
        std::lock_guard lock(mutex);
        tidesProcessor = processor;
    }
    if (processor != nullptr) {
        return;
    }
    // At once: a single clear report would not end a latching event, and nothing reports these again.
    for (const std::int32_t eventId : tidesEvents) {
        eventLogger.resolveEvent(eventId, true, false);
    }
}

// The manager is created by the first enabled configuration and then kept: disabling only switches
// it off, and enabling again reuses it with the new serial settings. The log directory is read
// only at creation.
void OutputManager::configureBridgeAlert(const BridgeAlert::BridgeAlertConfiguration& configuration) {
    std::lock_guard lock(mutex);
    if (bridgeAlertManager) {
        if (!configuration.enabled) {
            bridgeAlertManager->setDisabled(true);
            return;
        }
        bridgeAlertManager->setDisabled(false);
        bridgeAlertManager->setSerialConfiguration(configuration.serialConfiguration);
        return;
    }
    if (configuration.enabled) {
        bridgeAlertManager = bridgeAlertFactory(configuration.serialConfiguration, configuration.logDirectory);
        // A new manager knows only the wall clock: its sentences carry the epoch's time from the start.
        if (bridgeAlertManager) {
            bridgeAlertManager->setTime(calendarTime);
        }
    }
}

// Uses a lock of its own, so a file can ask for its date while another method holds the manager's
// mutex, as updateTime does when it feeds the encoders.
std::string OutputManager::getDateText() const {
    std::lock_guard lock(dateTextMutex);
    return dateText;
}

// Callers other than the constructor hold the mutex, which guards calendarTime; the text has its
// own lock. It is formatted before that lock is taken and swapped in, and the old text is freed
// after the lock is released, so readers wait only for the swap.
void OutputManager::setCalendarTime(const DateTime& time) {
    calendarTime = time;
    std::string text = time.toString(dateTextStyle);
    std::lock_guard lock(dateTextMutex);
    dateText.swap(text);
}

}  // namespace Trelmar::Output

/*
 * Turns engine event states into alert sentences on a serial line and answers the commands that
 * come back. An event id is mapped to an alert, whose state in the shared table decides the
 * revision of the ALF that goes out; received bytes are gathered into lines, parsed as ACN
 * commands and applied to that same table. Sentences pass through one send step, which writes them
 * to the line unless disabled and then to a log file chosen by the current date. The timer, the
 * event calls and the received data share one non-recursive mutex, so the private send methods
 * expect it held, while opening or closing the line happens outside it.
 */
#include "bridgealert/BridgeAlertManager.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "core/TraceLogger.h"

namespace Trelmar::BridgeAlert {

namespace {

using Halvorn::SocketComms::SerialConfiguration;
using Halvorn::SocketComms::SerialPort;

constexpr std::string_view traceChannel = "BridgeAlertManager";
constexpr std::string_view bridgeManufacturer = "QVT";
constexpr int logTimeStyle = 1;  // 20240615_10:30:15

// Events 2004 and 2005 share one table entry, so raising the second while the first is active
// sends nothing new.
std::optional<std::uint32_t> alertOfEvent(std::int32_t eventId) {
    switch (eventId) {
        case 206:
            return spoofingAlertIdentifier;
        case 2004:
        case 2005:
            return jammingAlertIdentifier;
        default:
            return std::nullopt;
    }
}

// An alert whose resolve was just sent returns to normal: revision 3 after an acknowledged alert cleared, 2
// after an unacknowledged one cleared (or one that was never raised).
bool hasJustCleared(const AlertState& state) {
    // An acknowledged active alert also has revision 2, so the two flags are needed to tell it
    // from an unacknowledged one that cleared.
    return state.revision == 3 || (state.revision == 2 && !state.active && !state.acknowledged);
}

// Revision 1 sets this apart from a fresh table entry, whose revision is 0.
constexpr AlertState normalState{false, false, 1};

}  // namespace

BridgeAlertManager::BridgeAlertManager(const SerialConfiguration& serial,
                                       const std::optional<std::filesystem::path>& logDirectory,
                                       std::chrono::milliseconds alcPeriod)
    : currentTime(Halvorn::Core::DateTime::now()),
      alcTimer(std::make_unique<Halvorn::Core::TimerCancellable>([this] { sendALC(); }, alcPeriod.count(), 0)),
      transport(std::make_unique<BridgeAlertTransport>(this)) {
    try {
        if (!transport->setConnection(makePort(serial))) {
            throw std::runtime_error("Failed to initialize serial port");
        }
        // Set before the timer starts, so that the first ALC already finds its log folder.
        if (logDirectory) this->logDirectory = *logDirectory / "Data";
        transport->connect();
        alcTimer->start();
    } catch (const std::exception& error) {
        logTrace("Initialization error: " + std::string(error.what()));
        // Closed while every member still stands: the port's close reports back to this object.
        transport.reset();
        // No destructor runs for an object whose constructor throws, so the transport had to be
        // closed here before the caller gets the original exception.
        throw;
    }
}

// No mutex is held here, because a closing port reports through onConnectionStateChanged, which
// takes it. The log closes last, as lines may still arrive until the port is gone.
BridgeAlertManager::~BridgeAlertManager() {
    alcTimer->cancel();
    transport->disconnect();
    transport.reset();
    logFile.close();
}

BridgeAlertTransport::PortPointer BridgeAlertManager::makePort(const SerialConfiguration& serial) {
    // Needs the transport to exist already, so the constructor calls this from its body, after the
    // members are initialised.
    return std::make_shared<SerialPort>(serial, *transport);
}

void BridgeAlertManager::setEventState(std::int32_t eventId, bool active) {
    const auto identifier = alertOfEvent(eventId);
    if (!identifier) return;
    std::lock_guard lock(mutex);
    AlertState& state = alertStates[*identifier];
    if (active) {
        if (state.active) return;
        state = {true, false, 1};
    } else {
        // An entry just created has revision 0 and passes this test: a resolve without a raise
        // sends one ALF with revision 2, after which the state is normal and further resolves are
        // silent.
        if (state == normalState) return;
        // The acknowledged flag is left as it is, so if the ALF could not be sent, a repeated
        // resolve arrives at the same revision again.
        state.revision = state.acknowledged ? 3 : 2;
        state.active = false;
    }
    sendALF(*identifier);
}

// The time does not advance by itself: between calls, sentences and log lines carry the last value
// set, at first the clock's at construction.
void BridgeAlertManager::setTime(const Halvorn::Core::DateTime& time) {
    std::lock_guard lock(mutex);
    currentTime = time;
}

void BridgeAlertManager::setDisabled(bool flag) {
    {
        // The flag is set and the mutex released before the line is removed: sends stop at once,
        // and the closing port can still take the mutex for its report.
        std::lock_guard lock(mutex);
        disabled = flag;
    }
    if (flag) transport->setConnection(std::nullopt);
}

void BridgeAlertManager::setSerialConfiguration(const SerialConfiguration& serial) {
    BridgeAlertTransport::PortPointer port;
    try {
        port = makePort(serial);
    } catch (const std::exception& error) {
        // The previous line stays in use when the new port cannot be made.
        onTransportError(AlertTransportKind::Serial, error.what());
        return;
    }
    transport->setConnection(port);
}

void BridgeAlertManager::onDataReceived(AlertTransportKind kind, std::string_view text) {
    if (kind != AlertTransportKind::Serial) return;
    std::lock_guard lock(mutex);
    // A read ends wherever the bytes on the line happen to end: a command may arrive in pieces, or several in
    // one read. Each LF ends one.
    for (const char c : text) {
        if (c == '\n') {
            if (!droppingLine) {
                std::string_view line = pendingLine;
                if (line.ends_with('\r')) line.remove_suffix(1);
                // The view points into pendingLine, which may be cleared only after the line is
                // handled.
                handleLine(line);
            }
            pendingLine.clear();
            droppingLine = false;
        } else if (!droppingLine) {
            // A CR counts towards the limit. Of a 300-byte line, 256 bytes are kept, the 257th
            // discards them all, and the rest is skipped up to the LF, which ends the skipping.
            if (pendingLine.size() < maxLineLength) {
                pendingLine.push_back(c);
            } else {
                pendingLine.clear();
                droppingLine = true;
            }
        }
    }
}

void BridgeAlertManager::handleLine(std::string_view line) {
    // Caught here, so that a malformed line does not stop the remaining lines of the same read.
    try {
        const AlertCommand command = BridgeAlertProcessor::parseACN(line);
        // Left out of the log as well as unanswered.
        if (command.command == 'I') return;
        logMessage("IN", "ACN", line);
        handleACN(command);
    } catch (const std::exception& error) {
        logTrace("Data processing error: " + std::string(error.what()));
    }
}

void BridgeAlertManager::handleACN(const AlertCommand& command) {
    if ((!command.manufacturer.empty() && command.manufacturer != bridgeManufacturer) || command.status != 'C') {
        logTrace("Invalid ACN message received.");
        return;
    }
    // The table stays empty until the first mapped event, so even a request for all alerts gets no
    // reply before then.
    if (alertStates.empty()) {
        logTrace("No alert states available to process ACN message.");
        return;
    }
    // No manufacturer and identifier 0 address all alerts: Q repeats the ALF of the active ones, S
    // answers an ARC for each of them. Other commands go on to the lookup by identifier.
    if (command.manufacturer.empty() && command.identifier == 0) {
        if (command.command == 'Q') {
            sendALF(std::nullopt);
            return;
        }
        if (command.command == 'S') {
            for (const auto& [identifier, state] : alertStates) {
                if (state.active) sendARC(identifier);
            }
            return;
        }
    }
    const auto found = alertStates.find(command.identifier);
    if (found == alertStates.end()) return;
    AlertState& state = found->second;
    if (!state.active) {
        logTrace("Alert state is not active for the given identifier.");
        return;
    }
    switch (command.command) {
        case 'A':
            // A repeated acknowledgement changes nothing and gets no second ALF. The first takes a
            // raised alert from revision 1 to 2, and a later resolve then gives 3.
            if (state.acknowledged) return;
            state.acknowledged = true;
            state.revision = 2;
            sendALF(command.identifier);
            sendALCLocked();
            return;
        case 'Q':
            sendALF(command.identifier);
            return;
        default:
            logTrace("Invalid command received in ACN message.");
    }
}

void BridgeAlertManager::sendALF(std::optional<std::uint32_t> identifier) {
    if (identifier) {
        const auto found = alertStates.find(*identifier);
        if (found == alertStates.end()) {
            logTrace("Bridge Alert Manager: Alert identifier not found in alert states.");
            return;
        }
        sendAlertALF(found->first, found->second);
        return;
    }
    // The first name bound here holds the identifier; whether the alert is active is in the state.
    for (auto& [active, state] : alertStates) {
        if (state.active) sendAlertALF(active, state);
    }
}

void BridgeAlertManager::sendAlertALF(std::uint32_t identifier, AlertState& state) {
    try {
        sendMessage(BridgeAlertProcessor::createALF(currentTime, identifier, state), false, "ALF");
        // Reset only after the send, because the sentence must carry the clearing revision. A
        // raised, acknowledged and resolved alert goes out with 3 and is then stored as inactive,
        // unacknowledged, 1.
        if (hasJustCleared(state)) state = normalState;
    } catch (const std::exception& error) {
        logTrace("Bridge Alert Manager: Error processing ALF message for alert ID " + std::to_string(identifier) +
                 " : " + error.what());
    }
}

void BridgeAlertManager::sendARC(std::uint32_t identifier) {
    try {
        sendMessage(BridgeAlertProcessor::createARC(currentTime, identifier), false, "ARC");
    } catch (const std::exception& error) {
        logTrace("Bridge Alert Manager: " + std::string(error.what()));
    }
}

void BridgeAlertManager::sendALC() {
    std::lock_guard lock(mutex);
    sendALCLocked();
}

// For callers that already hold the mutex, such as handleACN; locking it again through sendALC
// would be undefined behaviour.
void BridgeAlertManager::sendALCLocked() { sendMessage(BridgeAlertProcessor::createALC(alertStates), false, "ALC"); }

void BridgeAlertManager::sendMessage(const std::string& sentence, bool inbound, std::string_view type) {
    // The pointer is null while the transport is being destroyed. The line ending is added for the
    // wire only, since the log writes its own.
    if (transport && !disabled) transport->write(sentence + "\r\n");
    logMessage(inbound ? "IN" : "OUT", type, sentence);
}

void BridgeAlertManager::logMessage(std::string_view direction, std::string_view type, std::string_view text) {
    openLogFile();
    if (!logFile.is_open()) {
        logTrace("BAM log file is not open. Unable to log message.");
        return;
    }
    logFile << currentTime.toString(logTimeStyle) << " [" << direction << "] " << type << ": " << text << '\n';
    logFile.flush();
}

void BridgeAlertManager::openLogFile() {
    if (logDirectory.empty()) return;
    char name[32];
    std::snprintf(name, sizeof name, "BAM_%04d_%02d_%02d.txt", currentTime.year, currentTime.month, currentTime.day);
    const std::filesystem::path path = logDirectory / name;
    // The path changes only with the date, so this also ends the attempt early when today's file
    // failed to open.
    if (path.string() == selectedLogPath) return;
    if (logFile.is_open()) logFile.close();
    // Selected whatever happens next: a file that cannot be had is tried again on the next date, not at every
    // line. The log never stands in the way of what is sent to the bridge, so its failures are only traced.
    selectedLogPath = path.string();
    std::error_code error;
    std::filesystem::create_directories(logDirectory, error);
    if (!error) {
        logFile.clear();
        // Appending lets a restart on the same day continue that day's file.
        logFile.open(path, std::ios::out | std::ios::app);
    }
    if (!logFile.is_open()) logTrace("Failed to open BAM log file: " + path.string());
}

// Takes the mutex, so nothing that makes the port report a change may be called while holding it.
void BridgeAlertManager::onConnectionStateChanged(AlertTransportKind kind, bool connected) {
    std::lock_guard lock(mutex);
    // A line that closed may have left half a command; the next opening starts afresh.
    if (!connected) {
        pendingLine.clear();
        droppingLine = false;
    }
    logTrace("Connection state changed for " + std::string(toString(kind)) + ":" +
             (connected ? "Connected" : "Disconnected"));
}

void BridgeAlertManager::onTransportError(AlertTransportKind kind, std::string_view message) {
    // No mutex: this may come back from a write made while it is held.
    logTrace("Transport error (" + std::string(toString(kind)) + "): " + std::string(message));
}

// Touches no member, so it can be called with or without the mutex.
void BridgeAlertManager::logTrace(const std::string& text) {
    Halvorn::Logging::TraceLogger::instance().write(traceChannel, text, true, &std::cout, true, true);
}

}  // namespace Trelmar::BridgeAlert

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridgealert/AlertTable.h"
#include "bridgealert/BridgeAlertProcessor.h"
#include "bridgealert/BridgeAlertTransport.h"
#include "bridgealert/IBridgeAlertManager.h"
#include "bridgealert/ITransportCallback.h"
#include "core/DateTime.h"
#include "core/FileStream.h"
#include "core/Timer.h"
#include "socketcomms/SerialConfiguration.h"

namespace Trelmar::BridgeAlert {

// Reports the engine's spoofing and jamming alerts to the ship's bridge alert system over a serial line and
// follows what the bridge answers. Each alert is sent as an ALF at every change, the list of active alerts as
// an ALC once a period (the first at construction), and the bridge's ACN commands (acknowledge, repeat,
// silence) are answered. Every sentence sent or accepted is also written to a daily BAM log
// `<log directory>/Data/BAM_yyyy_mm_dd.txt` when a log directory is given.
//
// Calls come from the output manager, from the ALC timer and from the serial port's threads; one mutex guards
// the alerts, the time and the log. The line is never opened, closed or replaced under that mutex, since a
// closing port waits for its read thread, which may be waiting for the mutex.
class BridgeAlertManager : public IBridgeAlertManager, public ITransportCallback {
public:
    static constexpr std::chrono::milliseconds defaultAlcPeriod{30000};
    // Bytes a received line may hold before its LF; a longer line is dropped whole.
    static constexpr std::size_t maxLineLength = 256;

    // Opens the line and sends the first ALC. Throws std::runtime_error "Failed to initialize serial port" when
    // the port cannot be taken in use, and any other exception of the set-up, after tracing it. A line that is
    // merely absent is traced; the manager runs on and the line can be set again.
    BridgeAlertManager(const Halvorn::SocketComms::SerialConfiguration& serial,
                       const std::optional<std::filesystem::path>& logDirectory,
                       std::chrono::milliseconds alcPeriod = defaultAlcPeriod);
    // Stops the ALC, then closes the line.
    ~BridgeAlertManager() override;
    BridgeAlertManager(const BridgeAlertManager&) = delete;
    BridgeAlertManager& operator=(const BridgeAlertManager&) = delete;

    // A raise or resolve of an engine event: 206 drives the spoofing alert, 2004 and 2005 the jamming alert;
    // other ids are ignored.
    void setEventState(std::int32_t eventId, bool active) override;
    // The UTC time written in the sentences and the log, and the date of the log file.
    void setTime(const Halvorn::Core::DateTime& time) override;
    // While disabled nothing reaches the line, which is closed; alerts, the ALC and the log go on. Clearing the
    // flag opens nothing by itself.
    void setDisabled(bool disabled) override;
    // Replaces the line by a new one with these settings and opens it; a line that does not open is traced.
    void setSerialConfiguration(const Halvorn::SocketComms::SerialConfiguration& serial) override;

    void onDataReceived(AlertTransportKind kind, std::string_view text) override;
    void onConnectionStateChanged(AlertTransportKind kind, bool connected) override;
    void onTransportError(AlertTransportKind kind, std::string_view message) override;

private:
    BridgeAlertTransport::PortPointer makePort(const Halvorn::SocketComms::SerialConfiguration& serial);

    // Everything below runs with the mutex held.
    void handleLine(std::string_view line);
    void handleACN(const AlertCommand& command);
    void sendALF(std::optional<std::uint32_t> identifier);
    void sendAlertALF(std::uint32_t identifier, AlertState& state);
    void sendARC(std::uint32_t identifier);
    void sendALC();  // the timer's: takes the mutex
    void sendALCLocked();
    void sendMessage(const std::string& sentence, bool inbound, std::string_view type);
    void logMessage(std::string_view direction, std::string_view type, std::string_view text);
    void openLogFile();
    static void logTrace(const std::string& text);

    std::mutex mutex;
    Halvorn::Core::DateTime currentTime;
    AlertTable alertStates;
    bool disabled = false;
    // The received bytes since the last LF; while `droppingLine` the rest of an over-long line is skipped.
    std::string pendingLine;
    bool droppingLine = false;

    std::filesystem::path logDirectory;  // empty: no BAM log
    std::string selectedLogPath;
    Halvorn::Core::OutputFile logFile;

    std::unique_ptr<Halvorn::Core::TimerCancellable> alcTimer;
    // Last: its port's threads call this object, so it goes first.
    std::unique_ptr<BridgeAlertTransport> transport;
};

}  // namespace Trelmar::BridgeAlert

#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "bridgealert/BridgeAlertConfiguration.h"
#include "bridgealert/IBridgeAlertManager.h"
#include "core/Clock.h"
#include "core/DateTime.h"
#include "core/GNSSTime.h"
#include "encoders/EngineStatus.h"
#include "encoders/TransportConfiguration.h"
#include "encoders/VMSConfiguration.h"
#include "encoders/VMSEncoder.h"
#include "events/Event.h"
#include "events/EventLogger.h"
#include "gnssdata/AlmanacStore.h"
#include "gnssdata/InterferenceStatus.h"
#include "gnssdata/SVIdentifier.h"
#include "gnssdata/ScintillationInitialInformation.h"
#include "output/ITidesProcessor.h"
#include "socketcomms/BaseEncoder.h"
#include "socketcomms/IEncoder.h"

namespace Halvorn::SocketComms {
class FileConnection;
class SerialPort;
class SocketServer;
}  // namespace Halvorn::SocketComms

namespace Trelmar::Output {

// The hub of the output side. The receiver side pushes values into it; it keeps the engine status, raises and
// resolves events and drives the output encoders, each with exactly one transport: a TCP or WebSocket server,
// a serial line or a file. It has no thread of its own: every operation runs on its caller's thread, and one
// lock (getMutex) guards its members and the engine status.
//
// The monitoring encoders are shared: an event being delivered keeps the encoders it is sent to alive until the
// send is done, even while the output is removed, since event delivery takes no lock of the manager's own.
class OutputManager {
public:
    // Which encoder a transport serves; empty when none.
    struct EncoderReference {
        enum class Kind { None, Monitoring, Tides };
        Kind kind = Kind::None;
        Halvorn::SocketComms::BaseEncoder* encoder = nullptr;

        bool empty() const { return kind == Kind::None; }
        friend bool operator==(const EncoderReference&, const EncoderReference&) = default;
    };

    // Resolved with every occurrence when the scintillation history is cleared.
    static constexpr std::int32_t scintillationEvent = 292;
    // GNSS seconds a condition must persist before its event is raised (806), or stay clear before its event is
    // resolved (206, 292, 2001 to 2005).
    static constexpr double raiseHoldOff = 60.0;
    static constexpr double resolveHoldOff = 900.0;
    // The least time between two notifications of a rate-limited feature.
    static constexpr std::chrono::seconds notificationInterval{2};

    // The default bridge alert factory: the manager on the serial line; none when it cannot be set up, which is
    // said on the "Configuration" trace.
    static std::shared_ptr<BridgeAlert::IBridgeAlertManager> makeBridgeAlertManager(
        const Halvorn::SocketComms::SerialConfiguration& serial, const std::optional<std::filesystem::path>& logs);

    // Uses the given event logger and almanac store (the process-wide ones by default) for as long as it lives,
    // and makes the bridge alert manager with the factory when a bridge alert link is configured.
    explicit OutputManager(Halvorn::Events::EventLogger& eventLogger = Halvorn::Events::EventLogger::getInstance(),
                           GNSSData::AlmanacStore& almanacStore = GNSSData::AlmanacStore::getInstance(),
                           BridgeAlert::BridgeAlertManagerFactory bridgeAlertFactory = makeBridgeAlertManager);
    // Stops first.
    ~OutputManager();
    OutputManager(const OutputManager&) = delete;
    OutputManager& operator=(const OutputManager&) = delete;

    // Builds a new engine status for a receiver that tracks these constellations and L-band beams. Called once,
    // before outputs are added and before any input runs (it takes no lock).
    void setConfiguration(const std::set<std::int32_t>& constellations, const std::set<std::int32_t>& beamIds);

    // Starts every transport and heartbeat, then listens to the event logger and the almanac store. A port
    // another program holds throws the server's Poco::Net::NetException; the manager can still be stopped.
    void start();
    // The transport and heartbeat part of start alone, after outputs were added to a running manager.
    void startServers();
    // Stops listening, then destroys every transport and encoder. A second call finds nothing more to do.
    void stop();

    // Adds a monitoring encoder with its transport; false, keeping nothing, when the transport is refused: UDP or
    // no transport, a port that one of this manager's servers uses, a serial port or file path already in use.
    // Errors of building the transport (a file whose folder cannot be made: std::filesystem::filesystem_error)
    // are thrown, and nothing is kept either. setConfiguration must have run.
    bool addEncoder(const Halvorn::Encoders::VMSConfiguration& configuration,
                    const Halvorn::Encoders::TransportConfiguration& transport);
    // Destroys the transport that matches the configuration, then its encoder; nothing when none matches.
    void removeEncoder(const Halvorn::Encoders::TransportConfiguration& transport);

    // With the lock held.
    EncoderReference findTransport(const Halvorn::Encoders::TransportConfiguration& transport) const;
    bool isPortInUse(std::uint16_t port) const;
    bool isFilePathInUse(const std::filesystem::path& path) const;

    // How many encoders the manager holds.
    std::size_t getEncoderCount();

    // Fan-out to every monitoring encoder, in the order they were added.
    void sendAlert(std::string_view text);
    void sendDisconnect(std::string_view reason);
    void clearTidesHistory();
    // Also resolves every occurrence of the scintillation event.
    void clearScintillationHistory();
    void setScintillationHistory(std::vector<Halvorn::Encoders::ScintillationInitialInformation> history);

    // The gateway for events that must not flicker: 806 is raised only once it has been reported active for the
    // raise hold-off, and 206, 292 and 2001 to 2005 are resolved only once they have been reported clear for the
    // resolve hold-off, both in GNSS time (served by updateTime). Every other event is raised or resolved (every
    // occurrence) at once. Never called with the manager's lock held.
    void setEventState(std::int32_t eventId, bool active);

    // The time of a new epoch: stored, handed to the event logger, the monitoring encoders, the tides processor and
    // the bridge alert manager; then the correction time-out events 109 to 111 and the hold-offs.
    void updateTime(const Halvorn::Core::GPSTime& time, double leapSeconds, bool leapSecondNow);

    // Tells the monitoring clients that a feature was switched on or off: on a change only, except "RFSpectrum",
    // "InterferenceMitigation", "Heading" and "AdminPinSet", which are told at most once per notification
    // interval, changed or not (a call within the interval is dropped).
    void setFeatureState(std::string_view name, bool enabled);

    // Heading events count only while the heading source is external.
    void raiseHeadingEvent(std::int32_t eventId, bool active);
    void setExternalHeadingSource(bool external);

    // "Warning" and "Bad" raise 292; any other text starts its resolve hold-off.
    void setScintillationStatus(std::string_view status);
    // 0 off, 1 on, 2 spoofing detected (raises 206 and the bridge's spoofing alert).
    void setSpoofingState(std::int32_t level);
    // 1 (calibrating) raises 205, any other state resolves it.
    void setSpoofingCalibrationState(std::int32_t state);
    // The interference events 2001 to 2003 and the jamming events 2004 and 2005 of one receiver report, the
    // bridge's jamming alert, and the report kept in the engine status.
    void setInterference(const GNSSData::InterferenceStatus& status);
    // The two flags of the L-band link state, (enabled, locked): 105 is up while the link is not enabled.
    void setCorrectionLinkEvent(std::pair<bool, bool> state);
    // Null detaches the tides processor and resolves its open events 701 and 703 to 708 at once.
    void setTidesProcessor(ITidesProcessor* processor);
    // Creates, reconfigures or disables the bridge alert manager.
    void configureBridgeAlert(const BridgeAlert::BridgeAlertConfiguration& configuration);

    std::mutex& getMutex() { return mutex; }
    // Only while holding getMutex, and only after setConfiguration.
    Halvorn::Encoders::EngineStatus& getEngineStatus();

private:
    template <typename Transport>
    struct TransportEntry {
        EncoderReference encoder;
        std::unique_ptr<Transport> transport;
    };

    // Lock held. False when the transport is refused.
    bool addTransport(const Halvorn::Encoders::TransportConfiguration& transport, EncoderReference reference,
                      Halvorn::SocketComms::IEncoder& listener);
    // Lock held: drops the encoder from its list (an event being delivered may still hold it).
    void releaseEncoder(const EncoderReference& reference);
    std::vector<std::shared_ptr<Halvorn::Encoders::VMSEncoder>> takeEncoderSnapshot();

    // An event held by the raise hold-off since `since`; raised once the hold-off is over.
    struct PendingRaise {
        Halvorn::Core::GPSTime since;
        bool raised = false;
    };

    // Lock held: the steps of setFeatureState.
    void applyFeatureState(std::string_view name, bool enabled);
    // Lock held: the resolve hold-off steps of updateTime.
    void releaseResolves(const Halvorn::Core::GPSTime& now);
    // Lock held: whether a jamming event still keeps the bridge's jamming alert up.
    bool isJammingHeld(std::int32_t eventId, const Halvorn::Core::GPSTime& now) const;
    bool isEventActive(std::int32_t eventId);

    void onEvent(const Halvorn::Events::Event& event);
    void onAlmanacUpdated(Halvorn::Constellations::SVIdentifier satellite);

    // The calendar time of the current epoch as day/month/year, which names the dated output files. It is asked
    // from inside sends, also on the heartbeat threads, so it is kept under a lock of its own.
    std::string getDateText() const;
    // Lock held: the calendar time and its date text.
    void setCalendarTime(const Halvorn::Core::DateTime& time);

    std::mutex mutex;
    std::uint64_t linkUidCounter = 1;
    Halvorn::Core::GPSTime gnssTime;
    Halvorn::Core::DateTime calendarTime;
    std::set<std::int32_t> constellations;
    std::unique_ptr<Halvorn::Encoders::EngineStatus> engineStatus;
    ITidesProcessor* tidesProcessor = nullptr;

    std::map<std::int32_t, PendingRaise> pendingRaises;
    // Event id -> when the condition was reported clear.
    std::map<std::int32_t, Halvorn::Core::GPSTime> pendingResolves;
    // The hold-resolve events whose last report was "active".
    std::set<std::int32_t> reportedActive;
    std::atomic<bool> externalHeadingSource{false};
    std::unordered_map<std::string, bool> featureStates;
    std::map<std::string, Halvorn::Core::Clock::SteadyTime, std::less<>> lastNotificationTimes;
    BridgeAlert::BridgeAlertManagerFactory bridgeAlertFactory;
    std::shared_ptr<BridgeAlert::IBridgeAlertManager> bridgeAlertManager;

    // Taken briefly, after the manager's lock when both are held, and never while an encoder is called.
    std::mutex encoderListMutex;
    std::vector<std::shared_ptr<Halvorn::Encoders::VMSEncoder>> monitoringEncoders;

    std::vector<TransportEntry<Halvorn::SocketComms::SocketServer>> tcpEntries;
    std::vector<TransportEntry<Halvorn::SocketComms::SocketServer>> webSocketEntries;
    std::vector<TransportEntry<Halvorn::SocketComms::FileConnection>> fileEntries;
    std::vector<TransportEntry<Halvorn::SocketComms::SerialPort>> serialEntries;

    mutable std::mutex dateTextMutex;
    std::string dateText;

    Halvorn::Events::EventLogger& eventLogger;
    GNSSData::AlmanacStore& almanacStore;
    std::atomic<bool> listening{false};
    boost::signals2::scoped_connection almanacConnection;
};

}  // namespace Trelmar::Output

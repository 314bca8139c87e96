#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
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
#include "encoders/TidesConfiguration.h"
#include "encoders/TidesEncoder.h"
#include "encoders/TransportConfiguration.h"
#include "encoders/VMSConfiguration.h"
#include "encoders/VMSEncoder.h"
#include "events/Event.h"
#include "events/EventLogger.h"
#include "gnssdata/AlmanacStore.h"
#include "gnssdata/InterferenceStatus.h"
#include "gnssdata/SVIdentifier.h"
#include "gnssdata/ScintillationInitialInformation.h"
#include "gnssdata/VisibilityPredictor.h"
#include "output/IOutputManager.h"
#include "output/ITidesProcessor.h"
#include "output/VesselReference.h"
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
class OutputManager : public IOutputManager {
public:
    // Which encoder a transport serves; empty when none.
    struct EncoderReference {
        enum class Kind { None, Monitoring, Tides };
        Kind kind = Kind::None;
        Halvorn::SocketComms::BaseEncoder* encoder = nullptr;

        bool empty() const { return kind == Kind::None; }
        friend bool operator==(const EncoderReference&, const EncoderReference&) = default;
    };

    // The trace channel of the manager's own failures.
    static constexpr std::string_view traceChannel = "OutputManager";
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

    // An output that could not be started. It is no longer held: its transport and encoder are gone.
    struct StartFailure {
        // What it is, as the configuration names it: "VMS output on WebSocket port 9951".
        std::string output;
        // Why, as traced.
        std::string reason;
        // What its start threw (a server whose port another program holds: Poco::Net::NetException); null for a
        // serial line that did not open, which is recorded rather than thrown.
        std::exception_ptr error;
    };

    // What an output is, as the configuration names it: "VMS output on WebSocket port 9951", "Tides output on
    // serial port COM5".
    static std::string describeOutput(EncoderReference::Kind kind,
                                      const Halvorn::Encoders::TransportConfiguration& transport);

    // Starts every transport and heartbeat, then listens to the event logger and the almanac store. Each output
    // starts on its own: one that cannot start is dropped with its encoder, traced with why, and returned, in the
    // order the outputs were added; the others start all the same.
    std::vector<StartFailure> start();
    // The transport and heartbeat part of start alone, after outputs were added to a running manager. Outputs that
    // run already go on as they are.
    std::vector<StartFailure> startServers();
    // Stops listening, then destroys every transport and encoder. A second call finds nothing more to do.
    void stop();

    // Adds a monitoring encoder with its transport; false, keeping nothing, when the transport is refused: UDP or
    // no transport, a port that one of this manager's servers uses, a serial port or file path already in use.
    // Errors of building the transport (a file whose folder cannot be made: std::filesystem::filesystem_error)
    // are thrown, and nothing is kept either. setConfiguration must have run.
    bool addEncoder(const Halvorn::Encoders::VMSConfiguration& configuration,
                    const Halvorn::Encoders::TransportConfiguration& transport);
    // Adds a tides encoder with its transport, refused as a monitoring one is. A file output writes one file per
    // date of the records (name_yyyymmdd.ext), flushed after every line.
    bool addEncoder(const Halvorn::Encoders::TidesConfiguration& configuration,
                    const Halvorn::Encoders::TransportConfiguration& transport);
    // Gives the tides encoder of the matching transport its new settings; nothing for any other output.
    void updateEncoder(const Halvorn::Encoders::TidesConfiguration& configuration,
                       const Halvorn::Encoders::TransportConfiguration& transport);
    // Destroys the transport that matches the configuration, then its encoder; nothing when none matches.
    void removeEncoder(const Halvorn::Encoders::TransportConfiguration& transport);
    // Whether the encoder of the matching transport has a client; false when none matches.
    bool hasClients(const Halvorn::Encoders::TransportConfiguration& transport);
    // The ports of the monitoring outputs served over a WebSocket, in the order they were added.
    std::vector<std::uint16_t> getMonitoringWebSocketPorts();

    // With the lock held.
    EncoderReference findTransport(const Halvorn::Encoders::TransportConfiguration& transport) const;
    bool isPortInUse(std::uint16_t port) const;
    bool isFilePathInUse(const std::filesystem::path& path) const;

    // How many encoders the manager holds.
    std::size_t getEncoderCount();

    // Fan-out to every monitoring encoder, in the order they were added.
    void sendAlert(std::string_view text) override;
    void sendDisconnect(std::string_view reason) override;
    void clearTidesHistory();
    // Also resolves every occurrence of the scintillation event.
    void clearScintillationHistory() override;
    void setScintillationHistory(std::vector<Halvorn::Encoders::ScintillationInitialInformation> history) override;

    // The gateway for events that must not flicker: 806 is raised only once it has been reported active for the
    // raise hold-off, and 206, 292 and 2001 to 2005 are resolved only once they have been reported clear for the
    // resolve hold-off, both in GNSS time (served by updateTime). Every other event is raised or resolved (every
    // occurrence) at once. Never called with the manager's lock held.
    void setEventState(std::int32_t eventId, bool active) override;

    // The time of a new epoch: stored, handed to the event logger, the monitoring encoders, the tides processor and
    // the bridge alert manager; then the correction time-out events 109 to 111 and the hold-offs.
    void updateTime(const Halvorn::Core::GPSTime& time, double leapSeconds, bool leapSecondNow) override;

    // Tells the monitoring clients that a feature was switched on or off: on a change only, except "RFSpectrum",
    // "InterferenceMitigation", "Heading" and "AdminPinSet", which are told at most once per notification
    // interval, changed or not (a call within the interval is dropped).
    void setFeatureState(const std::string& name, bool enabled) override;

    // Heading events count only while the heading source is external.
    void raiseHeadingEvent(std::int32_t eventId, bool active) override;
    void setExternalHeadingSource(bool external) override;

    // "Warning" and "Bad" raise 292; any other text starts its resolve hold-off.
    void setScintillationStatus(const std::string& status) override;
    // 0 off, 1 on, 2 spoofing detected (raises 206 and the bridge's spoofing alert).
    void setSpoofingState(std::int32_t level) override;
    // 1 (calibrating) raises 205, any other state resolves it.
    void setSpoofingCalibrationState(std::int32_t state) override;
    // The interference events 2001 to 2003 and the jamming events 2004 and 2005 of one receiver report, the
    // bridge's jamming alert, and the report kept in the engine status.
    void setInterference(const GNSSData::InterferenceStatus& status) override;
    // The two flags of the L-band link state, (enabled, locked): 105 is up while the link is not enabled.
    void setCorrectionLinkEvent(bool enabled, bool locked) override;
    // Null detaches the tides processor and resolves its open events 701 and 703 to 708 at once.
    void setTidesProcessor(ITidesProcessor* processor);
    // Creates, reconfigures or disables the bridge alert manager.
    void configureBridgeAlert(const BridgeAlert::BridgeAlertConfiguration& configuration);

    std::mutex& getMutex() override { return mutex; }
    // Only while holding getMutex, and only after setConfiguration.
    Halvorn::Encoders::EngineStatus& getEngineStatus() override;

    // The scintillation monitor's values, under the lock.
    Halvorn::Core::DateTime getCalendarTime() override;
    void setSignalValues(const GNSSData::SatelliteList& satellites, const GNSSData::SignalTable& values) override;
    void setScintillation(double z4, const std::string& status) override;

    // Headings (radians). A heading clears one report of 501 and 503; a receiver heading makes the external one
    // invalid unless the heading source is external.
    void setHeading(double heading, bool external) override;
    void setHeadingSD(double value) override;
    void clearHeadingSD() override;
    // Raises 501; the receiver heading and its SD become invalid.
    void setHeadingNoData() override;
    // The heading input is gone: every heading invalid, 503 resolved with every occurrence.
    void clearHeading() override;
    // Added to INS headings, which are then wrapped into [0, 2pi).
    void setHeadingDisplayOffset(double offset);

    // INS: a new record clears one report of 602; a good status turning bad raises 603, a good one clears one
    // report of it. The offsets, heave and height apply only while a record is held.
    void setINSData(const Halvorn::Encoders::INSRecord& record) override;
    void setINSOffsets(const Halvorn::Encoders::LeverArmCalibration& calibration) override;
    void setINSHeave(double heave) override;
    void setINSEllipsoidHeight(double height) override;
    // INS monitoring off: the record dropped, 602 resolved with every occurrence.
    void clearINS() override;

    // Radios: values are kept only for a receiver model with the radio and while the radio is enabled.
    // Disabling one resolves every occurrence of 1301.
    void setMFEnabled(bool enabled) override;
    void setUHFEnabled(bool enabled) override;
    void setMFStatus(const Halvorn::Encoders::MFStatus& status) override;
    void setUHFSignal(double signal, bool status) override;
    void setUHFChannel(double frequency) override;
    void setUHFRate(std::int32_t link) override;

    // Disabling resolves every occurrence of 1401, 1402 and 1410.
    void setSBASEnabled(bool enabled) override;
    // Valid only while SBAS is enabled; otherwise the values stay and are marked invalid.
    void setSBASCorrection(const Halvorn::Encoders::SBASCorrection& correction) override;
    void setPTPStatus(const std::string& status, const std::string& source) override;
    // A source other than 0 and 1 or a state other than 0 to 2 is refused with a "ReceiverErrors" trace line.
    void setNTRIPInformation(const Halvorn::Encoders::NTRIPInformation& information) override;
    void setSpoofingCalibration(const Halvorn::Core::DateTime& lastCalibration) override;
    void setRFSpectrumPath(bool secondPath) override;
    // Spectra of signal type 19 are kept only with the second path selected, every other type only without.
    void setRFSpectrum(const Halvorn::Encoders::RFSpectrum& spectrum) override;

    // Receiver identity: each re-sends the receiver part of the greeting to the monitoring clients.
    // A held model always reports interference mitigation.
    void setReceiverCapabilities(const std::optional<Configuration::ReceiverModel>& model) override;
    void setGNSSInformation(const std::vector<Configuration::GNSSCardInfo>& cards) override;
    void setGNSSIdentity(const std::vector<Configuration::GNSSCardInfo>& cards,
                         const Halvorn::Encoders::LBandInformation::CardInformation& lbandCard) override;
    void setGNSSAltModels(const std::vector<std::string>& models);
    // 0 for the high-end receiver (its solution height and vertical SDs apply), 1 for the compact one.
    void setReceiverType(std::int32_t type);

    // The secondary solution summary and the values applied to the next epoch's solutions.
    void setPositionQuality(std::int32_t satellitesUsed, double hdop,
                            const std::vector<std::string>& constellations) override;
    void setPositionStatus(double sd2D, std::int32_t type, const std::string& status) override;
    void setSolutionHeight(double height) override;
    void setVerticalSD(double sd, std::int32_t solutionType) override;

    // Vessel references, targets and their positions: a reference position is that of the selected solution,
    // moved by the reference's offset turned by the heading (without a heading only at-solution references).
    void setVesselReferences(const std::vector<VesselReference>& references);
    void setTargets(const std::vector<Target>& targets);
    // The reference position of that id, else the position of the target with that id; std::out_of_range
    // "invalid map<K, T> key" otherwise.
    Halvorn::Core::GeodeticVector getTargetPosition(std::uint64_t id);
    // "IMU" computes tides from the INS position.
    void setTidesReferencePoint(const std::string& referencePoint);
    Halvorn::Core::GPSTime getGNSSTime() override;

    // Correction links, beams and satellites.
    std::uint64_t getCurrentLinkUid() override;
    GNSSData::CorrectionLink& getLink(std::uint64_t uid) override;
    void updateSatelliteStatus(const GNSSData::SatelliteList& satellites,
                               const GNSSData::SignalTable& signalLevels) override;
    // std::out_of_range for a beam id other than 0, 1 and 2.
    void setBeamStatusEvents(std::int32_t beamId, const std::vector<GNSSData::BeamAssignment::Entry>& entries) override;
    void updateLinkServices() override;
    bool isServiceEnabled(std::int32_t solutionType) override;
    std::set<std::int32_t> getServiceConstellations(std::int32_t service) override;
    std::set<std::int32_t> getTrackedConstellations() override;
    GNSSData::SatelliteList getTrackedSatellites() override;

    // Once per epoch, under the lock throughout (released on every way out): tides, and with monitoring
    // encoders the solution events, time-outs, geometry, targets and one status message per encoder.
    void processEpoch(std::vector<GNSSData::SolutionInformation> solutions, std::int32_t selectedType,
                      bool selectedINSAided, const std::optional<Halvorn::NovAtel::INSPVAXLog>& insLog) override;

private:
    template <typename Transport>
    struct TransportEntry {
        EncoderReference encoder;
        std::unique_ptr<Transport> transport;
        // What it was made from, and when: entries of every kind are started, and their failures told, in the
        // order they were added.
        Halvorn::Encoders::TransportConfiguration configuration;
        std::uint64_t order = 0;
    };

    // Lock held. False when the transport is refused.
    bool addTransport(const Halvorn::Encoders::TransportConfiguration& transport, EncoderReference reference,
                      Halvorn::SocketComms::IEncoder& listener);
    // Lock held: drops the encoder from its list (an event being delivered may still hold it).
    void releaseEncoder(const EncoderReference& reference);
    // Lock held: drops an entry's transport, then its encoder (the transport reports to the encoder until it is
    // destroyed); the entry that followed it.
    template <typename Transport>
    auto dropEntry(std::vector<TransportEntry<Transport>>& entries,
                   typename std::vector<TransportEntry<Transport>>::iterator entry) ->
        typename std::vector<TransportEntry<Transport>>::iterator;
    // Lock held: starts the transport of each entry; an entry whose start throws or leaves it unstarted (the reason
    // returned) is dropped with its encoder and recorded with its order.
    template <typename Transport, typename Start>
    void startEntries(std::vector<TransportEntry<Transport>>& entries, Start start,
                      std::vector<std::pair<std::uint64_t, StartFailure>>& failures);
    std::vector<std::shared_ptr<Halvorn::Encoders::VMSEncoder>> takeEncoderSnapshot();

    // An event held by the raise hold-off since `since` (not valid when reported before the first valid GNSS time);
    // raised once the hold-off is over.
    struct PendingRaise {
        Halvorn::Core::GPSTime since;
        bool raised = false;
    };

    // Lock held: the steps of setFeatureState.
    void applyFeatureState(std::string_view name, bool enabled);
    // Lock held: a report held by a hold-off before the first valid GNSS time counts from the first valid time; until
    // one arrives it is not judged.
    void dateEarlyReports(const Halvorn::Core::GPSTime& time);
    // Lock held: the resolve hold-off steps of updateTime.
    void releaseResolves(const Halvorn::Core::GPSTime& now);
    // Lock held: whether a jamming event still keeps the bridge's jamming alert up.
    bool isJammingHeld(std::int32_t eventId, const Halvorn::Core::GPSTime& now) const;
    bool isEventActive(std::int32_t eventId);

    // Lock held: the steps of the status inputs and of processEpoch.
    bool hasModelFlag(bool Configuration::ReceiverModel::*flag) const;
    void sendReceiverInformation();
    std::optional<double> currentHeading() const;
    bool isServiceAvailable(std::int32_t solutionType) const;
    // The reference position of each vessel reference from the solution; std::logic_error for a position the
    // rhumb line cannot use.
    void computeReferencePositions(const GNSSData::SolutionInformation& solution, std::optional<double> heading);
    std::optional<Halvorn::Encoders::TideInformation> processTides(
        const std::vector<GNSSData::SolutionInformation>& solutions,
        const std::optional<Halvorn::NovAtel::INSPVAXLog>& insLog);
    Halvorn::Encoders::TideInformation computeINSTides(GNSSData::SolutionInformation solution,
                                                       const std::optional<Halvorn::NovAtel::INSPVAXLog>& insLog);
    // Lock held: the processor's record to every tides encoder, then back to the caller.
    Halvorn::Encoders::TideInformation sendTides(Halvorn::Encoders::TideInformation information);
    void computeSolutionDeltas(std::vector<GNSSData::SolutionInformation>& solutions) const;
    void updateSolutionEvents(const std::vector<GNSSData::SolutionInformation>& solutions);
    void updateCurrentSolutionEvents(const std::vector<GNSSData::SolutionInformation>& solutions);
    void evaluateSolutionCondition(std::int32_t kind, std::int32_t eventId,
                                   const GNSSData::SolutionInformation& solution,
                                   const GNSSData::SolutionInformation* previous);
    void applyCorrectionSourceRule(std::int32_t eventId, const GNSSData::SolutionInformation& solution,
                                   const GNSSData::SolutionInformation* previous);
    bool hasSignalDrop(const GNSSData::SolutionInformation& solution, const GNSSData::SignalTable& previous) const;
    void rebuildPreviousSignalLevels(const std::vector<GNSSData::SolutionInformation>& solutions);
    void checkTimeouts();
    void updateGeometry(const GNSSData::SolutionInformation& selected);
    std::optional<std::vector<Halvorn::Encoders::TargetRange>> computeTargetRanges(
        const GNSSData::SolutionInformation& selected);

    void onEvent(const Halvorn::Events::Event& event);
    void onAlmanacUpdated(Halvorn::Constellations::SVIdentifier satellite);

    // The calendar time of the current epoch as day/month/year, which names the dated output files. It is asked
    // from inside sends, also on the heartbeat threads, so it is kept under a lock of its own.
    std::string getDateText() const;
    // Lock held: the calendar time and its date text.
    void setCalendarTime(const Halvorn::Core::DateTime& time);

    // The last correction source of a PPP solution type and when its change was last reported.
    struct CorrectionSource {
        Halvorn::Core::GPSTime changed;
        std::int32_t id = -1;
    };

    std::mutex mutex;
    std::uint64_t linkUidCounter = 1;
    std::optional<Configuration::ReceiverModel> receiverModel;
    std::int32_t receiverType = -1;
    double headingDisplayOffset = 0.0;
    Halvorn::Core::GPSTime headingTime;
    Halvorn::Core::GPSTime insTime;
    double uhfFrequency = 0.0;
    std::int32_t uhfLink = 0;
    bool sbasEnabled = false;
    bool rfSecondPath = false;
    bool selectedINSAided = false;
    double solutionHeight = 0.0;
    std::map<std::int32_t, double> verticalSDs;
    std::string tidesReferencePoint;
    std::vector<VesselReference> vesselReferences;
    std::vector<Target> targets;
    std::map<std::uint64_t, Halvorn::Core::GeodeticVector> referencePositions;
    std::map<std::int32_t, GNSSData::SignalTable> previousSignalLevels;
    std::map<Halvorn::Constellations::SVIdentifier, std::int32_t> weakSignalCounts;
    CorrectionSource vrelSource;
    CorrectionSource kastoSource;
    std::unique_ptr<GNSSData::VisibilityPredictor> visibilityPredictor;
    // Whether the predictor's present run of failures is traced already.
    bool predictionFailureTraced = false;
    Halvorn::Core::AngleMovingAverage courseWindow{10};
    std::vector<double> speedWindow;
    Halvorn::Core::GPSTime gnssTime;
    Halvorn::Core::DateTime calendarTime;
    std::set<std::int32_t> constellations;
    std::unique_ptr<Halvorn::Encoders::EngineStatus> engineStatus;
    ITidesProcessor* tidesProcessor = nullptr;

    std::map<std::int32_t, PendingRaise> pendingRaises;
    // Event id -> when the condition was reported clear (not valid before the first valid GNSS time).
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
    // Under the manager's lock alone: tides encoders are called only with it held.
    std::vector<std::unique_ptr<Halvorn::Encoders::TidesEncoder>> tidesEncoders;

    std::vector<TransportEntry<Halvorn::SocketComms::SocketServer>> tcpEntries;
    std::vector<TransportEntry<Halvorn::SocketComms::SocketServer>> webSocketEntries;
    std::vector<TransportEntry<Halvorn::SocketComms::FileConnection>> fileEntries;
    std::vector<TransportEntry<Halvorn::SocketComms::SerialPort>> serialEntries;
    std::uint64_t entriesAdded = 0;

    mutable std::mutex dateTextMutex;
    std::string dateText;

    Halvorn::Events::EventLogger& eventLogger;
    GNSSData::AlmanacStore& almanacStore;
    std::atomic<bool> listening{false};
    boost::signals2::scoped_connection almanacConnection;
};

}  // namespace Trelmar::Output

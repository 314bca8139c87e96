#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "codecs/novatel/INSLBandDecoders.h"
#include "codecs/novatel/NBFMessage.h"
#include "codecs/novatel/NovAtelMessageManager.h"
#include "codecs/novatel/SolutionDecoders.h"
#include "core/GNSSTime.h"
#include "core/LeapSecondManager.h"
#include "gnssdata/AlmanacRecords.h"
#include "gnssdata/AlmanacStore.h"
#include "gnssdata/SolutionInformation.h"
#include "input/MessageGuard.h"
#include "input/TessarynRTCM.h"
#include "logging/ALFStaticStream.h"
#include "output/IOutputManager.h"
#include "receivers/IConnector.h"

namespace Trelmar::GNSSData {
class ScintillationMonitor;
}

namespace Trelmar::Input {

// The NovAtel binary data input of a receiver: it turns the logs the receiver streams on its data port into engine
// state. Almanacs go to the almanac store and the leap-second table; INS, L-band, spectrum, interference and PTP
// logs to the output manager and the engine status; RTCM corrections carried in a log to the embedded correction
// input; and once per epoch the position solutions, with the tracked satellites and their signal levels, are
// gathered into the epoch's solution list for the output manager.
//
// Logs are handled on the thread that feeds the message manager (a TCP client's read thread or the replay thread).
// The setters run on other threads (configuration, command channel, notifications). The connector lock guards the
// monitoring flags, the heading offset, the scintillation monitor, the PPP source, the PRO flag and the latest
// INSPVAX record, and is held for a whole epoch; it is always taken before the output manager's lock and the
// scintillation monitor's. Everything else is touched only on the data thread.
//
// A log whose handling throws (a short or damaged log, a correction for a link the output manager lacks) is dropped
// with one line on "ReceiverErrors"; what it had already updated stays, and the link stays up.
class TessarynCombinedNovAtel : public IConnector {
public:
    // The input kinds: the KR3's data port, the KR760's L-band engine and the KR760's GNSS engine.
    static constexpr std::uint32_t kr3Kind = 0;
    static constexpr std::uint32_t lbandKind = 1;
    static constexpr std::uint32_t kr760GNSSKind = 2;

    static constexpr std::int32_t dataLinkLostEvent = 202;
    static constexpr std::int32_t rtkPositionUnavailableEvent = 1601;
    // The PPP tier before any epoch had a PPP solution.
    static constexpr std::int32_t noPPPTier = 11;

    // The static snapshot ids: the beam table and the L-band unit's two logs, and 1000 + the satellite index of
    // each almanac (the GPS, GLONASS and QZSS logs under their first satellite).
    static constexpr std::int32_t beamTableSnapshot = 3000;
    static constexpr std::int32_t unitInformationSnapshot = 3001;
    static constexpr std::int32_t linkStatusSnapshot = 3002;
    static constexpr std::int32_t almanacSnapshotBase = 1000;

    // One solution of the current set, in arrival order.
    struct PendingSolution {
        std::int32_t type = noPPPTier;
        Halvorn::NovAtel::PositionSolutionLog solution;
    };

    // Neither the output manager nor the static stream (null when not recording) is owned; both must outlive the
    // connector. solutionFormat is the layout of the receiver's solution log (1 carries value 24). The almanac
    // store and leap-second table are the process-wide ones unless a test gives its own.
    TessarynCombinedNovAtel(
        Output::IOutputManager* context, Halvorn::Logging::ALFStaticStream* staticStream, std::uint32_t kind,
        std::uint32_t solutionFormat, GNSSData::AlmanacStore& almanacStore = GNSSData::AlmanacStore::getInstance(),
        Halvorn::Core::LeapSecondManager& leapSeconds = Halvorn::Core::LeapSecondManager::getInstance());
    ~TessarynCombinedNovAtel() override;
    TessarynCombinedNovAtel(const TessarynCombinedNovAtel&) = delete;
    TessarynCombinedNovAtel& operator=(const TessarynCombinedNovAtel&) = delete;

    Halvorn::SocketComms::IMessageManager* getMessageManager() override { return &messageManager; }
    // Raises the data link event; the next log resolves it.
    void onDisconnected() override;

    // The setters, from any thread. The heading offset is in radians; switching heading monitoring off clears
    // the heading and the offset.
    void setHeadingMonitoring(bool enabled, double offset);
    void setINSMonitoring(bool enabled);
    void setRTKMonitoring(bool enabled);
    // Attaches or detaches the scintillation monitor (not owned); drivers pass null when detaching.
    void setScintillationMonitor(bool attach, GNSSData::ScintillationMonitor* monitor);
    // 1 the first PPP tier, 2 the second, empty for automatic selection.
    void setPPPSource(std::optional<std::int32_t> tier);

    // One checked log, on the data thread.
    void onNBFMessage(const Halvorn::NovAtel::NBFMessage& message);

    // The solution epoch. onSolution queues one solution log and, on the last of a set (sequence 0), processes
    // the epoch and empties the set, also when the processing threw. processSolutionEpoch runs after every such
    // log and after every satellite signals log; it does nothing until the set is complete and carries the time
    // of the latest signals log.
    void onSolution(const Halvorn::NovAtel::PositionSolutionLog& solution);
    void processSolutionEpoch();

    // The embedded correction input.
    TessarynRTCM& getRTCMInput() { return rtcmInput; }
    // The L-band service entries learned so far, in arrival order (data thread).
    const std::vector<std::int32_t>& getEntitledServices() const { return entitledServices; }
    std::optional<Halvorn::NovAtel::INSPVAXLog> getLatestINSPVAX() const;

private:
    using Handler = std::optional<std::int32_t> (TessarynCombinedNovAtel::*)(Halvorn::NovAtel::NBFMessage&);
    struct Route;
    // What the solutions of an epoch say besides their records.
    struct EpochFacts {
        std::optional<double> heading;        // rad, with the display offset
        std::optional<double> secondHeading;  // rad
        std::int32_t primaryType = noPPPTier;
        bool primaryINSAided = false;
        bool rtkSeen = false;
        bool pppSeen = false;
        std::optional<std::int32_t> selectedTier;
    };
    static const Route* findRoute(std::uint16_t messageId);

    // Resolves the data link event at most about once a second of log time.
    void resolveDataLinkEvent(const Halvorn::Core::GPSTime& time);

    // The handlers of the dispatch table; each returns the snapshot id of its log, if it has one.
    std::optional<std::int32_t> onRawAlmanac(Halvorn::NovAtel::NBFMessage& message);
    std::optional<std::int32_t> onINSAttitude(Halvorn::NovAtel::NBFMessage& message);
    std::optional<std::int32_t> onGLONASSAlmanac(Halvorn::NovAtel::NBFMessage& message);
    std::optional<std::int32_t> onGalileoAlmanac(Halvorn::NovAtel::NBFMessage& message);
    std::optional<std::int32_t> onBeamTracking(Halvorn::NovAtel::NBFMessage& message);
    std::optional<std::int32_t> onQZSSAlmanac(Halvorn::NovAtel::NBFMessage& message);
    std::optional<std::int32_t> onINSPVAX(Halvorn::NovAtel::NBFMessage& message);
    std::optional<std::int32_t> onBeiDouAlmanac(Halvorn::NovAtel::NBFMessage& message);
    std::optional<std::int32_t> onBeamTable(Halvorn::NovAtel::NBFMessage& message);
    std::optional<std::int32_t> onRawRTCM(Halvorn::NovAtel::NBFMessage& message);
    std::optional<std::int32_t> onUnitInformation(Halvorn::NovAtel::NBFMessage& message);
    std::optional<std::int32_t> onLinkStatus(Halvorn::NovAtel::NBFMessage& message);
    std::optional<std::int32_t> onSpectrum(Halvorn::NovAtel::NBFMessage& message);
    std::optional<std::int32_t> onSatelliteSignals(Halvorn::NovAtel::NBFMessage& message);
    std::optional<std::int32_t> onPositionSolution(Halvorn::NovAtel::NBFMessage& message);
    std::optional<std::int32_t> onInterference(Halvorn::NovAtel::NBFMessage& message);
    std::optional<std::int32_t> onPTPStatus(Halvorn::NovAtel::NBFMessage& message);

    void updateLeapSeconds(const GNSSData::GPSUTCData& utc);

    // The epoch steps (connector lock held).
    std::vector<GNSSData::SolutionInformation> buildSolutionList(EpochFacts& facts);
    void publishScintillation(const GNSSData::SatelliteList& tracked, const GNSSData::SignalTable& high);

    // Declaration order is destruction order in reverse: the message manager, whose signal reaches everything
    // above it, goes first.
    std::optional<Halvorn::NovAtel::INSPVAXLog> latestINSPVAX;
    mutable std::mutex mutex;
    Output::IOutputManager* context;
    TessarynRTCM rtcmInput;
    GNSSData::ScintillationMonitor* scintillationMonitor = nullptr;
    std::optional<std::int32_t> pppSource;
    bool headingMonitoring = false;
    bool insMonitoring = false;
    bool rtkMonitoring = false;
    bool proFlag = false;
    bool scintillationMonitoring = false;
    double headingDisplayOffset = 0.0;
    Halvorn::Logging::ALFStaticStream* staticStream;
    const std::uint32_t kind;
    const std::uint32_t solutionFormat;
    std::optional<Halvorn::NovAtel::SatelliteSignalsLog> latestTracking;
    std::vector<PendingSolution> pendingSolutions;
    std::int32_t pppTier = noPPPTier;
    std::vector<std::int32_t> entitledServices;
    std::optional<Halvorn::Core::GPSTime> lastLogTime;
    GNSSData::AlmanacStore& almanacStore;
    Halvorn::Core::LeapSecondManager& leapSeconds;
    // The log being handled: decoders move its read cursor, and reusing one copy keeps the data thread from
    // allocating for every log.
    Halvorn::NovAtel::NBFMessage working;
    MessageGuard guard;
    Halvorn::NovAtel::NovAtelMessageManager messageManager;
    boost::signals2::scoped_connection messageConnection;
};

}  // namespace Trelmar::Input

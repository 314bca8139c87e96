#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/Clock.h"
#include "core/DateTime.h"
#include "core/JSON.h"
#include "core/Timer.h"
#include "encoders/EngineStatus.h"
#include "encoders/GNSSInformation.h"
#include "encoders/TidesInitialInformation.h"
#include "encoders/VMSConfiguration.h"
#include "events/Event.h"
#include "events/EventLogger.h"
#include "gnssdata/LBandInformation.h"
#include "gnssdata/ScintillationInitialInformation.h"
#include "receivers/settings/GNSSCardInfo.h"
#include "socketcomms/BaseEncoder.h"

namespace Halvorn::Encoders {

// The monitoring encoder: serves the clients of one transport with JSON messages, each one compact object
// followed by CR LF: a heartbeat every second from its own timer, a status message per processed epoch,
// "Event" messages, and the notices "Alert", "Disconnect" and "UINotification".
//
// Locks: the client-list lock of the base comes before the encoder's own mutex, never after it; messages built
// under the mutex are sent after releasing it. The notices read nothing that changes and take no lock of the
// encoder's own. The heartbeat holds the mutex only to copy the current time.
class VMSEncoder : public SocketComms::BaseEncoder {
public:
    static constexpr std::int64_t heartbeatPeriodMs = 1000;
    // The event the "INS" member may ask to resolve.
    static constexpr std::int32_t insAidingLostEvent = 603;

    // Copies the configuration and the receiver identities; the heartbeat does not run until startTimer.
    VMSEncoder(VMSConfiguration configuration, const LBandInformation& lband, const GNSSInformation& gnss,
               std::vector<TidesInitialInformation> tidesHistory, Events::EventLogger& eventLogger,
               std::vector<ScintillationInitialInformation> scintillationHistory);
    // Stops the heartbeat and waits for a beat in progress; nothing is sent afterwards.
    ~VMSEncoder() override;
    VMSEncoder(const VMSEncoder&) = delete;
    VMSEncoder& operator=(const VMSEncoder&) = delete;

    // Starts the heartbeat unless it runs already: the first beat at once, then one per period.
    void startTimer();
    // Only before startTimer (tests shorten the beat with it).
    void setHeartbeatPeriod(std::int64_t milliseconds) { heartbeat.setPeriod(milliseconds); }

    // The engine's time, carried by heartbeats.
    void setTime(const Core::DateTime& time);

    // Builds and sends the status message of an epoch; nothing for an empty solution list, nothing built
    // while no client is connected. Whatever a member builder throws leaves here, and nothing is sent.
    void sendStatus(const EngineStatus& status);
    void sendEvent(const Events::Event& event);
    void sendAlert(std::string_view text);
    void sendDisconnect(std::string_view reason);
    // Nothing for an empty name.
    void sendUINotification(std::string_view featureName, bool enabled);

    void clearScintillationHistory();
    void clearTidesHistory();
    void setScintillationHistory(const std::vector<ScintillationInitialInformation>& history);

    // Monitoring clients have nothing to ask: a socket client's text must be JSON, and a client that sends
    // anything else is closed. What a serial line carries back is not looked at: noise on its receive wire
    // must not end the output.
    void onClientReceived(std::string_view data, SocketComms::ISocketConnection& connection) override;

private:
    void sendHeartbeat();
    void sendMessage(const String::JSON& message);

    mutable std::mutex mutex;
    VMSConfiguration configuration;
    LBandInformation::CardInformation lbandCard;
    std::vector<Trelmar::Configuration::GNSSCardInfo> gnssCards;
    std::vector<TidesInitialInformation> tidesHistory;
    std::vector<ScintillationInitialInformation> scintillationHistory;
    std::vector<std::string> altModels;
    Events::EventLogger& eventLogger;
    Core::DateTime currentTime;
    Core::Timestamp startInstant;
    Core::DateTime predictionReference;
    std::mutex timerStartMutex;
    // Last: it stops before the members its beat reads.
    Core::TimerCancellable heartbeat;
};

}  // namespace Halvorn::Encoders

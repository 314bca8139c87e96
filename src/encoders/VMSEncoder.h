#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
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
#include "receivers/settings/ReceiverModel.h"
#include "socketcomms/BaseEncoder.h"

namespace Halvorn::Encoders {

// The monitoring encoder: serves the clients of one transport with JSON messages, each one compact object
// followed by CR LF: a greeting to each new client, a heartbeat every second from its own timer, a status message
// per processed epoch, "Event" messages, partial "Initial" messages when the receiver's identity or capabilities
// change, and the notices "Alert", "Disconnect" and "UINotification".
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

    // The greeting, sent to the new client alone while the client list is locked, before the client joins it:
    // one "Initial" message (engine, receiver cards, permissions, configuration, event catalogue, thresholds,
    // tides and scintillation histories), then the event history as "Event" messages, oldest first. No
    // broadcast reaches the client before them. Every client is accepted.
    bool acceptClient(SocketComms::ISocketConnection& connection) override;

    // Takes the receiver's card identities and alternative models and sends them to every client as a partial
    // "Initial".
    void updateReceiverInformation(const LBandInformation& lband, const GNSSInformation& gnss);
    // Keeps the receiver's capabilities for later greetings and sends them to every client as a partial
    // "Initial", with the tides history when there is one.
    void updatePermissions(const Trelmar::Configuration::ReceiverModel& model);

    // The history setters send nothing: later greetings and permission updates carry the lists.
    void clearScintillationHistory();
    void clearTidesHistory();
    void setScintillationHistory(const std::vector<ScintillationInitialInformation>& history);
    void setTidesHistory(const std::vector<TidesInitialInformation>& history);

    // Monitoring clients have nothing to ask: a socket client's text must be JSON, and a client that sends
    // anything else is closed. What a serial line carries back is not looked at: noise on its receive wire
    // must not end the output.
    void onClientReceived(std::string_view data, SocketComms::ISocketConnection& connection) override;

private:
    void sendHeartbeat();
    void sendMessage(const String::JSON& message);
    // With the mutex held: the members of "Initial" that describe the cards, in message order.
    void appendCardMembers(String::JSON::Object& initial) const;
    // With the mutex held: what clients are shown of the newest configuration document.
    const String::JSON& clientConfiguration();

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
    // Sent as the greeting's "State"; nothing ever sets it.
    String::JSON state;
    // The document the client copy was made from, kept to know when it must be made again.
    std::shared_ptr<const String::JSON> shownDocument;
    std::optional<String::JSON> shownConfiguration;
    std::mutex timerStartMutex;
    // Last: it stops before the members its beat reads.
    Core::TimerCancellable heartbeat;
};

}  // namespace Halvorn::Encoders

#include "encoders/VMSEncoder.h"

#include <utility>

#include "encoders/StatusMessage.h"
#include "encoders/VMSMessages.h"
#include "socketcomms/SerialPort.h"

namespace Halvorn::Encoders {

using String::JSON;

namespace {

// The start of the epoch, a valid time: heartbeats before the first time update carry 0.
Core::DateTime epochStart() { return Core::DateTime(1970, 1, 1, 0, 0, 0); }

bool isUnset(const Core::DateTime& time) { return !time.valid || time.toMilliseconds() == 0; }

}  // namespace

VMSEncoder::VMSEncoder(VMSConfiguration newConfiguration, const LBandInformation& lband, const GNSSInformation& gnss,
                       std::vector<TidesInitialInformation> tides, Events::EventLogger& logger,
                       std::vector<ScintillationInitialInformation> scintillation)
    : configuration(std::move(newConfiguration)),
      lbandCard(lband.getCardInformation()),
      gnssCards(gnss.getCards()),
      tidesHistory(std::move(tides)),
      scintillationHistory(std::move(scintillation)),
      altModels(gnss.getAltModels()),
      eventLogger(logger),
      currentTime(epochStart()),
      predictionReference(epochStart()),
      heartbeat([this] { sendHeartbeat(); }, heartbeatPeriodMs, 0) {
    // The uptime counts from the end of construction.
    startInstant.start();
}

VMSEncoder::~VMSEncoder() { heartbeat.cancel(); }

void VMSEncoder::startTimer() {
    std::lock_guard lock(timerStartMutex);
    if (!heartbeat.isRunning()) {
        heartbeat.start();
    }
}

void VMSEncoder::setTime(const Core::DateTime& time) {
    std::lock_guard lock(mutex);
    currentTime = time;
}

void VMSEncoder::sendHeartbeat() {
    Core::DateTime time;
    {
        std::lock_guard lock(mutex);
        time = currentTime;
    }
    // A time that is not valid throws here; the timer reports it and beats again next period.
    sendMessage(JSON(JSON::Object{{"HB", JSON(true)}, {"Timestamp", JSON(time.toMilliseconds())}}));
}

void VMSEncoder::sendStatus(const EngineStatus& status) {
    const Trelmar::GNSSData::SolutionInformation* current = selectCurrentSolution(status);
    if (current == nullptr) {
        return;
    }
    {
        std::lock_guard lock(mutex);
        // Only a valid time is taken: an invalid reference would make every later epoch's check throw.
        if (isUnset(predictionReference) && current->getUTCTime().valid) {
            predictionReference = current->getUTCTime();
        }
    }
    if (hasNoClients()) {
        return;
    }
    JSON message;
    bool resolveINSAidingLost = false;
    {
        std::lock_guard lock(mutex);
        StatusContext context{status, *current, configuration, predictionReference, startInstant};
        message = buildStatusMessage(context);
        resolveINSAidingLost = context.resolveINSAidingLost;
    }
    if (resolveINSAidingLost) {
        eventLogger.resolveEvent(insAidingLostEvent, false, false);
    }
    sendMessage(message);
}

void VMSEncoder::sendEvent(const Events::Event& event) { sendMessage(buildEventMessage(event)); }

void VMSEncoder::sendAlert(std::string_view text) { sendMessage(JSON(JSON::Object{{"Alert", JSON(text)}})); }

void VMSEncoder::sendDisconnect(std::string_view reason) {
    sendMessage(JSON(JSON::Object{{"Disconnect", JSON(reason)}}));
}

void VMSEncoder::sendUINotification(std::string_view featureName, bool enabled) {
    if (featureName.empty()) {
        return;
    }
    sendMessage(JSON(JSON::Object{
        {"UINotification", JSON(JSON::Object{{"FeatureName", JSON(featureName)}, {"Enabled", JSON(enabled)}})}}));
}

void VMSEncoder::clearScintillationHistory() {
    std::lock_guard lock(mutex);
    scintillationHistory.clear();
}

void VMSEncoder::clearTidesHistory() {
    std::lock_guard lock(mutex);
    tidesHistory.clear();
}

void VMSEncoder::setScintillationHistory(const std::vector<ScintillationInitialInformation>& history) {
    std::lock_guard lock(mutex);
    scintillationHistory = history;
}

void VMSEncoder::onClientReceived(std::string_view data, SocketComms::ISocketConnection& connection) {
    if (dynamic_cast<SocketComms::SerialPort*>(&connection) != nullptr) {
        return;
    }
    try {
        JSON::parse(data);
    } catch (const String::JSONException&) {
        connection.close();
    }
}

void VMSEncoder::sendMessage(const JSON& message) { sendAll(toMessageText(message), SocketComms::DataType::Text); }

}  // namespace Halvorn::Encoders

/*
 * Turns engine state into JSON messages and hands their text to the base, which sends it to the
 * connected clients; only the greeting and the event replay go straight to one connection. Updates
 * arriving between messages are kept in members under the encoder's mutex, and later greetings,
 * heartbeats and status messages are built from them. The methods that need this state copy it or
 * build their message inside a short locked block, then send with the mutex free.
 */
#include "encoders/VMSEncoder.h"

#include <algorithm>
#include <utility>

#include "encoders/StatusMessage.h"
#include "encoders/VMSMessages.h"
#include "socketcomms/SerialPort.h"

namespace Halvorn::Encoders {

using String::JSON;

namespace {

// The start of the epoch, a valid time: heartbeats before the first time update carry 0.
Core::DateTime epochStart() { return Core::DateTime(1970, 1, 1, 0, 0, 0); }

// Validity is tested first because toMilliseconds throws for an invalid time. The epoch start
// itself gives 0, so a member initialised with epochStart() counts as unset until a real time
// replaces it.
bool isUnset(const Core::DateTime& time) { return !time.valid || time.toMilliseconds() == 0; }

// "Permissions", then "ReceiverVersion" when the model names its version.
void appendPermissions(JSON::Object& initial, const Trelmar::Configuration::ReceiverModel& model) {
    initial.emplace_back("Permissions", buildPermissions(model));
    if (!model.version.empty()) {
        initial.emplace_back("ReceiverVersion", JSON(model.version));
    }
}

}  // namespace

// Cards, models and histories are copied or moved in, but the logger is kept by reference and must
// outlive the encoder. The heartbeat's callback captures this, which is why the encoder cannot be
// copied.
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

// The beat uses members of this class and the base's client list, so it has to end here, while
// both still exist.
VMSEncoder::~VMSEncoder() { heartbeat.cancel(); }

void VMSEncoder::startTimer() {
    // Check and start are one step under this lock; otherwise two callers at once could both find
    // the timer stopped and both start it.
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
        // The mutex is released before sending: acceptClient takes it while the client-list lock
        // is held, so sending under it would take the two locks in the opposite order and could
        // deadlock.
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
        // Done before the client check, so the reference is the first valid epoch the engine
        // reported, not the first one after a client connected. Once set to a time other than the
        // epoch start it never moves.
        std::lock_guard lock(mutex);
        // Only a valid time is taken: an invalid reference would make every later epoch's check throw.
        if (isUnset(predictionReference) && current->getUTCTime().valid) {
            predictionReference = current->getUTCTime();
        }
    }
    // Asked with the mutex free, which keeps the lock order whatever lock the base takes for the
    // answer.
    if (hasNoClients()) {
        return;
    }
    JSON message;
    bool resolveINSAidingLost = false;
    {
        std::lock_guard lock(mutex);
        StatusContext context{status, *current, configuration, predictionReference, startInstant};
        message = buildStatusMessage(context);
        // The context ends with this block, so the request the member builders left in it is
        // copied out and carried out once the mutex is released.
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

// Everything in the greeting is read under one lock, so it shows a single consistent state. It is
// also turned into text there, leaving only finished text and a count for the part that runs
// unlocked.
bool VMSEncoder::acceptClient(SocketComms::ISocketConnection& connection) {
    std::string greeting;
    std::uint64_t historyLength = 0;
    {
        std::lock_guard lock(mutex);
        JSON::Object initial;
        initial.emplace_back("Version", JSON(configuration.getVersion()));
        initial.emplace_back("Source", JSON(configuration.getSource()));
        initial.emplace_back("Serial", JSON(lbandCard.value));
        appendCardMembers(initial);
        if (configuration.hasPermissions()) {
            appendPermissions(initial, configuration.getPermissions());
        }
        JSON::Object message;
        message.emplace_back("Initial", JSON(std::move(initial)));
        // The returned reference is to the cached copy; the message takes its own copy, so the
        // cache stays intact for the next client.
        message.emplace_back("Configuration", clientConfiguration());
        message.emplace_back("EventList", eventListRows());
        message.emplace_back("Timestamp", JSON(currentTime.toMilliseconds()));
        if (configuration.hasThresholds()) {
            message.emplace_back("Thresholds", buildThresholds(configuration.getThresholds()));
        }
        if (!tidesHistory.empty()) {
            message.emplace_back("TidesList", buildTidesList(tidesHistory));
        }
        if (!scintillationHistory.empty()) {
            message.emplace_back("ScintillationZ4List", buildScintillationList(scintillationHistory));
        }
        // A null state is sent as an empty object, so the member is present in every greeting.
        message.emplace_back("State", state.isType(JSON::Type::Null) ? JSON(JSON::Object{}) : state);
        greeting = toMessageText(JSON(std::move(message)));
        // Clamped before the cast: a length of -1 would otherwise become 18446744073709551615 and
        // ask for the whole history.
        historyLength = static_cast<std::uint64_t>(std::max<std::int64_t>(configuration.getEventHistoryLength(), 0));
    }
    // The encoder's own mutex is not needed for the sends and the event query: the client-list lock, held by the
    // caller until the client is listed, already keeps every broadcast out until the replay is done, and the
    // heartbeat and the time updates need not wait for the event database meanwhile.
    connection.send(greeting, SocketComms::DataType::Text);
    for (const Events::Event& event : eventLogger.getEvents(historyLength, false)) {
        connection.send(toMessageText(buildEventMessage(event)), SocketComms::DataType::Text);
    }
    return true;
}

void VMSEncoder::updateReceiverInformation(const LBandInformation& lband, const GNSSInformation& gnss) {
    JSON message;
    {
        std::lock_guard lock(mutex);
        // Cards, models and L-band identity change under one lock, so a greeting built at the same
        // time has either all the old values or all the new ones.
        gnssCards = gnss.getCards();
        altModels = gnss.getAltModels();
        lbandCard = lband.getCardInformation();
        JSON::Object initial;
        appendCardMembers(initial);
        message = JSON(JSON::Object{{"Initial", JSON(std::move(initial))}});
    }
    sendMessage(message);
}

void VMSEncoder::updatePermissions(const Trelmar::Configuration::ReceiverModel& model) {
    JSON message;
    {
        std::lock_guard lock(mutex);
        configuration.setPermissions(model);
        JSON::Object initial;
        appendPermissions(initial, model);
        JSON::Object members;
        members.emplace_back("Initial", JSON(std::move(initial)));
        if (!tidesHistory.empty()) {
            members.emplace_back("TidesList", buildTidesList(tidesHistory));
        }
        message = JSON(std::move(members));
    }
    sendMessage(message);
}

void VMSEncoder::appendCardMembers(JSON::Object& initial) const {
    // No card is known until the receiver identified itself, and clients usually connect before that: the card
    // texts stay empty meanwhile.
    static const Trelmar::Configuration::GNSSCardInfo noCard;
    // Both choices are const objects that outlive the call, so this binds a reference without
    // copying a card.
    const Trelmar::Configuration::GNSSCardInfo& first = gnssCards.empty() ? noCard : gnssCards.front();
    initial.emplace_back("GNSSCard", JSON(first.name));
    initial.emplace_back("GNSSSerial", JSON(first.serialNumber));
    initial.emplace_back("GNSSFirmware", JSON(first.firmwareVersion));
    if (!first.model.empty()) {
        initial.emplace_back("GNSSModel", JSON(first.model));
    }
    // The first card's own model is left out of the list: models A and B with first model A give
    // ["B"]. With A alone the member is still written, as an empty array.
    if (!altModels.empty()) {
        JSON::Array models;
        for (const std::string& model : altModels) {
            if (model != first.model) {
                models.emplace_back(model);
            }
        }
        initial.emplace_back("GNSSAltModels", JSON(std::move(models)));
    }
    // The second set of members describes the last card: the second of two, but the third of
    // three.
    if (gnssCards.size() >= 2) {
        initial.emplace_back("GNSS2Serial", JSON(gnssCards.back().serialNumber));
        initial.emplace_back("GNSS2Model", JSON(gnssCards.back().model));
    }
    // One known text is enough for both members to be written; the other may then be empty.
    if (!lbandCard.serial.empty() || !lbandCard.model.empty()) {
        initial.emplace_back("LBandSerial", JSON(lbandCard.serial));
        initial.emplace_back("LBandModel", JSON(lbandCard.model));
    }
}

const JSON& VMSEncoder::clientConfiguration() {
    std::shared_ptr<const JSON> document = configuration.getConfiguration();
    // Comparing pointers is enough to notice a new document: shownDocument keeps the old one
    // alive, so a new one cannot have its address. The first test covers the first call without a
    // document, when both pointers are null but no copy has been made yet.
    if (!shownConfiguration || document != shownDocument) {
        shownConfiguration = buildClientConfiguration(document.get());
        // Stored only after the build succeeded; if that throws, the old pair remains and the next
        // call tries again.
        shownDocument = std::move(document);
    }
    return *shownConfiguration;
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

// Replaces the whole list. An empty history has the same effect as clearing it: the "TidesList"
// member is then left out.
void VMSEncoder::setTidesHistory(const std::vector<TidesInitialInformation>& history) {
    std::lock_guard lock(mutex);
    tidesHistory = history;
}

void VMSEncoder::onClientReceived(std::string_view data, SocketComms::ISocketConnection& connection) {
    // The pointer form of the cast gives null for other connection kinds instead of throwing, so
    // those go on to the check below.
    if (dynamic_cast<SocketComms::SerialPort*>(&connection) != nullptr) {
        return;
    }
    try {
        // The parsed value is dropped; only whether parsing succeeds matters.
        JSON::parse(data);
    } catch (const String::JSONException&) {
        connection.close();
    }
}

// Must be called without the mutex held, since the base's client-list lock comes first.
void VMSEncoder::sendMessage(const JSON& message) { sendAll(toMessageText(message), SocketComms::DataType::Text); }

}  // namespace Halvorn::Encoders

/*
 * Runs the HTTP traffic with one receiver and keeps what was last read from it. Requests pass
 * through exchange, which turns exceptions into an empty result; get then turns an answer into
 * JSON, and runParser lets the resource's parser store it. The exchange lock keeps a change and
 * its re-read together, while the records lock is taken briefly for settings and errors. After
 * construction, watchStop must come before start; the stop token it triggers ends requests and
 * pauses alike.
 */
#include "restclient/KR760ReceiverConfiguration.h"

#include <exception>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "core/TraceLogger.h"
#include "receivers/ReceiverFailure.h"
#include "restclient/ResourceTable.h"
#include "socketcomms/HTTPRequest.h"
#include "socketcomms/HTTPVersion.h"

namespace Trelmar::Input {

using Halvorn::SocketComms::HTTPMethod;
using Halvorn::SocketComms::HTTPRequest;
using Halvorn::SocketComms::HTTPResponse;
using Halvorn::String::JSON;

namespace {

// Integer division accepts the whole 2xx class: 204 / 100 is 2, while 304 / 100 is 3.
bool succeeded(const HTTPResponse& response) { return response.statusCode / 100 == 2; }

}  // namespace

KR760ReceiverConfiguration::KR760ReceiverConfiguration(Output::IOutputManager& context,
                                                       TessarynCombinedNovAtel* dataConnector,
                                                       Configuration::ReceiverInformation receiverInformation,
                                                       Halvorn::SocketComms::SocketConfiguration endpoint,
                                                       Halvorn::Logging::ALFStaticStream* staticStream)
    : KR760ReceiverConfiguration(context, dataConnector, std::move(receiverInformation), std::move(endpoint),
                                 staticStream, Timing{}) {}

KR760ReceiverConfiguration::KR760ReceiverConfiguration(Output::IOutputManager& context,
                                                       TessarynCombinedNovAtel* dataConnector,
                                                       Configuration::ReceiverInformation receiverInformation,
                                                       Halvorn::SocketComms::SocketConfiguration endpoint,
                                                       Halvorn::Logging::ALFStaticStream* /*staticStream*/,
                                                       Timing timing)
    : context(context),
      dataConnector(dataConnector),
      timing(timing),
      receiverInformation(std::move(receiverInformation)),
      endpoint(std::move(endpoint)),
      notifyClient(this->endpoint, std::string(notifyHub), notifyManager, timing.notifyLink) {
    settings.ins.model = Configuration::INSModel::None;
    // Read through this, because the parameter of the same name has been moved from. Without a
    // model both flags are false, which gives the port lists of a unit without expansion or
    // secondary positioning.
    const auto& model = this->receiverInformation.model;
    const bool moxaExpansion = model && model->moxaInstalled;
    resetCOMPorts(moxaExpansion, model && model->secondaryPositioning);
    resetICOMPorts(moxaExpansion);
    // Named entries exist before the first read, so getters called early return both LAN ports and
    // both beams with default values.
    settings.lanPorts.assign(2, Configuration::LANSettings{});
    settings.lanPorts[0].name = "LAN1";
    settings.lanPorts[1].name = "LAN2";
    settings.corrections.lBandBeams.assign(2, Configuration::LBandBeamSettings{});
    settings.corrections.lBandBeams[0].card = Configuration::LBandCard::Primary;
    settings.corrections.lBandBeams[1].card = Configuration::LBandCard::Secondary;
}

// The order matters: the stop callback goes first because it uses members of this object, then
// waits and requests are ended, and only then are the link's threads joined. Joining earlier could
// wait for a request's full time-out.
KR760ReceiverConfiguration::~KR760ReceiverConfiguration() {
    // Waits for a stop that runs on another thread now.
    stopWatch.reset();
    {
        std::lock_guard lock(stopMutex);
        stopping = true;
    }
    // A request on its way (a notification's re-read, the start-up read on the link's threads) ends at once.
    requestStop.request_stop();
    stopWake.notify_all();
    // Joins the link's threads, which return at once.
    notifyClient.stop();
    notifySlot.disconnect();
}

// The slot and the handshake callback are set before the link starts, so that neither the first
// message nor the first handshake is missed.
void KR760ReceiverConfiguration::start() {
    std::unique_lock lock(mutex);
    initialReadDone = false;
    notifySlot = notifyManager.messageReceived.connect([this](const JSON& message) { onNotify(message); });
    notifyClient.setOnConnected([this] { onNotifyConnected(); });
    // The read begun by the handshake needs this lock, so it is released while the link starts.
    lock.unlock();
    notifyClient.start();
    lock.lock();
    // The first handshake's read holds the lock: a wait that ends meanwhile sees the link once the read is done.
    const std::stop_token stop = requestStop.get_token();
    // False means that neither flag was set when the time ran out or a stop was requested.
    if (!condition.wait_for(lock, stop, timing.notifyLinkLimit, [this] { return notifyLinked || initialReadDone; })) {
        // Stopping joins the link's threads, and one of them may be waiting for this lock; holding
        // it here could deadlock.
        lock.unlock();
        notifyClient.stop();
        // Nothing more is read for a start that was cancelled or an engine that ends.
        if (stop.stop_requested()) return;
        trace(notifyLinkFailedText);
        throw Configuration::ReceiverFailure(std::string(notifyLinkFailedText));
    }
    // Every request of the read has its time-out, so this ends.
    condition.wait(lock, stop, [this] { return initialReadDone; });
}

void KR760ReceiverConfiguration::watchStop(std::stop_token stop) {
    // If the token was already stopped, the callback runs here at once, on the calling thread.
    stopWatch.emplace(std::move(stop), [this] {
        {
            // The flag is set under the mutex that the sleepers use; otherwise a sleeper that had
            // just tested it could miss the wake-up and sleep its full time.
            std::lock_guard lock(stopMutex);
            stopping = true;
        }
        requestStop.request_stop();
        stopWake.notify_all();
    });
}

// An unparsable body gives null without an error text, unlike a status outside 2xx. Callers
// therefore cannot tell null causes apart from the result alone.
JSON KR760ReceiverConfiguration::get(const HTTPResponse& response) {
    if (!succeeded(response)) {
        appendError("HTTP GET Status Code " + std::to_string(response.statusCode) + " for API " + response.path + ": " +
                    response.reason);
        return JSON();
    }
    if (!response.body) return JSON();
    try {
        return JSON::parse(*response.body);
    } catch (const Halvorn::String::JSONException&) {
        return JSON();
    }
}

void KR760ReceiverConfiguration::applyChanges(std::string_view path, const JSON& body,
                                              std::optional<std::chrono::milliseconds> settleDelay) {
    // Held over the change, the settle delay and the re-read, so no other locked exchange comes
    // between them. A caller that already holds it would deadlock.
    std::lock_guard lock(mutex);
    // A failed or unanswered change only adds its text; the re-read still follows, so the settings
    // show what the receiver really holds.
    const std::optional<HTTPResponse> answer = exchange(HTTPMethod::POST, path, body.toString(), timing.changeTimeout);
    if (!answer) {
        appendError(std::string(noChangeResponseText));
    } else if (answer->statusCode == 507) {
        // The receiver's own body text is preferred, and the reason phrase stands in for a missing
        // or empty one.
        const bool hasBody = answer->body && !answer->body->empty();
        appendError("Unable to apply all changes: " + (hasBody ? *answer->body : answer->reason) +
                    ". Contact HALVORN support if issue persists.");
    } else if (!succeeded(*answer)) {
        appendError(std::string(changeFailedText));
    }
    if (settleDelay) sleepUnlessStopping(*settleDelay);
    const std::optional<HTTPResponse> reread = exchange(HTTPMethod::GET, path, {}, timing.readTimeout);
    if (!reread) {
        appendError(std::string(noRereadResponseText));
        return;
    }
    // A path no row reads is not looked at further, whatever its status.
    if (const ResourceRow* row = findResource(path)) runParser(row->parser, path, get(*reread));
}

// Asks once and does not wait, despite its name. It bypasses get so that a receiver still starting
// up adds no error texts; a "Complete" that is a string or number counts as not ready.
bool KR760ReceiverConfiguration::waitUntilReady() {
    const std::optional<HTTPResponse> answer = exchange(HTTPMethod::GET, readyPath, {}, timing.readTimeout);
    if (!answer || !succeeded(*answer) || !answer->body) return false;
    try {
        const JSON value = JSON::parse(*answer->body);
        return value.isType(JSON::Type::Object) && value.contains("Complete", JSON::Type::Boolean) &&
               value.at("Complete").get<bool>();
    } catch (const Halvorn::String::JSONException&) {
        return false;
    }
}

bool KR760ReceiverConfiguration::factoryReset() {
    const std::optional<HTTPResponse> answer = exchange(HTTPMethod::POST, factoryPath, {}, timing.factoryTimeout);
    bool ready = false;
    // Polls whatever the POST answered, without the exchange lock. By default 16 queries, each
    // followed by a 30 s pause, allow about eight minutes plus the time of the queries.
    for (int attempt = 0; attempt < readinessAttempts && !isStopping(); ++attempt) {
        if (waitUntilReady()) {
            ready = true;
            break;
        }
        sleepUnlessStopping(timing.readinessPause);
    }
    const bool accepted = answer && succeeded(*answer);
    // An accepted reset may have changed any setting, so everything is read again even if
    // readiness was never seen.
    if (accepted) {
        std::lock_guard lock(mutex);
        readAllResources();
    }
    // A receiver that never reported ready again has not been shown to be reset.
    return accepted && ready;
}

std::vector<std::string> KR760ReceiverConfiguration::takeErrors() {
    std::lock_guard lock(recordsMutex);
    return std::exchange(errors, {});
}

Configuration::ReceiverInformation KR760ReceiverConfiguration::getReceiverInformation() const {
    std::lock_guard lock(recordsMutex);
    return receiverInformation;
}

Configuration::KR760Settings KR760ReceiverConfiguration::getKR760Settings() const {
    std::lock_guard lock(recordsMutex);
    Configuration::KR760Settings copy = settings;
    // The settings reach every monitoring client; the receiver's access-point password must not.
    if (!copy.wifi.password.empty()) copy.wifi.password = std::string(maskedPassword);
    return copy;
}

void KR760ReceiverConfiguration::trace(std::string_view text) {
    Halvorn::Logging::TraceLogger::instance().write(traceChannel, text, true, &std::cout);
}

// Takes no lock itself; callers that need exclusive access must hold the exchange lock. Failures
// are traced but add no error text, leaving each caller to choose its own.
std::optional<HTTPResponse> KR760ReceiverConfiguration::exchange(HTTPMethod method, std::string_view path,
                                                                 std::string_view body,
                                                                 std::chrono::milliseconds timeout) {
    std::vector<std::string> headers;
    if (method != HTTPMethod::GET) headers.emplace_back(jsonHeader);
    try {
        HTTPRequest request(endpoint, method, path, std::move(headers), body,
                            Halvorn::SocketComms::HTTPVersion::HTTP_1_1);
        return request.send(timeout, requestStop.get_token());
    } catch (const std::exception& error) {
        trace("Request to " + std::string(path) + " failed: " + error.what());
        return std::nullopt;
    }
}

// Containing the exception here lets the caller go on with other resources. Values the parser
// stored before it threw remain.
void KR760ReceiverConfiguration::runParser(ResourceParser parser, std::string_view path, const JSON& body) {
    try {
        parser(*this, body);
    } catch (const std::exception& error) {
        trace("Could not read " + std::string(path) + ": " + error.what());
        appendError(error.what());
    }
}

// Takes the records lock, which is not recursive, so a parser must release that lock before
// calling this.
void KR760ReceiverConfiguration::appendError(std::string text) {
    std::lock_guard lock(recordsMutex);
    errors.push_back(std::move(text));
}

bool KR760ReceiverConfiguration::sleepUnlessStopping(std::chrono::milliseconds duration) {
    std::unique_lock lock(stopMutex);
    // The wait yields true when stopping, hence the negation: true means that the full duration
    // passed.
    return !stopWake.wait_for(lock, duration, [this] { return stopping; });
}

// Does not lock, since locking the mutex again on the same thread would deadlock. Nothing means no
// answer, while a JSON null means an answer without usable content.
std::optional<JSON> KR760ReceiverConfiguration::nestedGet(std::string_view path) {
    const std::optional<HTTPResponse> answer = exchange(HTTPMethod::GET, path, {}, timing.readTimeout);
    if (!answer) return std::nullopt;
    return get(*answer);
}

bool KR760ReceiverConfiguration::isStopping() const {
    std::lock_guard lock(stopMutex);
    return stopping;
}

}  // namespace Trelmar::Input

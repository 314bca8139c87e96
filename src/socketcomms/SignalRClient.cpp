/*
 * Keeps a SignalR hub connection alive by moving between negotiation, a running link and its
 * teardown. `negotiate` runs on its own thread, publishes the link and starts the watchdog;
 * incoming records then reach `dispatch` through the client's own manager. A lost link, a parse
 * error, overdue pings and a close record all lead to `beginRetirement`, which leaves the teardown
 * to another thread. `stateMutex` guards the hand-over of the link and thread handles, while joins
 * of the negotiation and destruction of the link happen outside it wherever the other thread may
 * need that lock.
 */
#include "socketcomms/SignalRClient.h"

#include <exception>
#include <utility>

#include "socketcomms/HTTPRequest.h"
#include "socketcomms/SocketCommsTrace.h"

namespace Halvorn::SocketComms {

using Halvorn::Core::Clock;
using Halvorn::String::JSON;

namespace {

const std::string handshakeRecord = std::string(R"({"protocol":"json","version":1})") + SignalRClient::recordSeparator;

constexpr std::uint64_t pingType = 6;
constexpr std::uint64_t closeType = 7;

// Explicit ASCII ranges keep the result independent of the locale, unlike `isalnum`.
bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

SignalRClient::SignalRClient(SocketConfiguration endpoint, std::string hub, IMessageManager& userManager)
    : SignalRClient(std::move(endpoint), std::move(hub), userManager, Timing{}) {}

SignalRClient::SignalRClient(SocketConfiguration endpoint, std::string hub, IMessageManager& userManager, Timing timing)
    : timing(timing),
      endpoint(std::move(endpoint)),
      userManager(userManager),
      hub(std::move(hub)),
      watchdogTimer([this] { watchdog(); }, timing.watchdogPeriod.count(), 0) {
    ownManager.messageReceived.connect([this](const JSON& record) { dispatch(record); });
    ownManager.setOnParseError([this] { restart(); });
}

// The threads must be joined before their members go: destroying a joinable `std::thread`
// terminates the program.
SignalRClient::~SignalRClient() { stop(true); }

std::string SignalRClient::linkTarget(std::string_view hub, std::string_view connectionId) {
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    std::string target(hub);
    target += "?id=";
    for (char character : connectionId) {
        // Where `char` is signed, a byte from 0x80 up would be negative and would break both the
        // range check and the table index below.
        auto c = static_cast<unsigned char>(character);
        if (c < 0x20 || c == 0x7F) return {};
        if (isUnreserved(c)) {
            target += character;
        } else {
            // The high four bits come first: '+' is 0x2B, so hub "/h" with the id "a+b" gives
            // "/h?id=a%2Bb".
            target += '%';
            target += hexDigits[c >> 4];
            target += hexDigits[c & 0x0F];
        }
    }
    return target;
}

void SignalRClient::start() {
    {
        std::lock_guard lock(pingMutex);
        lastPing.reset();
    }
    std::lock_guard lock(stateMutex);
    if (link || connecting) return;
    stopped = false;
    startNegotiationLocked();
}

void SignalRClient::startNegotiationLocked() {
    connecting = true;
    // Whoever ended the previous negotiation took its thread and joined it; a handle left here belongs to a
    // thread that has already returned.
    if (connectThread.joinable()) connectThread.join();
    // A stop request cannot be withdrawn, so each negotiation needs a fresh source.
    negotiationStop = std::stop_source();
    connectThread = std::thread(&SignalRClient::negotiate, this, negotiationStop.get_token());
}

std::thread SignalRClient::endNegotiationLocked() {
    connecting = false;
    negotiationStop.request_stop();
    // Moving the handle out makes the caller its sole owner. The caller must release `stateMutex`
    // before joining, because `negotiate` takes that mutex too.
    return std::move(connectThread);
}

void SignalRClient::stop(bool destroyLink) {
    std::thread negotiation;
    std::thread restarter;
    {
        std::lock_guard lock(stateMutex);
        // Set before any join, so that `beginRetirement` refuses new restarts and a `retire`
        // already running does not negotiate again.
        stopped = true;
        negotiation = endNegotiationLocked();
        restarter = std::move(restartThread);
    }
    pauseWake.notify_all();
    if (restarter.joinable()) restarter.join();
    if (negotiation.joinable()) negotiation.join();
    {
        // Cancelled only after the negotiation thread is joined, since starting the timer is that
        // thread's last step.
        std::lock_guard lock(watchdogMutex);
        watchdogTimer.cancel();
    }
    std::unique_ptr<WebsocketClient> old;
    WebsocketClient* kept = nullptr;
    {
        std::lock_guard lock(stateMutex);
        linkDisconnected.disconnect();
        if (destroyLink) {
            old = std::move(link);
        } else {
            kept = link.get();
        }
    }
    // Nothing else destroys the link while stopped is set.
    if (kept) kept->stop();
    // Destroyed without `stateMutex`: the link's thread may be in a slot that is waiting for that
    // lock.
    old.reset();
}

void SignalRClient::setOnConnected(std::function<void()> callback) {
    std::lock_guard lock(stateMutex);
    onConnected = std::move(callback);
}

// Tries until a link is up or the negotiation is ended. No answer, an unusable answer and an
// exception all lead to the same pause and another attempt.
void SignalRClient::negotiate(std::stop_token stop) {
    while (connecting && !stop.stop_requested()) {
        try {
            HTTPRequest request(endpoint, HTTPMethod::POST, hub + "/negotiate", {}, "", HTTPVersion::HTTP_1_1);
            std::optional<std::string> target = readNegotiation(request.send(timing.negotiationTimeout, stop));
            if (target) {
                auto newLink = std::make_unique<WebsocketClient>(endpoint, &ownManager, DataType::Text,
                                                                 std::move(*target), timing.link);
                WebsocketClient* started = newLink.get();
                std::function<void()> callback;
                {
                    std::lock_guard lock(stateMutex);
                    // The negotiation may have been ended while the request was out. Checking
                    // under the lock that `endNegotiationLocked` requires means an ended
                    // negotiation cannot publish a link; the unstarted one is simply discarded.
                    if (!connecting || stop.stop_requested()) return;
                    // The manager outlives its links, so messages queued for an earlier one could
                    // otherwise go out ahead of the handshake.
                    ownManager.clearQueue();
                    // Queued before the link starts, so that it is the first frame after the WebSocket handshake.
                    ownManager.send(handshakeRecord);
                    link = std::move(newLink);
                    linkDisconnected = link->disconnected.connect([this] { restart(); });
                    callback = onConnected;
                }
                {
                    // Only pings seen on this link count.
                    std::lock_guard lock(pingMutex);
                    lastPing.reset();
                }
                started->start();
                // Cleared only after the link has been stored, so `start` does not find both unset
                // and begin a second negotiation.
                connecting = false;
                if (callback) {
                    // Called without `stateMutex`, so the callback may use `setOnConnected`. Its
                    // exceptions are caught here because the outer handler would leave the loop
                    // without starting the watchdog.
                    try {
                        callback();
                    } catch (const std::exception& error) {
                        traceSocketComms("SignalR on-connected callback for " + hub + " failed: " + error.what());
                    }
                }
                std::lock_guard lock(watchdogMutex);
                watchdogTimer.cancel();
                watchdogTimer.start();
                return;
            }
        } catch (const std::exception& error) {
            traceSocketComms("SignalR negotiation with " + endpoint.address + hub + " failed: " + error.what());
        }
        std::unique_lock lock(stateMutex);
        // The wait releases the lock. As `connecting` is cleared under that same lock, a wake-up
        // cannot slip in between the check and the wait.
        pauseWake.wait_for(lock, timing.negotiationRetryPause, [this] { return !connecting; });
    }
}

std::optional<std::string> SignalRClient::readNegotiation(const std::optional<HTTPResponse>& response) const {
    if (!response || response->statusCode != 200 || !response->body) return std::nullopt;
    JSON value;
    try {
        value = JSON::parse(*response->body);
    } catch (const Halvorn::String::JSONException&) {
        return std::nullopt;
    }
    if (!value.isType(JSON::Type::Object)) return std::nullopt;
    const JSON* connectionId = value.find("connectionId");
    const JSON* transports = value.find("availableTransports");
    if (!connectionId || !connectionId->isType(JSON::Type::String) || !transports ||
        !transports->isType(JSON::Type::Array)) {
        return std::nullopt;
    }
    for (const JSON& offer : transports->asArray()) {
        const JSON* transport = offer.isType(JSON::Type::Object) ? offer.find("transport") : nullptr;
        // The match is exact, case included, and the first such offer decides; other transports
        // are passed over.
        if (transport && transport->isType(JSON::Type::String) && transport->get<std::string_view>() == "WebSockets") {
            std::string target = linkTarget(hub, connectionId->get<std::string_view>());
            if (target.empty()) return std::nullopt;
            return target;
        }
    }
    return std::nullopt;
}

void SignalRClient::dispatch(const JSON& record) {
    if (!record.isType(JSON::Type::Object)) return;
    const JSON* type = record.find("type");
    // The server's answer to the handshake, `{}` on success, has no type and is dropped here.
    if (!type || !type->isType(JSON::Type::Integer)) return;
    const auto kind = type->get<std::uint64_t>();
    if (kind == pingType) {
        ownManager.send(record.toString() + recordSeparator);
        std::lock_guard lock(pingMutex);
        lastPing = Clock::steadyNow();
    } else if (kind == closeType) {
        onCloseRecord();
    } else {
        std::string text = record.toString() + recordSeparator;
        // The bytes belong to a local string and are valid only during this call.
        userManager.onData(std::as_bytes(std::span(text.data(), text.size())));
    }
}

void SignalRClient::restart() { beginRetirement(true); }

void SignalRClient::onCloseRecord() { beginRetirement(false); }

void SignalRClient::beginRetirement(bool renegotiate) {
    // Several triggers can fire for one failure, such as a disconnect and a parse error. The
    // exchange lets the first through and drops the others until the teardown is finished.
    if (restarting.exchange(true)) return;
    std::thread finished;
    {
        std::lock_guard lock(stateMutex);
        if (stopped) {
            // Left set, the flag would block every restart after a later `start`.
            restarting = false;
            return;
        }
        // The link is stopped and destroyed by the new thread: this may be the link's own thread.
        finished = std::move(restartThread);
        restartThread = std::thread(&SignalRClient::retire, this, renegotiate);
    }
    // The previous restart thread cleared restarting as its last act.
    if (finished.joinable()) finished.join();
}

void SignalRClient::retire(bool renegotiate) {
    std::thread negotiation;
    {
        std::lock_guard lock(stateMutex);
        // Once this has run under the lock, the negotiation can no longer publish a link, so the
        // one taken below is the last.
        negotiation = endNegotiationLocked();
    }
    pauseWake.notify_all();
    if (negotiation.joinable()) negotiation.join();
    if (renegotiate) {
        std::lock_guard lock(watchdogMutex);
        watchdogTimer.cancel();
    }
    std::unique_ptr<WebsocketClient> old;
    {
        std::lock_guard lock(stateMutex);
        linkDisconnected.disconnect();
        old = std::move(link);
    }
    // Waits for the link's thread, whose slots may be running right now (and return at once: restarting is set).
    old.reset();
    if (renegotiate) {
        std::lock_guard lock(stateMutex);
        // The lock was free during the teardown: `stop` may have run, or `start` may already have
        // begun a negotiation, and a second one must not join it.
        if (!stopped && !link && !connecting) startNegotiationLocked();
    }
    restarting = false;
}

void SignalRClient::watchdog() {
    {
        std::lock_guard lock(pingMutex);
        // Without a ping on record there is nothing to time, so a server that has sent none is
        // left alone. With the default timing a ping 29 s old passes and one 30 s old causes a
        // restart.
        if (!lastPing || Clock::steadyNow() - *lastPing < timing.pingTimeout) return;
        // Forgetting the overdue ping keeps later ticks from restarting again before a new ping
        // arrives.
        lastPing.reset();
    }
    restart();
}

}  // namespace Halvorn::SocketComms

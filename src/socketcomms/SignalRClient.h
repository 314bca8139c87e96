#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include <boost/signals2/connection.hpp>

#include "core/DateTime.h"
#include "core/JSON.h"
#include "core/Timer.h"
#include "socketcomms/HTTPResponse.h"
#include "socketcomms/IMessageManager.h"
#include "socketcomms/SignalRMessageManager.h"
#include "socketcomms/SocketConfiguration.h"
#include "socketcomms/WebsocketClient.h"

namespace Halvorn::SocketComms {

// Follows one hub of a SignalR server with the JSON hub protocol over WebSockets: negotiates a connection id,
// opens the WebSocket, sends the handshake, echoes the server's pings and hands every other record, as compact
// JSON followed by 0x1E, to the user's manager. A lost link or an unreadable record restarts the connection at
// once; a watchdog restarts it when the pings stop. Whatever ends a negotiation (stop, a restart) ends the request
// on its way at once: no one waits for a server that does not answer.
class SignalRClient {
public:
    struct Timing {
        std::chrono::milliseconds negotiationTimeout{5000};
        std::chrono::milliseconds negotiationRetryPause{100};
        std::chrono::milliseconds watchdogPeriod{5000};
        std::chrono::milliseconds pingTimeout{30000};
        WebsocketClient::Timing link{};
    };

    static constexpr char recordSeparator = SignalRMessageManager::recordSeparator;

    // The user manager is not owned and must outlive the client. Nothing connects until start().
    SignalRClient(SocketConfiguration endpoint, std::string hub, IMessageManager& userManager);
    SignalRClient(SocketConfiguration endpoint, std::string hub, IMessageManager& userManager, Timing timing);
    ~SignalRClient();
    SignalRClient(const SignalRClient&) = delete;
    SignalRClient& operator=(const SignalRClient&) = delete;

    // Starts negotiating unless a link exists or a negotiation is under way; a second call is harmless.
    void start();
    // Ends negotiation (its request on the way ends at once), cancels the watchdog and stops the link; destroyLink
    // also destroys it. Not to be called from the on-connected callback or the user manager's slots.
    void stop(bool destroyLink = true);
    // Runs on the negotiating thread after every successful negotiation, right after the handshake was queued.
    void setOnConnected(std::function<void()> callback);

    // The request target of a connection id: hub + "?id=" + the id percent-encoded. Empty for an id holding
    // control characters, which no server issues.
    static std::string linkTarget(std::string_view hub, std::string_view connectionId);

private:
    void negotiate(std::stop_token stop);
    // The link target offered by a negotiation answer, if it offers WebSockets.
    std::optional<std::string> readNegotiation(const std::optional<HTTPResponse>& response) const;
    void dispatch(const Halvorn::String::JSON& record);
    // Tears the link down on a thread of its own and negotiates anew; nothing when a restart is under way.
    void restart();
    // Ends the link (on another thread) without negotiating again.
    void onCloseRecord();
    void beginRetirement(bool renegotiate);
    void retire(bool renegotiate);
    void watchdog();
    // With stateMutex held.
    void startNegotiationLocked();
    // With stateMutex held: the negotiation under way, if any, is to end; its thread is handed to the caller to join.
    std::thread endNegotiationLocked();

    Timing timing;
    std::atomic<bool> connecting{false};
    std::atomic<bool> restarting{false};
    SocketConfiguration endpoint;
    IMessageManager& userManager;
    SignalRMessageManager ownManager;
    std::string hub;

    // Guards the link, the thread handles, stopped and the callback; never held while joining.
    std::mutex stateMutex;
    std::condition_variable pauseWake;
    // Set by stop until the next start: no restart may begin.
    bool stopped = false;
    std::unique_ptr<WebsocketClient> link;
    boost::signals2::scoped_connection linkDisconnected;
    std::function<void()> onConnected;

    std::mutex pingMutex;
    std::optional<Halvorn::Core::Clock::SteadyTime> lastPing;

    std::thread connectThread;
    // Stopped when the negotiation of connectThread is to end (stateMutex).
    std::stop_source negotiationStop;
    std::thread restartThread;
    // Serialises cancelling and starting the watchdog; never taken with stateMutex held.
    std::mutex watchdogMutex;
    // Cancelled in stop, before anything it uses is torn down.
    Halvorn::Core::TimerCancellable watchdogTimer;
};

}  // namespace Halvorn::SocketComms

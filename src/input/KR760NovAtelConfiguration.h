#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include <boost/signals2/connection.hpp>

#include "receivers/IConnector.h"
#include "socketcomms/StringMessageManager.h"

namespace Trelmar::Input {

// How long the KR760's command channel waits. The defaults are the receiver's; tests shorten them.
struct KR760CommandTimings {
    // For the reply to one sending of a command.
    std::chrono::milliseconds replyWait{10000};
    // After an OK or error reply, so that consecutive commands are at least this far apart.
    std::chrono::milliseconds pause{1000};
};

// The NovAtel ASCII command channel of the KR760 (its TCP port 5001). Everything else of that receiver is set
// through its REST interface; this connector only asks, once at start, for the binary logs the NovAtel data
// input decodes on the receiver's USB2 port. Every command goes to "SentCommands", every refusal and time-out
// to "ReceiverErrors"; nothing else hears of them.
//
// Commands run on the caller's thread, replies arrive on the TCP client's thread. The command lock guards the
// reply state and is held for a whole command, released only inside the waits, so a reply arriving during the
// pause waits for its end.
class KR760NovAtelConfiguration : public IConnector {
public:
    static constexpr std::array<const char*, 8> startupLogRequests{
        "\r\nLOG USB2 RAWALMB\r\n",         "\r\nLOG USB2 GLORAWALMB\r\n",   "\r\nLOG USB2 BDSALMANACB\r\n",
        "\r\nLOG USB2 GALALMANACB\r\n",     "\r\nLOG USB2 QZSSALMANACB\r\n", "\r\nLOG USB2 HALVORNSTATUSB\r\n",
        "\r\nLOG USB2 LBANDBEAMTABLEB\r\n", "\r\nLOG USB2 HALVORNINFOB\r\n"};

    // Once a stop is requested on the token (a cancel of the start that made the connector, or the end of the
    // engine), the command waiting for its reply and every later one end at once, unanswered.
    explicit KR760NovAtelConfiguration(KR760CommandTimings timings = {}, std::stop_token stop = {});
    KR760NovAtelConfiguration(const KR760NovAtelConfiguration&) = delete;
    KR760NovAtelConfiguration& operator=(const KR760NovAtelConfiguration&) = delete;

    // Sends the start-up log requests in order, whatever each result. Commands queued while the link is down go
    // out once it is up.
    void start() override;
    Halvorn::SocketComms::IMessageManager* getMessageManager() override { return &replyManager; }

    // Sends one command and waits for its reply; unanswered, it is sent once more. An OK or a refusal is followed
    // by the pause; the results reach the trace only.
    void sendCommand(const std::string& command);
    // One framed reply ("\n<OK\r\n", "\n<ERROR:...\r\n").
    void onReply(const std::string& reply);

private:
    const KR760CommandTimings timings;
    Halvorn::SocketComms::StringMessageManager replyManager;
    bool okReceived = false;
    std::string replyText;
    bool stopping = false;
    std::condition_variable replySignal;
    std::mutex commandMutex;
    // Dropped first, so that no reply reaches a half-destroyed connector.
    boost::signals2::scoped_connection replyConnection;
    // Last: deregistered before anything else goes.
    std::optional<std::stop_callback<std::function<void()>>> stopWatch;
};

}  // namespace Trelmar::Input

#pragma once

#include <string>

#include <boost/signals2/connection.hpp>

#include "core/JSON.h"
#include "input/MessageGuard.h"
#include "restclient/SignalRInvocation.h"
#include "socketcomms/SignalRMessageManager.h"

namespace Trelmar::Input {

// What every KR760 status hub holds: the SignalR message manager its client feeds, its handler map and the
// per-message catch. Each record is dispatched to the handler of its target on the client's receiving thread; a
// record whose handling throws is dropped with a "ReceiverErrors" line (at most one a second per hub) and the
// link stays, so one malformed message does not cost the hub's link and the messages behind it.
class StatusHubFrame {
public:
    // The handler map is complete before the subscription exists and never changes.
    StatusHubFrame(std::string source, HubHandlers handlers);
    StatusHubFrame(const StatusHubFrame&) = delete;
    StatusHubFrame& operator=(const StatusHubFrame&) = delete;

    Halvorn::SocketComms::SignalRMessageManager& getMessageManager() { return messageManager; }
    void onMessage(const Halvorn::String::JSON& message);

private:
    Halvorn::SocketComms::SignalRMessageManager messageManager;
    const HubHandlers handlers;
    MessageGuard guard;
    // Last: dropped first, before what onMessage uses.
    boost::signals2::scoped_connection subscription;
};

}  // namespace Trelmar::Input

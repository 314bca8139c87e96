#pragma once

#include <string_view>

#include "core/JSON.h"
#include "output/IOutputManager.h"
#include "receivers/IConnector.h"
#include "restclient/SignalRInvocation.h"
#include "restclient/StatusHubFrame.h"

namespace Trelmar::Input {

// The KR760's satellite-use hub: "SecGnss" gives the secondary solution's used satellites, HDOP and constellations
// in use; "Gnss" is accepted and not used.
//
// Messages arrive on the receiving thread of the SignalR client that feeds the manager, one at a time; the
// client must be stopped before the hub is destroyed. A message whose handling throws is dropped with a
// "ReceiverErrors" line (at most one a second) and the link stays.
class KR760GNSSHub : public IConnector {
public:
    static constexpr std::string_view hubPath = "/api/status/gnss";

    // The output manager is not owned and must outlive the hub.
    explicit KR760GNSSHub(Output::IOutputManager* context);
    KR760GNSSHub(const KR760GNSSHub&) = delete;
    KR760GNSSHub& operator=(const KR760GNSSHub&) = delete;

    Halvorn::SocketComms::IMessageManager* getMessageManager() override { return &frame.getMessageManager(); }
    void onMessage(const Halvorn::String::JSON& message) { frame.onMessage(message); }

private:
    HubHandlers createHandlers();
    void onSecondaryGNSS(const Halvorn::String::JSON& argument);

    Output::IOutputManager* context;
    StatusHubFrame frame;
};

}  // namespace Trelmar::Input

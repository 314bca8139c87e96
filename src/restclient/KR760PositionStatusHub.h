#pragma once

#include <cstdint>
#include <string_view>

#include "core/JSON.h"
#include "output/IOutputManager.h"
#include "receivers/IConnector.h"
#include "restclient/SignalRInvocation.h"
#include "restclient/StatusHubFrame.h"

namespace Trelmar::Input {

// The KR760's position hub: "Position" gives the vertical SD of its solution type and the solution height that
// the output manager applies at the next epoch; "SecPosition" the secondary solution's 2D SD, type and status.
//
// Threads, lifetime and failures as for every status hub (see KR760GNSSHub).
class KR760PositionStatusHub : public IConnector {
public:
    static constexpr std::string_view hubPath = "/api/status/position";

    explicit KR760PositionStatusHub(Output::IOutputManager* context);
    KR760PositionStatusHub(const KR760PositionStatusHub&) = delete;
    KR760PositionStatusHub& operator=(const KR760PositionStatusHub&) = delete;

    Halvorn::SocketComms::IMessageManager* getMessageManager() override { return &frame.getMessageManager(); }
    void onMessage(const Halvorn::String::JSON& message) { frame.onMessage(message); }

    // The engine's solution type of a receiver "SolType": 1 Uncorrected (6), 2 3rd Party (4), 4 SBAS (5),
    // 5 Tolvaret (3), 6 RTK (0), 7 Kasto (2), 8 and 9 Vrel (1), any other None (11).
    static std::int32_t toSolutionType(std::int32_t receiverType);

private:
    HubHandlers createHandlers();
    void onPosition(const Halvorn::String::JSON& argument);
    void onSecondaryPosition(const Halvorn::String::JSON& argument);

    Output::IOutputManager* context;
    StatusHubFrame frame;
};

}  // namespace Trelmar::Input

#pragma once

#include <string_view>

#include "core/JSON.h"
#include "output/IOutputManager.h"
#include "receivers/IConnector.h"
#include "restclient/SignalRInvocation.h"
#include "restclient/StatusHubFrame.h"

namespace Trelmar::Input {

// The KR760's INS hub: "InsData" gives the heave and the ellipsoidal height, "LeverArmCalib" the lever-arm
// calibration.
//
// Threads, lifetime and failures as for every status hub (see KR760GNSSHub).
class KR760INSHub : public IConnector {
public:
    static constexpr std::string_view hubPath = "/api/status/ins";

    explicit KR760INSHub(Output::IOutputManager* context);
    KR760INSHub(const KR760INSHub&) = delete;
    KR760INSHub& operator=(const KR760INSHub&) = delete;

    Halvorn::SocketComms::IMessageManager* getMessageManager() override { return &frame.getMessageManager(); }
    void onMessage(const Halvorn::String::JSON& message) { frame.onMessage(message); }

private:
    HubHandlers createHandlers();
    void onINSData(const Halvorn::String::JSON& argument);
    void onLeverArmCalibration(const Halvorn::String::JSON& argument);

    Output::IOutputManager* context;
    StatusHubFrame frame;
};

}  // namespace Trelmar::Input

#pragma once

#include <string_view>

#include "core/JSON.h"
#include "output/IOutputManager.h"
#include "receivers/IConnector.h"
#include "restclient/SignalRInvocation.h"
#include "restclient/StatusHubFrame.h"

namespace Trelmar::Input {

// The KR760's radio hub: "MfInfo" gives the MF beacon status, "UhfInfo" the UHF signal and whether its data is
// current (the last data at most 30 s old).
//
// Threads, lifetime and failures as for every status hub (see KR760GNSSHub).
class KR760MFInfoHub : public IConnector {
public:
    static constexpr std::string_view hubPath = "/api/status/mfinfo";

    explicit KR760MFInfoHub(Output::IOutputManager* context);
    KR760MFInfoHub(const KR760MFInfoHub&) = delete;
    KR760MFInfoHub& operator=(const KR760MFInfoHub&) = delete;

    Halvorn::SocketComms::IMessageManager* getMessageManager() override { return &frame.getMessageManager(); }
    void onMessage(const Halvorn::String::JSON& message) { frame.onMessage(message); }

private:
    static HubHandlers createHandlers(KR760MFInfoHub& hub);
    void onMFInfo(const Halvorn::String::JSON& argument);
    void onUHFInfo(const Halvorn::String::JSON& argument);

    Output::IOutputManager* context;
    StatusHubFrame frame;
};

}  // namespace Trelmar::Input

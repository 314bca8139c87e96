#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "core/JSON.h"
#include "output/IOutputManager.h"
#include "receivers/IConnector.h"
#include "restclient/SignalRInvocation.h"
#include "restclient/StatusHubFrame.h"

namespace Trelmar::Input {

// The receiver's RF path codes and the interference kind of each: 2 L1 (0), 3 L2 (1), 5 L5 (2).
extern const std::unordered_map<std::int32_t, std::int32_t> rfPathBands;

// The KR760's interference hub: each "InterferenceStatus" becomes one interference report for the output
// manager, also an empty one, which clears the receiver's detections.
//
// Threads, lifetime and failures as for every status hub (see KR760GNSSHub).
class KR760InterferenceHub : public IConnector {
public:
    // With a capital I, as the receiver spells it.
    static constexpr std::string_view hubPath = "/api/status/Interference";

    explicit KR760InterferenceHub(Output::IOutputManager* context);
    KR760InterferenceHub(const KR760InterferenceHub&) = delete;
    KR760InterferenceHub& operator=(const KR760InterferenceHub&) = delete;

    Halvorn::SocketComms::IMessageManager* getMessageManager() override { return &frame.getMessageManager(); }
    void onMessage(const Halvorn::String::JSON& message) { frame.onMessage(message); }

private:
    HubHandlers createHandlers();
    void onInterferenceStatus(const Halvorn::String::JSON& argument);

    Output::IOutputManager* context;
    StatusHubFrame frame;
};

}  // namespace Trelmar::Input

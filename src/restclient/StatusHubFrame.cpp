/*
 * Connects the message manager's signal to dispatchInvocation, running each message inside the
 * guard; the connected lambda holds this, so the frame must stay in place.
 */
#include "restclient/StatusHubFrame.h"

#include <utility>

namespace Trelmar::Input {

StatusHubFrame::StatusHubFrame(std::string source, HubHandlers handlers)
    : handlers(std::move(handlers)), guard(std::move(source)) {
    subscription =
        messageManager.messageReceived.connect([this](const Halvorn::String::JSON& message) { onMessage(message); });
}

void StatusHubFrame::onMessage(const Halvorn::String::JSON& message) {
    guard.run(0, [&] { dispatchInvocation(handlers, message); });
}

}  // namespace Trelmar::Input

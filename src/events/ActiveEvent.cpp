/*
 * Keeps a sliding window of reported states, so that one "active" report delays clearing until it
 * has dropped out of the window.
 */
#include "events/ActiveEvent.h"

#include <algorithm>
#include <utility>

namespace Halvorn::Events {

ActiveEvent::ActiveEvent(std::string uniqueId, std::uint64_t capacity)
    : capacity(capacity), uniqueId(std::move(uniqueId)) {}

void ActiveEvent::addState(bool active) {
    while (!history.empty() && history.size() >= capacity) history.pop_front();
    history.push_back(active);
}

bool ActiveEvent::isCleared() const {
    // With the default capacity of 15, fourteen "not active" states are not enough; the fifteenth
    // clears the event.
    return history.size() == capacity && std::none_of(history.begin(), history.end(), [](bool state) { return state; });
}

}  // namespace Halvorn::Events

#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace Halvorn::Events {

// The debounce state of one active latching event: its most recent reported states, oldest first. The event
// clears once a full history holds nothing but "not active".
class ActiveEvent {
public:
    static constexpr std::uint64_t defaultCapacity = 15;

    explicit ActiveEvent(std::string uniqueId, std::uint64_t capacity = defaultCapacity);

    // Drops the oldest states down to one below the capacity, then appends the state.
    void addState(bool active);
    // True when the history is full and every state in it is "not active".
    bool isCleared() const;
    const std::string& getUniqueID() const { return uniqueId; }

private:
    std::uint64_t capacity;
    std::deque<bool> history;
    std::string uniqueId;
};

}  // namespace Halvorn::Events

#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace Trelmar::BridgeAlert {

// The state of one alert as the bridge sees it.
struct AlertState {
    bool active = false;         // the alert condition holds
    bool acknowledged = false;   // the bridge has acknowledged the active alert
    std::uint32_t revision = 0;  // revision counter written in ALF and ALC

    bool operator==(const AlertState&) const = default;
};

// Alert identifier to state, walked in the order in which the identifiers were first entered: the bridge lists
// alerts in the order they first appeared, so a sorted map would reorder its list. The engine reports two alerts;
// a linear search over a vector is the right size.
class AlertTable {
public:
    using Entry = std::pair<std::uint32_t, AlertState>;
    using const_iterator = std::vector<Entry>::const_iterator;
    using iterator = std::vector<Entry>::iterator;

    // The state of the identifier, entered as a default state at the end when it is new.
    AlertState& operator[](std::uint32_t identifier) {
        if (auto it = find(identifier); it != entries.end()) return it->second;
        return entries.emplace_back(identifier, AlertState{}).second;
    }

    iterator find(std::uint32_t identifier) {
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->first == identifier) return it;
        }
        return entries.end();
    }
    const_iterator find(std::uint32_t identifier) const {
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->first == identifier) return it;
        }
        return entries.end();
    }
    bool contains(std::uint32_t identifier) const { return find(identifier) != entries.end(); }

    iterator begin() { return entries.begin(); }
    iterator end() { return entries.end(); }
    const_iterator begin() const { return entries.begin(); }
    const_iterator end() const { return entries.end(); }
    std::size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }
    void clear() { entries.clear(); }

private:
    std::vector<Entry> entries;
};

}  // namespace Trelmar::BridgeAlert

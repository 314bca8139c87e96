#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/DateTime.h"

namespace Halvorn::Events {

// The text form of every time the event store writes or compares: "2024-03-01 12:00:05", UTC, whole
// seconds. Texts of this form sort in time order as plain strings.
std::string toEventTimeText(const Core::DateTime& time);

// The resolution time of an occurrence that is not resolved: 1970-01-01 00:00:00.
Core::DateTime unresolvedTime();

// One occurrence of a numbered event, as the event logger reports it and returns it from its queries.
class Event {
public:
    // A new occurrence; its unique id is the event id, "#" and the raise time text.
    Event(std::int32_t eventId, std::int32_t severity, const Core::DateTime& raised, const Core::DateTime& resolved);
    // An occurrence read back from the event database.
    Event(std::string uniqueId, std::int32_t eventId, std::int32_t severity, const Core::DateTime& raised,
          const Core::DateTime& resolved, bool silenced);

    std::string_view getUniqueID() const { return uniqueId; }
    std::int32_t getEventID() const { return eventId; }
    std::int32_t getSeverity() const { return severity; }
    const Core::DateTime& getRaised() const { return raised; }
    // unresolvedTime() while the occurrence is not resolved.
    const Core::DateTime& getResolved() const { return resolved; }
    // "Silenced" when the record reports a clear caused by silencing, otherwise empty.
    std::string_view getState() const { return state; }
    void setResolved(const Core::DateTime& time) { resolved = time; }

    friend bool operator==(const Event&, const Event&) = default;

private:
    std::string uniqueId;
    std::int32_t eventId;
    std::int32_t severity;
    Core::DateTime raised;
    Core::DateTime resolved;
    std::string state;
};

// "202#2024-03-01 12:00:05"
std::string makeUniqueID(std::int32_t eventId, const Core::DateTime& raised);

}  // namespace Halvorn::Events

/*
 * Builds event occurrences, either new ones with a derived unique id or stored ones with the id
 * they were saved under, and supplies the time text and the "not resolved" time they share.
 */
#include "events/Event.h"

#include <utility>

namespace Halvorn::Events {

std::string toEventTimeText(const Core::DateTime& time) { return time.toString(0); }

Core::DateTime unresolvedTime() { return Core::DateTime(1970, 1, 1, 0, 0, 0); }

// The time text has whole seconds, so two raises of one event within the same second get the same
// id.
std::string makeUniqueID(std::int32_t eventId, const Core::DateTime& raised) {
    return std::to_string(eventId) + "#" + toEventTimeText(raised);
}

// The state stays empty here; only the other constructor can set "Silenced".
Event::Event(std::int32_t eventId, std::int32_t severity, const Core::DateTime& raised, const Core::DateTime& resolved)
    : uniqueId(makeUniqueID(eventId, raised)),
      eventId(eventId),
      severity(severity),
      raised(raised),
      resolved(resolved) {}

Event::Event(std::string uniqueId, std::int32_t eventId, std::int32_t severity, const Core::DateTime& raised,
             const Core::DateTime& resolved, bool silenced)
    : uniqueId(std::move(uniqueId)),
      eventId(eventId),
      severity(severity),
      raised(raised),
      resolved(resolved),
      state(silenced ? "Silenced" : "") {}

}  // namespace Halvorn::Events

#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string_view>

namespace Halvorn::Events {

// One numbered event (alarm) the system knows. Titles and descriptions are shown to the operator.
struct EventDefinition {
    std::int32_t id;
    // 0 or 1 for every real event; 11 for the unknown event.
    std::int32_t severity;
    // A latching event stays active from its raise until it is cleared; a momentary one is a complete
    // occurrence at each raise.
    bool latching;
    // Reports of an ignored event are dropped and its id is never reported.
    bool ignored;
    std::string_view title;
    std::string_view description;
};

// The id every lookup falls back to when the catalogue has no entry for an id.
inline constexpr std::int32_t unknownEventId = 9999;

// Every entry, in catalogue order; the unknown event comes last.
std::span<const EventDefinition> eventDefinitions();

// Each lookup falls back to the unknown event's entry for an id outside the catalogue.
const EventDefinition& findEventDefinition(std::int32_t id);
std::int32_t getEventSeverity(std::int32_t id);
// Views into the catalogue, valid for the life of the process.
std::string_view getEventTitle(std::int32_t id);
std::string_view getEventDescription(std::int32_t id);
bool isLatchingEvent(std::int32_t id);
bool isIgnoredEvent(std::int32_t id);

// The ids of every entry that is not ignored, ascending; the unknown event is among them.
std::set<std::int32_t> getReportableEventIds();
// The id itself when it is reportable, otherwise the unknown event.
std::int32_t toReportableEventId(std::int32_t id);
// Severities read back from the database: 0, 1, 10, 12 and 13 stay, everything else becomes 11.
std::int32_t toEventSeverity(std::int32_t value);

}  // namespace Halvorn::Events

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/JSON.h"
#include "events/Event.h"

namespace Halvorn::Encoders {

// The text form of every monitoring message: the object written compactly (members in insertion order),
// then CR LF.
std::string toMessageText(const String::JSON& message);

// {"Event": [unique id, id, severity, raised time of day, raised date, resolved time of day or null, resolved
// date or null, state]}: times as "12:00:05.000", dates as "01/03/2024". An occurrence counts as unresolved
// while its resolution time is not valid or is 1970-01-01 00:00:00.000.
String::JSON buildEventMessage(const Events::Event& event);

// "Vrel", "Kasto", "Tolvaret", "3rd Party" for services 0 to 3; "Unknown" for any other id.
std::string_view serviceTierName(std::int32_t serviceId);

}  // namespace Halvorn::Encoders

#include "encoders/VMSMessages.h"

#include <array>

namespace Halvorn::Encoders {

using String::JSON;

namespace {

constexpr int timeOfDayStyle = 3;
const std::string datePattern = "%d/%m/%Y";

bool isResolved(const Core::DateTime& resolved) { return resolved.valid && resolved.toMilliseconds() != 0; }

}  // namespace

std::string toMessageText(const JSON& message) {
    std::string text = message.toString();
    text += "\r\n";
    return text;
}

JSON buildEventMessage(const Events::Event& event) {
    const Core::DateTime& raised = event.getRaised();
    const Core::DateTime& resolved = event.getResolved();
    const bool wasResolved = isResolved(resolved);
    JSON::Array values;
    values.reserve(8);
    values.emplace_back(event.getUniqueID());
    values.emplace_back(event.getEventID());
    values.emplace_back(event.getSeverity());
    values.emplace_back(raised.toString(timeOfDayStyle));
    values.emplace_back(raised.format(datePattern));
    values.push_back(wasResolved ? JSON(resolved.toString(timeOfDayStyle)) : JSON());
    values.push_back(wasResolved ? JSON(resolved.format(datePattern)) : JSON());
    values.emplace_back(event.getState());
    return JSON(JSON::Object{{"Event", JSON(std::move(values))}});
}

std::string_view serviceTierName(std::int32_t serviceId) {
    static constexpr std::array<std::string_view, 4> names{"Vrel", "Kasto", "Tolvaret", "3rd Party"};
    if (serviceId < 0 || static_cast<std::size_t>(serviceId) >= names.size()) {
        return "Unknown";
    }
    return names[static_cast<std::size_t>(serviceId)];
}

}  // namespace Halvorn::Encoders

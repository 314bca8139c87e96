#pragma once

// Unit conversions and value forms shared by the members of the monitoring status message. Angles are radians
// inside the engine and degrees on the wire, speeds metres per second inside and knots on the wire; neither is
// wrapped or clamped on the way out.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/JSON.h"
#include "gnssdata/CorrectionLink.h"

namespace Halvorn::Encoders::StatusValues {

inline constexpr double degreesPerRadian = 57.29577951308232;
inline constexpr double knotsPerMetrePerSecond = 1.94384449;
// Correction ages are written as at most this many milliseconds (a little over 5.5 hours): an age beyond it
// means "none for a long time" to a monitoring client.
inline constexpr double ageCapMilliseconds = 20000000.0;

constexpr double toDegrees(double radians) { return radians * degreesPerRadian; }
constexpr double toKnots(double metresPerSecond) { return metresPerSecond * knotsPerMetrePerSecond; }

inline void addMembers(String::JSON::Object&) {}

template <typename Value, typename... Rest>
void addMembers(String::JSON::Object& object, std::string_view key, Value&& value, Rest&&... rest) {
    object.emplace_back(std::string(key), String::JSON(std::forward<Value>(value)));
    addMembers(object, std::forward<Rest>(rest)...);
}

// An object of the (key, value) pairs in order, the values moved in: an initializer list would copy every nested
// value, which for the large members costs more than building them.
template <typename... KeysAndValues>
String::JSON object(KeysAndValues&&... keysAndValues) {
    String::JSON::Object members;
    members.reserve(sizeof...(KeysAndValues) / 2);
    addMembers(members, std::forward<KeysAndValues>(keysAndValues)...);
    return String::JSON(std::move(members));
}

// The age, or the cap when it is above the cap or not a number; -1 (no correction yet) stays -1.
inline double cappedAge(double milliseconds) {
    return std::isnan(milliseconds) || milliseconds > ageCapMilliseconds ? ageCapMilliseconds : milliseconds;
}

// A number written with exactly that many decimals.
inline String::JSON fixed(double value, std::uint64_t decimals) { return String::JSON(value, decimals); }

// The text of a code from a table indexed by code, or `otherwise` for a code outside the table.
template <std::size_t N>
constexpr std::string_view tableText(const std::array<std::string_view, N>& texts, std::int64_t code,
                                     std::string_view otherwise) {
    return code >= 0 && static_cast<std::size_t>(code) < N ? texts[static_cast<std::size_t>(code)] : otherwise;
}

// A correction age in milliseconds with 1 decimal, capped.
inline String::JSON age(double milliseconds) { return fixed(cappedAge(milliseconds), 1); }

// An angle in degrees with that many decimals.
inline String::JSON degrees(double radians, std::uint64_t decimals) { return fixed(toDegrees(radians), decimals); }

// Calls onPPP(id, service) or onStation(id, service) for each service id of the link, in link order; ids of
// neither kind are skipped. An id the link lists without holding its service throws std::out_of_range.
template <typename OnPPP, typename OnStation>
void forEachService(const Trelmar::GNSSData::CorrectionLink& link, OnPPP&& onPPP, OnStation&& onStation) {
    using Trelmar::GNSSData::CorrectionLink;
    for (const std::int32_t id : link) {
        if (CorrectionLink::isPPPService(id)) {
            onPPP(id, link.getPPPService(id));
        } else if (CorrectionLink::isStationService(id)) {
            onStation(id, link.getStationService(id));
        }
    }
}

}  // namespace Halvorn::Encoders::StatusValues

#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "core/JSON.h"
#include "receivers/settings/ReceiverInformation.h"

namespace Trelmar::Input {

// True for an object that has every member with its kind (an Integer also counts as a Number).
inline bool hasMembers(const Halvorn::String::JSON& element,
                       std::initializer_list<std::pair<std::string_view, Halvorn::String::JSON::Type>> members) {
    return element.isType(Halvorn::String::JSON::Type::Object) &&
           std::all_of(members.begin(), members.end(),
                       [&](const auto& member) { return element.contains(member.first, member.second); });
}

// The whole value of an Integer member, wider codes included (the typed getters keep only the low bits of the
// narrower types).
inline std::int64_t integerAt(const Halvorn::String::JSON& element, std::string_view key) {
    return static_cast<std::int64_t>(element.at(key).get<std::uint64_t>());
}

// The capabilities record of the receiver information, created with every flag off when the unit check left none:
// a parser that learns one capability keeps it whatever the order of the reads.
inline Configuration::ReceiverModel& capabilitiesOf(Configuration::ReceiverInformation& information) {
    if (!information.model) information.model.emplace();
    return *information.model;
}

}  // namespace Trelmar::Input

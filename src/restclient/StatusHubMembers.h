#pragma once

#include <initializer_list>
#include <string_view>

#include "core/JSON.h"

namespace Trelmar::Input {

// The checks a status hub's handler makes before it reads its argument: an integer member holds an Integer
// value, a number member an Integer or a Number; a member only required to be present may hold anything.

inline bool hasMembers(const Halvorn::String::JSON& argument, std::initializer_list<std::string_view> names) {
    if (!argument.isType(Halvorn::String::JSON::Type::Object)) return false;
    for (const std::string_view name : names)
        if (argument.find(name) == nullptr) return false;
    return true;
}

inline bool hasMembersOfKind(const Halvorn::String::JSON& argument, Halvorn::String::JSON::Type kind,
                             std::initializer_list<std::string_view> names) {
    if (!argument.isType(Halvorn::String::JSON::Type::Object)) return false;
    for (const std::string_view name : names) {
        const Halvorn::String::JSON* member = argument.find(name);
        if (member == nullptr || !member->isType(kind)) return false;
    }
    return true;
}

inline bool hasIntegers(const Halvorn::String::JSON& argument, std::initializer_list<std::string_view> names) {
    return hasMembersOfKind(argument, Halvorn::String::JSON::Type::Integer, names);
}

inline bool hasNumbers(const Halvorn::String::JSON& argument, std::initializer_list<std::string_view> names) {
    return hasMembersOfKind(argument, Halvorn::String::JSON::Type::Number, names);
}

}  // namespace Trelmar::Input

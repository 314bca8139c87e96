#pragma once

// How the JSON writer wrote a Number before the scaled-integer path: std::to_chars in fixed notation for every
// value with a decimal count. Kept unchanged as the baseline of the JSON benchmark (same run, same values);
// not part of the engine.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/JSON.h"

namespace Halvorn::String::Baseline {

inline void writeNumber(std::string& sink, const JSON::Number& number) {
    if (!std::isfinite(number.value)) {
        sink.append("null");
        return;
    }
    char text[1500];
    if (!number.decimals) {
        auto result = std::to_chars(text, text + sizeof(text), number.value, std::chars_format::general, 15);
        sink.append(text, static_cast<std::size_t>(result.ptr - text));
        return;
    }
    std::uint64_t decimals = *number.decimals;
    int written = static_cast<int>(std::min<std::uint64_t>(decimals, JSON::maxDecimalCount));
    auto result = std::to_chars(text, text + sizeof(text), number.value, std::chars_format::fixed, written);
    std::string_view digits(text, static_cast<std::size_t>(result.ptr - text));
    if (decimals == 0) {
        constexpr double twoTo63 = 9223372036854775808.0;
        if (digits == "-0") {
            digits = "0";
        } else if (number.value >= twoTo63 || number.value < -twoTo63) {
            sink.append(digits);
            sink.append(".0");
            return;
        }
    }
    sink.append(digits);
    sink.append(decimals - static_cast<std::uint64_t>(written), '0');
}

// An Array of Numbers in compact text, as the writer gave it.
inline std::string writeNumberArray(const std::vector<JSON::Number>& numbers) {
    std::string text;
    text.push_back('[');
    bool first = true;
    for (const JSON::Number& number : numbers) {
        if (!first) text.push_back(',');
        first = false;
        writeNumber(text, number);
    }
    text.push_back(']');
    return text;
}

}  // namespace Halvorn::String::Baseline

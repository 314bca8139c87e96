#pragma once

#include <charconv>

namespace Halvorn::String {

// Writes `value` in fixed notation with `precision` digits after the point (no point for 0): the same text and
// result as std::to_chars(first, last, value, std::chars_format::fixed, precision). Where scaling by
// 10^precision and rounding to an integer is exact the digits come from that integer, a few times faster;
// otherwise (ties, products past 2^52, NaN and infinities, large precisions) std::to_chars writes them. Like
// std::to_chars on failure, it may leave any characters in [result, last).
std::to_chars_result toCharsFixed(char* first, char* last, double value, int precision);

}  // namespace Halvorn::String

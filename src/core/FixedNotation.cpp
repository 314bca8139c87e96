#include "core/FixedNotation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace Halvorn::String {

namespace {

// Powers of ten up to the largest that a double holds exactly.
constexpr int largestExactPower = 22;
constexpr std::array<double, largestExactPower + 1> powersOfTen = [] {
    std::array<double, largestExactPower + 1> powers{};
    double power = 1.0;
    for (double& p : powers) {
        p = power;
        power *= 10.0;
    }
    return powers;
}();

// "00", "01", ... "99".
constexpr std::array<char, 200> digitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// Writes the decimal digits of a number so that they end at `end`; returns the first. Eight digits at a time in
// 64 bits, then two at a time in 32.
char* writeDigits(char* end, std::uint64_t number) {
    constexpr std::uint32_t eightDigits = 100'000'000;
    while (number >= eightDigits) {
        auto low = static_cast<std::uint32_t>(number % eightDigits);
        number /= eightDigits;
        for (int pair = 0; pair < 4; ++pair) {
            end -= 2;
            std::memcpy(end, digitPairs.data() + 2 * (low % 100), 2);
            low /= 100;
        }
    }
    auto rest = static_cast<std::uint32_t>(number);
    while (rest >= 100) {
        end -= 2;
        std::memcpy(end, digitPairs.data() + 2 * (rest % 100), 2);
        rest /= 100;
    }
    if (rest >= 10) {
        end -= 2;
        std::memcpy(end, digitPairs.data() + 2 * rest, 2);
    } else {
        *--end = static_cast<char>('0' + rest);
    }
    return end;
}

// Below 2^52 every half-integer is a double.
constexpr double largestScaled = 0x1p52;

// The value times 10^precision rounded to the nearest integer, when the rounding is certain. The product is
// rounded once, and rounding never crosses a double: a product that rounds to a half-integer may lie on either
// side of it (or be a tie, which rounds to even), one that rounds below or above it lies there too. So only a
// product that rounds to a half-integer, or one too large for them, is left to std::to_chars.
bool roundScaled(double magnitude, int precision, std::uint64_t& rounded) {
    const double scaled = magnitude * powersOfTen[static_cast<std::size_t>(precision)];
    if (!(scaled < largestScaled)) {
        return false;
    }
    const auto whole = static_cast<std::uint64_t>(scaled);
    const double fraction = scaled - static_cast<double>(whole);  // exact
    if (fraction == 0.5) {
        return false;
    }
    rounded = whole + (fraction > 0.5 ? 1 : 0);
    return true;
}

}  // namespace

std::to_chars_result toCharsFixed(char* first, char* last, double value, int precision) {
    std::uint64_t rounded = 0;
    if (precision >= 0 && precision <= largestExactPower && roundScaled(std::fabs(value), precision, rounded)) {
        // The digits right-aligned in the first half, behind '0's: at most 16 below 2^52, and precision + 1 at
        // most 23 (a 0 before the point). The second half lets every copy below move a whole half.
        constexpr std::size_t half = 24;
        std::array<char, 2 * half> digits;
        digits.fill('0');
        char* start = writeDigits(digits.data() + half, rounded);
        const auto fractionDigits = static_cast<std::size_t>(precision);
        const std::size_t count = std::max(static_cast<std::size_t>(digits.data() + half - start), fractionDigits + 1);
        start = digits.data() + half - count;
        const std::size_t integerDigits = count - fractionDigits;
        const std::size_t sign = std::signbit(value) ? 1 : 0;
        const auto room = static_cast<std::size_t>(last - first);
        if (room >= sign + integerDigits + 1 + half) {
            // Whole halves, each overwritten by the next part: the space up to `last` is free to write.
            char* out = first;
            *out = '-';
            out += sign;
            std::memcpy(out, start, half);
            out += integerDigits;
            if (fractionDigits != 0) {
                *out++ = '.';
                std::memcpy(out, digits.data() + half - fractionDigits, half);
                out += fractionDigits;
            }
            return {out, std::errc{}};
        }
        if (room >= sign + count + (fractionDigits != 0 ? 1 : 0)) {
            char* out = std::copy(start, start + integerDigits, first + sign);
            if (sign != 0) {
                *first = '-';
            }
            if (fractionDigits != 0) {
                *out++ = '.';
                out = std::copy(start + integerDigits, start + count, out);
            }
            return {out, std::errc{}};
        }
    }
    return std::to_chars(first, last, value, std::chars_format::fixed, precision);
}

}  // namespace Halvorn::String

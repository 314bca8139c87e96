/*
 * Holds toCharsFixed to the output of std::to_chars in fixed notation, on ten million generated
 * doubles and on buffers that are too small. Chosen edge values go through JSON instead, which
 * adds rules of its own for zero decimals and for values that are not finite. ours and standard
 * wrap the two writers in the same result type, so one comparison covers text and error code
 * together.
 */
#include "core/FixedNotation.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/JSON.h"

namespace Halvorn::String::FixedNotationTestFile {
namespace {

struct Written {
    std::string text;
    std::errc error;
    bool operator==(const Written&) const = default;
};

// 400 characters are enough for the longest text the tests ask for: a sign, 309 digits, the point
// and at most 22 decimals.
Written ours(double value, int precision, std::size_t room = 400) {
    // The buffer starts zeroed. When std::to_chars runs out of room it returns the buffer's end,
    // so the text is then the whole buffer and equality also compares the bytes left in it.
    std::vector<char> buffer(room);
    const auto result = toCharsFixed(buffer.data(), buffer.data() + buffer.size(), value, precision);
    return {std::string(buffer.data(), result.ptr), result.ec};
}

Written standard(double value, int precision, std::size_t room = 400) {
    std::vector<char> buffer(room);
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, precision);
    return {std::string(buffer.data(), result.ptr), result.ec};
}

std::string fixedText(double value, int precision) { return standard(value, precision).text; }

// Values that round up a digit, ties that stay even, products too large to round exactly, and the writer's own
// rules for a count of 0 (no "-0", one decimal past the 64-bit range).
TEST(FixedNotationTest, WriterEdgeValues) {
    struct Case {
        double value;
        std::uint64_t decimals;
        std::string text;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Exact ties go to the even digit: 0.125 becomes 0.12 and 0.375 becomes 0.38. 1.005 is no tie,
    // since the nearest double lies slightly below it, hence 1.00. 9007199254740993 has no double
    // of its own and is already ...992 before it is written.
    for (const Case& c : std::vector<Case>{
             {0.0, 0, "0"},
             {-0.0, 0, "0"},
             {-0.0, 2, "-0.00"},
             {-0.004, 2, "-0.00"},
             {0.5, 0, "0"},
             {1.5, 0, "2"},
             {2.5, 0, "2"},
             {0.125, 2, "0.12"},
             {0.375, 2, "0.38"},
             {1.005, 2, "1.00"},
             {1e-7, 6, "0.000000"},
             {9.9996, 3, "10.000"},
             {-9.9996, 3, "-10.000"},
             {999999.9999996, 6, "1000000.000000"},
             {57.123456789, 9, "57.123456789"},
             {4503599627370495.5, 0, "4503599627370496"},
             {9007199254740993.0, 2, "9007199254740992.00"},
             {0.1, 17, "0.10000000000000001"},
             {1e300, 0, fixedText(1e300, 0) + ".0"},
             {-1e300, 3, fixedText(-1e300, 3)},
             {5e-324, 22, "0.0000000000000000000000"},
             {nan, 2, "null"},
             {-infinity, 0, "null"},
         }) {
        EXPECT_EQ(JSON(c.value, c.decimals).toString(), c.text) << c.value << " at " << c.decimals;
    }
}

// Random doubles of every kind, and decimal counts 0 to 17: the same text as std::to_chars in fixed notation.
TEST(FixedNotationTest, TenMillionRandomValuesAsStdToChars) {
    const double infinity = std::numeric_limits<double>::infinity();
    std::vector<double> powers;
    for (int exponent = 0; exponent < 20; ++exponent) {
        powers.push_back(std::pow(10.0, exponent));
    }
    // The fixed seed repeats the same sequence on each run with the same library, so a failure can
    // be reproduced.
    std::mt19937_64 random(18);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    char expected[400];
    char got[400];
    for (int i = 0; i < 10'000'000; ++i) {
        const auto precision = static_cast<int>(random() % 18);
        double value = 0.0;
        // Of every twenty values one is raw bits, five look decimal, five lie near a tie and nine
        // are spread over ordinary sizes.
        switch (i % 20) {
            case 0: {  // any bit pattern: huge, tiny, subnormal, NaN, infinite
                const std::uint64_t bits = random();
                std::memcpy(&value, &bits, sizeof value);
                break;
            }
            case 1:
            case 2:
            case 3:
            case 4:
            case 5:  // decimal-looking values of every scale
                value = static_cast<double>(random() >> (random() % 64)) / powers[random() % powers.size()];
                break;
            case 6:
            case 7:
            case 8:
            case 9:
            case 10: {  // within a few ulps of a product that ends in exactly half a unit
                // At least 14 bits are shifted out, so at most 50 remain and adding 0.5 is exact
                // in a double. With 12 and precision 2 this gives 12.5 / 100 = 0.125, right
                // between 0.12 and 0.13.
                value = (static_cast<double>(random() >> (14 + random() % 50)) + 0.5) /
                        powers[static_cast<std::size_t>(precision)];
                // step starts between -2 and 2 and moves towards zero, so the value shifts by that
                // many neighbouring doubles, landing just below, on or just above the tie.
                for (int step = static_cast<int>(random() % 5) - 2; step != 0; step += step > 0 ? -1 : 1) {
                    value = std::nextafter(value, step > 0 ? infinity : -infinity);
                }
                break;
            }
            default:
                value = unit(random) * powers[random() % 12] / powers[random() % 8];
                break;
        }
        // Values made from unsigned integers are positive, so the sign is drawn separately.
        if ((random() & 1) != 0) {
            value = -value;
        }
        const auto standardEnd =
            std::to_chars(expected, expected + sizeof expected, value, std::chars_format::fixed, precision);
        const auto oursEnd = toCharsFixed(got, got + sizeof got, value, precision);
        if (oursEnd.ec != standardEnd.ec ||
            std::string_view(got, oursEnd.ptr) != std::string_view(expected, standardEnd.ptr)) {
            // Hexadecimal notation shows the exact double, which a rounded decimal might not.
            ADD_FAILURE() << "value " << std::hexfloat << value << " precision " << precision << ": "
                          << std::string_view(got, oursEnd.ptr) << " instead of "
                          << std::string_view(expected, standardEnd.ptr);
            // Stopping at the first difference keeps one error from being reported millions of
            // times.
            return;
        }
    }
}

TEST(FixedNotationTest, TooSmallABufferFailsAsStdToChars) {
    for (const double value : {0.0, -1.25, 123456.789, 1e300}) {
        for (const int precision : {0, 3, 12}) {
            const std::size_t length = standard(value, precision).text.size();
            // One character less than the text needs must fail, and the exact length must succeed,
            // which shows that no room for a terminator is required.
            for (const std::size_t room : {std::size_t{0}, length - 1, length}) {
                EXPECT_EQ(ours(value, precision, room), standard(value, precision, room))
                    << value << " at " << precision << " in " << room;
            }
        }
    }
}

}  // namespace
}  // namespace Halvorn::String::FixedNotationTestFile

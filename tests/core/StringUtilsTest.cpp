/*
 * Checks the text helpers with tables of inputs and expected results: splitting, trimming,
 * comparing without case, reading numbers, and checking or repairing UTF-8. Splitting and trimming
 * return views into the caller's text, so that text has to outlive the result. Number reading
 * reports failure as an empty optional, and UTF-8 repair returns text that passes the validity
 * check.
 */
#include "core/StringUtils.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace Halvorn::String::StringUtilsTestFile {
namespace {

using Pieces = std::vector<std::string>;

// Makes owned strings, so that the results can be compared directly with the expected lists.
Pieces copies(const std::vector<std::string_view>& views) { return Pieces(views.begin(), views.end()); }

// Holds one input with the results for both values of the skip flag. The function pointer lets the
// same table cover all three ways of splitting.
struct SplitCase {
    const char* name;
    std::vector<std::string_view> (*splitter)(std::string_view, bool, std::string_view);
    std::string text;
    std::string separator;
    Pieces keepingEmpty;
    Pieces skippingEmpty;
};

// Gives the single-character split the same signature as the others. The separator must not be
// empty, because front() on an empty view is undefined.
std::vector<std::string_view> splitOnChar(std::string_view text, bool skipEmpty, std::string_view separator) {
    return split(text, skipEmpty, separator.front());
}

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, CutsAtSeparators) {
    const SplitCase& c = GetParam();
    EXPECT_EQ(copies(c.splitter(c.text, false, c.separator)), c.keepingEmpty);
    EXPECT_EQ(copies(c.splitter(c.text, true, c.separator)), c.skippingEmpty);
}

// When empty pieces are kept, n separators give n + 1 pieces: two slashes give three, and empty
// text gives one. Matches do not overlap: in aaab the separator aa is found at 0 and the search
// goes on at 2, which leaves an empty piece and ab. splitAny cuts at each character of its set, so
// the hyphen and the space in "a- b" have an empty piece between them, and an empty set cuts
// nowhere.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTest,
    ::testing::Values(SplitCase{"EmptyMiddle", splitOnChar, "a,,b", ",", {"a", "", "b"}, {"a", "b"}},
                      SplitCase{"LeadingSeparator", splitOnChar, ",a", ",", {"", "a"}, {"a"}},
                      SplitCase{"TrailingSeparator", splitOnChar, "a,", ",", {"a", ""}, {"a"}},
                      SplitCase{"EmptyText", splitOnChar, "", ",", {""}, {}},
                      SplitCase{"NoSeparator", splitOnChar, "abc", ",", {"abc"}, {"abc"}},
                      SplitCase{"OnlySeparators", splitOnChar, "//", "/", {"", "", ""}, {}},
                      SplitCase{"AllCrLf", splitAll, "x\r\ny\r\n", "\r\n", {"x", "y", ""}, {"x", "y"}},
                      SplitCase{"AllOverlappingStart", splitAll, "aaab", "aa", {"", "ab"}, {"ab"}},
                      SplitCase{"AllSeparatorLongerThanText", splitAll, "a", "abc", {"a"}, {"a"}},
                      SplitCase{"AnyDateTime",
                                splitAny,
                                "2024-01-31T12:00:05.5",
                                "-: T",
                                {"2024", "01", "31", "12", "00", "05.5"},
                                {"2024", "01", "31", "12", "00", "05.5"}},
                      SplitCase{"AnyAdjacent", splitAny, "a- b", "- ", {"a", "", "b"}, {"a", "b"}},
                      SplitCase{"AnyEmptySet", splitAny, "a,b", "", {"a,b"}, {"a,b"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SplitTest, PiecesAreViewsIntoTheText) {
    std::string text = "ab,cd";
    auto pieces = split(text, false, ',');
    ASSERT_EQ(pieces.size(), 2u);
    // The second piece starts at offset 3 of the original buffer, just after the comma, which
    // shows that nothing was copied.
    EXPECT_EQ(pieces[1].data(), text.data() + 3);
}

TEST(TrimTest, RemovesSetCharactersAtBothEnds) {
    // Only the ends are trimmed; the space between b and c stays.
    EXPECT_EQ(trim(" \t\n\v\f\rab c\r\n ", whitespaceCharacters), "ab c");
    EXPECT_EQ(trim("xxaxx", "x"), "a");
    EXPECT_TRUE(trim(" \t \r\n", whitespaceCharacters).empty());
    EXPECT_TRUE(trim("", whitespaceCharacters).empty());

    std::string untouched = "a b";
    std::string_view result = trim(untouched, whitespaceCharacters);
    // With nothing to trim, the result is the same range of the same buffer.
    EXPECT_EQ(result.data(), untouched.data());
    EXPECT_EQ(result.size(), untouched.size());
}

TEST(EqualsIgnoreCaseTest, FoldsAsciiLettersOnly) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    // The last three pairs differ only in bit 0x20, just as upper and lower case letters do.
    // Folding by that bit without first checking for a letter would call them equal.
    for (const Case& c : std::vector<Case>{{"Auto", "AUTO", true},
                                           {"Auto", "Autos", false},
                                           {"", "", true},
                                           {"a1-Z", "A1-z", true},
                                           {"\xC3\xA9", "\xC3\x89", false},  // é and É differ outside ASCII
                                           {"[", "{", false},                // 0x5B and 0x7B are not letters
                                           {"@", "`", false}}) {
        EXPECT_EQ(equalsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    }
}

TEST(ToNumberTest, IntForm) {
    struct Case {
        std::string text;
        std::optional<int> expected;
    };
    // White space around the number is skipped and reading stops at the first character that does
    // not fit, so 12.9 gives 12 and 42abc gives 42. A value one past either limit gives no result
    // and is not clamped. A leading plus sign is refused, and so is a minus sign without digits.
    for (const Case& c : std::vector<Case>{{" 17 ", 17},
                                           {"\t-2147483648\n", std::numeric_limits<int>::min()},
                                           {"2147483647", std::numeric_limits<int>::max()},
                                           {"2147483648", std::nullopt},
                                           {"-2147483649", std::nullopt},
                                           {"12.9", 12},
                                           {"42abc", 42},
                                           {"007", 7},
                                           {"", std::nullopt},
                                           {"   ", std::nullopt},
                                           {"+5", std::nullopt},
                                           {"-", std::nullopt},
                                           {"abc", std::nullopt}}) {
        EXPECT_EQ(toNumber<int>(c.text), c.expected) << '"' << c.text << '"';
    }
    EXPECT_EQ(toNumber(" 3"), 3);  // the int form is the default
}

TEST(ToNumberTest, UnsignedForm) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> expected;
    };
    // The second value is one more than the maximum and must not wrap to 0. Likewise -1 gives no
    // result instead of the largest number.
    for (const Case& c : std::vector<Case>{{"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
                                           {"18446744073709551616", std::nullopt},
                                           {"-1", std::nullopt},
                                           {" 5x", 5},
                                           {"+1", std::nullopt},
                                           {"", std::nullopt}}) {
        EXPECT_EQ(toNumber<std::uint64_t>(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(ToNumberTest, DoubleForm) {
    struct Case {
        std::string text;
        std::optional<double> expected;
    };
    // A value too large for a double gives no result instead of infinity. Digits before the point
    // are optional, but an exponent alone is not a number.
    for (const Case& c : std::vector<Case>{{" 1.5e3\r", 1500.0},
                                           {"-123456.789", -123456.789},
                                           {"4500000.0x", 4500000.0},
                                           {".5", 0.5},
                                           {"1e999", std::nullopt},
                                           {"+1", std::nullopt},
                                           {"e3", std::nullopt},
                                           {"", std::nullopt}}) {
        // The comparison is exact, so the parsed value must be the same double as the literal in
        // the table.
        EXPECT_EQ(toNumber<double>(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(UTF8Test, WellFormedTextPassesAndEachIllFormedPartBecomesOneReplacement) {
    const std::string r(replacementCharacter);
    struct Case {
        const char* name;
        std::string text;
        bool valid;
        bool validAsFragment;  // allowing a character cut off by the end
        std::string repaired;
    };
    // A replacement stands for the longest start of a character that could still have become
    // valid. E2 82 is such a start and gives one, and a following FF gives another. In ED A0 80
    // the A0 may not follow ED, so no two bytes belong together and there are three. The explicit
    // length of 3 keeps the text after the NUL, and the split literal stops b from being read as
    // part of the hex escape.
    const std::vector<Case> cases = {
        {"empty", "", true, true, ""},
        {"ASCII with NUL", std::string("a\0b", 3), true, true, std::string("a\0b", 3)},
        {"two-byte", "M\xC3\xA5l\xC3\xB8y", true, true, "M\xC3\xA5l\xC3\xB8y"},
        {"three-byte", "\xE2\x82\xAC \xEF\xBF\xBD", true, true, "\xE2\x82\xAC \xEF\xBF\xBD"},
        {"four-byte up to U+10FFFF", "\xF0\x9D\x84\x9E\xF4\x8F\xBF\xBF", true, true,
         "\xF0\x9D\x84\x9E\xF4\x8F\xBF\xBF"},
        {"byte that begins nothing", "Evil\xFF", false, false, "Evil" + r},
        {"lone continuation byte", std::string("a\x80") + "b", false, false, "a" + r + "b"},
        {"lead byte above F4", "\xF5\x80", false, false, r + r},
        {"overlong two-byte form", "\xC0\xAF", false, false, r + r},
        {"overlong three-byte form", "\xE0\x80\xAF", false, false, r + r + r},
        {"surrogate", "\xED\xA0\x80", false, false, r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, false, r + r + r + r},
        {"character cut off by the end", "ab\xE2\x82", false, true, "ab" + r},
        {"character cut off by another", "\xE2\x82x\xF0\x9D\x84", false, false, r + "x" + r},
        {"cut off, then a bad byte", "\xE2\x82\xFF", false, false, r + r},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isValidUTF8(c.text), c.valid);
        // The flag excuses only a character cut off at the very end. One cut off by x in the
        // middle stays invalid.
        EXPECT_EQ(isValidUTF8(c.text, true), c.validAsFragment);
        EXPECT_EQ(toValidUTF8(c.text), c.repaired);
        // Repaired text must always pass the strict check, including where the input ended inside
        // a character.
        EXPECT_TRUE(isValidUTF8(toValidUTF8(c.text)));
    }
}

}  // namespace
}  // namespace Halvorn::String::StringUtilsTestFile

/*
 * Pins down the exact text the JSON reader accepts and the writer produces. The reading tables
 * share one fixture: a text goes in, and its compact rewriting, or the message of the
 * JSONException, must match word for word, from memory and from a stream alike. The writing tests
 * start from values instead, compare toString, toPrettyString and the stream writers, and in many
 * cases parse the output again to see that it reads back. Limits on nesting and decimal counts
 * have tests of their own, on both sides of the boundary. The tests share no mutable state, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/JSON.h"
#include "core/StringUtils.h"

namespace Halvorn::String::JSONTextTestFile {
namespace {

// What reading a text gives: its compact text, or "error: " and the reader's message.
std::string readResult(std::string_view text) {
    // Only a JSONException becomes text. Any other exception leaves the function and fails the
    // test, so an unexpected kind of error can't pass for a refusal.
    try {
        return JSON::parse(text).toString();
    } catch (const JSONException& error) {
        return std::string("error: ") + error.what();
    }
}

// One row of a reading table. The name becomes the end of the test's name, so it has to be unique
// within its suite and made of characters that GoogleTest accepts there: letters, digits and
// underscores.
struct ReadCase {
    const char* name;
    // A std::string and not a const char*, so that a row can hold NUL characters in the middle of
    // its text.
    std::string text;
    std::string result;
};

class JSONReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(JSONReadTest, FromMemoryAndFromStream) {
    const ReadCase& c = GetParam();
    EXPECT_EQ(readResult(c.text), c.result);
    // The second pass goes through the stream overload with the same expectation, so a change to
    // one input path that shifts a result or even the wording of a message shows up here.
    std::istringstream stream(c.text);
    std::string fromStream;
    try {
        fromStream = JSON::parse(stream).toString();
    } catch (const JSONException& error) {
        fromStream = std::string("error: ") + error.what();
    }
    EXPECT_EQ(fromStream, c.result);
}

// Messages that several rows expect. They are compared whole, so rewording one in the reader means
// changing it here too.
const std::string ws = "error: EOF reached while parsing whitespace";
const std::string trailing = "error: Non-JSON data found at end of string";
const std::string numeric = "error: Invalid numeric field";
const std::string unicode = "error: Invalid Unicode character";

// Where a text is cut decides the message: "[1," ends while the reader looks for the next element
// and reports whitespace, whereas "[1,]" has a character there that is then refused as a number.
// The NUL rows pass an explicit length, since a std::string built from the bare literal would stop
// at the NUL and test the empty text instead.
INSTANTIATE_TEST_SUITE_P(
    Structure, JSONReadTest,
    ::testing::Values(
        ReadCase{"Empty", "", "error: EOF reached while parsing number"},
        ReadCase{"Spaces", "   ", "error: EOF reached while parsing number"}, ReadCase{"OpenBracket", "[", ws},
        ReadCase{"ArrayCutAfterComma", "[1,", ws}, ReadCase{"OpenBrace", "{", ws},
        ReadCase{"ObjectCutAfterMember", "{\"a\":1", ws}, ReadCase{"TrailingData", "{}x", trailing},
        ReadCase{"EmptyObjectBetweenSpaces", " \t\r\n{} \n", "{}"}, ReadCase{"EmptyArrayWithSpace", "[ ]", "[]"},
        ReadCase{"Nested", " { \"a\" : [ 1 , { } , [ ] ] } ", "{\"a\":[1,{},[]]}"},
        ReadCase{"DuplicateKeysKept", "{\"a\":1,\"a\":2}", "{\"a\":1,\"a\":2}"},
        ReadCase{"NulCharacter", std::string("\0", 1), "error: EOF reached while parsing value"},
        ReadCase{"NulInArray", std::string("[\0]", 3), "error: EOF reached while parsing value"},
        ReadCase{"ArraySeparator", "[1 2]", "error: Array value must be followed with a ',' or ']'"},
        ReadCase{"ArrayTrailingComma", "[1,]", numeric},
        ReadCase{"ObjectTrailingComma", "{\"a\":1,}", "error: Object key must be a string"},
        ReadCase{"ObjectKeyNotString", "{1:2}", "error: Object key must be a string"},
        ReadCase{"ObjectNoColon", "{\"a\" 1}", "error: Object must have ':' between key and value"},
        ReadCase{"ObjectSeparator", "{\"a\":1 \"b\":2}", "error: Object value must be followed with a ',' or '}'"},
        ReadCase{"TwoValues", "1 2", trailing}),
    [](const auto& info) { return std::string(info.param.name); });

// Letter case is ignored on reading, and the literal is written back in lower case. A literal ends
// with its last letter: "truex" is a complete true followed by stray data, while "tru" and "trUx"
// fail inside the literal itself.
INSTANTIATE_TEST_SUITE_P(Literals, JSONReadTest,
                         ::testing::Values(ReadCase{"Upper", "TRUE", "true"}, ReadCase{"Capital", "True", "true"},
                                           ReadCase{"Mixed", "tRuE", "true"}, ReadCase{"NullUpper", "NULL", "null"},
                                           ReadCase{"FalseMixed", "fAlSe", "false"},
                                           ReadCase{"LiteralThenLetter", "truex", trailing},
                                           ReadCase{"CutTrue", "tru", "error: Invalid true field"},
                                           ReadCase{"MisspeltTrue", "trUx", "error: Invalid true field"},
                                           ReadCase{"CutNull", "nul", "error: Invalid null field"},
                                           ReadCase{"CutFalse", "fals", "error: Invalid false field"},
                                           ReadCase{"LiteralInArray", "[Null,FALSE]", "[null,false]"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A number with a point or exponent remembers how many decimals to write. The exponent shifts that
// count: 2.50e-3 has 2 + 3 = 5 decimals and gives 0.00250, and 1.5e1 has 1 - 1 = 0 and gives 15. A
// whole number must fit a signed 64-bit integer: 9223372036854775808, one above the largest, is
// refused and not turned into a double.
INSTANTIATE_TEST_SUITE_P(
    Numbers, JSONReadTest,
    ::testing::Values(
        ReadCase{"LeadingZeros", "007", "7"}, ReadCase{"MinusZero", "-0", "0"}, ReadCase{"Plus", "+5", numeric},
        ReadCase{"LeadingPoint", ".5", numeric}, ReadCase{"TrailingPoint", "1.", numeric},
        ReadCase{"BareExponent", "1e", numeric}, ReadCase{"PlusExponent", "1e+5", numeric},
        ReadCase{"TrailingMinus", "5-", numeric}, ReadCase{"TwoPoints", "1.2.3", numeric},
        ReadCase{"DoubleMinus", "--1", numeric}, ReadCase{"MinusOnly", "-", numeric},
        ReadCase{"SecondExponent", "1e5e", trailing},
        ReadCase{"SecondExponentInArray", "[1e5e]", "error: Array value must be followed with a ',' or ']'"},
        ReadCase{"PointAfterExponent", "1e5.3", "100000"},
        ReadCase{"LargestInteger", "9223372036854775807", "9223372036854775807"},
        ReadCase{"SmallestInteger", "-9223372036854775808", "-9223372036854775808"},
        ReadCase{"IntegerOverflow", "9223372036854775808", numeric}, ReadCase{"DoubleOverflow", "1e400", numeric},
        ReadCase{"ExponentOverflow", "1e2147483648", numeric}, ReadCase{"HugeDecimalCount", "0e-20000000", numeric},
        ReadCase{"DecimalCountJustOverLimit", "0e-1101", numeric}, ReadCase{"KeptDecimals", "1.50", "1.50"},
        ReadCase{"Exponent", "1e5", "100000"}, ReadCase{"ExponentAbsorbsDecimals", "1.5e1", "15"},
        ReadCase{"NegativeExponent", "2.50e-3", "0.00250"},
        ReadCase{"ExponentDigitsCounted", "1.5e-10", "0.000000000150"}, ReadCase{"UpperExponent", "1.25E1", "12.5"},
        ReadCase{"NegativeNumber", "-1.5e-1", "-0.15"}, ReadCase{"NegativeZeroNumber", "-0.0", "-0.0"},
        // Written back as 0: "-0" would read back as the Integer 0 and write differently.
        ReadCase{"NegativeZeroWithoutDecimals", "-0e0", "0"}, ReadCase{"MinusPoint", "-.5", "-0.5"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Strings, JSONReadTest,
                         ::testing::Values(ReadCase{"RawControlCharacters", "\"a\tb\nc\"", "\"a\\tb\\nc\""},
                                           ReadCase{"ShortEscapes", R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
                                           ReadCase{"TwoByteEscape", R"("\u00e9")", "\"\xC3\xA9\""},
                                           ReadCase{"LargestEscape", R"("\u07FF")", "\"\xDF\xBF\""},
                                           ReadCase{"OneByteEscape", R"("\u0041")", "\"A\""},
                                           ReadCase{"ControlEscape", R"("\u0001")", R"("\u0001")"},
                                           ReadCase{"ThreeByteEscapeRefused", R"("\u0800")", unicode},
                                           ReadCase{"SurrogateRefused", R"("\ud83d\ude00")", unicode},
                                           ReadCase{"ShortEscape", R"("\u12")", unicode},
                                           ReadCase{"NotHex", R"("\u00g1")", unicode},
                                           ReadCase{"LineFeedStopsEscape", "\"\\u004\n1\"", unicode},
                                           // The hexadecimal conversion takes leading blanks, a sign and a 0x prefix.
                                           ReadCase{"EscapeWithBlank", R"("\u 041")", "\"A\""},
                                           ReadCase{"EscapeWithPrefix", R"("\u0x41")", "\"A\""},
                                           ReadCase{"EscapeWithMinus", R"("\u-041")", unicode},
                                           ReadCase{"BadEscape", R"("\x")", "error: Non-escapable character escaped"},
                                           ReadCase{"BackslashAtEnd", "\"\\", "error: Non-escapable character escaped"},
                                           ReadCase{"Unterminated", "\"abc", "error: EOF reached while parsing string"},
                                           ReadCase{"HighBytesKept", "\"\xE2\x82\xAC\x7F\"", "\"\xE2\x82\xAC\x7F\""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JSONReadLimitsTest, NestingIsBounded) {
    // Repeats the opening depth times, then the closing as often. With "{\"a\":" as the opening,
    // the innermost object has no value, so that text is malformed at its centre.
    auto nested = [](unsigned depth, const char* open, const char* close) {
        std::string text;
        for (unsigned i = 0; i < depth; ++i) text += open;
        for (unsigned i = 0; i < depth; ++i) text += close;
        return text;
    };
    // The bound is inclusive: a text exactly maxNestingDepth deep reads and writes back unchanged,
    // and one level more is refused.
    EXPECT_EQ(readResult(nested(JSON::maxNestingDepth, "[", "]")), nested(JSON::maxNestingDepth, "[", "]"));
    EXPECT_EQ(readResult(nested(JSON::maxNestingDepth + 1, "[", "]")), "error: Maximum nesting depth exceeded");
    // The depth error has to come before the reader reaches the innermost object, whose missing
    // value would give a different message.
    EXPECT_EQ(readResult(nested(JSON::maxNestingDepth + 1, "{\"a\":", "}")), "error: Maximum nesting depth exceeded");
    // Far deeper than any stack would survive without the bound.
    EXPECT_EQ(readResult(std::string(1'000'000, '[')), "error: Maximum nesting depth exceeded");
}

// 1100 is the largest decimal count that is accepted; the Numbers table refuses 0e-1101. With a
// value of zero the expected text is simply 1100 zeros after the point.
TEST(JSONReadLimitsTest, LargestDecimalCountIsWrittenInFull) {
    std::string written = JSON::parse("0e-1100").toString();
    EXPECT_EQ(written, "0." + std::string(1100, '0'));
}

// Too large and too small are treated differently: 1e400 is refused in the Numbers table, while
// 1e-400, below the smallest positive double, reads as zero.
TEST(JSONReadLimitsTest, TinyValuesUnderflowInsteadOfFailing) { EXPECT_EQ(JSON::parse("1e-400").get<double>(), 0.0); }

TEST(JSONWriteTest, Numbers) {
    struct Case {
        JSON value;
        const char* text;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // The second argument is the number of decimals to write. Without it a double gets up to
    // fifteen significant digits, so 1.0 / 3 ends after fifteen threes, and very large or small
    // values take an exponent. NaN and infinity have no JSON spelling and become null. With no
    // decimals, -0.4 rounds to minus zero and loses its sign. 9007199254740993 is 2^53 + 1, which
    // a double can't hold, so it shows that integers are written without passing through one.
    for (const Case& c : std::vector<Case>{{JSON(nan), "null"},
                                           {JSON(nan, 2), "null"},
                                           {JSON(-infinity), "null"},
                                           {JSON(1.5), "1.5"},
                                           {JSON(0.1), "0.1"},
                                           {JSON(3.0), "3"},
                                           {JSON(1e21), "1e+21"},
                                           {JSON(0.0000001), "1e-07"},
                                           {JSON(1563.0), "1563"},
                                           {JSON(1538.1022), "1538.1022"},
                                           {JSON(1.0 / 3), "0.333333333333333"},
                                           {JSON(2.345, 0), "2"},
                                           {JSON(-0.4, 0), "0"},
                                           {JSON(2.5, 3), "2.500"},
                                           {JSON(std::int64_t{9007199254740993}), "9007199254740993"},
                                           {JSON(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"}}) {
        EXPECT_EQ(c.value.toString(), c.text);
    }
}

TEST(JSONWriteTest, LargeNumbersWithoutDecimalsReadBack) {
    // Fixed notation of 1e300 has 301 digits: as an integer text it would not read back.
    std::string written = JSON::parse("1e300").toString();
    // The ".0" keeps the reader from taking the 301 digits for an integer, which would overflow
    // and be refused.
    EXPECT_TRUE(written.ends_with(".0")) << written;
    EXPECT_EQ(JSON::parse(written).get<double>(), 1e300);
    EXPECT_EQ(JSON::parse(written).toString(), written);
    // 9.2e18 is still below the largest 64-bit integer, about 9.22e18, so its plain digits can be
    // read back and no ".0" is added.
    EXPECT_EQ(JSON::parse("9.2e18").toString(), "9200000000000000000");
}

TEST(JSONWriteTest, DecimalCountBeyondTheDigitsOfADoubleIsPaddedWithZeros) {
    // 0.5 is exact in binary, so its first decimal is 5 and the other 1199 are zeros, with no
    // rounding digits to allow for.
    std::string written = JSON(0.5, 1200).toString();
    EXPECT_EQ(written, "0.5" + std::string(1199, '0'));
}

TEST(JSONWriteTest, StringsAreEscaped) {
    struct Case {
        std::string text;
        std::string written;
    };
    for (const Case& c : std::vector<Case>{
             {"\\n", R"("\\n")"},
             {"a\"b", R"("a\"b")"},
             {"\n\f\b\r\t", R"("\n\f\b\r\t")"},
             {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001F")"},
             {"/\x7F\xC3\xA9", "\"/\x7F\xC3\xA9\""},
         }) {
        EXPECT_EQ(JSON(c.text).toString(), c.written);
        std::ostringstream direct;
        JSON::writeEscapedString(direct, c.text);
        EXPECT_EQ(direct.str(), c.written);
        // Reading the escaped text must give the original bytes again, so the escaping loses
        // nothing for these strings.
        EXPECT_EQ(JSON::parse(c.written).get<std::string>(), c.text);
    }
}

TEST(JSONWriteTest, TextThatIsNotUTF8IsWrittenWithReplacementCharacters) {
    // Values and keys alike, in both layouts and through the stream writer: a strict reader must always be
    // able to read what was written, whatever bytes a String holds.
    const std::string bad = "Evil\xFF \xC3 \xE2\x82";
    // One replacement character for each broken sequence: the FF, the C3 with no continuation byte
    // after it, and the E2 82 cut off by the end, where two bytes become one replacement.
    const std::string repaired = "Evil\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD";
    JSON value(JSON::Object{{bad, JSON(JSON::Array{JSON(bad), JSON("\xC3\xA5\n\xED\xA0\x80")})}});
    // ED A0 80 is a surrogate put into UTF-8 form. Its three bytes are replaced one by one, unlike
    // the cut-off E2 82, which gives a single replacement. The valid C3 A5 before it stays, and
    // the line feed is still escaped.
    EXPECT_EQ(value.toString(),
              "{\"" + repaired + "\":[\"" + repaired + "\",\"\xC3\xA5\\n\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"]}");
    EXPECT_TRUE(Halvorn::String::isValidUTF8(value.toPrettyString()));
    std::ostringstream stream;
    JSON::write(stream, value);
    EXPECT_EQ(stream.str(), value.toString());
    // The repair is one-way: the key that comes back is the repaired one, and the original bytes
    // can't be recovered from the text.
    EXPECT_EQ(JSON::parse(value.toString()).asObject()[0].first, repaired);
}

TEST(JSONWriteTest, KeysAreEscapedAndReadBack) {
    // The length of 4 keeps the NUL as part of the third key; it must survive both the writing and
    // the reading below.
    JSON value(JSON::Object{{"q\"uote", 1}, {"line\nfeed", 2}, {std::string("nul\0", 4), 3}});
    std::string written = value.toString();
    EXPECT_EQ(written, R"({"q\"uote":1,"line\nfeed":2,"nul\u0000":3})");
    EXPECT_EQ(JSON::parse(written).toString(), written);
    EXPECT_EQ(JSON::parse(written).asObject()[2].first, std::string("nul\0", 4));
}

// Each level indents by four spaces. An empty array or object still takes two lines, its closing
// bracket standing on a line of its own.
TEST(JSONWriteTest, PrettyLayout) {
    JSON value(JSON::Object{{"a", 1}, {"b", JSON::Array{}}});
    EXPECT_EQ(value.toPrettyString(),
              "{\n"
              "    \"a\": 1,\n"
              "    \"b\": [\n"
              "    ]\n"
              "}");
    JSON nested(JSON::Object{{"o", JSON::Object{{"k", "v"}}}, {"l", JSON::Array{1, JSON::Object{}}}});
    EXPECT_EQ(nested.toPrettyString(),
              "{\n"
              "    \"o\": {\n"
              "        \"k\": \"v\"\n"
              "    },\n"
              "    \"l\": [\n"
              "        1,\n"
              "        {\n"
              "        }\n"
              "    ]\n"
              "}");
    // The layout may differ from the compact text in whitespace alone, so reading it and writing
    // it compactly gives the same result as writing the value directly.
    EXPECT_EQ(JSON::parse(nested.toPrettyString()).toString(), nested.toString());

    std::ostringstream atDepth;
    // The depth indents the lines after the first. The opening brace gets no indentation, as it
    // continues a line the caller has begun; the closing one gets 1 * 4 spaces.
    JSON::writePretty(atDepth, JSON(JSON::Object{}), 1);
    EXPECT_EQ(atDepth.str(), "{\n    }");
    std::ostringstream scalar;
    // A number has no further lines, so a depth of 3 changes nothing in its text.
    JSON::writePretty(scalar, JSON(1.5, 2), 3);
    EXPECT_EQ(scalar.str(), "1.50");
}

TEST(JSONWriteTest, StreamWriterLeavesTheStreamsFormattingAlone) {
    std::ostringstream out;
    // Settings that would show if the writer used them: under them 1.0 / 3 would come out as
    // +0.33.
    out << std::fixed << std::setprecision(2) << std::showpos;
    const auto flags = out.flags();
    JSON::write(out, JSON(JSON::Array{JSON(1.0 / 3), JSON(2.5, 3), JSON(7)}));
    EXPECT_EQ(out.str(), "[0.333333333333333,2.500,7]");
    EXPECT_EQ(out.flags(), flags);
    // The precision is kept apart from the stream's flags, so comparing the flags alone would miss
    // a change to it.
    EXPECT_EQ(out.precision(), 2);
}

TEST(JSONStreamReadTest, ReadsADocumentFromAStream) {
    std::istringstream stream("{\n    \"Name\": \"Vessel\",\n    \"Rate\": 1.50\n}\n");
    JSON value = JSON::parse(stream);
    EXPECT_EQ(value.toString(), R"({"Name":"Vessel","Rate":1.50})");
    // The reader goes on past the closing brace and the last line feed to the end of the stream,
    // as it must to know that no other data follows.
    EXPECT_TRUE(stream.eof());
}

TEST(JSONStreamReadTest, LargeDocumentRoundTrips) {
    // Long enough to cross the writer's buffer several times.
    JSON::Array elements;
    for (int i = 0; i < 2000; ++i) {
        // The quotes around the number put escapes into each name, so escape sequences occur
        // throughout the long text and not just near its start.
        elements.push_back(JSON(JSON::Object{{"id", i}, {"name", "entry \"" + std::to_string(i) + "\""}}));
    }
    JSON value(std::move(elements));
    std::stringstream stream;
    JSON::write(stream, value);
    // str() copies the contents without moving the read position, so the parse below still starts
    // at the first character.
    EXPECT_EQ(stream.str(), value.toString());
    EXPECT_EQ(JSON::parse(stream).toString(), value.toString());
}

}  // namespace
}  // namespace Halvorn::String::JSONTextTestFile

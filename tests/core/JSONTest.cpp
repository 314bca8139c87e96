/*
 * Checks a JSON value type through its compact text, its kind and the exact messages of its
 * exceptions. Values are built from C++ types or member lists, then reached by key or by a path
 * with slashes, changed in place, merged, and read back as C++ types. The strict readers throw on
 * a wrong kind, while the fallback readers return the given default. An enumeration with its own
 * text decoder is defined midway, because the decoder has to exist before the tests that read
 * through it.
 */
#include "core/JSON.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace Halvorn::String::JSONTestFile {
namespace {

using Type = JSON::Type;

// The message of the exception of type E that the callable throws; fails the test otherwise.
template <typename E, typename F>
std::string messageOf(F&& f) {
    // Only E and types derived from it are caught. Another exception leaves this helper, and the
    // test framework then reports it as a failure of the running test.
    try {
        f();
    } catch (const E& error) {
        return error.what();
    }
    // Reached only when the callable returns normally. The failure is recorded without stopping,
    // since the fatal form returns no value and cannot be used in a function that returns a
    // string.
    ADD_FAILURE() << "no exception of the expected type";
    return {};
}

// Taking JSON::Object as the parameter lets the tests pass nested brace lists without naming the
// type at each level.
JSON object(JSON::Object members) { return JSON(std::move(members)); }

TEST(JSONValueTest, DefaultIsNullAndConstructorsGiveTheirKinds) {
    struct Case {
        const char* name;
        JSON value;
        Type kind;
        const char* text;
    };
    enum class Colour { Red = 1, Blue = 7 };
    // The int64 value is -(2^53 + 1), which a double cannot hold exactly, so its text shows that
    // integers are not stored as doubles. The second argument of the double forms fixes the number
    // of decimals. The enumeration set prints in ascending order of value, so Red (1) comes before
    // Blue (7) although it is listed second.
    const std::vector<Case> cases = {
        {"default", JSON(), Type::Null, "null"},
        {"int64", JSON(std::int64_t{-9007199254740993}), Type::Integer, "-9007199254740993"},
        {"int", JSON(-5), Type::Integer, "-5"},
        {"unsigned", JSON(4294967295u), Type::Integer, "4294967295"},
        {"size", JSON(std::size_t{12}), Type::Integer, "12"},
        {"double", JSON(1.5), Type::Number, "1.5"},
        {"doubleWithDecimals", JSON(1.5, 3), Type::Number, "1.500"},
        {"bool", JSON(true), Type::Boolean, "true"},
        {"string", JSON(std::string("a")), Type::String, "\"a\""},
        {"charPointer", JSON("b"), Type::String, "\"b\""},
        {"stringView", JSON(std::string_view("c")), Type::String, "\"c\""},
        {"object", object({{"k", 1}}), Type::Object, "{\"k\":1}"},
        {"array", JSON(JSON::Array{1, "x"}), Type::Array, "[1,\"x\"]"},
        {"doubles", JSON(std::vector<double>{0.5, 2}), Type::Array, "[0.5,2]"},
        {"doublesWithDecimals", JSON(std::vector<double>{1.5, 2}, 2), Type::Array, "[1.50,2.00]"},
        {"ints", JSON(std::vector<int>{3, -1}), Type::Array, "[3,-1]"},
        {"enumSet", JSON(std::set<Colour>{Colour::Blue, Colour::Red}), Type::Array, "[1,7]"},
        {"strings", JSON(std::vector<std::string>{"p", "q"}), Type::Array, "[\"p\",\"q\"]"},
        {"providerZero", JSON(CorrectionLinkProvider::Tessaryn), Type::String, "\"Tessaryn\""},
        {"providerOther", JSON(static_cast<CorrectionLinkProvider>(3)), Type::String, "\"Unknown\""},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.value.isType(c.kind)) << c.name;
        EXPECT_EQ(c.value.toString(), c.text) << c.name;
    }
}

TEST(JSONValueTest, DefaultConstructOfEachKind) {
    struct Case {
        Type kind;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{{Type::Integer, "0"},
                                           {Type::Number, "0"},
                                           {Type::Boolean, "false"},
                                           {Type::String, "\"\""},
                                           {Type::Object, "{}"},
                                           {Type::Array, "[]"},
                                           {Type::Null, "null"}}) {
        JSON value = JSON::defaultConstruct(c.kind);
        EXPECT_TRUE(value.isType(c.kind)) << c.text;
        EXPECT_EQ(value.toString(), c.text);
    }
    // Integer and Number defaults both print as 0, so the text alone could not tell them apart.
    EXPECT_FALSE(JSON::defaultConstruct(Type::Number).isType(Type::Integer));
    EXPECT_EQ(messageOf<std::logic_error>([] { JSON::defaultConstruct(static_cast<Type>(7)); }),
              "Forgot to add type to defaultConstruct!");

    // A member can be given a kind instead of a value and then starts with that kind's default.
    JSON::Member member("m", Type::Array);
    EXPECT_EQ(member.first, "m");
    EXPECT_TRUE(member.second.isType(Type::Array));
}

TEST(JSONValueTest, IsTypeWidensIntegerToNumberOnly) {
    // The widening goes one way: 3 counts as a Number too, but 3.0 is not an Integer even though
    // it is whole.
    EXPECT_TRUE(JSON(3).isType(Type::Number));
    EXPECT_TRUE(JSON(3).isType(Type::Integer));
    EXPECT_FALSE(JSON(3.0).isType(Type::Integer));
    EXPECT_FALSE(JSON(true).isType(Type::Integer));
    EXPECT_FALSE(JSON().isType(Type::Object));
}

TEST(JSONValueTest, CopiesAreDeepAndMovesLeaveAValidSource) {
    JSON original = object({{"a", JSON::Array{1, 2}}});
    JSON copy = original;
    // Changing a nested array in the copy must not show in the original, which a shared child
    // would allow.
    copy["a"].asArray().push_back(3);
    EXPECT_EQ(original.toString(), "{\"a\":[1,2]}");
    EXPECT_EQ(copy.toString(), "{\"a\":[1,2,3]}");

    JSON moved = std::move(copy);
    EXPECT_EQ(moved.toString(), "{\"a\":[1,2,3]}");
    copy = JSON(5);  // the moved-from value can be assigned again
    EXPECT_EQ(copy.toString(), "5");
}

TEST(JSONAccessTest, KindErrors) {
    JSON number(1);
    const JSON constNumber(1);
    EXPECT_EQ(messageOf<JSONException>([&] { number.asObject(); }), "Element not object type");
    EXPECT_EQ(messageOf<JSONException>([&] { constNumber.asObject(); }), "Element not object type");
    EXPECT_EQ(messageOf<JSONException>([&] { number.asArray(); }), "Element not array type");
    EXPECT_EQ(messageOf<JSONException>([&] { constNumber.at("x"); }), "Element not object type");
    EXPECT_EQ(messageOf<JSONException>([&] { number.erase("x"); }), "Element not object type");
    JSON null;
    // Subscripting adds missing keys to an Object, but a Null is refused instead of becoming an
    // Object.
    EXPECT_EQ(messageOf<JSONException>([&] { null["x"]; }), "Element not object type");
    EXPECT_TRUE(null.isType(Type::Null));  // never turned into an Object
}

TEST(JSONAccessTest, AtOfMissingKeyIsOutOfRangeNotJSONException) {
    const JSON value = object({{"a", 1}});
    // A missing key and a wrong kind are separate failures: the first throws std::out_of_range,
    // the second JSONException.
    EXPECT_EQ(messageOf<std::out_of_range>([&] { value.at("x"); }), "Key does not exist in object: x");
    bool caughtAsJSONException = false;
    // Shows that a handler for JSONException alone does not stop a missing key. That handler comes
    // first so that it would win if the thrown type matched both.
    try {
        value.at("x");
    } catch (const JSONException&) {
        caughtAsJSONException = true;
    } catch (const std::out_of_range&) {
    }
    EXPECT_FALSE(caughtAsJSONException);
    EXPECT_EQ(value.at("a").get<int>(), 1);
}

TEST(JSONAccessTest, LookupsFindTheFirstMemberAndCompareKeysExactly) {
    // Duplicate keys are kept in the order given. Lookups stop at the first match, and keys differ
    // by case and by length.
    JSON value = object({{"k", 1}, {"K", 2}, {"k", 3}, {"kk", 4}});
    EXPECT_EQ(value.at("k").get<int>(), 1);
    EXPECT_EQ(value["K"].get<int>(), 2);
    EXPECT_EQ(value.find("kk")->get<int>(), 4);

    // Only the first k goes; the second, with value 3, stays and keeps its place.
    value.erase("k");
    EXPECT_EQ(value.toString(), "{\"K\":2,\"k\":3,\"kk\":4}");
    value.erase("absent");
    EXPECT_EQ(value.toString(), "{\"K\":2,\"k\":3,\"kk\":4}");
}

TEST(JSONAccessTest, SubscriptAppendsMissingKeyAsNullAndAssignsInPlace) {
    JSON value = object({{"a", 1}, {"b", 2}});
    // Even a mere read through the subscript adds the key with a null value, so at, find or
    // contains is the choice when the object must not change.
    EXPECT_TRUE(value["x"].isType(Type::Null));
    EXPECT_EQ(value.toString(), "{\"a\":1,\"b\":2,\"x\":null}");
    value["a"] = "new";
    EXPECT_EQ(value.toString(), "{\"a\":\"new\",\"b\":2,\"x\":null}");
}

TEST(JSONAccessTest, FindWalksObjectsByPath) {
    // The member of A with an empty key is there to show how consecutive separators are read.
    const JSON value =
        object({{"A", object({{"B", 2}, {"", object({{"C", 3}})}})}, {"L", JSON::Array{object({{"0", 1}})}}, {"N", 1}});
    struct Case {
        const char* path;
        const char* found;  // compact text, or nullptr when nothing is found
    };
    // Each separator ends one key, so A//C steps through A, the empty key and C. A leading
    // separator asks for the empty key at the top level, which is absent here. Stepping into a
    // number finds nothing and does not throw.
    for (const Case& c : std::vector<Case>{{"", nullptr},
                                           {"N", "1"},
                                           {"A/B", "2"},
                                           {"A/", "{\"C\":3}"},  // one separator asks for the empty key
                                           {"A//C", "3"},
                                           {"L/0", nullptr},  // Arrays cannot be stepped into
                                           {"N/x", nullptr},
                                           {"A/missing", nullptr},
                                           {"/A", nullptr},
                                           {"a", nullptr}}) {
        const JSON* found = value.find(c.path);
        if (c.found == nullptr) {
            EXPECT_EQ(found, nullptr) << c.path;
        } else {
            ASSERT_NE(found, nullptr) << c.path;
            EXPECT_EQ(found->toString(), c.found) << c.path;
        }
    }
    EXPECT_TRUE(value.contains("A/B"));
    // The kind check follows isType, so the integer 2 also passes as a Number.
    EXPECT_TRUE(value.contains("A/B", Type::Number));
    EXPECT_FALSE(value.contains("A/B", Type::String));
    EXPECT_FALSE(value.contains("A/Z"));

    JSON mutableValue = value;
    // On a value that is not const, find gives a pointer into the tree, so assigning through it
    // changes the nested member itself.
    mutableValue.find("A/B")->operator=(JSON(9));
    EXPECT_EQ(mutableValue.at("A").at("B").get<int>(), 9);
}

TEST(JSONUpdateTest, MergesMembersInOrder) {
    JSON value = object({{"a", 1}, {"b", 2}});
    // An existing key takes the new value in its old position, and a new key goes to the end.
    value.update(object({{"b", 3}, {"c", 4}}));
    EXPECT_EQ(value.toString(), "{\"a\":1,\"b\":3,\"c\":4}");
}

TEST(JSONUpdateTest, NonObjectsAreLeftAlone) {
    JSON array(JSON::Array{1});
    // Both sides must be Objects; otherwise update does nothing and throws nothing.
    array.update(object({{"a", 1}}));
    EXPECT_EQ(array.toString(), "[1]");

    JSON value = object({{"a", 1}});
    value.update(JSON::Array{2});
    value.update(JSON());
    EXPECT_EQ(value.toString(), "{\"a\":1}");
}

TEST(JSONUpdateTest, FilterSelectsMembersAndEmptyFilterThrows) {
    JSON value = object({{"a", 1}});
    // The filter sees the incoming key and value. It refuses a by key and c by value, so the old a
    // stays 1 and only b is added.
    value.update(object({{"a", 5}, {"b", 2}, {"c", 3}}),
                 [](std::string_view key, const JSON& v) { return key != "a" && v.get<int>() != 3; });
    EXPECT_EQ(value.toString(), "{\"a\":1,\"b\":2}");

    // The null pointer becomes an empty std::function, which throws as soon as it is called for a
    // member.
    EXPECT_THROW(value.update(object({{"z", 1}}), nullptr), std::bad_function_call);
}

TEST(JSONUpdateTest, UpdateWithItselfOrItsOwnMember) {
    JSON value = object({{"a", object({{"a", 2}})}});
    value.update(value);
    EXPECT_EQ(value.toString(), "{\"a\":{\"a\":2}}");
    // The source lies inside the member being replaced. Its contents must outlast that
    // replacement, or the 2 would be read from a destroyed value.
    value.update(value.at("a"));
    EXPECT_EQ(value.toString(), "{\"a\":2}");
}

TEST(JSONGetTest, NumericConversions) {
    // Doubles lose their fraction towards zero, so -2.9 gives -2 and not -3.
    EXPECT_EQ(JSON(2.9).get<int>(), 2);
    EXPECT_EQ(JSON(-2.9).get<int>(), -2);
    EXPECT_EQ(JSON(3).get<double>(), 3.0);
    // Integers wrap modulo the width of the target: -1 becomes 2^64 - 1. In the same way 0x3'0007
    // keeps only its low 16 bits and gives 7.
    EXPECT_EQ(JSON(-1).get<std::uint64_t>(), 18446744073709551615u);
    EXPECT_EQ(JSON(std::int64_t{0x1'2345'6789}).get<int>(), 0x2345'6789);  // low 32 bits
    EXPECT_EQ(JSON(std::int64_t{0xFFFF'FFFF}).get<int>(), -1);             // read as signed
    EXPECT_EQ(JSON(std::int64_t{0x1'0000'0005}).get<unsigned int>(), 5u);
    EXPECT_EQ(JSON(std::int64_t{0x3'0007}).get<std::uint16_t>(), 7u);
    // The fraction goes first, then the low 16 bits are kept: 70000 - 65536 = 4464.
    EXPECT_EQ(JSON(70000.7).get<std::uint16_t>(), 70000u & 0xFFFF);
    EXPECT_EQ(JSON(-1.0).get<unsigned int>(), 4294967295u);
    // 1e19 exceeds the largest signed 64-bit integer but fits the unsigned one, so it must not
    // pass through the signed type.
    EXPECT_EQ(JSON(1e19).get<std::uint64_t>(), 10000000000000000000u);  // top bit kept
    EXPECT_EQ(JSON(std::numeric_limits<double>::quiet_NaN()).get<int>(), 0);
}

TEST(JSONGetTest, NumbersOutsideTheTargetRangeSaturateThroughSixtyFourBits) {
    // 1e20 saturates to the largest 64-bit integer, whose low 32 bits read as -1.
    EXPECT_EQ(JSON(1e20).get<int>(), -1);
    EXPECT_EQ(JSON(-1e20).get<int>(), 0);  // the smallest 64-bit integer has zero low bits
    // For an unsigned 64-bit target the limit is that type's own maximum, not the signed one.
    EXPECT_EQ(JSON(1e30).get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
}

TEST(JSONGetTest, WrongKindsThrowTheirMessages) {
    // Strict reads do not convert between kinds: true is not 1, the text 5 is not a number, and 1
    // is not true.
    EXPECT_EQ(messageOf<JSONException>([] { JSON(true).get<int>(); }), "Object is not numeric type");
    EXPECT_EQ(messageOf<JSONException>([] { JSON().get<double>(); }), "Object is not numeric type");
    EXPECT_EQ(messageOf<JSONException>([] { JSON("5").get<std::uint64_t>(); }), "Object is not numeric type");
    EXPECT_EQ(messageOf<JSONException>([] { JSON(5).get<std::string>(); }), "Object is not string type");
    EXPECT_EQ(messageOf<JSONException>([] { JSON(5).get<std::string_view>(); }), "Object is not string type");
    EXPECT_EQ(messageOf<JSONException>([] { JSON(1).get<bool>(); }), "Object is not boolean type");
}

TEST(JSONGetTest, StringViewLooksAtTheValuesOwnText) {
    const JSON value("some text");
    std::string_view view = value.get<std::string_view>();
    EXPECT_EQ(view, "some text");
    // Equal addresses show that the view points at the stored text and not at a copy, so it must
    // not outlive the value or a change to it.
    EXPECT_EQ(view.data(), value.get<std::string_view>().data());
}

enum class Model { First, Second };

}  // namespace
}  // namespace Halvorn::String::JSONTestFile

namespace Halvorn::String {

// A specialisation must be declared in a namespace that encloses its template, which is why the
// test namespaces are closed above and reopened below. It also has to come before the first get of
// a Model, which would otherwise instantiate the primary template.
template <>
struct JSONTextDecoder<JSONTestFile::Model> {
    using Model = JSONTestFile::Model;
    static Model decode(std::string_view text) {
        if (text == "First") return Model::First;
        if (text == "Second") return Model::Second;
        // Unknown text is reported by throwing, which get passes on to its caller and getOr turns
        // into the fallback.
        throw std::invalid_argument("Could not decode model");
    }
};

}  // namespace Halvorn::String

namespace Halvorn::String::JSONTestFile {
namespace {

TEST(JSONGetTest, EnumerationsReadThroughTheirDecoder) {
    EXPECT_EQ(JSON("Second").get<Model>(), Model::Second);
    EXPECT_EQ(messageOf<std::invalid_argument>([] { JSON("Third").get<Model>(); }), "Could not decode model");
    // The kind is checked before decoding, so a number gives the JSON kind error and not the
    // decoder's message.
    EXPECT_EQ(messageOf<JSONException>([] { JSON(1).get<Model>(); }), "Object is not string type");
    EXPECT_EQ(JSON("Third").getOr(Model::First), Model::First);
}

TEST(JSONFallbackTest, GetOrGivesTheFallbackForWrongKinds) {
    EXPECT_EQ(JSON("5").getOr(7), 7);  // texts are not numbers
    EXPECT_EQ(JSON(5).getOr(7), 5);
    EXPECT_EQ(JSON(2.5).getOr(0.0), 2.5);
    // The 1 is not read as a boolean; the result is true only because the fallback is.
    EXPECT_EQ(JSON(1).getOr(true), true);
    EXPECT_EQ(JSON(false).getOr(true), false);
    EXPECT_EQ(JSON(1).getOr(std::string("fb")), "fb");
    EXPECT_EQ(JSON("txt").getOr("fb"), "txt");
    EXPECT_EQ(JSON().getOr(std::string_view("fb")), "fb");
    // Numeric kinds still convert as in get, so 9.9 read as unsigned gives 9 and not the fallback.
    EXPECT_EQ(JSON(9.9).getOr(1u), 9u);
}

TEST(JSONFallbackTest, GetPositiveOr) {
    struct Case {
        JSON value;
        int expected;
    };
    // The test for positive applies after conversion to the fallback's type: 0.7 truncates to 0
    // and falls back to 5, while 12.9 becomes 12.
    for (const Case& c : std::vector<Case>{
             {JSON(0), 5}, {JSON(-3), 5}, {JSON(true), 5}, {JSON(0.7), 5}, {JSON(12), 12}, {JSON(12.9), 12}}) {
        EXPECT_EQ(c.value.getPositiveOr(5), c.expected) << c.value.toString();
    }
}

TEST(JSONFallbackTest, GetOneOfOrAsksTheValidator) {
    // The list of allowed texts is handed to the validator as it is, so this generic form serves
    // both the array and the vector below.
    auto contains = [](const std::string& text, const auto& allowed) {
        return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
    };
    const std::array<std::string, 2> onOff = {"On", "Off"};
    const std::vector<std::string> modes = {"AUTO", "VREL", "KASTO"};
    EXPECT_EQ(JSON("Off").getOneOfOr("On", contains, onOff), "Off");
    // The match is exact, so a difference in case alone leads to the fallback.
    EXPECT_EQ(JSON("off").getOneOfOr("On", contains, onOff), "On");
    EXPECT_EQ(JSON(1).getOneOfOr("On", contains, onOff), "On");
    EXPECT_EQ(JSON("VREL").getOneOfOr("AUTO", contains, modes), "VREL");
    // The fallback is returned even when the validator refuses it.
    EXPECT_EQ(JSON("x").getOneOfOr("none", contains, modes), "none");
}

TEST(JSONFallbackTest, ValueOrAndValidValueOrFollowPaths) {
    const JSON value = object({{"S", object({{"Flag", true}, {"Dir", "/tmp"}, {"Mode", "Fast"}, {"N", 3}})}});
    EXPECT_EQ(value.valueOr("S/Flag", false), true);
    EXPECT_EQ(value.valueOr("S/Missing", true), true);
    // The path exists but holds an integer, so the boolean read falls back just as it does for a
    // missing path.
    EXPECT_EQ(value.valueOr("S/N", false), false);
    EXPECT_EQ(value.valueOr("S/Dir", "fb"), "/tmp");
    EXPECT_EQ(value.valueOr("S/N", std::string("fb")), "fb");

    auto known = [](std::string_view text) { return text == "Fast" || text == "Slow"; };
    EXPECT_EQ(value.validValueOr("S/Mode", "Slow", known), "Fast");
    // The member is a string but the check refuses it. A wrong kind and a missing path below end
    // in the fallback too.
    EXPECT_EQ(value.validValueOr("S/Dir", "Slow", known), "Slow");
    EXPECT_EQ(value.validValueOr("S/N", "Slow", known), "Slow");
    // Other would not pass the check itself, which shows that the fallback is returned without
    // being validated.
    EXPECT_EQ(value.validValueOr("S/None", "Other", known), "Other");
}

}  // namespace
}  // namespace Halvorn::String::JSONTestFile

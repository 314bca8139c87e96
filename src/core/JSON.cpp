/*
 * Builds JSON values, tests their kind, finds and merges Object members, and converts stored
 * numbers to the types callers ask for. Objects are plain vectors of members, so key access is a
 * linear scan through one shared helper, and path lookup repeats that scan level by level. The try
 * getters report a wrong kind as an empty result, which the header's templates turn into an
 * exception or a fallback.
 */
#include "core/JSON.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/StringUtils.h"

namespace Halvorn::String {

namespace {

// Stored alternatives, in the order of JSON's variant.
enum Stored : std::size_t {
    // isType and update compare these values with the variant's index(), so a change to the order
    // of Storage must be repeated here. They differ from the Type codes: Integer is 1 here and 0
    // there.
    StoredNull,
    StoredInteger,
    StoredNumber,
    StoredBoolean,
    StoredString,
    StoredObject,
    StoredArray
};

// Truncation toward zero that is defined for every double: NaN gives 0, values outside the signed
// 64-bit range saturate.
std::int64_t truncateSaturating(double value) {
    // 2^63 is exact as a double, while the largest signed 64-bit value is not; hence the upper
    // test uses >= and the lower one a strict <, as -2^63 itself still fits.
    constexpr double twoTo63 = 9223372036854775808.0;
    if (std::isnan(value)) return 0;
    if (value >= twoTo63) return std::numeric_limits<std::int64_t>::max();
    if (value < -twoTo63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// The Integer a getter sees: the Integer itself, or a Number truncated toward zero.
template <typename Storage>
std::optional<std::int64_t> integerView(const Storage& value) {
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
    if (const auto* number = std::get_if<JSON::Number>(&value)) return truncateSaturating(number->value);
    return std::nullopt;
}

// Returns a pointer to the first member with the key, const or not depending on the container
// passed in, and null when there is none.
template <typename Members>
auto* findMember(Members& members, std::string_view key) {
    for (auto& member : members) {
        if (member.first.size() == key.size() && std::string_view(member.first) == key) return &member;
    }
    // The cast gives this return the same pointer type as the one above, as the deduced return
    // type requires; front() is not evaluated, so an empty Object is fine.
    return static_cast<decltype(&members.front())>(nullptr);
}

[[noreturn]] void throwNotObject() { throw JSONException("Element not object type"); }

}  // namespace

JSON::JSON(const std::vector<double>& values) : value(Array(values.begin(), values.end())) {}

JSON::JSON(const std::vector<double>& values, std::uint64_t decimals) : value(Array{}) {
    Array& elements = std::get<Array>(value);
    elements.reserve(values.size());
    for (double v : values) elements.emplace_back(v, decimals);
}

JSON::JSON(const std::vector<int>& values) : value(Array(values.begin(), values.end())) {}

JSON::JSON(const std::vector<std::string>& values) : value(Array(values.begin(), values.end())) {}

// A code other than Tessaryn becomes the text "Unknown" and does not throw.
JSON::JSON(CorrectionLinkProvider provider)
    : value(std::string(provider == CorrectionLinkProvider::Tessaryn ? "Tessaryn" : "Unknown")) {}

JSON JSON::defaultConstruct(Type type) {
    switch (type) {
        case Type::Integer:
            return JSON(std::int64_t{0});
        case Type::Number:
            return JSON(0.0);
        case Type::Boolean:
            return JSON(false);
        case Type::String:
            return JSON(std::string());
        case Type::Object:
            return JSON(Object{});
        case Type::Array:
            return JSON(Array{});
        case Type::Null:
            return JSON();
    }
    throw std::logic_error("Forgot to add type to defaultConstruct!");
}

bool JSON::isType(Type type) const {
    switch (type) {
        case Type::Integer:
            return value.index() == StoredInteger;
        case Type::Number:
            // The widening goes one way: a stored Number 3.0 is not an Integer, although tryInt
            // still reads it as 3.
            return value.index() == StoredNumber || value.index() == StoredInteger;
        case Type::Boolean:
            return value.index() == StoredBoolean;
        case Type::String:
            return value.index() == StoredString;
        case Type::Object:
            return value.index() == StoredObject;
        case Type::Array:
            return value.index() == StoredArray;
        case Type::Null:
            return value.index() == StoredNull;
    }
    // Reached only for a code outside the enumeration, which matches no kind here, whereas
    // defaultConstruct throws for it.
    return false;
}

JSON::Object& JSON::asObject() {
    if (auto* object = std::get_if<Object>(&value)) return *object;
    throwNotObject();
}

const JSON::Object& JSON::asObject() const {
    if (const auto* object = std::get_if<Object>(&value)) return *object;
    throwNotObject();
}

JSON::Array& JSON::asArray() {
    if (auto* array = std::get_if<Array>(&value)) return *array;
    throw JSONException("Element not array type");
}

const JSON::Array& JSON::asArray() const {
    if (const auto* array = std::get_if<Array>(&value)) return *array;
    throw JSONException("Element not array type");
}

const JSON& JSON::at(std::string_view key) const {
    if (const auto* member = findMember(asObject(), key)) return member->second;
    throw std::out_of_range("Key does not exist in object: " + std::string(key));
}

// The cast takes back only the const added by as_const, since this overload runs on a non-const
// value.
JSON& JSON::at(std::string_view key) { return const_cast<JSON&>(std::as_const(*this).at(key)); }

JSON& JSON::operator[](std::string_view key) {
    Object& members = asObject();
    if (auto* member = findMember(members, key)) return member->second;
    // Appending may reallocate the vector, so references and pointers to members obtained earlier
    // must not be used after a new key is added.
    return members.emplace_back(std::string(key), JSON()).second;
}

void JSON::erase(std::string_view key) {
    Object& members = asObject();
    // The pointer difference is the member's index. Later members move up in order, and a
    // duplicate of the removed key then becomes the one that lookups find.
    if (auto* member = findMember(members, key)) members.erase(members.begin() + (member - members.data()));
}

const JSON* JSON::find(std::string_view path) const {
    if (path.empty()) return nullptr;
    const JSON* current = this;
    // For "a/b" this looks up "a" here and then "b" in the value found. Only Objects can be
    // stepped through, so an Array on the way ends the walk with null.
    for (std::string_view key : split(path, false, '/')) {
        const auto* members = std::get_if<Object>(&current->value);
        if (members == nullptr) return nullptr;
        const auto* member = findMember(*members, key);
        if (member == nullptr) return nullptr;
        current = &member->second;
    }
    return current;
}

JSON* JSON::find(std::string_view path) { return const_cast<JSON*>(std::as_const(*this).find(path)); }

bool JSON::contains(std::string_view path) const { return find(path) != nullptr; }

bool JSON::contains(std::string_view path, Type type) const {
    const JSON* found = find(path);
    return found != nullptr && found->isType(type);
}

void JSON::update(const JSON& other) {
    update(other, [](std::string_view, const JSON&) { return true; });
}

void JSON::update(const JSON& other, const std::function<bool(std::string_view, const JSON&)>& filter) {
    if (value.index() != StoredObject || other.value.index() != StoredObject) return;
    // Copy first: other may be this value itself or one of its members.
    Object incoming = std::get<Object>(other.value);
    // Values are replaced whole, not merged level by level. When other holds a key twice, both
    // land on the same member here and the last accepted one wins. If the filter throws, the
    // members already assigned stay.
    for (Member& member : incoming) {
        if (filter(member.first, member.second)) (*this)[member.first] = std::move(member.second);
    }
}

std::optional<int> JSON::tryInt() const {
    // Keeps the low 32 bits: 4294967301 gives 5, and a Number of 1e30, saturated to the 64-bit
    // maximum first, gives -1.
    if (auto integer = integerView(value)) return static_cast<int>(static_cast<std::uint32_t>(*integer));
    return std::nullopt;
}

std::optional<unsigned int> JSON::tryUnsigned() const {
    if (auto integer = integerView(value)) return static_cast<unsigned int>(static_cast<std::uint64_t>(*integer));
    return std::nullopt;
}

std::optional<std::uint16_t> JSON::tryUInt16() const {
    // Keeps the low 16 bits, so 65537 gives 1 and -1 gives 65535.
    if (auto integer = integerView(value)) return static_cast<std::uint16_t>(static_cast<std::uint64_t>(*integer));
    return std::nullopt;
}

std::optional<std::uint64_t> JSON::tryUInt64() const {
    if (const auto* number = std::get_if<Number>(&value)) {
        // Values from 2^63 up keep their top bit; beyond 2^64 they saturate.
        constexpr double twoTo63 = 9223372036854775808.0;
        constexpr double twoTo64 = 18446744073709551616.0;
        // Without these two tests a Number such as 1e19 would saturate at 2^63 - 1 in integerView.
        // NaN fails both comparisons and comes out as 0 below.
        if (number->value >= twoTo64) return std::numeric_limits<std::uint64_t>::max();
        if (number->value >= twoTo63) return static_cast<std::uint64_t>(number->value);
    }
    // A negative Integer wraps, which restores an unsigned value above the signed range that a
    // constructor stored wrapped.
    if (auto integer = integerView(value)) return static_cast<std::uint64_t>(*integer);
    return std::nullopt;
}

std::optional<double> JSON::tryDouble() const {
    // Integers beyond 2^53 in magnitude may be rounded to the nearest double.
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return static_cast<double>(*integer);
    if (const auto* number = std::get_if<Number>(&value)) return number->value;
    return std::nullopt;
}

// The pointer refers to the text inside this value, so it, and a string_view obtained through get,
// lasts only until the value is changed or destroyed.
const std::string* JSON::tryString() const { return std::get_if<std::string>(&value); }

std::optional<bool> JSON::tryBool() const {
    if (const auto* boolean = std::get_if<bool>(&value)) return *boolean;
    return std::nullopt;
}

int JSON::getPositiveOr(int fallback) const {
    // The fallback is not checked itself: a stored 0 with fallback -1 returns -1.
    int result = getOr<int>(fallback);
    return result > 0 ? result : fallback;
}

void JSON::throwNotNumeric() { throw JSONException("Object is not numeric type"); }
void JSON::throwNotString() { throw JSONException("Object is not string type"); }
void JSON::throwNotBoolean() { throw JSONException("Object is not boolean type"); }

}  // namespace Halvorn::String

#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace Halvorn::String {

// The exception of the JSON reader and of the typed getters; carries its message.
class JSONException : public std::exception {
public:
    explicit JSONException(std::string message) : message(std::move(message)) {}
    const char* what() const noexcept override { return message.c_str(); }

private:
    std::string message;
};

// Correction-link provider code; a JSON value built from it is its display text.
enum class CorrectionLinkProvider : std::uint32_t { Tessaryn = 0 };

// An enumeration that can be read from a JSON String specialises this with
//   static E decode(std::string_view text);
// whose exceptions pass through JSON::get<E>.
template <typename E>
struct JSONTextDecoder;

// One JSON value: Null, Integer (signed 64-bit), Number (double with an optional count of decimals),
// Boolean, String, Object (members in insertion order, duplicates kept, first match wins) or Array.
class JSON {
public:
    // The kind codes callers pass to isType, contains and defaultConstruct. They are not the order of
    // the stored alternatives.
    enum class Type : int { Integer = 0, Number = 1, Boolean = 2, String = 3, Object = 4, Array = 5, Null = 6 };

    // A double with an optional count of decimals: with a count it is written in fixed notation with
    // exactly that many decimals, without one with 15 significant digits.
    struct Number {
        double value = 0.0;
        std::optional<std::uint64_t> decimals;
    };

    struct Member;  // (key, value); defined below
    using Object = std::vector<Member>;
    using Array = std::vector<JSON>;

    // The deepest nesting of Arrays and Objects the reader accepts.
    static constexpr unsigned maxNestingDepth = 256;
    // The largest decimal count the reader accepts for a Number; no double needs more.
    static constexpr std::uint64_t maxDecimalCount = 1100;

    JSON() = default;
    JSON(std::int64_t value);
    JSON(int value);
    JSON(unsigned int value);
    // Other integer widths, so that counts and sizes convert without ambiguity. Values above the
    // signed 64-bit range wrap; get<std::uint64_t> gives them back unchanged.
    JSON(long long value);
    JSON(unsigned long value);
    JSON(unsigned long long value);
    JSON(double value);
    JSON(double value, std::uint64_t decimals);
    JSON(Number number);
    JSON(bool value);
    JSON(std::string text);
    JSON(const char* text);
    JSON(std::string_view text);
    JSON(Object object);
    JSON(Array array);
    JSON(const std::vector<double>& values);
    JSON(const std::vector<double>& values, std::uint64_t decimals);
    JSON(const std::vector<int>& values);
    JSON(const std::vector<std::string>& values);
    JSON(CorrectionLinkProvider provider);
    // An Array of Integers, each value read as an unsigned 32-bit number, in ascending set order.
    template <typename E>
    requires std::is_enum_v<E> JSON(const std::set<E>& values);

    JSON(const JSON&) = default;
    JSON(JSON&&) noexcept = default;
    JSON& operator=(const JSON&) = default;
    JSON& operator=(JSON&&) noexcept = default;
    ~JSON() = default;

    // The empty value of a kind (Integer 0, Number 0.0 without count, false, "", {}, [], Null).
    // std::logic_error for a code outside the enumeration.
    static JSON defaultConstruct(Type type);

    // True when the value is of that kind; an Integer also counts as a Number.
    bool isType(Type type) const;

    // JSONException "Element not object type" / "Element not array type" for another kind.
    Object& asObject();
    const Object& asObject() const;
    Array& asArray();
    const Array& asArray() const;

    // First member with the key. JSONException "Element not object type" when this is no Object;
    // std::out_of_range "Key does not exist in object: <key>" when there is no such member.
    const JSON& at(std::string_view key) const;
    JSON& at(std::string_view key);
    // First member with the key, appended as (key, Null) when missing. JSONException "Element not
    // object type" when this is no Object (Null included: it is never turned into an Object).
    JSON& operator[](std::string_view key);
    // Removes the first member with the key; nothing when there is none.
    void erase(std::string_view key);

    // Walks a '/'-separated path of Object keys (empty pieces kept); null when a step is missing,
    // steps through a non-Object, or the path is empty.
    const JSON* find(std::string_view path) const;
    JSON* find(std::string_view path);
    bool contains(std::string_view path) const;
    bool contains(std::string_view path, Type type) const;

    // When both are Objects, assigns every member of other into this (existing keys keep their place,
    // new keys are appended); otherwise nothing happens.
    void update(const JSON& other);
    // The same for the members the filter accepts; an empty filter throws std::bad_function_call.
    void update(const JSON& other, const std::function<bool(std::string_view, const JSON&)>& filter);

    // Typed getters: int, unsigned int, std::uint16_t, std::uint64_t, double, std::string,
    // std::string_view, bool, or an enumeration with a JSONTextDecoder. A value of another kind throws
    // JSONException ("Object is not numeric type", "Object is not string type", "Object is not boolean type").
    // Integers narrow to their low bits; Numbers truncate toward zero through a saturating 64-bit integer.
    template <typename T>
    T get() const;

    // get<T>, or the fallback when it throws anything.
    template <typename T>
    T getOr(T fallback) const;
    std::string getOr(const char* fallback) const { return getOr<std::string>(fallback); }

    // getOr<int>, and the fallback also when that is 0 or negative.
    int getPositiveOr(int fallback) const;

    // The String (or the fallback) when validator(text, allowed) accepts it, else the fallback.
    template <typename Validator, typename Allowed>
    std::string getOneOfOr(std::string fallback, Validator&& validator, const Allowed& allowed) const;

    // getOr(fallback) of the value at the path, or the fallback when the path is absent.
    template <typename T>
    T valueOr(std::string_view path, T fallback) const;
    std::string valueOr(std::string_view path, const char* fallback) const {
        return valueOr<std::string>(path, fallback);
    }

    // The text at the path (or the fallback) when the predicate accepts it, else the fallback.
    template <typename Predicate>
    std::string_view validValueOr(std::string_view path, std::string_view fallback, Predicate&& predicate) const;

    // Reading: one value, then only white space. JSONException with the reader's message otherwise.
    static JSON parse(std::string_view text);
    static JSON parse(std::istream& input);

    // Writing: compact (no white space) and indented (4 spaces per level). No trailing newline. The text is
    // always well-formed UTF-8: bytes of a String or key that are not are written as U+FFFD.
    static void write(std::ostream& output, const JSON& value);
    static void writePretty(std::ostream& output, const JSON& value, unsigned depth = 0);
    // A String value with its quotes and escapes.
    static void writeEscapedString(std::ostream& output, std::string_view text);
    std::string toString() const;
    std::string toPrettyString() const;

private:
    friend class JSONWriter;

    // Stored order: Null 0, Integer 1, Number 2, Boolean 3, String 4, Object 5, Array 6.
    using Storage = std::variant<std::monostate, std::int64_t, Number, bool, std::string, Object, Array>;
    Storage value;

    std::optional<int> tryInt() const;
    std::optional<unsigned int> tryUnsigned() const;
    std::optional<std::uint16_t> tryUInt16() const;
    std::optional<std::uint64_t> tryUInt64() const;
    std::optional<double> tryDouble() const;
    const std::string* tryString() const;
    std::optional<bool> tryBool() const;

    template <typename T>
    std::optional<T> tryGet() const;

    [[noreturn]] static void throwNotNumeric();
    [[noreturn]] static void throwNotString();
    [[noreturn]] static void throwNotBoolean();
};

struct JSON::Member : std::pair<std::string, JSON> {
    Member(std::string key, JSON value) : std::pair<std::string, JSON>(std::move(key), std::move(value)) {}
    // A member holding JSON::defaultConstruct of the kind.
    Member(std::string key, JSON::Type type) : std::pair<std::string, JSON>(std::move(key), defaultConstruct(type)) {}
};

inline JSON::JSON(std::int64_t value) : value(value) {}
inline JSON::JSON(int value) : value(static_cast<std::int64_t>(value)) {}
inline JSON::JSON(unsigned int value) : value(static_cast<std::int64_t>(value)) {}
inline JSON::JSON(long long value) : value(static_cast<std::int64_t>(value)) {}
inline JSON::JSON(unsigned long value) : value(static_cast<std::int64_t>(value)) {}
inline JSON::JSON(unsigned long long value) : value(static_cast<std::int64_t>(value)) {}
inline JSON::JSON(double value) : value(Number{value, std::nullopt}) {}
inline JSON::JSON(double value, std::uint64_t decimals) : value(Number{value, decimals}) {}
inline JSON::JSON(Number number) : value(number) {}
inline JSON::JSON(bool value) : value(value) {}
inline JSON::JSON(std::string text) : value(std::move(text)) {}
inline JSON::JSON(const char* text) : value(std::string(text)) {}
inline JSON::JSON(std::string_view text) : value(std::string(text)) {}
inline JSON::JSON(Object object) : value(std::move(object)) {}
inline JSON::JSON(Array array) : value(std::move(array)) {}

template <typename E>
requires std::is_enum_v<E> JSON::JSON(const std::set<E>& values) : value(Array{}) {
    Array& elements = std::get<Array>(value);
    elements.reserve(values.size());
    for (E e : values) elements.emplace_back(static_cast<std::int64_t>(static_cast<std::uint32_t>(e)));
}

template <typename T>
std::optional<T> JSON::tryGet() const {
    if constexpr (std::is_same_v<T, int>) {
        return tryInt();
    } else if constexpr (std::is_same_v<T, unsigned int>) {
        return tryUnsigned();
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
        return tryUInt16();
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return tryUInt64();
    } else if constexpr (std::is_same_v<T, double>) {
        return tryDouble();
    } else if constexpr (std::is_same_v<T, bool>) {
        return tryBool();
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        if (const std::string* text = tryString()) return T(*text);
        return std::nullopt;
    } else {
        static_assert(!sizeof(T), "JSON::get: unsupported target type");
    }
}

template <typename T>
T JSON::get() const {
    if constexpr (std::is_enum_v<T>) {
        return JSONTextDecoder<T>::decode(get<std::string_view>());
    } else {
        if (auto result = tryGet<T>()) return *std::move(result);
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
            throwNotString();
        } else if constexpr (std::is_same_v<T, bool>) {
            throwNotBoolean();
        } else {
            throwNotNumeric();
        }
    }
}

template <typename T>
T JSON::getOr(T fallback) const {
    if constexpr (std::is_enum_v<T>) {
        try {
            return get<T>();
        } catch (...) {
            return fallback;
        }
    } else {
        if (auto result = tryGet<T>()) return *std::move(result);
        return fallback;
    }
}

template <typename Validator, typename Allowed>
std::string JSON::getOneOfOr(std::string fallback, Validator&& validator, const Allowed& allowed) const {
    std::string text = getOr<std::string>(fallback);
    if (std::invoke(validator, std::as_const(text), allowed)) return text;
    return fallback;
}

template <typename T>
T JSON::valueOr(std::string_view path, T fallback) const {
    if (const JSON* found = find(path)) return found->getOr<T>(std::move(fallback));
    return fallback;
}

template <typename Predicate>
std::string_view JSON::validValueOr(std::string_view path, std::string_view fallback, Predicate&& predicate) const {
    const JSON* found = find(path);
    std::string_view text = found ? found->getOr<std::string_view>(fallback) : fallback;
    return std::invoke(predicate, text) ? text : fallback;
}

}  // namespace Halvorn::String

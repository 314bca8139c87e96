#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <gsl/assert>

namespace Trelmar::Configuration {

// The failure of an operation, as a text the operator reads; it reaches the configuration client unchanged.
struct ErrorText {
    std::string text;
};

// Either the value of an operation that may fail or its error text.
template <typename T>
class Result {
public:
    Result(T value) : state(std::in_place_index<0>, std::move(value)) {}
    Result(ErrorText error) : state(std::in_place_index<1>, std::move(error.text)) {}

    bool hasValue() const { return state.index() == 0; }
    explicit operator bool() const { return hasValue(); }

    T& value() {
        Expects(hasValue());
        return std::get<0>(state);
    }
    const T& value() const {
        Expects(hasValue());
        return std::get<0>(state);
    }
    const std::string& error() const {
        Expects(!hasValue());
        return std::get<1>(state);
    }

private:
    std::variant<T, std::string> state;
};

// Success or an error text.
template <>
class Result<void> {
public:
    Result() = default;
    Result(ErrorText error) : failure(std::move(error.text)) {}

    bool hasValue() const { return !failure.has_value(); }
    explicit operator bool() const { return hasValue(); }

    const std::string& error() const {
        Expects(failure.has_value());
        return *failure;
    }

private:
    std::optional<std::string> failure;
};

}  // namespace Trelmar::Configuration

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Halvorn::String {

// The white-space set every caller of trim passes: space, tab, line feed, vertical tab, form feed, carriage return.
inline constexpr std::string_view whitespaceCharacters = " \t\n\v\f\r";

// Splitting. Pieces are views into the text; the caller keeps the text alive while using them.
// Without skipEmpty a text of n separators gives n + 1 pieces (an empty text gives one empty piece).
std::vector<std::string_view> split(std::string_view text, bool skipEmpty, char separator);
// Cuts at every occurrence of the whole separator, which must not be empty.
std::vector<std::string_view> splitAll(std::string_view text, bool skipEmpty, std::string_view separator);
// Cuts at every character that is one of the separators; an empty set cuts nowhere.
std::vector<std::string_view> splitAny(std::string_view text, bool skipEmpty, std::string_view separators);

// The text without the leading and trailing characters that belong to the set.
std::string_view trim(std::string_view text, std::string_view characters = whitespaceCharacters);

// Same length and equal bytes once ASCII A-Z are mapped to a-z; other bytes must match exactly.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// True when part occurs in text with ASCII A-Z mapped to a-z on both sides; an empty part is always found.
bool containsIgnoreCase(std::string_view text, std::string_view part);

// Lenient decimal conversion: white space around the text is ignored, the leading digits are read
// ('-' allowed for int and double) and whatever follows them is ignored ("42abc" gives 42). No digits or
// a value outside the target's range give an empty result. Available for int, std::uint64_t and double
// (fixed or exponent notation, the same in every locale; "inf" and "nan" are read as such).
template <typename T = int>
std::optional<T> toNumber(std::string_view text);

extern template std::optional<int> toNumber<int>(std::string_view text);
extern template std::optional<std::uint64_t> toNumber<std::uint64_t>(std::string_view text);
extern template std::optional<double> toNumber<double>(std::string_view text);

// UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates (U+D800..U+DFFF), nothing above U+10FFFF.
struct UTF8Sequence {
    enum class Kind {
        Valid,      // a whole well-formed character of `length` bytes
        Invalid,    // `length` bytes that begin no character (the longest start that could have become one)
        Truncated,  // a well-formed start of `length` bytes that the text ends in the middle of
    };
    Kind kind;
    std::size_t length;
};

// The character (or the ill-formed bytes) at the start of a non-empty text.
UTF8Sequence nextUTF8Sequence(std::string_view text);

// Whether the text is well-formed UTF-8; with allowTruncatedEnd a character cut off by the end of the text
// counts as well formed (the text is one fragment of a longer message).
bool isValidUTF8(std::string_view text, bool allowTruncatedEnd = false);

// The text with each ill-formed part (as nextUTF8Sequence cuts it) replaced by U+FFFD, the replacement
// character; well-formed text comes back unchanged.
std::string toValidUTF8(std::string_view text);

// The replacement character U+FFFD in UTF-8.
inline constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

}  // namespace Halvorn::String

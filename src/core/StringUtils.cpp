/*
 * Cuts, compares, converts and validates text without depending on the locale. The three split
 * forms differ only in the finder and separator length they hand to splitWith, and both
 * case-insensitive comparisons fold bytes through asciiLower. The two UTF-8 functions walk the
 * text by calling nextUTF8Sequence and removing the bytes it reports, which are at least one, so
 * their loops end. No function keeps state between calls.
 */
#include "core/StringUtils.h"

#include <algorithm>
#include <charconv>

namespace Halvorn::String {

namespace {

// The one engine behind the three splitting forms. The finder returns the position of the next
// separator at or after a start position, or npos.
template <typename Finder>
std::vector<std::string_view> splitWith(std::string_view text, bool skipEmpty, Finder&& find,
                                        std::size_t separatorLength) {
    // For "a,b," cut at ',' the loop finds p = 1 and p = 3, giving "a" and "b" and leaving start =
    // 4. That equals the text's size, for which substr still returns an empty view, so the third
    // piece is "".
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t p = find(start); p != std::string_view::npos; p = find(start)) {
        std::string_view piece = text.substr(start, p - start);
        if (!skipEmpty || !piece.empty()) pieces.push_back(piece);
        start = p + separatorLength;
    }
    std::string_view last = text.substr(start);
    if (!skipEmpty || !last.empty()) pieces.push_back(last);
    return pieces;
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::vector<std::string_view> split(std::string_view text, bool skipEmpty, char separator) {
    return splitWith(
        text, skipEmpty, [&](std::size_t from) { return text.find(separator, from); }, 1);
}

// An empty separator would match at every start position without moving it forward, and the loop
// in splitWith would not end.
std::vector<std::string_view> splitAll(std::string_view text, bool skipEmpty, std::string_view separator) {
    return splitWith(
        text, skipEmpty, [&](std::size_t from) { return text.find(separator, from); }, separator.size());
}

std::vector<std::string_view> splitAny(std::string_view text, bool skipEmpty, std::string_view separators) {
    return splitWith(
        text, skipEmpty,
        [&](std::size_t from) {
            return separators.empty() ? std::string_view::npos : text.find_first_of(separators, from);
        },
        1);
}

std::string_view trim(std::string_view text, std::string_view characters) {
    std::size_t first = text.find_first_not_of(characters);
    // Only characters of the set, or no text at all: the result is an empty view that still points
    // at the end of the caller's text.
    if (first == std::string_view::npos) return text.substr(text.size());
    std::size_t last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal reads as many bytes from b as a
    // has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

// The empty part needs its own test: the search would return an empty range for it, which
// otherwise means not found.
bool containsIgnoreCase(std::string_view text, std::string_view part) {
    return part.empty() ||
           !std::ranges::search(text, part, [](char x, char y) { return asciiLower(x) == asciiLower(y); }).empty();
}

template <typename T>
std::optional<T> toNumber(std::string_view text) {
    std::string_view digits = trim(text, whitespaceCharacters);
    // from_chars takes an optional '-' for signed types only and never a '+', as the rule asks.
    T value{};
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Covers both text that starts with no number, such as "+5" or "", and a number too large for
    // T. The end pointer is not looked at, which is what lets trailing text pass.
    if (error != std::errc{}) return std::nullopt;
    return value;
}

// These match the extern template declarations in the header; another target type needs a line in
// both places.
template std::optional<int> toNumber<int>(std::string_view text);
template std::optional<std::uint64_t> toNumber<std::uint64_t>(std::string_view text);
template std::optional<double> toNumber<double>(std::string_view text);

UTF8Sequence nextUTF8Sequence(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text.front());
    if (lead < 0x80) return {UTF8Sequence::Kind::Valid, 1};
    // The length of the character and the range of its second byte, which rules out overlong forms,
    // surrogates and code points above U+10FFFF; later bytes are always 80..BF.
    std::size_t length = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) secondLow = 0xA0;
        if (lead == 0xED) secondHigh = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) secondLow = 0x90;
        if (lead == 0xF4) secondHigh = 0x8F;
    } else {
        // 80..BF can only continue a character, C0 and C1 could only start overlong forms, and
        // F5..FF would lie above U+10FFFF.
        return {UTF8Sequence::Kind::Invalid, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        // Tested before the byte is read, so a cut-off character is reported as truncated and
        // nothing past the end is touched.
        if (i == text.size()) return {UTF8Sequence::Kind::Truncated, i};
        const auto byte = static_cast<unsigned char>(text[i]);
        const unsigned char low = i == 1 ? secondLow : 0x80;
        const unsigned char high = i == 1 ? secondHigh : 0xBF;
        // Only the i bytes before the offending one are reported, so that one is examined again as
        // a possible start. In E2 82 41 the byte 41 fails at i = 2: two bytes are invalid, then 41
        // is read as 'A'.
        if (byte < low || byte > high) return {UTF8Sequence::Kind::Invalid, i};
    }
    return {UTF8Sequence::Kind::Valid, length};
}

bool isValidUTF8(std::string_view text, bool allowTruncatedEnd) {
    while (!text.empty()) {
        // ASCII runs are by far the most common; skip them without decoding.
        if (static_cast<unsigned char>(text.front()) < 0x80) {
            text.remove_prefix(1);
            continue;
        }
        const UTF8Sequence sequence = nextUTF8Sequence(text);
        if (sequence.kind == UTF8Sequence::Kind::Invalid) return false;
        // A truncated sequence reaches the end of the text, so nothing remains to be checked after
        // it.
        if (sequence.kind == UTF8Sequence::Kind::Truncated) return allowTruncatedEnd;
        text.remove_prefix(sequence.length);
    }
    return true;
}

std::string toValidUTF8(std::string_view text) {
    std::string result;
    // Only a first estimate: replacing a single bad byte appends three, so the result can outgrow
    // it.
    result.reserve(text.size());
    while (!text.empty()) {
        const UTF8Sequence sequence = nextUTF8Sequence(text);
        if (sequence.kind == UTF8Sequence::Kind::Valid) {
            result.append(text.substr(0, sequence.length));
        } else {
            result.append(replacementCharacter);
        }
        text.remove_prefix(sequence.length);
    }
    return result;
}

}  // namespace Halvorn::String

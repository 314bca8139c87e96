// The JSON text reader: a recursive-descent reader over a character source with peek and get.
// Its leniencies (literals in any letter case, raw control characters in strings, leading zeros)
// and refusals ("1e+5", \u escapes from U+0800 up) are part of what peers and files rely on.

#include <locale.h>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <limits>
#include <streambuf>

#include "core/JSON.h"

namespace Halvorn::String {

namespace {

// Both sources hand out bytes as 0 to 255, so a byte of 0xFF arrives as 255 and cannot be mistaken
// for this negative marker.
constexpr int endMarker = std::char_traits<char>::eof();

// Source over a block of memory. Peeking or getting past the end yields the end marker and sets
// the end flag, which stays set.
class MemorySource {
public:
    explicit MemorySource(std::string_view text) : position(text.data()), end(text.data() + text.size()) {}

    int peek() {
        if (position == end) {
            ended = true;
            return endMarker;
        }
        return static_cast<unsigned char>(*position);
    }

    int get() {
        if (position == end) {
            ended = true;
            return endMarker;
        }
        return static_cast<unsigned char>(*position++);
    }

    // Taking the last byte does not raise the flag; only a later peek or get does. After the ']'
    // of "[]" it is still false, and parseDocument and skipWhitespace count on that difference.
    bool atEnd() const { return ended; }

    // Appends the bytes up to the next quote or backslash in one go (they need no decision).
    void appendPlainRun(std::string& out) {
        // The end flag is left alone even when the run reaches the end; the get that follows in
        // parseString raises it.
        const char* start = position;
        while (position != end && *position != '"' && *position != '\\') ++position;
        out.append(start, position);
    }

private:
    const char* position;
    const char* end;
    bool ended = false;
};

// Source over an input stream; a stream that is not good at the start reads as empty.
class StreamSource {
public:
    // Reads go straight to the stream's buffer, so the stream's own white-space skipping plays no
    // part. With a null buffer the first peek or get already reports the end.
    explicit StreamSource(std::istream& input) : input(input), buffer(input.good() ? input.rdbuf() : nullptr) {}

    int peek() { return check(buffer ? buffer->sgetc() : endMarker); }
    int get() { return check(buffer ? buffer->sbumpc() : endMarker); }
    bool atEnd() const { return ended; }
    // Copies nothing, which is allowed because parseString also takes plain bytes one at a time
    // from get.
    void appendPlainRun(std::string&) {}

private:
    int check(int c) {
        if (c == endMarker) {
            ended = true;
            // Buffer reads bypass the stream's state, so the end is recorded here for the caller
            // to see.
            input.setstate(std::ios::eofbit);
        }
        return c;
    }

    std::istream& input;
    std::streambuf* buffer;
    bool ended = false;
};

bool isDigit(int c) { return c >= '0' && c <= '9'; }

int asciiLower(int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The C library's text-to-unsigned conversion in base 16 (leading white space, a sign and a 0x
// prefix accepted, a '-' negating modulo 2^64), without its dependence on the process locale.
// Returns the value and how many characters it used (0 when there was no number).
std::pair<std::uint64_t, std::size_t> hexToUnsigned(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The prefix is taken only when a hex digit follows: "0x41" uses four characters and gives
    // 0x41, while "0xZZ" reads as 0 with one character used.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        hexDigitValue(text[i + 2]) >= 0) {
        i += 2;
    }
    std::size_t digitsStart = i;
    std::uint64_t value = 0;
    while (i < text.size() && hexDigitValue(text[i]) >= 0) value = value * 16 + hexDigitValue(text[i++]);
    if (i == digitsStart) return {0, 0};
    // Unsigned subtraction wraps, so "-001" becomes 2^64 - 1, which parseUnicodeEscape refuses as
    // too large.
    return {negative ? 0 - value : value, i};
}

// Decimal floating-point conversion that accepts underflow (a tiny value becomes its nearest double
// or 0) and refuses overflow. from_chars is tried first; its range error does not say which side.
std::optional<double> toDouble(const std::string& text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc{}) return value;
    if (error != std::errc::result_out_of_range) return std::nullopt;
    // Created once and kept, so that a process locale with a decimal comma cannot make the
    // conversion stop at the point.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    value = strtod_l(text.c_str(), nullptr, cLocale);
    // Overflow comes back as plus or minus HUGE_VAL, so "1e400" is refused; "1e-400" comes back as
    // 0 and is accepted.
    if (value == HUGE_VAL || value == -HUGE_VAL) return std::nullopt;
    return value;
}

[[noreturn]] void fail(const char* message) { throw JSONException(message); }

template <typename Source>
class Reader {
public:
    explicit Reader(Source& source) : source(source) {}

    JSON parseDocument() {
        JSON result = parseValue(0);
        // A top-level number finds its end by peeking past the last digit, so after "12" the flag
        // is already set and skipWhitespace would throw. After "12 " or "[]" it is not set, and
        // the scan either reaches the end or stops at a stray byte.
        if (!source.atEnd()) {
            skipWhitespace();
            if (!source.atEnd()) fail("Non-JSON data found at end of string");
        }
        return result;
    }

private:
    // Throws only when the end had already been reached before the call.
    void skipWhitespace() {
        while (!source.atEnd()) {
            int c = source.peek();
            // The end marker is not white space either, so meeting the end here returns normally
            // with the flag set; it is the next call that throws.
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            source.get();
        }
        fail("EOF reached while parsing whitespace");
    }

    JSON parseValue(unsigned depth) {
        skipWhitespace();
        switch (source.peek()) {
            // This is a zero byte in the text. The end marker is negative and goes through the
            // default case to parseNumber, which reports the end.
            case 0:
                fail("EOF reached while parsing value");
            case '"':
                source.get();
                return JSON(parseString());
            case 'f':
            case 'F':
                expectLiteral("false", "Invalid false field");
                return JSON(false);
            case 'n':
            case 'N':
                expectLiteral("null", "Invalid null field");
                return JSON();
            case 't':
            case 'T':
                expectLiteral("true", "Invalid true field");
                return JSON(true);
            case '[':
                return parseArray(enter(depth));
            case '{':
                return parseObject(enter(depth));
            default:
                // A stray ']' lands here too: in "[1,]" parseNumber collects nothing and throws,
                // which is how a trailing comma in an array is refused.
                return parseNumber();
        }
    }

    // Nesting is bounded so that hostile text cannot exhaust the stack.
    static unsigned enter(unsigned depth) {
        // Only arrays and objects count. The document starts at depth 0, so exactly
        // maxNestingDepth of them may be nested, and one more inside throws.
        if (depth >= JSON::maxNestingDepth) fail("Maximum nesting depth exceeded");
        return depth + 1;
    }

    // The switch only peeked, so the first letter is taken here as well. What follows the word is
    // not examined: the 'x' of "nullx" is left for the caller, which refuses it.
    void expectLiteral(std::string_view word, const char* message) {
        for (char letter : word) {
            if (asciiLower(source.get()) != letter) fail(message);
        }
    }

    JSON parseArray(unsigned depth) {
        source.get();
        skipWhitespace();
        if (source.peek() == ']') {
            source.get();
            return JSON(JSON::Array{});
        }
        JSON::Array elements;
        while (true) {
            skipWhitespace();
            elements.push_back(parseValue(depth));
            skipWhitespace();
            int c = source.get();
            if (c == ',') continue;
            if (c != ']') fail("Array value must be followed with a ',' or ']'");
            return JSON(std::move(elements));
        }
    }

    JSON parseObject(unsigned depth) {
        source.get();
        skipWhitespace();
        if (source.peek() == '}') {
            source.get();
            return JSON(JSON::Object{});
        }
        JSON::Object members;
        while (true) {
            skipWhitespace();
            // After a comma another key is required, so a '}' straight after the comma fails here.
            if (source.get() != '"') fail("Object key must be a string");
            std::string key = parseString();
            skipWhitespace();
            if (source.get() != ':') fail("Object must have ':' between key and value");
            JSON value = parseValue(depth);
            // Members keep the order of the text, and a repeated key is appended again instead of
            // replacing the earlier one.
            members.emplace_back(std::move(key), std::move(value));
            skipWhitespace();
            int c = source.get();
            if (c == ',') continue;
            if (c == '}') return JSON(std::move(members));
            fail("Object value must be followed with a ',' or '}'");
        }
    }

    // Called after the opening quote has been taken.
    std::string parseString() {
        std::string text;
        while (!source.atEnd()) {
            source.appendPlainRun(text);
            int c = source.get();
            if (c == '"') return text;
            if (c == '\\') {
                switch (source.get()) {
                    case '"':
                        text.push_back('"');
                        break;
                    case '/':
                        text.push_back('/');
                        break;
                    case '\\':
                        text.push_back('\\');
                        break;
                    case 'b':
                        text.push_back('\b');
                        break;
                    case 'f':
                        text.push_back('\f');
                        break;
                    case 'n':
                        text.push_back('\n');
                        break;
                    case 'r':
                        text.push_back('\r');
                        break;
                    case 't':
                        text.push_back('\t');
                        break;
                    case 'u':
                        parseUnicodeEscape(text);
                        break;
                    default:
                        fail("Non-escapable character escaped");
                }
            } else if (c != endMarker) {
                // Reached only with a stream source, since a memory source has already copied its
                // plain bytes in appendPlainRun.
                text.push_back(static_cast<char>(c));
            }
        }
        fail("EOF reached while parsing string");
    }

    // Code points below U+0800 only: one byte below 0x80, two bytes of UTF-8 below 0x800.
    void parseUnicodeEscape(std::string& text) {
        char digits[4];
        std::size_t count = 0;
        while (count < 4) {
            int c = source.peek();
            // Stopping early leaves fewer than four characters, so the length test below fails.
            // Any other character is taken, even a closing quote.
            if (c == '\n' || c == endMarker) break;
            digits[count++] = static_cast<char>(source.get());
        }
        auto [codePoint, used] = hexToUnsigned(std::string_view(digits, count));
        // All four characters must have been used by the conversion: "00E9" passes, while "41"
        // followed by a quote uses only two and fails.
        if (used != 4) fail("Invalid Unicode character");
        if (codePoint < 0x80) {
            text.push_back(static_cast<char>(codePoint));
        } else if (codePoint < 0x800) {
            // For 0xE9 the upper bits give 0xC0 + 3 = 0xC3 and the lower six give 0x80 + 0x29 =
            // 0xA9.
            text.push_back(static_cast<char>(0xC0 + (codePoint >> 6)));
            text.push_back(static_cast<char>(0x80 + (codePoint & 0x3F)));
        } else {
            fail("Invalid Unicode character");
        }
    }

    JSON parseNumber() {
        if (source.atEnd()) fail("EOF reached while parsing number");
        // One buffer serves every number of the document, so its storage is reused. This method
        // never calls back into the reader, so the contents and the pointers taken below stay
        // valid.
        std::string& buffer = numberBuffer;
        buffer.clear();
        bool pointSeen = false;
        bool exponentSeen = false;
        bool exponentSignSeen = false;
        std::uint64_t decimals = 0;
        while (true) {
            int c = source.peek();
            if (c == '-') {
                if (buffer.empty()) {
                    buffer.push_back('-');
                } else if (exponentSeen && !exponentSignSeen && (buffer.back() == 'e' || buffer.back() == 'E')) {
                    buffer.push_back('-');
                    exponentSignSeen = true;
                } else {
                    // An emptied buffer marks a misplaced character, here the '-' of "1-2", and
                    // ends in the same error as no number at all.
                    buffer.clear();
                    break;
                }
            } else if (c == '.') {
                // A point needs something before it: ".5" is refused, "-.5" goes through.
                if (pointSeen || buffer.empty()) {
                    buffer.clear();
                    break;
                }
                buffer.push_back('.');
                pointSeen = true;
            } else if (isDigit(c)) {
                buffer.push_back(static_cast<char>(c));
                if (pointSeen) ++decimals;
            } else if ((c == 'e' || c == 'E') && !exponentSeen) {
                buffer.push_back(static_cast<char>(c));
                exponentSeen = true;
            } else {
                // The stopping byte stays in the source for the caller. A '+' stops the loop too,
                // so "1e+5" leaves "1e" and fails the test of the last character.
                break;
            }
            source.get();
        }
        if (buffer.empty()) fail("Invalid numeric field");
        char last = buffer.back();
        if (last == '-' || last == 'e' || last == 'E' || last == '.') fail("Invalid numeric field");

        const char* begin = buffer.data();
        const char* end = begin + buffer.size();
        if (!pointSeen && !exponentSeen) {
            std::int64_t integer = 0;
            auto [stop, error] = std::from_chars(begin, end, integer);
            // Leading zeros pass ("007" gives 7). An integer outside the signed 64-bit range, such
            // as 9223372036854775808, is refused, not turned into a double.
            if (error != std::errc{} || stop != end) fail("Invalid numeric field");
            return JSON(integer);
        }

        // This is the decimal count stored beside the value, and an exponent shifts it: "5e-3"
        // gives 0 + 3 = 3, and "1.5e2" gives 0 because the exponent covers the single decimal.
        std::int64_t count = static_cast<std::int64_t>(decimals);
        if (exponentSeen) {
            std::size_t marker = buffer.find_first_of("eE");
            std::int32_t exponent = 0;
            if (std::from_chars(begin + marker + 1, end, exponent).ec != std::errc{}) fail("Invalid numeric field");
            if (exponent > 0 && exponent >= count) {
                count = 0;
            } else {
                count = count - exponent - (decimals != 0 ? 1 : 0);
            }
        }
        // More decimals than any double needs: refused, since writing them back is unbounded.
        if (count > static_cast<std::int64_t>(JSON::maxDecimalCount)) fail("Invalid numeric field");
        std::optional<double> value = toDouble(buffer);
        if (!value) fail("Invalid numeric field");
        // The count cannot be negative here: a positive exponent is subtracted only when it is
        // below the count, and the extra 1 only when there are decimals.
        return JSON(*value, static_cast<std::uint64_t>(count));
    }

    Source& source;
    std::string numberBuffer;
};

}  // namespace

// The source points into the caller's text, which must stay unchanged until the call returns.
JSON JSON::parse(std::string_view text) {
    MemorySource source(text);
    return Reader<MemorySource>(source).parseDocument();
}

// Reads the stream to its end: anything but white space after the value throws, so a stream cannot
// carry a second document behind the first.
JSON JSON::parse(std::istream& input) {
    StreamSource source(input);
    return Reader<StreamSource>(source).parseDocument();
}

}  // namespace Halvorn::String

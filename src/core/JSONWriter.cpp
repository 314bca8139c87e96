// The JSON text writers: compact text for everything sent over a connection, indented text for
// saved files. Numbers are formatted without the stream's own formatting, so a caller's stream flags,
// precision and locale never change the text and nothing leaks into the stream.

#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>

#include "core/FixedNotation.h"
#include "core/JSON.h"
#include "core/StringUtils.h"

namespace Halvorn::String {

namespace {

// Collects text into a string.
class StringSink {
public:
    explicit StringSink(std::string& out) : out(out) {}
    void append(const char* data, std::size_t size) { out.append(data, size); }
    void append(std::string_view text) { out.append(text); }
    void put(char c) { out.push_back(c); }
    void fill(char c, std::size_t count) { out.append(count, c); }

private:
    std::string& out;
};

// Buffers text for a stream and hands it over in blocks.
class StreamSink {
public:
    explicit StreamSink(std::ostream& out) : out(out) {}
    ~StreamSink() { flush(); }
    StreamSink(const StreamSink&) = delete;
    StreamSink& operator=(const StreamSink&) = delete;

    void append(const char* data, std::size_t size) {
        if (size > sizeof(buffer) - used) {
            flush();
            if (size > sizeof(buffer)) {
                out.write(data, static_cast<std::streamsize>(size));
                return;
            }
        }
        std::memcpy(buffer + used, data, size);
        used += size;
    }
    void append(std::string_view text) { append(text.data(), text.size()); }
    void put(char c) {
        if (used == sizeof(buffer)) flush();
        buffer[used++] = c;
    }
    void fill(char c, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) put(c);
    }
    void flush() {
        if (used > 0) out.write(buffer, static_cast<std::streamsize>(used));
        used = 0;
    }

private:
    std::ostream& out;
    char buffer[4096];
    std::size_t used = 0;
};

// Escape form of each byte: 0 when it is written as it is.
struct EscapeTable {
    char form[256];
    constexpr EscapeTable() : form{} {
        // Control bytes without a short form are written as \u00XX so no raw control byte leaves us.
        for (int c = 0; c < 0x20; ++c) form[c] = 'u';
        form[static_cast<unsigned char>('"')] = '"';
        form[static_cast<unsigned char>('\\')] = '\\';
        form[static_cast<unsigned char>('\n')] = 'n';
        form[static_cast<unsigned char>('\f')] = 'f';
        form[static_cast<unsigned char>('\b')] = 'b';
        form[static_cast<unsigned char>('\r')] = 'r';
        form[static_cast<unsigned char>('\t')] = 't';
        // Bytes of multi-byte characters: checked, so that only well-formed UTF-8 leaves us.
        for (int c = 0x80; c < 0x100; ++c) form[c] = '8';
    }
};

constexpr EscapeTable escapes;

}  // namespace

class JSONWriter {
public:
    template <typename Sink>
    static void writeString(Sink& sink, std::string_view text) {
        sink.put('"');
        std::size_t runStart = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            unsigned char byte = static_cast<unsigned char>(text[i]);
            char form = escapes.form[byte];
            if (form == 0) continue;
            if (form == '8') {
                // A text that is not UTF-8 (a file written elsewhere, a peer's bytes) would make the whole
                // document unreadable to a strict reader: each ill-formed part becomes U+FFFD.
                const UTF8Sequence sequence = nextUTF8Sequence(text.substr(i));
                if (sequence.kind != UTF8Sequence::Kind::Valid) {
                    sink.append(text.data() + runStart, i - runStart);
                    sink.append(replacementCharacter);
                    runStart = i + sequence.length;
                }
                i += sequence.length - 1;
                continue;
            }
            sink.append(text.data() + runStart, i - runStart);
            runStart = i + 1;
            if (form == 'u') {
                static constexpr char hex[] = "0123456789ABCDEF";
                const char escaped[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
                sink.append(escaped, sizeof(escaped));
            } else {
                const char escaped[] = {'\\', form};
                sink.append(escaped, sizeof(escaped));
            }
        }
        sink.append(text.data() + runStart, text.size() - runStart);
        sink.put('"');
    }

    template <typename Sink>
    static void writeNumber(Sink& sink, const JSON::Number& number) {
        if (!std::isfinite(number.value)) {
            sink.append("null");
            return;
        }
        // Fixed notation of any double: at most 309 digits before the point, 1074 after it.
        char text[1500];
        if (!number.decimals) {
            auto result = std::to_chars(text, text + sizeof(text), number.value, std::chars_format::general, 15);
            sink.append(text, static_cast<std::size_t>(result.ptr - text));
            return;
        }
        // Digits past the 1074th decimal of a double are always 0.
        std::uint64_t decimals = *number.decimals;
        int written = static_cast<int>(std::min<std::uint64_t>(decimals, JSON::maxDecimalCount));
        auto result = toCharsFixed(text, text + sizeof(text), number.value, written);
        std::string_view digits(text, static_cast<std::size_t>(result.ptr - text));
        if (decimals == 0) {
            // Without decimals the text reads back as an Integer: "-0" would come back as 0, and an
            // integral text outside the 64-bit range would not read back at all, so it keeps one decimal.
            constexpr double twoTo63 = 9223372036854775808.0;
            if (digits == "-0") {
                digits = "0";
            } else if (number.value >= twoTo63 || number.value < -twoTo63) {
                sink.append(digits);
                sink.append(".0");
                return;
            }
        }
        sink.append(digits);
        if (decimals > static_cast<std::uint64_t>(written)) {
            sink.fill('0', decimals - static_cast<std::uint64_t>(written));
        }
    }

    template <typename Sink>
    static void writeScalar(Sink& sink, const JSON& value) {
        switch (value.value.index()) {
            case 0:
                sink.append("null");
                break;
            case 1: {
                char text[24];
                auto result = std::to_chars(text, text + sizeof(text), std::get<std::int64_t>(value.value));
                sink.append(text, static_cast<std::size_t>(result.ptr - text));
                break;
            }
            case 2:
                writeNumber(sink, std::get<JSON::Number>(value.value));
                break;
            case 3:
                sink.append(std::get<bool>(value.value) ? "true" : "false");
                break;
            case 4:
                writeString(sink, std::get<std::string>(value.value));
                break;
            default:
                break;
        }
    }

    template <typename Sink>
    static void writeCompact(Sink& sink, const JSON& value) {
        if (const auto* object = std::get_if<JSON::Object>(&value.value)) {
            writeSequence(sink, '{', '}', *object, [&](const JSON::Member& member) {
                writeString(sink, member.first);
                sink.put(':');
                writeCompact(sink, member.second);
            });
        } else if (const auto* array = std::get_if<JSON::Array>(&value.value)) {
            writeSequence(sink, '[', ']', *array, [&](const JSON& element) { writeCompact(sink, element); });
        } else {
            writeScalar(sink, value);
        }
    }

    template <typename Sink>
    static void writePretty(Sink& sink, const JSON& value, unsigned depth) {
        if (const auto* object = std::get_if<JSON::Object>(&value.value)) {
            writePrettySequence(sink, '{', '}', *object, depth, [&](const JSON::Member& member) {
                writeString(sink, member.first);
                sink.append(": ");
                writePretty(sink, member.second, depth + 1);
            });
        } else if (const auto* array = std::get_if<JSON::Array>(&value.value)) {
            writePrettySequence(sink, '[', ']', *array, depth,
                                [&](const JSON& element) { writePretty(sink, element, depth + 1); });
        } else {
            writeScalar(sink, value);
        }
    }

private:
    // Items separated by ',' between the brackets, no white space.
    template <typename Sink, typename Items, typename WriteItem>
    static void writeSequence(Sink& sink, char open, char close, const Items& items, WriteItem&& writeItem) {
        sink.put(open);
        bool first = true;
        for (const auto& item : items) {
            if (!first) sink.put(',');
            first = false;
            writeItem(item);
        }
        sink.put(close);
    }

    // Each item on its own line, indented one level deeper than the brackets; the closing bracket on a
    // line of its own at the depth's indentation.
    template <typename Sink, typename Items, typename WriteItem>
    static void writePrettySequence(Sink& sink, char open, char close, const Items& items, unsigned depth,
                                    WriteItem&& writeItem) {
        const std::size_t indent = static_cast<std::size_t>(depth) * 4;
        sink.put(open);
        sink.put('\n');
        bool first = true;
        for (const auto& item : items) {
            if (!first) sink.append(",\n");
            first = false;
            sink.fill(' ', indent + 4);
            writeItem(item);
        }
        if (!items.empty()) sink.put('\n');
        sink.fill(' ', indent);
        sink.put(close);
    }
};

void JSON::write(std::ostream& output, const JSON& value) {
    StreamSink sink(output);
    JSONWriter::writeCompact(sink, value);
}

void JSON::writePretty(std::ostream& output, const JSON& value, unsigned depth) {
    StreamSink sink(output);
    JSONWriter::writePretty(sink, value, depth);
}

void JSON::writeEscapedString(std::ostream& output, std::string_view text) {
    StreamSink sink(output);
    JSONWriter::writeString(sink, text);
}

std::string JSON::toString() const {
    std::string text;
    StringSink sink(text);
    JSONWriter::writeCompact(sink, *this);
    return text;
}

std::string JSON::toPrettyString() const {
    std::string text;
    StringSink sink(text);
    JSONWriter::writePretty(sink, *this, 0);
    return text;
}

}  // namespace Halvorn::String

/*
 * Builds the outgoing ALF, ALC and ARC sentences and reads incoming ACN commands, keeping no state
 * between calls. Each create function assembles its text from '$' to '*' and hands it to
 * addChecksum, which appends the two digits. On the way in, parseACN asks locateIdentifier to vet
 * the sentence and find the identifier, and converts the number only when that result is valid.
 * Both directions use xorOf over the characters between '$' and '*', so a sentence built here
 * passes verifyChecksum.
 */
#include "bridgealert/BridgeAlertProcessor.h"

#include <array>
#include <charconv>
#include <exception>
#include <limits>
#include <stdexcept>

#include "core/StringUtils.h"
#include "core/TraceLogger.h"

namespace Trelmar::BridgeAlert {

namespace {

constexpr std::string_view manufacturerMnemonic = "QVT";
constexpr std::string_view traceChannel = "Bridge Alert Processor: ";
// hhmmss.ss: hundredths are the milliseconds divided by 10, truncated.
constexpr int sentenceTimeStyle = 6;

// The fields of an ACN between its '$' and the checksum: address, time, manufacturer, identifier, instance,
// command, status. Anything that is not exactly one sentence of seven fields gives nothing.
constexpr std::size_t acnFieldCount = 7;
// The order must match the order of the fields in the sentence, because the values index the split
// array directly. The enum is unscoped, so inside the create functions the parameters `time` and
// `identifier` hide the enumerators of the same name.
enum AcnField : std::size_t { address, time, manufacturer, identifier, instance, command, status };

// The result holds views that own no characters, so it may be used only while the received text
// lives.
std::optional<std::array<std::string_view, acnFieldCount>> splitACN(std::string_view text) {
    if (text.size() < 9 || text.front() != '$') return std::nullopt;
    // Empty pieces must stay in the list: an empty instance field still counts.
    // "$GNACN,123456.00,QVT,100001,,A,C*5B" has eight separators and so gives nine pieces; a
    // second sentence in the same text would add more and be refused.
    auto pieces = Halvorn::String::splitAny(text, false, "$*,");
    // The piece before the '$' and the piece after the last separator (checksum, line end) are not fields.
    if (pieces.size() != acnFieldCount + 2) return std::nullopt;
    std::array<std::string_view, acnFieldCount> fields;
    for (std::size_t i = 0; i < acnFieldCount; ++i) fields[i] = pieces[i + 1];
    return fields;
}

std::uint8_t xorOf(std::string_view characters) {
    std::uint8_t sum = 0;
    for (char c : characters) sum ^= static_cast<std::uint8_t>(c);
    return sum;
}

// The acknowledged flag counts only while the alert is active; an inactive alert gives 'N'
// whatever the flag says.
char alertStateLetter(const AlertState& state) {
    if (!state.active) return 'N';
    return state.acknowledged ? 'A' : 'V';
}

// Any identifier other than the spoofing one gets the jamming text, so a third alert would need
// its own case here.
std::string_view alertText(std::uint32_t identifier) {
    return identifier == spoofingAlertIdentifier ? "SPOOFINGDETECT" : "JAMMINGDETECT";
}

// "QVT,<identifier>,,<revision>": manufacturer, identifier, the empty instance and the revision counter.
void appendAlertReference(std::string& text, std::uint32_t identifier, std::uint32_t revision) {
    text += manufacturerMnemonic;
    text += ',';
    text += std::to_string(identifier);
    text += ",,";
    text += std::to_string(revision);
}

std::string sentenceTime(const Halvorn::Core::DateTime& time) { return time.toString(sentenceTimeStyle); }

}  // namespace

std::string BridgeAlertProcessor::addChecksum(std::string_view text) {
    std::string sentence;
    sentence.reserve(text.size() + 2);
    // Line ends go before the check below, so a text ending in "*\r\n" is accepted and the digits
    // land directly after the '*'.
    for (char c : text) {
        if (c != '\r' && c != '\n') sentence.push_back(c);
    }
    // The empty test must come first, since front() and back() are undefined on an empty string.
    if (sentence.empty() || sentence.front() != '$' || sentence.back() != '*') {
        throw std::invalid_argument("Bridge Alert Processor: Message must start with '$' and end with '*'");
    }
    // A lone "$*" has nothing between the two marks; its sum is 0.
    const std::string_view body =
        sentence.size() > 2 ? std::string_view(sentence).substr(1, sentence.size() - 2) : std::string_view();
    constexpr std::string_view hexDigits = "0123456789ABCDEF";
    const std::uint8_t sum = xorOf(body);
    // High digit first, and a leading zero is kept: a sum of 10 is written "0A". verifyChecksum
    // needs two characters after the '*'.
    sentence.push_back(hexDigits[sum >> 4]);
    sentence.push_back(hexDigits[sum & 0x0F]);
    return sentence;
}

// For an active, unacknowledged spoofing alert at revision 3, the text after the time reads
// ",B,W,V,QVT,100001,,3,0,SPOOFINGDETECT*".
std::string BridgeAlertProcessor::createALF(const Halvorn::Core::DateTime& time, std::uint32_t identifier,
                                            const AlertState& state) {
    std::string text = "$GNALF,1,1,,";
    text += sentenceTime(time);
    text += ",B,W,";
    text += alertStateLetter(state);
    text += ',';
    appendAlertReference(text, identifier, state.revision);
    text += ",0,";
    text += alertText(identifier);
    text += '*';
    return addChecksum(text);
}

// The count stands before the entries, so the table is walked twice. Both passes must skip the
// same inactive alerts, or the count would disagree with the list. With none active the text is
// "$GNALC,01,01,,0*".
std::string BridgeAlertProcessor::createALC(const AlertTable& table) {
    std::size_t activeCount = 0;
    for (const auto& [identifier, state] : table) activeCount += state.active ? 1 : 0;
    std::string text = "$GNALC,01,01,," + std::to_string(activeCount);
    for (const auto& [identifier, state] : table) {
        if (!state.active) continue;
        text += ',';
        appendAlertReference(text, identifier, state.revision);
    }
    text += '*';
    return addChecksum(text);
}

std::string BridgeAlertProcessor::createARC(const Halvorn::Core::DateTime& time, std::uint32_t identifier) {
    std::string text = "$GNARC," + sentenceTime(time) + ',';
    text += manufacturerMnemonic;
    text += ',' + std::to_string(identifier) + ",,S*";
    return addChecksum(text);
}

// Works on the last '*' and reads just the two characters after it, so a following CR LF does no
// harm. Hexadecimal digits are accepted in either case. A text with no '*', with '*' as its first
// character or with fewer than two characters behind it fails.
bool BridgeAlertProcessor::verifyChecksum(std::string_view received) {
    const auto star = received.rfind('*');
    if (star == std::string_view::npos || star == 0 || received.size() - star - 1 < 2) return false;
    const std::string_view digits = received.substr(star + 1, 2);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (error != std::errc{} || end == digits.data()) return false;
    return value == xorOf(received.substr(1, star - 1));
}

IdentifierLocation BridgeAlertProcessor::locateIdentifier(std::string_view received) {
    const auto fields = splitACN(received);
    if (!fields) return {};
    const auto& f = *fields;
    // Searching within the address lets any talker prefix through, not only one particular sender.
    if (f[address].find("ACN") == std::string_view::npos) return {};
    if (f[command] != "Q" && f[command] != "A" && f[command] != "S") return {};
    // Identifier "0" addresses every alert and is accepted from any manufacturer; any other
    // identifier must carry this manufacturer's mnemonic.
    if (f[identifier] != "0" && f[manufacturer] != manufacturerMnemonic) return {};

    IdentifierLocation location;
    // The 4 stands for the '$' and the three commas before the identifier. For
    // "$GNACN,123456.00,QVT,100001,,A,C*" the start is 5 + 9 + 3 + 4 = 21 and the end 27, one past
    // the last digit.
    location.start = f[address].size() + f[time].size() + f[manufacturer].size() + 4;
    location.end = *location.start + f[identifier].size();
    // An empty identifier or a wrong checksum leaves the location invalid although start and end
    // are filled in, so callers must test `valid` and not the positions.
    location.valid = *location.start < *location.end && verifyChecksum(received);
    return location;
}

AlertCommand BridgeAlertProcessor::parseACN(std::string_view received) {
    const IdentifierLocation location = locateIdentifier(received);
    // A sentence that fails the vetting returns the default command 'I' and is not traced; only a
    // failure after this point reaches the trace.
    if (!location.valid) return AlertCommand{};
    try {
        if (!location.start || !location.end)
            throw std::runtime_error("Bridge Alert Processor: Invalid start or end ID");
        const std::string_view field = received.substr(*location.start, *location.end - *location.start);
        // Read as 64 bits so that a number too large for the identifier is seen and refused
        // instead of wrapping: 4294967296 would otherwise become 0, which addresses every alert.
        const auto value = Halvorn::String::toNumber<std::uint64_t>(field);
        if (!value || *value > std::numeric_limits<std::uint32_t>::max()) {
            throw std::runtime_error("Bridge Alert Processor: Invalid identifier format");
        }

        AlertCommand result;
        result.identifier = static_cast<std::uint32_t>(*value);
        if (result.identifier != 0) result.manufacturer = manufacturerMnemonic;
        // The command is the located command field, already vetted as exactly A, Q or S. Searching the whole
        // text for ",A," would find an 'A' in any other field (an instance of "A", a manufacturer of "A") and
        // turn a silence request into an acknowledgement the bridge never gave.
        result.command = (*splitACN(received))[command].front();
        if (received.find(",C*") != std::string_view::npos) result.status = 'C';
        return result;
    } catch (const std::exception& e) {
        Halvorn::Logging::TraceLogger::instance().write(traceChannel, e.what());
        // A fresh object keeps a half-filled result from leaking out, and the NUL command tells a
        // bad number apart from the 'I' of a sentence that was never accepted.
        AlertCommand failed;
        failed.command = '\0';
        return failed;
    }
}

}  // namespace Trelmar::BridgeAlert

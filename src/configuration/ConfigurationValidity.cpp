/*
 * Checks configuration JSON and translates signal names into codes. isValidConfiguration tests the
 * required members first and then walks the whole "Configuration/Pelidor" section for unprintable
 * text, turning any standard exception on the way into false. isTidesConfigured has no such guard
 * and can throw to its caller. decodeSignal is independent of both and works from a constant table
 * whose rows must stay in step with their first codes.
 */
#include "configuration/ConfigurationValidity.h"

#include <array>
#include <exception>
#include <stdexcept>
#include <string>

#include "configuration/ConfigurationFunctions.h"
#include "configuration/ReceiverType.h"
#include "core/StringUtils.h"
#include "socketcomms/AddressText.h"

namespace Trelmar::Configuration {

using Halvorn::String::JSON;

namespace {

const JSON* findString(const JSON& document, std::string_view path) {
    // A missing member and one of another kind both come back as null, so one null test is enough
    // before the text is read.
    const JSON* value = document.find(path);
    return value != nullptr && value->isType(JSON::Type::String) ? value : nullptr;
}

// Well-formed UTF-8 without control characters (C0, DEL, C1). Names and texts of a configuration reach
// every client (a strict one closes the link on text that is not UTF-8) and the trace lines (a line feed
// would begin a forged line).
bool isPrintableText(std::string_view text) {
    // This must come first: in well-formed UTF-8 the byte C2 is always a lead byte with a
    // continuation after it, which the C1 test below relies on. C2 85 (U+0085) is refused, while
    // C2 A9 (U+00A9) passes.
    if (!Halvorn::String::isValidUTF8(text)) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and fall below 0x20, so
        // accented letters would be refused without this cast.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            return false;
        }
        // U+0080..U+009F are C2 80..C2 9F.
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            return false;
        }
    }
    return true;
}

// Whether every key and every String below the value is printable text.
bool holdsOnlyPrintableText(const JSON& value) {
    if (value.isType(JSON::Type::String)) {
        return isPrintableText(value.get<std::string_view>());
    }
    if (value.isType(JSON::Type::Object)) {
        for (const JSON::Member& member : value.asObject()) {
            if (!isPrintableText(member.first) || !holdsOnlyPrintableText(member.second)) {
                return false;
            }
        }
    } else if (value.isType(JSON::Type::Array)) {
        for (const JSON& element : value.asArray()) {
            if (!holdsOnlyPrintableText(element)) {
                return false;
            }
        }
    }
    // Numbers, Booleans and null carry no text and pass, as do empty objects and arrays.
    return true;
}

}  // namespace

bool isValidConfiguration(const JSON& document) noexcept {
    // The function is noexcept, so an exception leaving it would end the program.
    try {
        if (!document.isType(JSON::Type::Object)) {
            return false;
        }
        // Finding "Name" also proves that "Configuration/Pelidor" exists, which the unchecked
        // dereference in the last step depends on.
        const JSON* name = findString(document, "Configuration/Pelidor/Name");
        if (name == nullptr || name->get<std::string_view>().empty()) {
            return false;
        }
        const JSON* ip = findString(document, "Configuration/Pelidor/IP");
        if (ip == nullptr || !Halvorn::SocketComms::isIPv4Address(ip->get<std::string_view>())) {
            return false;
        }
        // The decoder accepts any letter case; a stored document must name the model exactly.
        const JSON* receiver = findString(document, "Configuration/Pelidor/Receiver");
        if (receiver == nullptr) {
            return false;
        }
        const std::string_view model = receiver->get<std::string_view>();
        if (model != "KR760" && model != "KR3") {
            return false;
        }
        const ReceiverType type = decodeReceiverType(model);
        if (type != ReceiverType::KR760 && type != ReceiverType::KR3) {
            return false;
        }
        // The saved part only: the receiver's own section is filled from the receiver, not from a client.
        return holdsOnlyPrintableText(*document.find("Configuration/Pelidor"));
    } catch (const std::exception&) {
        return false;
    }
}

bool isTidesConfigured(const JSON& tides) {
    if (!tides.isType(JSON::Type::Object) || !tides.contains("GeoidModel")) {
        return false;
    }
    if (!tides.contains("ReferencePoint", JSON::Type::String) ||
        !tides.contains("ReferenceHeight", JSON::Type::Number) ||
        !tides.contains("AveragingInterval", JSON::Type::Integer)) {
        return false;
    }
    // Read only after the other members have passed, so a numeric "GeoidModel" throws in an
    // otherwise complete section but gives plain false when "ReferenceHeight" is missing.
    const std::string_view model = tides.at("GeoidModel").get<std::string_view>();
    if (model == geoidModelName(GeoidModel::USER)) {
        // Only the presence of the separation is tested here, not its kind.
        return tides.contains("GeoidSeperation");
    }
    // "NATO", "None" and other spellings such as "egm96" end here as false.
    return model == geoidModelName(GeoidModel::EGM96) || model == geoidModelName(GeoidModel::EGM08);
}

std::uint32_t decodeSignal(std::string_view constellation, std::string_view signal) {
    struct Constellation {
        std::string_view name;
        std::string_view errorText;
        std::uint32_t firstCode;
        std::array<std::string_view, 6> signals;
    };
    // Each firstCode is the number of signals in the rows above: 3 for GPS, 3 + 3 = 6 after
    // GLONASS, then 10 and 16. Adding a signal to a row shifts the codes of every later row. Rows
    // with fewer than six signals leave empty slots at the end.
    static constexpr std::array<Constellation, 5> constellations{{
        {"GPS", "Invalid GPS signal: ", 0, {"L1", "L2", "L5"}},
        {"GLONASS", "Invalid GLONASS signal: ", 3, {"L1", "L2", "L3"}},
        {"Galileo", "Invalid Galileo signal: ", 6, {"E1", "E5A", "E5B", "E6"}},
        {"BeiDou", "Invalid BeiDou signal: ", 10, {"B1I", "B1C", "B2A", "B2B", "B2I", "B3"}},
        {"QZSS", "Invalid QZSS signal: ", 16, {"L1", "L2", "L5"}},
    }};
    for (const Constellation& entry : constellations) {
        if (!Halvorn::String::equalsIgnoreCase(constellation, entry.name)) {
            continue;
        }
        // The first empty slot ends a short row, so an empty signal name can't match the padding;
        // the size test ends BeiDou, which fills all six. Galileo "E5B" is found at i = 2 and
        // gives 6 + 2 = 8.
        for (std::uint32_t i = 0; i < entry.signals.size() && !entry.signals[i].empty(); ++i) {
            if (Halvorn::String::equalsIgnoreCase(signal, entry.signals[i])) {
                return entry.firstCode + i;
            }
        }
        // Once the constellation has matched, no other row is tried, because names such as "L1"
        // occur in several rows with different codes.
        throw std::invalid_argument(std::string(entry.errorText) + std::string(signal));
    }
    throw std::invalid_argument("Invalid constellation type: " + std::string(constellation));
}

}  // namespace Trelmar::Configuration

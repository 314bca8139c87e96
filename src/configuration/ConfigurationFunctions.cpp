/*
 * Finds and compares output entries held as JSON, matches text against option lists and names
 * geoid models. The helpers integerOr and sameText turn a missing or wrongly typed member into a
 * value that can be compared, so isSameOutput can set two entries side by side without testing
 * each member first. tidesOutputChanged works on decoded configurations instead and fills its two
 * reference parameters step by step, so a false result can still leave new values in them.
 */
#include "configuration/ConfigurationFunctions.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "configuration/OutputSectionParsers.h"

namespace Trelmar::Configuration {

using Halvorn::String::JSON;

std::string toLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::string toUpper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

bool listContains(std::string_view text, std::span<const std::string> list) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

bool listContainsUpper(std::string_view text, std::span<const std::string> list) {
    // Only the text is raised, so the list's own entries must be in upper case: "auto" finds
    // "AUTO" but can't find an entry spelled "Auto".
    return listContains(toUpper(std::string(text)), list);
}

namespace {

bool isSorkel(const JSON& output) {
    const JSON* type = output.find("Type");
    // The kind is tested before the text is read, so an element with a missing or non-string
    // "Type" is passed over; findBridgeAlertOutput instead reads "Type" through at() and is
    // stricter.
    return type != nullptr && type->isType(JSON::Type::String) && type->get<std::string_view>() == "SORKEL";
}

// A member read as an integer, the fallback when absent; nothing when it is of another kind, which names no endpoint
// (an output whose port is text creates nothing, and is another output than one on a numbered port).
std::optional<int> integerOr(const JSON& object, std::string_view key, int fallback) {
    const JSON* value = object.find(key);
    if (value == nullptr) return fallback;
    if (!value->isType(JSON::Type::Number)) return std::nullopt;
    return value->get<int>();
}

// Whether the member has the same text in both objects; absent in one only, or not text in either, means not equal.
bool sameText(const JSON& a, const JSON& b, std::string_view key) {
    const JSON* mine = a.find(key);
    const JSON* other = b.find(key);
    if (mine == nullptr || other == nullptr) {
        // At least one pointer is null here, so they are equal only when both members are absent,
        // which counts as a match.
        return mine == other;
    }
    return mine->isType(JSON::Type::String) && other->isType(JSON::Type::String) &&
           mine->get<std::string_view>() == other->get<std::string_view>();
}

}  // namespace

JSON::Array::iterator findSorkelOutput(JSON::Array& outputs) {
    return std::find_if(outputs.begin(), outputs.end(), isSorkel);
}

JSON::Array::const_iterator findSorkelOutput(const JSON::Array& outputs) {
    return std::find_if(outputs.begin(), outputs.end(), isSorkel);
}

std::optional<JSON> findBridgeAlertOutput(const JSON::Array& outputs, std::string_view method) {
    for (const JSON& output : outputs) {
        if (output.at("Type").get<std::string_view>() == "BridgeAlert" &&
            output.at("OutputMethod").get<std::string_view>() == method) {
            return output;
        }
    }
    return std::nullopt;
}

bool isSameOutput(const JSON& a, const JSON& b) {
    const bool kindMatches =
        a.at("Type").get<std::string_view>() == b.at("Type").get<std::string_view>() &&
        a.at("OutputMethod").get<std::string_view>() == b.at("OutputMethod").get<std::string_view>();
    // The kind of member found in a picks the comparison, and a numbered port is tried first. A b
    // without "Port" reads as 0 and so matches only a port of 0, while a text "Port" in b gives no
    // value and equals no number.
    if (a.contains("Port", JSON::Type::Integer)) {
        return kindMatches && integerOr(b, "Port", 0) == a.at("Port").get<int>();
    }
    if (a.contains("FileName", JSON::Type::String)) {
        return kindMatches && sameText(a, b, "FileName");
    }
    if (a.contains("Port", JSON::Type::String)) {
        // The fallback of -1 lets a setting missing from both entries match: -1 equals -1, but -1
        // against 9600 does not.
        return kindMatches && sameText(a, b, "Port") && integerOr(b, "BaudRate", -1) == integerOr(a, "BaudRate", -1) &&
               integerOr(b, "DataBits", -1) == integerOr(a, "DataBits", -1) &&
               integerOr(b, "StopBits", -1) == integerOr(a, "StopBits", -1) && sameText(a, b, "ParityBits");
    }
    // An entry a with neither a port nor a file name matches nothing, not even an identical b.
    return false;
}

bool tidesOutputChanged(const JSON& oldOutput, const JSON& newOutput, std::string_view type,
                        Halvorn::Encoders::TransportConfiguration& transport,
                        Halvorn::Encoders::TidesConfiguration& tides) {
    const auto oldTransport = parseTransportConfiguration(oldOutput);
    const auto newTransport = parseTransportConfiguration(newOutput);
    if (!newTransport) {
        return false;
    }
    // Filled before the tests below, so a move from one valid transport to another returns false
    // and still hands the new one to the caller.
    transport = *newTransport;
    // A missing old transport is of kind None, which differs from every transport.
    if (oldOutput.at("Type").get<std::string_view>() != type ||
        oldTransport.value_or(Halvorn::Encoders::TransportConfiguration{}) != *newTransport ||
        !Halvorn::String::equalsIgnoreCase(type, "Tides")) {
        return false;
    }
    const auto newTides = parseTidesConfiguration(newOutput, newTransport->getType());
    // Stored before the old options are decoded, so the caller gets the new ones even if the old
    // element can't be decoded.
    if (newTides) {
        tides = *newTides;
    }
    // The new transport's type serves for the old element too, because the two transports have
    // compared equal by this point.
    const auto oldTides = parseTidesConfiguration(oldOutput, newTransport->getType());
    if (!newTides || !oldTides) {
        return false;
    }
    return newTides->isOnChange() != oldTides->isOnChange() || newTides->getFormat() != oldTides->getFormat();
}

std::string_view geoidModelName(GeoidModel model) {
    switch (model) {
        case GeoidModel::EGM96:
            return "EGM96";
        case GeoidModel::EGM08:
            return "EGM08";
        case GeoidModel::NATO:
            return "NATO";
        case GeoidModel::None:
            return "None";
        case GeoidModel::USER:
            return "USER";
    }
    // Reached only by a value outside the enumerators, such as a number cast to GeoidModel.
    throw std::invalid_argument("Could not identify geoid model: " + std::to_string(static_cast<std::int32_t>(model)));
}

}  // namespace Trelmar::Configuration

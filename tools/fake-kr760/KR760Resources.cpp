/*
 * Holds the simulated receiver's resource values and applies POST changes to them. A static table
 * of rows ties each path to its notification member, its readability and, where it can be changed,
 * a writer function. change() checks the media type, the row and the JSON syntax, then hands the
 * writer an Edit over a copy of the store. The writer reads the body through small typed readers,
 * which throw a Refusal at the first fault, and alters the copy. The copy replaces the store once
 * the writer has returned, so a writer may throw halfway through its work.
 */
#include "fake-kr760/KR760Resources.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/StringUtils.h"

namespace Halvorn::TestPeers {

using Halvorn::String::equalsIgnoreCase;
using Halvorn::String::JSON;
using Type = JSON::Type;

namespace {

// Why a change is refused; it becomes the text of a 400 answer.
struct Refusal {
    std::string text;
};

// Refusal is not a std::exception, so it takes the handler in change() to turn it into an answer;
// a writer run elsewhere would let it escape. Being noreturn, it lets callers use a value straight
// after the check that guards it, as memberOf does with found.
[[noreturn]] void refuse(std::string text) { throw Refusal{std::move(text)}; }

// The type is tested before find, so a bare body such as 15 is refused here as well. The result
// refers into object and lives no longer than object does.
const JSON& memberOf(const JSON& object, std::string_view name) {
    if (!object.isType(Type::Object)) refuse("the body is not an object");
    const JSON* found = object.find(name);
    if (found == nullptr) refuse("missing member \"" + std::string(name) + "\"");
    return *found;
}

// The type test comes before get, so a quoted "15" is refused and not converted.
std::int64_t integerOf(const JSON& value, std::string_view name) {
    if (!value.isType(Type::Integer)) refuse("\"" + std::string(name) + "\" is not an integer");
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
}

// Codes need not be contiguous, so the value is looked up in a list: for the time source 4 and 98
// pass while 5 is refused.
std::int64_t integerIn(const JSON& value, std::string_view name, std::initializer_list<std::int64_t> codes) {
    const std::int64_t code = integerOf(value, name);
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) {
        refuse("\"" + std::string(name) + "\" " + std::to_string(code) + " is not a code the receiver has");
    }
    return code;
}

// Both ends are allowed: with the elevation limits of -90 to 90, a body of 90 passes and 91 is
// refused.
std::int64_t integerBetween(const JSON& value, std::string_view name, std::int64_t low, std::int64_t high) {
    const std::int64_t number = integerOf(value, name);
    if (number < low || number > high) {
        refuse("\"" + std::string(name) + "\" " + std::to_string(number) + " is outside " + std::to_string(low) +
               " to " + std::to_string(high));
    }
    return number;
}

// Refuses infinities and NaN as well as other types, so a caller can do arithmetic such as floor
// on the result. Callers that keep the member as it was sent ignore the result and store the JSON.
double numberOf(const JSON& value, std::string_view name) {
    if (!value.isType(Type::Number)) refuse("\"" + std::string(name) + "\" is not a number");
    const double number = value.get<double>();
    if (!std::isfinite(number)) refuse("\"" + std::string(name) + "\" is not finite");
    return number;
}

bool booleanOf(const JSON& value, std::string_view name) {
    if (!value.isType(Type::Boolean)) refuse("\"" + std::string(name) + "\" is not a boolean");
    return value.get<bool>();
}

std::string textOf(const JSON& value, std::string_view name) {
    if (!value.isType(Type::String)) refuse("\"" + std::string(name) + "\" is not a text");
    return value.get<std::string>();
}

bool isIPv4(std::string_view text) {
    const auto parts = Halvorn::String::splitAll(text, false, ".");
    return parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](std::string_view part) {
               return !part.empty() && part.size() <= 3 &&
                      std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                      std::stoi(std::string(part)) <= 255;
           });
}

// Hands back the text exactly as sent, so a GET reads the same spelling.
std::string addressOf(const JSON& value, std::string_view name) {
    std::string text = textOf(value, name);
    if (!isIPv4(text)) refuse("\"" + std::string(name) + "\" is not an IPv4 address");
    return text;
}

// Decimal digits only, as a receiver reads a number sent as text.
std::int64_t digitsOf(const JSON& value, std::string_view name, std::int64_t high) {
    const std::string text = textOf(value, name);
    // The limit of 9 digits keeps the value far inside the range of stoll, which would otherwise
    // throw out_of_range instead of refusing.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        refuse("\"" + std::string(name) + "\" is not a decimal text");
    }
    // Leading zeros vanish in the conversion: "07" gives 7. A lower limit needs no test, as digits
    // without a sign cannot be negative.
    const std::int64_t number = std::stoll(text);
    if (number > high) refuse("\"" + std::string(name) + "\" is above " + std::to_string(high));
    return number;
}

// The receiver's frequency codes of its signal paths (interference filters and the RF spectrum).
constexpr std::initializer_list<std::int64_t> frequencyCodes = {0,  1,  2,  3,  5,  6,  7,  8,  9,  11,
                                                                12, 13, 14, 15, 17, 18, 19, 21, 22, 23};
// Receiver port numbers: COM1 to COM6, then ICOM1 to ICOM7 (shared with the expansion ports P1 to P7).
constexpr std::initializer_list<std::int64_t> portNumbers = {1, 2, 3, 4, 5, 6, 10, 11, 12, 13, 14, 15, 16};
// Codes accepted as a stream's Type. stream() checks this list first, so the sentence types, the
// INS type and the removal code below must be in it too.
constexpr std::initializer_list<std::int64_t> streamTypes = {-1, 0,  1,  2,  4,  5,  6,  7, 9,
                                                             11, 13, 15, 17, 19, 20, 21, 22};
// Stream types whose options carry a sentence list.
constexpr std::initializer_list<std::int64_t> sentenceStreamTypes = {9, 15, 20, 21};
// Options of this type must carry a Model from 0 to 255.
constexpr std::int64_t insStreamType = 6;
// Takes the port's stream away and puts nothing in its place.
constexpr std::int64_t removeStreamType = -1;
constexpr std::initializer_list<std::int64_t> baudRates = {300,   600,   900,   1200,   2400,   4800,   9600,
                                                           19200, 38400, 57600, 115200, 230400, 460800, 921600};
// The states held by the two installed resources. State 0 blocks tuning and switching; states 1
// and 2 allow both.
constexpr std::int64_t radioAbsent = 0;
constexpr std::int64_t radioInstalled = 1;
constexpr std::int64_t radioEnabled = 2;

}  // namespace

// One change being applied: the body, and the store it changes.
struct KR760Resources::Edit {
    // The working copy made by change(), not the resources' own store, so a refusal after a first
    // write leaves nothing behind.
    JSON& store;
    // The row's own spelling, whatever letter case the caller used, because the store's keys are
    // matched exactly.
    std::string_view path;
    const JSON& body;

    JSON& value(std::string_view resource) { return store.at(resource); }
    // Fits readable rows. Change-only paths have no value in the store, which is why radioStatus
    // writes to the installed path instead.
    JSON& own() { return value(path); }
    const JSON& member(std::string_view name) const { return memberOf(body, name); }

    // The element of an array resource whose key members hold the given values; null when there is none.
    static JSON* keyed(JSON& array, const std::vector<std::pair<std::string_view, JSON>>& key) {
        // The first matching element wins. An element that lacks one of the key members does not
        // match.
        for (auto& element : array.asArray()) {
            const bool matches = std::all_of(key.begin(), key.end(), [&](const auto& part) {
                const JSON* held = element.find(part.first);
                // Comparing the JSON text lets one test serve key members of different types.
                return held != nullptr && held->toString() == part.second.toString();
            });
            // Points into the array, so it must not be used after elements are inserted or erased.
            if (matches) return &element;
        }
        return nullptr;
    }
    // The element of a fixed array (the receiver's cards, filters, ports) that the key names; refused otherwise.
    JSON& existing(std::string_view resource, const std::vector<std::pair<std::string_view, JSON>>& key) {
        JSON* found = keyed(value(resource), key);
        if (found == nullptr) {
            std::string names;
            // Lists the whole key for the refusal: Frequency 1 with CardType 0 reads "the receiver
            // has no Frequency 1, CardType 0".
            for (const auto& [name, held] : key)
                names += (names.empty() ? "" : ", ") + std::string(name) + " " + held.toString();
            refuse("the receiver has no " + names);
        }
        // Writers usually assign a whole new element through this reference. That element must
        // repeat the key members, or the next change for the same key would not find it.
        return *found;
    }
};

namespace {

using Edit = KR760Resources::Edit;

void bareBoolean(Edit& edit) { edit.own() = JSON(booleanOf(edit.body, "body")); }

// The limits are template arguments because the table holds plain function pointers, which carry
// no state; each range becomes its own function, such as bareInteger<0, 9>.
template <std::int64_t low, std::int64_t high>
void bareInteger(Edit& edit) {
    edit.own() = JSON(integerBetween(edit.body, "body", low, high));
}

void bareNumber(Edit& edit) {
    // Called for its refusals alone. The JSON itself is stored below, so the value is not rebuilt
    // from a double.
    numberOf(edit.body, "body");
    edit.own() = edit.body;
}

// The card must already have an element in the store; a change picks among those cards and cannot
// add one. The element is built anew, so other members of the body are dropped.
void lbandBeam(Edit& edit) {
    const std::string beam = textOf(edit.member("Beam"), "Beam");
    const std::int64_t card = integerOf(edit.member("CardType"), "CardType");
    if (beam.empty()) refuse("\"Beam\" is empty");
    edit.existing(edit.path, {{"CardType", JSON(card)}}) =
        JSON(JSON::Object{{"Beam", JSON(beam)}, {"CardType", JSON(card)}});
}

// Changes two resources at once: the card's user beam, and the card's entry in the beam list,
// whose Beam becomes "User" while its other members stay. The outcome still names just the user
// beam's member.
void userBeam(Edit& edit) {
    const std::int64_t card = integerOf(edit.member("CardType"), "CardType");
    const std::int64_t frequency = integerBetween(edit.member("Frequency"), "Frequency", 1, 2147483647);
    const std::int64_t bitrate = integerBetween(edit.member("Bitrate"), "Bitrate", 1, 2147483647);
    // Looked up in a second array, so the reference stays good while the user beam's element is
    // replaced below. A card missing from either list refuses the change.
    JSON& beam = edit.existing("/api/corrections/lband/beam", {{"CardType", JSON(card)}});
    edit.existing(edit.path, {{"CardType", JSON(card)}}) =
        JSON(JSON::Object{{"CardType", JSON(card)}, {"Frequency", JSON(frequency)}, {"Bitrate", JSON(bitrate)}});
    // The card now tracks the user's beam.
    beam["Beam"] = JSON("User");
}

// Takes the path of the state and a name for the message. Any state other than 0 passes, so an
// installed radio that is switched off can still be tuned.
void requireRadio(Edit& edit, std::string_view installed, std::string_view radio) {
    if (integerOf(edit.value(installed), "installed") == radioAbsent) {
        refuse("no " + std::string(radio) + " receiver is installed");
    }
}

// Mode "M" needs a Frequency in the body, while mode "A" ignores one and keeps the stored value.
// With 300.5 stored, a body of mode "A" and Frequency 310 leaves 300.5 in place.
void mfTune(Edit& edit) {
    requireRadio(edit, "/api/corrections/mf/installed", "MF");
    const std::string mode = textOf(edit.member("OperatingMode"), "OperatingMode");
    // Copied out first, because the whole value is replaced at the end and mode "A" has no other
    // source for the frequency.
    JSON frequency = edit.own().at("Frequency");
    if (mode == "M") {
        const JSON& given = edit.member("Frequency");
        numberOf(given, "Frequency");
        frequency = given;
    } else if (mode != "A") {
        refuse("\"OperatingMode\" \"" + mode + "\" is neither \"A\" nor \"M\"");
    }
    edit.own() = JSON(JSON::Object{{"OperatingMode", JSON(mode)}, {"Frequency", std::move(frequency)}});
}

// The body is the bare channel number. It has to equal the Channel of an entry in the channel
// list, so an empty list refuses every tune.
void uhfTune(Edit& edit) {
    requireRadio(edit, "/api/corrections/uhf/installed", "UHF");
    const std::int64_t channel = integerOf(edit.body, "body");
    // The entry itself is not needed, just its existence; keyed is used instead of existing so
    // that the refusal can speak of a UHF channel.
    if (Edit::keyed(edit.value("/api/corrections/uhf/channel"), {{"Channel", JSON(channel)}}) == nullptr) {
        refuse("UHF channel " + std::to_string(channel) + " is not listed");
    }
    edit.own() = JSON(channel);
}

// A radio switched on reads back as installed and enabled (2), switched off as installed (1).
template <const char* installed, const char* radio>
void radioStatus(Edit& edit) {
    // Without this check a body of true would turn state 0 into 2, and an absent radio would read
    // back as enabled.
    requireRadio(edit, installed, radio);
    // Writes to the installed resource, not to the row's own path, which cannot be read. State 1
    // with a body of true becomes 2, and a later false brings it back to 1.
    edit.value(installed) = JSON(booleanOf(edit.body, "body") ? radioEnabled : radioInstalled);
}
// A pointer used as a template argument must refer to a named object with static storage; a string
// literal is not allowed there, hence these arrays.
constexpr char mfInstalled[] = "/api/corrections/mf/installed";
constexpr char mfName[] = "MF";
constexpr char uhfInstalled[] = "/api/corrections/uhf/installed";
constexpr char uhfName[] = "UHF";

// Frequency and CardType form the key together, so one card can have an entry for each of several
// frequencies. Both must match the same entry, and Mode is what the change can alter.
void hdrMode(Edit& edit) {
    const bool mode = booleanOf(edit.member("Mode"), "Mode");
    const std::int64_t frequency = integerOf(edit.member("Frequency"), "Frequency");
    const std::int64_t card = integerOf(edit.member("CardType"), "CardType");
    edit.existing(edit.path, {{"Frequency", JSON(frequency)}, {"CardType", JSON(card)}}) =
        JSON(JSON::Object{{"CardType", JSON(card)}, {"Mode", JSON(mode)}, {"Frequency", JSON(frequency)}});
}

// The value is rebuilt from the body, not merged with the stored one, so all four members must be
// sent even to switch a single one.
void antenna(Edit& edit) {
    JSON::Object value;
    for (std::string_view name : {"GnssPrimary", "GnssSecondary", "LbandVoltage", "MfVoltage"}) {
        value.emplace_back(std::string(name), JSON(booleanOf(edit.member(name), name)));
    }
    edit.own() = JSON(std::move(value));
}

// A PulseWidth of 1 to 999999 is accepted; 0 and 1000000 are refused.
void pps(Edit& edit) {
    const std::int64_t control = integerIn(edit.member("Control"), "Control", {0, 1});
    const std::int64_t polarity = integerIn(edit.member("Polarity"), "Polarity", {0, 1});
    const std::int64_t width = integerBetween(edit.member("PulseWidth"), "PulseWidth", 1, 999999);
    edit.own() =
        JSON(JSON::Object{{"Control", JSON(control)}, {"Polarity", JSON(polarity)}, {"PulseWidth", JSON(width)}});
}

// A body that leaves out one signal is refused, so a client has to send the full set. The value is
// rebuilt with the members in the order of this list.
void trackingSignals(Edit& edit) {
    JSON::Object value;
    for (std::string_view name : {"BEIDOU", "BEIDOUB2B", "BEIDOUB3", "BEIDOUB2A", "GALILEO", "GALE6", "GALE5B",
                                  "GALE5A_GALALTBOC", "GLONASS", "GLOL2", "GLOL3", "GPS", "GPSL5_SBASL5"}) {
        value.emplace_back(std::string(name), JSON(booleanOf(edit.member(name), name)));
    }
    edit.own() = JSON(std::move(value));
}

// The value is an object with a single member, so a bare code sent as the body is refused.
void timeSource(Edit& edit) {
    const std::int64_t code = integerIn(edit.member("Constellation"), "Constellation", {0, 1, 2, 3, 4, 98, 99, 100});
    edit.own() = JSON(JSON::Object{{"Constellation", JSON(code)}});
}

// FilterId needs no range check, since existing() refuses an id that the stored filters do not
// have.
void interferenceFilter(Edit& edit) {
    const std::int64_t id = integerOf(edit.member("FilterId"), "FilterId");
    const std::int64_t frequency = integerIn(edit.member("Frequency"), "Frequency", frequencyCodes);
    const std::int64_t status = integerIn(edit.member("Status"), "Status", {0, 1});
    const std::int64_t mode = integerIn(edit.member("FilterMode"), "FilterMode", {0, 1, 2});
    // Tested for being a finite number and then stored as sent; no range applies to it here.
    const JSON& cutOff = edit.member("FilterFrequency");
    numberOf(cutOff, "FilterFrequency");
    // Sent as a number by some writers; the receiver keeps and reports the code as an integer.
    const double width = numberOf(edit.member("NotchWidth"), "NotchWidth");
    // Codes must be whole: 2.0 equals its floor and is stored as the integer 2, while 2.5 is
    // refused. The range test also makes the later cast exact.
    if (width != std::floor(width) || width < 0 || width > 3) refuse("\"NotchWidth\" is not a code 0 to 3");
    edit.existing(edit.path, {{"FilterId", JSON(id)}}) =
        JSON(JSON::Object{{"FilterId", JSON(id)},
                          {"Frequency", JSON(frequency)},
                          {"Status", JSON(status)},
                          {"FilterMode", JSON(mode)},
                          {"FilterFrequency", cutOff},
                          {"NotchWidth", JSON(static_cast<std::int64_t>(width))}});
}

// Frequency is required and checked in every mode, 0 included.
void interferenceConfig(Edit& edit) {
    const std::int64_t mode = integerIn(edit.member("Mode"), "Mode", {0, 1, 2, 3});
    const std::int64_t frequency = integerIn(edit.member("Frequency"), "Frequency", frequencyCodes);
    edit.own() = JSON(JSON::Object{{"Mode", JSON(mode)}, {"Frequency", JSON(frequency)}});
}

void pppMode(Edit& edit) {
    const std::int64_t mode = integerIn(edit.member("Mode"), "Mode", {0, 1, 2});
    const std::int64_t card = integerOf(edit.member("CardType"), "CardType");
    edit.existing(edit.path, {{"CardType", JSON(card)}}) =
        JSON(JSON::Object{{"CardType", JSON(card)}, {"Mode", JSON(mode)}});
}

// Builds a new object from the named members in the order given, leaving out whatever else the
// source holds. Each must be a finite number, and its JSON is copied as sent.
JSON triple(const JSON& object, std::initializer_list<std::string_view> names) {
    JSON::Object value;
    for (std::string_view name : names) {
        const JSON& member = memberOf(object, name);
        numberOf(member, name);
        value.emplace_back(std::string(name), member);
    }
    return JSON(std::move(value));
}

// Translation selects the stored element. The three offsets sit in a nested object, so triple
// works on that member and refuses it when it is not an object.
void insOffset(Edit& edit) {
    const std::int64_t translation = integerOf(edit.member("Translation"), "Translation");
    JSON offset = triple(edit.member("Offset"), {"XOffset", "YOffset", "ZOffset"});
    edit.existing(edit.path, {{"Translation", JSON(translation)}}) =
        JSON(JSON::Object{{"Translation", JSON(translation)}, {"Offset", std::move(offset)}});
}

// The angles are members of the body itself and there is no key: the single stored value is
// replaced.
void insRotation(Edit& edit) { edit.own() = triple(edit.body, {"XRotation", "YRotation", "ZRotation"}); }

// Checks without changing anything, as stream() stores the options whole. An empty Sentences array
// passes; a Rate of 0 or 101 is refused.
void sentenceList(const JSON& options) {
    const JSON& sentences = memberOf(options, "Sentences");
    if (!sentences.isType(Type::Array)) refuse("\"Sentences\" is not an array");
    for (const auto& entry : sentences.asArray()) {
        if (textOf(memberOf(entry, "Sentence"), "Sentence").empty()) refuse("\"Sentence\" is empty");
        integerBetween(memberOf(entry, "Rate"), "Rate", 1, 100);
    }
}

// Leaves the port with one stream, or with none for Type -1. If ports 1, 3 and 10 have streams and
// port 3 is set, its old entry is erased and the new one goes in before port 10.
void stream(Edit& edit) {
    const std::int64_t port = integerIn(edit.member("Port"), "Port", portNumbers);
    const std::int64_t type = integerIn(edit.member("Type"), "Type", streamTypes);
    // The member must be present even for a removal, where null is enough.
    const JSON& options = edit.member("Options");
    if (!options.isType(Type::Null) && !options.isType(Type::Object))
        refuse("\"Options\" is neither null nor an object");
    // Null passes the test above but fails here, because memberOf wants an object; the same holds
    // for the sentence types below.
    if (type == insStreamType) integerBetween(memberOf(options, "Model"), "Model", 0, 255);
    if (std::find(sentenceStreamTypes.begin(), sentenceStreamTypes.end(), type) != sentenceStreamTypes.end()) {
        sentenceList(options);
    }
    auto& streams = edit.own().asArray();
    // Runs for a removal and for a new setting alike. A port without an entry is no error, so
    // removing a stream that is not there is accepted.
    std::erase_if(streams, [&](const JSON& entry) { return entry.at("Port").toString() == JSON(port).toString(); });
    if (type != removeStreamType) {
        JSON entry(JSON::Object{{"Port", JSON(port)}, {"Type", JSON(type)}, {"Options", options}});
        // The first entry with a higher port, or the end when there is none, which keeps a list
        // sorted by port in order. The search must follow the erase, which would invalidate the
        // iterator.
        auto at = std::find_if(streams.begin(), streams.end(),
                               [&](const JSON& held) { return held.at("Port").get<int>() > port; });
        streams.insert(at, std::move(entry));
    }
}

// Parity comes as a text in any letter case but is stored as a code: after a change with "Even", a
// GET reads 1.
void serialPort(Edit& edit) {
    const std::int64_t port = integerOf(edit.member("Port"), "Port");
    const std::int64_t baud = integerIn(edit.member("Baudrate"), "Baudrate", baudRates);
    const std::int64_t data = integerIn(edit.member("Databits"), "Databits", {7, 8});
    const std::string parityText = textOf(edit.member("Parity"), "Parity");
    const std::int64_t stop = integerIn(edit.member("Stopbits"), "Stopbits", {1, 2});
    const std::int64_t protocol = integerIn(edit.member("Protocol"), "Protocol", {0, 1});
    std::int64_t parity = 0;
    if (equalsIgnoreCase(parityText, "None")) {
        parity = 0;
    } else if (equalsIgnoreCase(parityText, "Even")) {
        parity = 1;
    } else if (equalsIgnoreCase(parityText, "Odd")) {
        parity = 2;
    } else {
        refuse("\"Parity\" \"" + parityText + "\" is none of None, Even and Odd");
    }
    // The port is not checked against portNumbers; the elements already in the store decide which
    // serial ports there are.
    edit.existing(edit.path, {{"Port", JSON(port)}}) = JSON(JSON::Object{{"Port", JSON(port)},
                                                                         {"Baudrate", JSON(baud)},
                                                                         {"Databits", JSON(data)},
                                                                         {"Parity", JSON(parity)},
                                                                         {"Stopbits", JSON(stop)},
                                                                         {"Protocol", JSON(protocol)}});
}

// Socket and Endpoint are both required texts and are stored as texts. An empty Socket is accepted
// without a number check.
void networkPort(Edit& edit) {
    const std::int64_t port = integerOf(edit.member("Port"), "Port");
    const std::int64_t protocol = integerIn(edit.member("Protocol"), "Protocol", {-1, 0, 1, 2});
    const std::string socket = textOf(edit.member("Socket"), "Socket");
    const std::string endpoint = textOf(edit.member("Endpoint"), "Endpoint");
    // The number is thrown away after the check. The text is what gets stored, so "0080" also
    // reads back as "0080".
    if (!socket.empty()) digitsOf(edit.member("Socket"), "Socket", 65535);
    edit.existing(edit.path, {{"Port", JSON(port)}}) = JSON(JSON::Object{
        {"Port", JSON(port)}, {"Protocol", JSON(protocol)}, {"Socket", JSON(socket)}, {"Endpoint", JSON(endpoint)}});
}

// The receiver takes both values as texts and reports them as integers.
void sorkel(Edit& edit) {
    // A quoted "1" is stored as 1, while a bare 1 is refused because it is not a text.
    const std::int64_t version = digitsOf(edit.member("Version"), "Version", 1);
    const std::int64_t navPoint = digitsOf(edit.member("NavPoint"), "NavPoint", 99);
    edit.own() = JSON(JSON::Object{{"Version", JSON(version)}, {"NavPoint", JSON(navPoint)}});
}

// The four addresses are required and checked even when Dhcp is true.
void lan(Edit& edit) {
    JSON::Object value{{"Dhcp", JSON(booleanOf(edit.member("Dhcp"), "Dhcp"))}};
    for (std::string_view name : {"IpAddress", "Subnet", "Gateway", "Dns"}) {
        value.emplace_back(std::string(name), JSON(addressOf(edit.member(name), name)));
    }
    edit.own() = JSON(std::move(value));
}

// The three members are replaced together, so both texts must be sent even when WifiMode is false.
void wifi(Edit& edit) {
    edit.own() = JSON(JSON::Object{{"WifiMode", JSON(booleanOf(edit.member("WifiMode"), "WifiMode"))},
                                   {"ApName", JSON(textOf(edit.member("ApName"), "ApName"))},
                                   {"ApPassword", JSON(textOf(edit.member("ApPassword"), "ApPassword"))}});
}

// Starts, applies or discards a calibration; nothing a GET reads changes.
void leverArmCalibration(Edit& edit) {
    // Both calls are made for their refusals. The row has an empty member, so an accepted trigger
    // names no resource to notify about.
    integerOf(edit.member("Offset"), "Offset");
    integerIn(edit.member("Trigger"), "Trigger", {0, 1, 3});
}

using Row = KR760Resources::Row;

// Readable resources in the order the engine reads them at start, then those of the unit check and the upgrade,
// then the change-only ones.
const Row resourceRows[] = {
    {"/api/system/display/status", "DisplayReady"},
    {"/api/system/rxinfo", "RxInfo"},
    {"/api/system/oeminfo", ""},
    {"/api/corrections/rtk", "RTKConfig", true, bareBoolean},
    {"/api/corrections/lband/beam", "LbandBeam", true, lbandBeam},
    {"/api/corrections/lband/userbeam", "UserBeam", true, userBeam},
    {"/api/corrections/mf/tune", "MFTune", true, mfTune},
    {"/api/corrections/uhf/params", ""},
    {"/api/corrections/uhf/channel", ""},
    {"/api/corrections/uhf/tune", "UHFTune", true, uhfTune},
    {"/api/corrections/mf/installed", "MFInstalled"},
    {"/api/corrections/uhf/installed", "UHFInstalled"},
    {"/api/corrections/sbas", "SBASCtrl", true, bareBoolean},
    {"/api/corrections/ntrip", "NTRIPMode", true, bareBoolean},
    {"/api/corrections/ntrip/status", "NTRIPStatus"},
    {"/api/corrections/hdr", "HDRMode", true, hdrMode},
    {"/api/gnss/pps", "PPSCtrl", true, pps},
    {"/api/gnss/elevation", "ElevationMask", true, bareInteger<-90, 90>},
    {"/api/gnss/spoofing", "SpoofingDetection", true, bareBoolean},
    {"/api/gnss/spoofing/status", "SpoofingStatus"},
    {"/api/gnss/interference/config", "InterferenceConfig", true, interferenceConfig},
    {"/api/gnss/interference/status", "InterferenceStatus"},
    {"/api/gnss/timesource", "PrimaryTimeSource", true, timeSource},
    {"/api/gnss/interference/filter", "InterferenceFilter", true, interferenceFilter},
    {"/api/gnss/trackingsignal", "TrackingSignals", true, trackingSignals},
    {"/api/position/ppp", "PPPMode", true, pppMode},
    {"/api/position/headingState", "HeadingState", true, bareBoolean},
    {"/api/position/headingOffset", "HeadingOffset", true, bareNumber},
    {"/api/position/raimmode", "Raimmode", true, bareBoolean},
    {"/api/position/secondary/status", "SecondaryPositionStatus"},
    {"/api/ins/offset", "INSOffset", true, insOffset},
    {"/api/ins/rotation", "INSRotation", true, insRotation},
    {"/api/ins/heave/filter", "INSHeaveFilter", true, bareInteger<0, 300>},
    {"/api/com/network", "NetworkPort", true, networkPort},
    {"/api/com/ptp/status", "PTPStatus"},
    {"/api/com/ptp", "PTPEnabled", true, bareBoolean},
    {"/api/com/ptp/profile", "PTPProfile", true, bareInteger<0, 4>},
    {"/api/com/ptp/timescale", "PTPTimescale", true, bareInteger<0, 1>},
    {"/api/com/serial", "SerialPort", true, serialPort},
    {"/api/com/stream", "Stream", true, stream},
    {"/api/com/nmea/precision", "Precision", true, bareInteger<0, 9>},
    {"/api/com/nmea/dqi", "Dqi", true, bareInteger<0, 9>},
    {"/api/com/nmea/talker", "NmeaTalker", true, bareInteger<0, 1>},
    {"/api/com/nmea/source", "NmeaSource", true, bareInteger<0, 1>},
    {"/api/com/sorkel", "Sorkel", true, sorkel},
    {"/api/com/lan", "Lan1", true, lan},
    {"/api/com/lan/status", "Lan1Status", true, bareBoolean},
    {"/api/system/lan", "Lan2"},
    {"/api/system/wifi", "WiFi", true, wifi},
    {"/api/system/antenna", "AntVoltage", true, antenna},
    {"/api/system/error", "ErrorStatus"},
    {"/api/position/rtk", "RTK"},
    {"/api/system/version", ""},
    {"/api/com/moxa/installed", ""},
    {"/api/system/ready", ""},
    {"/api/system/firmware", ""},
    {"/api/corrections/mf/status", "MFInstalled", false, radioStatus<mfInstalled, mfName>},
    {"/api/corrections/uhf/status", "UHFInstalled", false, radioStatus<uhfInstalled, uhfName>},
    {"/api/ins/leverarm/calibration", "", false, leverArmCalibration},
};

// Parameters after the first semicolon are ignored, so "application/json; charset=utf-8" passes.
// Without a semicolon find gives npos and substr takes the whole value.
bool isJSONMediaType(std::string_view value) {
    const auto type = Halvorn::String::trim(value.substr(0, value.find(';')), " \t");
    return equalsIgnoreCase(type, "application/json");
}

}  // namespace

// The table has static storage, so the span and the pointers from findRow stay valid however many
// KR760Resources objects come and go.
std::span<const Row> KR760Resources::rows() { return resourceRows; }

// Ignores letter case, so a hit does not prove that the path is a key of the store. Code that
// needs the exact key compares it with row->path, as the constructor does.
const Row* KR760Resources::findRow(std::string_view path) {
    for (const auto& row : resourceRows) {
        if (equalsIgnoreCase(row.path, path)) return &row;
    }
    return nullptr;
}

// The two loops together make the store's keys exactly the readable paths: the first rejects keys
// that do not belong, the second finds those that are missing. The writers count on this when they
// fetch a value by path.
KR760Resources::KR760Resources(JSON values) : store(std::move(values)) {
    if (!store.isType(Type::Object)) throw std::invalid_argument("the resources are not an object");
    for (const auto& [path, value] : store.asObject()) {
        const Row* row = findRow(path);
        // The spelling is compared again because findRow ignores case while find does not; a key
        // in other letters would never be read. Change-only rows are rejected here as they have no
        // value.
        if (row == nullptr || row->path != path || !row->readable) {
            throw std::invalid_argument("the receiver has no resource " + path);
        }
    }
    for (const auto& row : resourceRows) {
        if (row.readable && find(row.path) == nullptr) {
            throw std::invalid_argument("no value for " + std::string(row.path));
        }
    }
}

// Compares exactly, unlike findRow. The pointer leads into the store, so it should not be kept
// across change() or set().
const JSON* KR760Resources::find(std::string_view path) const {
    for (const auto& [key, value] : store.asObject()) {
        if (key == path) return &value;
    }
    return nullptr;
}

// Goes past the rows and the writers' checks, so it can also alter resources that a POST may not.
// The path must be spelt as in the table.
void KR760Resources::set(std::string_view path, JSON value) { store[path] = std::move(value); }

// A missing header counts as a wrong type. An empty result means that the check has passed.
std::optional<ChangeOutcome> KR760Resources::refuseMediaType(const std::optional<std::string>& contentType) {
    if (contentType && isJSONMediaType(*contentType)) return std::nullopt;
    return ChangeOutcome{415, "Unsupported Media Type", "changes are sent as application/json", ""};
}

// The order of the checks decides the answer when several things are wrong: the media type gives
// 415, then the row 405, then the syntax and the content of the body 400.
ChangeOutcome KR760Resources::change(std::string_view path, const std::optional<std::string>& contentType,
                                     std::string_view body) {
    if (auto refused = refuseMediaType(contentType)) return *refused;
    const Row* row = findRow(path);
    // A path that is not in the table gets the same 405 as a read-only one.
    if (row == nullptr || row->writer == nullptr) {
        return ChangeOutcome{405, "Method Not Allowed", std::string(path) + " is read-only", ""};
    }
    JSON parsed;
    try {
        parsed = JSON::parse(body);
    } catch (const Halvorn::String::JSONException& error) {
        return ChangeOutcome{400, "Bad Request", std::string("the body is not JSON: ") + error.what(), ""};
    }
    // A refused change leaves every value as it was.
    JSON changed = store;
    // Holds references to changed and parsed, so both must stay alive until the writer has
    // returned.
    Edit edit{changed, row->path, parsed};
    try {
        row->writer(edit);
    } catch (const Refusal& refusal) {
        return ChangeOutcome{400, "Bad Request", refusal.text, ""};
    }
    // The one point where a change takes effect. Any exception thrown before it, a Refusal or
    // another, leaves the store untouched.
    store = std::move(changed);
    // Carries the member of the row that was posted to, even when the writer altered another
    // resource as well.
    return ChangeOutcome{200, "OK", "", std::string(row->member)};
}

}  // namespace Halvorn::TestPeers

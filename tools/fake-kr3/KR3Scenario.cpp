/*
 * Turns a JSON scenario document into a KR3Scenario. load reads and parses the file, then fromJSON
 * walks the document with forEachMember, which hands each member to the lambda registered under
 * its name. The lambdas convert values with the small helpers and write into one scenario that
 * starts from its defaults, so a member left out keeps its default. The helpers throw only a
 * reason, and forEachMember adds the path of the member to it.
 */
#include "fake-kr3/KR3Scenario.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace Halvorn::TestPeers {

using Halvorn::String::JSON;

namespace {

// The type std::invalid_argument marks an error that already names its member. forEachMember
// relies on this to tell it from a helper's bare reason, so the helpers throw std::runtime_error
// instead.
[[noreturn]] void malformed(const std::string& member, const std::string& why) {
    throw std::invalid_argument("scenario member \"" + member + "\": " + why);
}

// Takes integers only: 2.5 is refused here although numberOf accepts it. The range check comes
// before the cast, which would otherwise cut 4294967296 down to 0.
std::uint32_t unsignedOf(const JSON& value) {
    if (!value.isType(JSON::Type::Integer)) throw std::runtime_error("not an integer");
    const auto number = value.get<std::uint64_t>();  // a negative number wraps above the range
    if (number > 0xFFFFFFFFULL) throw std::runtime_error("outside 0 to 4294967295");
    return static_cast<std::uint32_t>(number);
}

std::string textOf(const JSON& value) { return value.get<std::string>(); }

// Accepts both JSON number types, so a scenario may write 51 as well as 51.5.
double numberOf(const JSON& value) {
    if (!value.isType(JSON::Type::Integer) && !value.isType(JSON::Type::Number))
        throw std::runtime_error("not a number");
    return value.get<double>();
}

float floatOf(const JSON& value) { return static_cast<float>(numberOf(value)); }

// An angle of at most limit degrees either way.
double degreesOf(const JSON& value, int limit) {
    const double degrees = numberOf(value);
    if (degrees < -limit || degrees > limit) {
        throw std::runtime_error("outside -" + std::to_string(limit) + " to " + std::to_string(limit));
    }
    return degrees;
}

std::vector<std::string> textsOf(const JSON& value) {
    std::vector<std::string> texts;
    for (const auto& entry : value.asArray()) texts.push_back(textOf(entry));
    return texts;
}

// Blanks are dropped before the digits are paired, so they may stand anywhere: "AA 44" and "A A44"
// both give the bytes AA 44. An empty text gives no bytes.
Bytes hexBytes(const std::string& text) {
    Bytes bytes;
    std::string digits;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) != 0) continue;
        // Has to come before std::stoul, which stops quietly at the first character it can't take
        // ("4G" would read as 4) and throws std::invalid_argument when there is no digit at all.
        // forEachMember would pass that exception on without naming the member.
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) throw std::runtime_error("not hexadecimal");
        digits += c;
    }
    if (digits.size() % 2 != 0) throw std::runtime_error("odd number of hexadecimal digits");
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        // Two hexadecimal digits reach 255 at most, so the value fits a byte.
        bytes.push_back(static_cast<std::byte>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::string upperCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Reads one entry of the "version" array. Errors are reported as "version/model" and the like,
// without the index of the entry.
VersionComponentFields componentOf(const JSON& value) {
    VersionComponentFields component;
    forEachMember(value, "version",
                  {{"type", [&](const JSON& v) { component.type = unsignedOf(v); }},
                   {"model", [&](const JSON& v) { component.model = textOf(v); }},
                   {"serialNumber", [&](const JSON& v) { component.serialNumber = textOf(v); }},
                   {"hardwareVersion", [&](const JSON& v) { component.hardwareVersion = textOf(v); }},
                   {"softwareVersion", [&](const JSON& v) { component.softwareVersion = textOf(v); }},
                   {"bootVersion", [&](const JSON& v) { component.bootVersion = textOf(v); }},
                   {"compileDate", [&](const JSON& v) { component.compileDate = textOf(v); }},
                   {"compileTime", [&](const JSON& v) { component.compileTime = textOf(v); }}});
    return component;
}

SKCalibrationEntry calibrationEntryOf(const JSON& value) {
    SKCalibrationEntry entry;
    // Status, week and seconds share one time word, and the members may come in any order. They
    // are gathered here and packed once all have been read; one left out counts as 0.
    std::uint32_t status = 0;
    std::uint32_t week = 0;
    std::uint32_t seconds = 0;
    forEachMember(value, "calibration/entries",
                  {{"values",
                    [&](const JSON& v) {
                        const auto& values = v.asArray();
                        // The size of entry.values is fixed, so a longer list would write past its
                        // end and a shorter one would leave values unset by the scenario.
                        if (values.size() != entry.values.size()) throw std::runtime_error("four values expected");
                        for (std::size_t i = 0; i < values.size(); ++i) entry.values[i] = unsignedOf(values[i]);
                    }},
                   {"status", [&](const JSON& v) { status = unsignedOf(v); }},
                   {"week", [&](const JSON& v) { week = unsignedOf(v); }},
                   {"seconds", [&](const JSON& v) { seconds = unsignedOf(v); }}});
    entry.timeWord = calibrationTimeWord(status, week, seconds);
    return entry;
}

// bit is a mask, not a bit number: with word 5 and bit 4, off gives 1 and on leaves 5. The other
// bits of the word stay as they are.
void setBit(std::uint32_t& word, std::uint32_t bit, bool on) { word = on ? (word | bit) : (word & ~bit); }

}  // namespace

// Calls the handler of each member found in the object. Absent members are no error here, so a
// caller that needs one must check for itself, as ruleOf does. Handlers run before this returns,
// which lets them capture the caller's locals by reference.
void forEachMember(const JSON& object, const std::string& where,
                   const std::map<std::string, std::function<void(const JSON&)>>& handlers) {
    if (!object.isType(JSON::Type::Object)) malformed(where, "not an object");
    for (const auto& [key, value] : object.asObject()) {
        const auto handler = handlers.find(key);
        // Refusing unknown names makes a misspelt member fail instead of leaving a default in
        // force unnoticed. The test for an empty path keeps a leading slash off top-level names:
        // "lan", but "lan/mode".
        if (handler == handlers.end()) malformed(where.empty() ? key : where + "/" + key, "unknown member");
        try {
            handler->second(value);
        } catch (const std::invalid_argument&) {
            // Comes from a nested forEachMember and holds the innermost path already. A week that
            // is no integer is reported as "calibration/entries/week" and passes through the
            // enclosing "calibration" member unchanged. This catch must stay ahead of the next
            // one, since std::invalid_argument is a std::exception too.
            throw;
        } catch (const std::exception& error) {
            malformed(where.empty() ? key : where + "/" + key, error.what());
        }
    }
}

// Goes through unsignedOf, so a time is a whole number of milliseconds from 0 to 4294967295.
std::chrono::milliseconds millisecondsOf(const JSON& value) { return std::chrono::milliseconds(unsignedOf(value)); }

// Builds one rule from its JSON object. "prefix", "action", "text" and "ms" may be left out and
// then keep the defaults of CommandRule; "ms" is stored whatever the action is.
CommandRule ruleOf(const JSON& value) {
    static const std::map<std::string, CommandRule::Action> actions{
        {"ok", CommandRule::Action::Ok},         {"refuse", CommandRule::Action::Refuse},
        {"silent", CommandRule::Action::Silent}, {"silentOnce", CommandRule::Action::SilentOnce},
        {"close", CommandRule::Action::Close},   {"delay", CommandRule::Action::Delay}};
    CommandRule rule;
    // Tracks the presence of "line" apart from its text, so that a rule without one is refused
    // while an empty text still counts as given.
    bool hasLine = false;
    forEachMember(value, "rules",
                  {{"line",
                    [&](const JSON& v) {
                        rule.text = textOf(v);
                        hasLine = true;
                    }},
                   {"prefix", [&](const JSON& v) { rule.prefix = v.get<bool>(); }},
                   {"action",
                    [&](const JSON& v) {
                        const auto action = actions.find(textOf(v));
                        if (action == actions.end()) throw std::runtime_error("unknown action " + textOf(v));
                        rule.action = action->second;
                    }},
                   {"text", [&](const JSON& v) { rule.errorText = textOf(v); }},
                   {"ms", [&](const JSON& v) { rule.delay = millisecondsOf(v); }}});
    if (!hasLine) malformed("rules", "a rule needs its \"line\"");
    return rule;
}

// Compares character by character, with case and blanks. With prefix set, "LOG" matches "LOG
// VERSIONB ONCE" and also "LOGS"; without it only "LOG" itself matches. A line shorter than the
// text can't match, because substr just returns what there is.
bool CommandRule::matches(std::string_view line) const {
    return prefix ? line.substr(0, text.size()) == text : line == text;
}

VersionBody KR3Scenario::defaultVersion() {
    return VersionBody{{
        VersionComponentFields{1, "FFNRZNTBN", "KRF3000001", "OEM7720-1.01", "OM7MR0810RN0000", "OM7BR0001RBG000",
                               "2023/Oct/05", "14:21:42"},
        VersionComponentFields{0x3A7A000A, "KR3", "KR3000001", "", "5.3.0", "", "2024/Jan/15", "09:00:00"},
    }};
}

// Each top-level member has a lambda below that writes straight into the scenario. Any malformed
// member throws, so a caller never receives a half-filled scenario.
KR3Scenario KR3Scenario::fromJSON(const JSON& document) {
    KR3Scenario scenario;
    forEachMember(
        document, "",
        {{"version",
          [&](const JSON& v) {
              // The list given replaces the default components instead of adding to them; an empty
              // array leaves none.
              scenario.version.components.clear();
              for (const auto& component : v.asArray()) scenario.version.components.push_back(componentOf(component));
          }},
         {"halvornInfo",
          [&](const JSON& v) {
              auto& info = scenario.halvornInfo;
              forEachMember(v, "halvornInfo",
                            {{"serialNumber", [&](const JSON& x) { info.serialNumber = unsignedOf(x); }},
                             {"operatingMode", [&](const JSON& x) { info.operatingMode = unsignedOf(x); }},
                             {"serviceFlags", [&](const JSON& x) { info.serviceFlags = unsignedOf(x); }},
                             {"serviceCode", [&](const JSON& x) { info.serviceCode = textOf(x); }}});
          }},
         {"lan",
          [&](const JSON& v) {
              // The LAN values are taken as plain text: nothing here checks that an address or
              // mask is well formed.
              auto& lan = scenario.lan;
              forEachMember(v, "lan",
                            {{"mode", [&](const JSON& x) { lan.mode = textOf(x); }},
                             {"address", [&](const JSON& x) { lan.address = textOf(x); }},
                             {"mask", [&](const JSON& x) { lan.mask = textOf(x); }},
                             {"gateway", [&](const JSON& x) { lan.gateway = textOf(x); }},
                             {"dns", [&](const JSON& x) { lan.dnsServers = textsOf(x); }}});
          }},
         {"initialCommands", [&](const JSON& v) { scenario.initialCommands = textsOf(v); }},
         {"rxStatus",
          [&](const JSON& v) {
              auto& words = scenario.receiverStatus.words;
              forEachMember(v, "rxStatus",
                            {{"words",
                              [&](const JSON& x) {
                                  words.clear();
                                  for (const auto& word : x.asArray()) words.push_back({unsignedOf(word), 0, 0, 0});
                                  // The flags beside "words" reach into words 0 and 3, so a list
                                  // has to hold at least four.
                                  if (words.size() < 4) throw std::runtime_error("at least four status words");
                              }},
                             {"spoofingDetected",
                              [&](const JSON& x) { setBit(words.at(0).word, spoofingDetectedBit, x.get<bool>()); }},
                             {"calibrationFailed",
                              [&](const JSON& x) { setBit(words.at(3).word, calibrationFailedBit, x.get<bool>()); }},
                             {"calibrationRequired", [&](const JSON& x) {
                                  setBit(words.at(3).word, calibrationRequiredBit, x.get<bool>());
                              }}});
          }},
         {"calibration",
          [&](const JSON& v) {
              auto& status = scenario.calibrationStatus;
              forEachMember(v, "calibration",
                            {{"passes", [&](const JSON& x) { scenario.calibrationPasses = x.get<bool>(); }},
                             {"value", [&](const JSON& x) { status.value = unsignedOf(x); }},
                             {"entries", [&](const JSON& x) {
                                  status.entries.clear();
                                  for (const auto& entry : x.asArray())
                                      status.entries.push_back(calibrationEntryOf(entry));
                              }}});
          }},
         {"softloadStatuses",
          [&](const JSON& v) {
              scenario.softloadStatuses.clear();
              for (const auto& status : v.asArray()) scenario.softloadStatuses.push_back(unsignedOf(status));
          }},
         {"files", [&](const JSON& v) { scenario.files = textsOf(v); }},
         {"frames",
          [&](const JSON& v) {
              // The keys are log names chosen by the scenario, so they are walked directly and not
              // checked against a fixed list as forEachMember would do.
              for (const auto& [name, frames] : v.asObject()) {
                  // Names are folded to upper case, so "version" and "VERSION" feed the same list.
                  // A lookup in scenario.frames has to use upper case too.
                  auto& list = scenario.frames[upperCase(name)];
                  // A log with a single frame may be written as one string instead of an array of
                  // one.
                  if (frames.isType(JSON::Type::String)) {
                      list.push_back(hexBytes(textOf(frames)));
                  } else {
                      for (const auto& frame : frames.asArray()) list.push_back(hexBytes(textOf(frame)));
                  }
              }
          }},
         {"rules",
          [&](const JSON& v) {
              // Rules keep the order of the document.
              for (const auto& rule : v.asArray()) scenario.rules.push_back(ruleOf(rule));
          }},
         {"commandAnswers",
          [&](const JSON& v) {
              static const std::map<std::string, KR3CommandAnswers::Mode> modes{
                  {"normally", KR3CommandAnswers::Mode::Normally},
                  {"never", KR3CommandAnswers::Mode::Never},
                  {"late", KR3CommandAnswers::Mode::Late}};
              auto& answers = scenario.commandAnswers;
              // The mode and the time are stored independently, so "ms" is accepted with any mode.
              forEachMember(v, "commandAnswers",
                            {{"mode",
                              [&](const JSON& x) {
                                  const auto mode = modes.find(textOf(x));
                                  if (mode == modes.end()) throw std::runtime_error("unknown mode " + textOf(x));
                                  answers.mode = mode->second;
                              }},
                             {"ms", [&](const JSON& x) { answers.lateBy = millisecondsOf(x); }}});
          }},
         {"times",
          [&](const JSON& v) {
              auto& timings = scenario.timings;
              forEachMember(v, "times",
                            {{"rebootMs", [&](const JSON& x) { timings.reboot = millisecondsOf(x); }},
                             {"scriptMs", [&](const JSON& x) { timings.script = millisecondsOf(x); }},
                             {"calibrationMs", [&](const JSON& x) { timings.calibration = millisecondsOf(x); }},
                             {"softloadPaceMs", [&](const JSON& x) { timings.softloadPace = millisecondsOf(x); }}});
          }},
         {"position", [&](const JSON& v) {
              auto& position = scenario.position;
              forEachMember(v, "position",
                            {{"latitude", [&](const JSON& x) { position.latitude = degreesOf(x, 90); }},
                             {"longitude", [&](const JSON& x) { position.longitude = degreesOf(x, 180); }},
                             {"height", [&](const JSON& x) { position.height = numberOf(x); }},
                             {"undulation", [&](const JSON& x) { position.undulation = floatOf(x); }},
                             {"heading", [&](const JSON& x) {
                                  // null removes the heading, and solutionAt then leaves out the
                                  // heading flag. Leaving the member out is different: the default
                                  // heading of 90 degrees stays.
                                  position.heading =
                                      x.isType(JSON::Type::Null) ? std::nullopt : std::optional<float>(floatOf(x));
                                  // 0 is allowed and 360 is not. The check runs on the float, so
                                  // 359.999999, which rounds to 360 as a float, is refused as
                                  // well.
                                  if (position.heading && (*position.heading < 0.0F || *position.heading >= 360.0F))
                                      throw std::runtime_error("outside 0 to 360");
                              }}});
          }}});
    return scenario;
}

JSON readScenarioDocument(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read scenario " + path + ": " + std::strerror(errno));
    std::stringstream text;
    // The whole file is held in memory because the text is needed again to find the line when
    // parsing fails.
    text << in.rdbuf();
    try {
        return JSON::parse(text);
    } catch (const Halvorn::String::JSONException& error) {
        // The reader stops just past the character it could not take: the line of that character is the one to mend.
        const std::string document = text.str();
        // Asks the buffer instead of calling tellg, which returns -1 once the stream has failed.
        const auto consumed = static_cast<std::streamoff>(text.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in));
        const auto at = static_cast<std::ptrdiff_t>(
            std::clamp<std::streamoff>(consumed - 1, 0, static_cast<std::streamoff>(document.size())));
        const auto line = 1 + std::count(document.begin(), document.begin() + at, '\n');
        throw std::runtime_error("scenario " + path + ", line " + std::to_string(line) + ": " + error.what());
    }
}

// A file that can't be read or parsed throws std::runtime_error; a document with a malformed
// member throws std::invalid_argument. A caller that wants both has to catch a common base such as
// std::exception.
KR3Scenario KR3Scenario::load(const std::string& path) { return fromJSON(readScenarioDocument(path)); }

}  // namespace Halvorn::TestPeers

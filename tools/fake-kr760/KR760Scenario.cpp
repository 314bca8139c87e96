/*
 * Builds the scenarios that a simulated receiver starts from by laying a JSON document over an
 * existing scenario. The built-in text is laid over an empty set of resources, checked for
 * completeness by constructing a KR760Resources, and kept as the shared defaults. A scenario from
 * a document or a path starts as a copy of those defaults, so the document needs to name just what
 * differs.
 */
#include "fake-kr760/KR760Scenario.h"

#include <map>
#include <stdexcept>
#include <string>

#include "fake-kr760/KR760DefaultScenario.h"
#include "fake-kr760/KR760Resources.h"

namespace Halvorn::TestPeers {

using Halvorn::String::JSON;

namespace {

// Changes the scenario in place, so an exception can leave it half changed. Both callers pass a
// local object, which is then dropped and leaves the shared defaults as they were.
void overlay(KR760Scenario& scenario, const JSON& document) {
    forEachMember(
        document, "",
        {{"resources",
          [&](const JSON& v) {
              if (!v.isType(JSON::Type::Object)) throw std::runtime_error("not an object");
              for (const auto& [path, value] : v.asObject()) {
                  const auto* row = KR760Resources::findRow(path);
                  // findRow ignores case, so the spelling is compared as well; otherwise a path in
                  // other letters would be added as a second key beside the right one.
                  if (row == nullptr || row->path != path || !row->readable) {
                      throw std::invalid_argument("scenario member \"resources/" + path +
                                                  "\": the receiver has no such resource");
                  }
                  // Replaces the resource's whole value without merging. Its shape is not checked
                  // here.
                  scenario.resources[path] = value;
              }
          }},
         {"notifications", [&](const JSON& v) { scenario.notifications = v.get<bool>(); }},
         {"firmware", [&](const JSON& v) { scenario.firmware.assign(v.asArray().begin(), v.asArray().end()); }},
         {"firmwareNotice",
          [&](const JSON& v) {
              // Filled on the side and moved in at the end, so the new notice takes over nothing
              // from the one already in the scenario.
              FirmwareNotice notice;
              bool hasValue = false;
              forEachMember(v, "firmwareNotice",
                            {{"atRead",
                              [&](const JSON& x) {
                                  // The type test comes first, so get runs on integers alone. The
                                  // count starts at 1, which also makes the cast to size_t below
                                  // lossless.
                                  if (!x.isType(JSON::Type::Integer) || x.get<int>() < 1) {
                                      throw std::runtime_error("not a read count from 1");
                                  }
                                  notice.atRead = static_cast<std::size_t>(x.get<int>());
                              }},
                             {"value", [&](const JSON& x) {
                                  notice.value = x;
                                  // A flag is needed because the value may be any JSON, null
                                  // included, so its content cannot show whether it was given.
                                  hasValue = true;
                              }}});
              if (!hasValue) throw std::invalid_argument("scenario member \"firmwareNotice\": it needs its \"value\"");
              scenario.firmwareNotice = std::move(notice);
          }},
         {"calibratedSpoofingStatus", [&](const JSON& v) { scenario.calibratedSpoofingStatus = v; }},
         {"leverArmCalibrationStatus",
          [&](const JSON& v) {
              const int status = v.get<int>();
              if (status != 200 && status != 201) throw std::runtime_error("neither 200 nor 201");
              scenario.leverArmCalibrationStatus = status;
          }},
         {"rules",
          [&](const JSON& v) {
              // The document's rules replace the earlier ones instead of adding to them; an empty
              // array removes them all.
              scenario.rules.clear();
              for (const auto& rule : v.asArray()) scenario.rules.push_back(ruleOf(rule));
          }},
         {"answers",
          [&](const JSON& v) {
              static const std::map<std::string, KR760Answers::Mode> modes{{"normally", KR760Answers::Mode::Normally},
                                                                           {"never", KR760Answers::Mode::Never},
                                                                           {"late", KR760Answers::Mode::Late},
                                                                           {"hubsCut", KR760Answers::Mode::HubsCut}};
              // A reference into the scenario, so a document that gives just "ms" keeps the mode
              // set before, and the other way round.
              auto& answers = scenario.answers;
              forEachMember(v, "answers",
                            {{"mode",
                              [&](const JSON& x) {
                                  // A mode that is not a text takes the same way out as an unknown
                                  // name, without calling get on it.
                                  const auto mode =
                                      x.isType(JSON::Type::String) ? modes.find(x.get<std::string>()) : modes.end();
                                  if (mode == modes.end()) throw std::runtime_error("unknown mode " + x.toString());
                                  answers.mode = mode->second;
                              }},
                             {"ms", [&](const JSON& x) { answers.lateBy = millisecondsOf(x); }}});
          }},
         {"times", [&](const JSON& v) {
              // Changed in place as well: giving "rebootMs" alone leaves the other three times as
              // they were.
              auto& timings = scenario.timings;
              forEachMember(v, "times",
                            {{"rebootMs", [&](const JSON& x) { timings.reboot = millisecondsOf(x); }},
                             {"startupMs", [&](const JSON& x) { timings.startup = millisecondsOf(x); }},
                             {"factoryMs", [&](const JSON& x) { timings.factory = millisecondsOf(x); }},
                             {"calibrationMs", [&](const JSON& x) { timings.calibration = millisecondsOf(x); }}});
          }}});
}

KR760Scenario builtIn() {
    KR760Scenario scenario;
    // Starts as an empty object, so that overlay can add the paths one by one.
    scenario.resources = JSON(JSON::Object{});
    overlay(scenario, JSON::parse(kr760DefaultScenarioText));
    // A default unit that lacks a resource would only show when a test reads it.
    KR760Resources check(scenario.resources);
    return scenario;
}

}  // namespace

// Built on the first call and shared afterwards; C++ makes this initialisation safe across
// threads. If builtIn throws, the next call tries again.
const KR760Scenario& KR760Scenario::defaults() {
    static const KR760Scenario scenario = builtIn();
    return scenario;
}

// Works on a copy, so the shared defaults keep their values for later scenarios.
KR760Scenario KR760Scenario::fromJSON(const JSON& document) {
    KR760Scenario scenario = defaults();
    overlay(scenario, document);
    return scenario;
}

KR760Scenario KR760Scenario::load(const std::string& path) { return fromJSON(readScenarioDocument(path)); }

}  // namespace Halvorn::TestPeers

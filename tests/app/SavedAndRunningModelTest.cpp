// The rule of what is saved and what runs, walked by seeded random sequences of commands. The configuration manager
// runs in this process with the engine's own parts: the KR3 driver against two fake KR3s, the output servers and
// files, the Moxa PC's mode tool (the fake mx-uart-ctl, which fails for a line when the walk says so) and bridges,
// the saved slots on disk. After every command the test compares each view with a small model of its own: the file
// and the Export of every slot, Get, the answer, the auto-start file, and what runs (the ports that accept, the
// output manager's encoders, the tool's calls). Some outputs cannot start: a port that a socket of the test holds, a
// file below a regular file, a serial line whose device is not there.
//
// The model states the rule:
// - the file and the Export of a slot hold, for each section, what the client sent last by a Save, an Import or an
//   Update (the targets an Update took in their completed form, the others as sent); where the world moved, the file
//   follows it (a receiver's address);
// - a stopped configuration's Get equals its Export; Get of the running configuration's slot, under whatever name a
//   Save gave it, shows what runs;
// - what runs is what the answer and Get list, and it comes from the file or from an Update that named it;
// - a Start runs the file's outputs less those that cannot start, each of which is named (a Start fails on the first
//   monitoring port or file it cannot take; a serial line that does not open is only left out, and the output
//   manager names it);
// - a restart inside an Update (another receiver address or model of the configuration, or the receiver moved) sets
//   the outputs up as an Update does: those asked for that can start run, and each that cannot is named;
// - "Outputs": null asks for no outputs: every output is taken down, and the file, Export, Get and the answer hold
// null;
// - the Moxa PC: a Start sets the line modes of the section it runs with (the file's, or the default one) and shows
//   only the lines set and the bridges set up; an Update sets the lines and bridges it changes and shows those it set,
//   naming the others; null takes the section down; what runs never shows a line mode the tool did not set;
// - nothing answered without errors is lost afterwards.
//
// A sequence that breaks the rule is made as short as it can be (commands are left out while the same check still
// fails) and printed with its seed. The suite walks a fixed set of seeds. A longer walk, in a network namespace:
//   TRELMAR_MODEL_SECONDS=600 build/test/tests/app/app_SavedAndRunningModelTest
// walks new seeds for ten minutes, from TRELMAR_MODEL_FIRST_SEED (1000 unless given) on; TRELMAR_MODEL_SEED=<seed>
// walks that seed alone and tells each command.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "../../tools/fake-moxa/FakeMoxaTool.h"
#include "../../tools/net/FreePort.h"
#include "../../tools/net/LoopbackSocket.h"
#include "app/ConfigurationManager.h"
#include "app/EngineProcess.h"
#include "app/RuntimeDirectory.h"
#include "configuration/Configuration.h"
#include "core/DateTime.h"
#include "drivers/KR3Receiver.h"
#include "drivers/KR760Receiver.h"
#include "events/EventLogger.h"
#include "fake-kr3/FakeKR3.h"
#include "input/MoxaFunctions.h"
#include "input/MoxaTool.h"
#include "output/OutputManager.h"
#include "socketcomms/SerialPortCatalogue.h"

namespace SavedAndRunningModelTestFile {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Halvorn::SocketComms::DataType;
using Halvorn::SocketComms::ISocketConnection;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR3;
using Trelmar::Configuration::ConfigurationManager;

// The fake KR3s listen on A and B; a receiver update moves one to another of the three, and nothing listens on M
// otherwise.
constexpr std::string_view addressA = "127.0.0.200";
constexpr std::string_view addressB = "127.0.0.201";
constexpr std::string_view addressM = "127.0.0.202";

// Five names for four slots: a Save sometimes finds no free slot.
const std::vector<std::string> configurationNames{"Alpha", "Beta", "Gamma", "Delta", "Omega"};

// ---- The outputs ------------------------------------------------------------------------------------------------

// Three monitoring WebSockets (their ports are held by the test at times), a monitoring file that always starts, one
// below a regular file that never does, and a tide output on a serial line whose device is not there.
enum class Out { V0, V1, V2, FG, FB, S6 };
constexpr std::array allOutputs{Out::V0, Out::V1, Out::V2, Out::FG, Out::FB, Out::S6};

std::string symbolOf(Out out) {
    static const std::array<std::string, 6> symbols{"@V0", "@V1", "@V2", "@FG", "@FB", "@S6"};
    return symbols[static_cast<std::size_t>(out)];
}

int portIndex(Out out) {
    switch (out) {
        case Out::V0:
            return 0;
        case Out::V1:
            return 1;
        case Out::V2:
            return 2;
        default:
            return -1;
    }
}

// Served by an encoder of the output manager once it runs.
bool isServed(Out out) { return out != Out::FB && out != Out::S6; }

// ---- The values a client sends, in the test's notation ------------------------------------------------------------
//
// "@V0" .. "@S6" stand for the outputs, "@REC" for a recordings folder that can be made, "@NOTDIR" for one below a
// regular file, "@IPA", "@IPB", "@IPM" for the three addresses.

const std::string target10 = R"({"ID":10,"Target":true,"Geodetic":{"Lat":50.0,"Long":1.0}})";
// Placed from target 10 of the same list: taken.
const std::string target11FromTarget = R"({"ID":11,"Target":false,"RAB":{"Bearing":90,"Range":500,"From":10}})";
// Placed from vessel point 1, which has no position without a fix: refused.
const std::string target11FromVessel = R"({"ID":11,"Target":false,"RAB":{"Bearing":45,"Range":200,"From":1}})";
const std::string target12 =
    R"({"ID":12,"Target":true,"Name":"Buoy","Geodetic":{"Lat":50.01,"Long":1.02},"Rings":[3,5]})";

struct SectionValues {
    std::string key;
    std::vector<std::string> taken;     // of a kind the merge takes: good, bad and null
    std::vector<std::string> filtered;  // of a kind the merge leaves out of an Update
};

const std::vector<SectionValues>& sectionValues() {
    static const std::vector<SectionValues> sections{
        {"Heading", {R"({"Source":"INS"})", R"({"Source":"INS","DisplayOffset":12})", "null"}, {R"("INS")"}},
        {"Vessel",
         {R"({"Reference":[{"ID":1,"X":0,"Y":0},{"ID":2,"X":1.5,"Y":-2}]})",
          R"({"Reference":[{"ID":1,"X":0,"Y":0},{"ID":2,"X":-3,"Y":4}]})", R"({"Reference":[{"ID":1,"X":0,"Y":0}]})",
          "null"},
         {"[1]"}},
        {"Targets",
         {"[" + target10 + "]", "[" + target10 + "," + target11FromTarget + "]",
          "[" + target10 + "," + target11FromVessel + "]",
          "[" + target12 + "," + target10 + "," + target11FromVessel + "]", R"([{"ID":10}])", "null"},
         {"{}"}},
        {"Tides",
         {R"({"GeoidModel":"EGM96","ReferencePoint":"Antenna","ReferenceHeight":1.5,"AveragingInterval":600})",
          R"({"GeoidModel":"EGM96"})", "null"},
         {R"("EGM96")"}},
        {"GNSS",
         {R"({"ScintillationDetection":"Enabled"})", R"({"ScintillationDetection":"Disabled"})",
          R"({"ScintillationDetection":5})", "null"},
         {}},
        {"Logging",
         {R"({"Directory":"@REC"})", R"({"Directory":"@REC"})", R"({"Directory":"@REC"})",
          R"({"Directory":"@NOTDIR"})"},
         {"null"}},
    };
    return sections;
}

// ---- Commands ---------------------------------------------------------------------------------------------------

struct Command {
    enum class Kind {
        Save,
        Import,
        Update,
        MoveReceiver,
        Start,
        Stop,
        Delete,
        Restart,
        Hold,
        Free,
        MoxaFails,
        MoxaWorks
    };
    Kind kind = Kind::Stop;
    // Save: its "OldName" (empty for none); Start and Delete: the name; Import: "broken" for a text that is no JSON.
    std::string name;
    // Save, Import and Update: the "Pelidor" members in the test's notation, in order.
    std::vector<std::pair<std::string, std::string>> members;
    // MoveReceiver: the symbol of the receiver's new address.
    std::string address;
    // Hold and Free: which of the three ports; MoxaFails and MoxaWorks: which line of the Moxa PC (0 is M1).
    int port = 0;
};

std::string membersText(const Command& command) {
    std::string text = "{";
    for (const auto& [key, value] : command.members) {
        if (text.size() > 1) text += ',';
        text += '"' + key + "\":" + value;
    }
    return text + "}";
}

std::string describe(const Command& command) {
    switch (command.kind) {
        case Command::Kind::Save:
            return "Save " + membersText(command) +
                   (command.name.empty() ? std::string() : " with OldName \"" + command.name + '"');
        case Command::Kind::Import:
            return "Import " + membersText(command) + (command.name.empty() ? std::string() : " as a text cut short");
        case Command::Kind::Update:
            return "Update Pelidor " + membersText(command);
        case Command::Kind::MoveReceiver:
            return "Update Receiver: the receiver moves to " + command.address;
        case Command::Kind::Start:
            return "Start \"" + command.name + '"';
        case Command::Kind::Stop:
            return "Stop";
        case Command::Kind::Delete:
            return "Delete \"" + command.name + '"';
        case Command::Kind::Restart:
            return "Engine restart (the manager built again from its files)";
        case Command::Kind::Hold:
            return "Another program holds the port of @V" + std::to_string(command.port);
        case Command::Kind::Free:
            return "The port of @V" + std::to_string(command.port) + " is free again";
        case Command::Kind::MoxaFails:
            return "The Moxa tool fails to set the mode of M" + std::to_string(command.port + 1);
        case Command::Kind::MoxaWorks:
            return "The Moxa tool sets the mode of M" + std::to_string(command.port + 1) + " again";
    }
    return "?";
}

// Sequences of commands from a seed. The same seed gives the same sequence on every run of this build.
class Generator {
public:
    explicit Generator(std::uint64_t seed) : random(seed) {}

    std::vector<Command> sequence(std::size_t length) {
        std::vector<Command> commands;
        commands.push_back(save(false));
        commands.push_back(Command{Command::Kind::Start, knownName(100)});
        while (commands.size() + 2 < length) commands.push_back(next());
        // Each walk ends with a Stop and a Start, which sets up what a file holds.
        commands.push_back(Command{Command::Kind::Stop});
        commands.push_back(Command{Command::Kind::Start, knownName(90)});
        return commands;
    }

private:
    int below(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); }
    bool chance(int percent) { return below(100) < percent; }
    template <typename T>
    const T& pick(const std::vector<T>& choices) {
        return choices[static_cast<std::size_t>(below(static_cast<int>(choices.size())))];
    }
    std::string name() { return pick(configurationNames); }
    // Mostly a name that a Save of this sequence gave: a command for it finds a configuration more often than not.
    std::string knownName(int percent) { return named.empty() || !chance(percent) ? name() : pick(named); }
    std::string address() {
        const int roll = below(20);
        return roll < 14 ? "@IPA" : roll < 19 ? "@IPB" : "@IPM";
    }

    std::string outputs(bool filteredToo) {
        if (chance(10)) return "null";
        if (filteredToo && chance(5)) return R"("none")";
        std::vector<Out> pool(allOutputs.begin(), allOutputs.end());
        std::string text = "[";
        const int count = pick(std::vector<int>{0, 1, 1, 2, 2, 3});
        for (int i = 0; i < count; ++i) {
            const auto at = pool.begin() + below(static_cast<int>(pool.size()));
            if (text.size() > 1) text += ',';
            text += symbolOf(*at);
            pool.erase(at);
        }
        return text + "]";
    }
    std::string value(const std::string& key, bool filteredToo) {
        if (key == "Outputs") return outputs(filteredToo);
        if (key == "Name") {
            if (filteredToo && chance(15)) return "7";
            if (chance(10)) return R"("")";
            named.push_back(name());
            return '"' + named.back() + '"';
        }
        if (key == "IP") return filteredToo && chance(15) ? "5" : '"' + address() + '"';
        if (key == "Receiver") {
            if (filteredToo && chance(10)) return "3";
            return pick(std::vector<std::string>{R"("KR3")", R"("KR3")", R"("KR760")", R"("KR9")"});
        }
        if (key == "MoxaPc") return moxaSection();
        for (const SectionValues& section : sectionValues()) {
            if (section.key != key) continue;
            if (filteredToo && !section.filtered.empty() && chance(12)) return pick(section.filtered);
            return pick(section.taken);
        }
        return "null";
    }

    // The Moxa PC's section: the line modes of M1 and M2 (good, an unknown mode, a mode that is no text), the bridges
    // of M3 and M4 (set, switched off, or refused for want of a parity), a part of the ports, or null.
    std::string moxaSection() {
        if (chance(8)) return "null";
        const auto lineMode = [this] {
            const int roll = below(100);
            return roll < 45   ? R"({"Protocol":"RS232"})"
                   : roll < 90 ? R"({"Protocol":"RS422"})"
                   : roll < 95 ? R"({"Protocol":"RS485"})"
                               : R"({"Protocol":5})";
        };
        const auto bridge = [this](bool mayBeRefused) {
            const int roll = below(100);
            if (mayBeRefused && roll < 15) return R"({"BaudRate":9600,"DataBits":8,"StopBits":1})";
            return roll < 60 ? R"({"BaudRate":9600,"DataBits":8,"StopBits":1,"ParityBits":"None"})" : "{}";
        };
        std::string text = std::string(R"({"M1":)") + lineMode() + R"(,"M2":)" + lineMode();
        if (chance(70)) text = text + R"(,"M3":)" + bridge(false) + R"(,"M4":)" + bridge(true);
        if (chance(15)) text = std::string(R"({"M)") + (chance(50) ? "1" : "2") + R"(":)" + lineMode();
        return text + "}";
    }

    Command save(bool mayRename) {
        Command command{Command::Kind::Save};
        if (mayRename && chance(35)) command.name = knownName(90);
        const std::string newName = !command.name.empty() && chance(50) ? command.name : name();
        named.push_back(newName);
        command.members = {{"Name", '"' + newName + '"'},
                           {"IP", '"' + address() + '"'},
                           {"Receiver", chance(96) ? R"("KR3")" : R"("KR760")"}};
        for (const std::string key :
             {"Heading", "Vessel", "Targets", "Tides", "GNSS", "Outputs", "MoxaPc", "Logging"}) {
            const int percent = key == "Outputs" ? 70 : key == "Logging" ? 10 : key == "MoxaPc" ? 25 : 30;
            if (chance(percent)) command.members.emplace_back(key, value(key, false));
        }
        return command;
    }
    Command update() {
        Command command{Command::Kind::Update};
        // Weighted: the outputs most, the receiver's address, model and the name least.
        static const std::vector<std::string> keys{"Outputs", "Outputs", "Outputs", "Outputs", "Targets", "Targets",
                                                   "MoxaPc",  "MoxaPc",  "Heading", "Vessel",  "Tides",   "GNSS",
                                                   "Logging", "Name",    "IP",      "Receiver"};
        const int count = pick(std::vector<int>{1, 1, 1, 2, 2, 3});
        while (static_cast<int>(command.members.size()) < count) {
            const std::string& key = pick(keys);
            const bool named =
                std::ranges::any_of(command.members, [&](const auto& member) { return member.first == key; });
            if (!named) command.members.emplace_back(key, value(key, true));
        }
        return command;
    }
    Command next() {
        const int roll = below(100);
        if (roll < 14) return save(true);
        if (roll < 18) {
            // An Import stores as a Save without an old name does; its text is sometimes no JSON.
            Command command = save(false);
            command.kind = Command::Kind::Import;
            if (chance(15)) command.name = "broken";
            return command;
        }
        if (roll < 52) return update();
        if (roll < 60) {
            Command command{Command::Kind::MoveReceiver};
            command.address = pick(std::vector<std::string>{"@IPA", "@IPB", "@IPM"});
            return command;
        }
        if (roll < 74) return Command{Command::Kind::Start, knownName(85)};
        if (roll < 79) return Command{Command::Kind::Stop};
        if (roll < 83) return Command{Command::Kind::Delete, knownName(60)};
        if (roll < 88) return Command{Command::Kind::Restart};
        if (roll < 93) {
            Command command{chance(50) ? Command::Kind::MoxaFails : Command::Kind::MoxaWorks};
            command.port = below(2);
            return command;
        }
        Command command{chance(55) ? Command::Kind::Hold : Command::Kind::Free};
        command.port = below(3);
        return command;
    }

    std::mt19937_64 random;
    std::vector<std::string> named;
};

// ---- JSON helpers -----------------------------------------------------------------------------------------------

// The compact text with the members of every object in key order: two values that differ only in member order are
// the same value.
std::string canonical(const JSON& value) {
    if (value.isType(JSON::Type::Object)) {
        std::vector<std::pair<std::string, std::string>> members;
        for (const JSON::Member& member : value.asObject())
            members.emplace_back(member.first, canonical(member.second));
        std::ranges::sort(members);
        std::string text = "{";
        for (const auto& [key, member] : members) {
            if (text.size() > 1) text += ',';
            text += JSON(key).toString() + ":" + member;
        }
        return text + "}";
    }
    if (value.isType(JSON::Type::Array)) {
        std::string text = "[";
        for (const JSON& element : value.asArray()) {
            if (text.size() > 1) text += ',';
            text += canonical(element);
        }
        return text + "]";
    }
    return value.toString();
}

std::string memberText(const JSON& pelidor, std::string_view key) {
    const JSON* member = pelidor.isType(JSON::Type::Object) ? pelidor.find(key) : nullptr;
    return member == nullptr ? "missing" : canonical(*member);
}

std::optional<JSON> parsed(std::string_view text) {
    try {
        return JSON::parse(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The merge's filter, as the client may rely on it: which members of an Update are taken.
bool takenByMerge(std::string_view key, const JSON& value) {
    if (key == "Name" || key == "Receiver" || key == "IP") return value.isType(JSON::Type::String);
    if (key == "Logging") return value.isType(JSON::Type::Object);
    if (key == "Heading" || key == "Vessel" || key == "Tides") {
        return value.isType(JSON::Type::Object) || value.isType(JSON::Type::Null);
    }
    if (key == "Targets" || key == "Outputs") return value.isType(JSON::Type::Array) || value.isType(JSON::Type::Null);
    return true;
}

// What the engine stores at all: a name, an address and a model it knows.
bool isStorable(const JSON& pelidor) {
    const JSON* name = pelidor.find("Name");
    const JSON* address = pelidor.find("IP");
    const JSON* model = pelidor.find("Receiver");
    return name != nullptr && name->isType(JSON::Type::String) && !name->get<std::string>().empty() &&
           address != nullptr && address->isType(JSON::Type::String) && model != nullptr &&
           model->isType(JSON::Type::String) &&
           (model->get<std::string>() == "KR3" || model->get<std::string>() == "KR760");
}

std::string textOf(const JSON& pelidor, std::string_view key) {
    const JSON* member = pelidor.find(key);
    return member != nullptr && member->isType(JSON::Type::String) ? member->get<std::string>() : std::string();
}

// What becomes of a "Targets" section that is applied: whether the list is taken, and which elements are (their
// position known); an element placed from a point that has no position is refused.
struct TargetsTaken {
    bool list = false;
    std::vector<bool> elements;
    std::vector<std::string> refusedIds;
};

TargetsTaken takeTargets(const JSON& targets) {
    TargetsTaken taken;
    if (!targets.isType(JSON::Type::Array)) return taken;
    std::set<std::uint64_t> placed;
    for (const JSON& element : targets.asArray()) {
        if (!element.isType(JSON::Type::Object) || !element.contains("ID", JSON::Type::Integer) ||
            !element.contains("Target", JSON::Type::Boolean)) {
            return {};
        }
        const auto id = element.at("ID").get<std::uint64_t>();
        bool known = element.contains("Geodetic", JSON::Type::Object);
        if (!known && element.contains("RAB/From", JSON::Type::Integer)) {
            known = placed.contains(element.find("RAB/From")->get<std::uint64_t>());
        }
        taken.elements.push_back(known);
        if (known) {
            placed.insert(id);
        } else {
            taken.refusedIds.push_back("ID " + std::to_string(id));
        }
    }
    taken.list = true;
    return taken;
}

// A target kept in its completed form: what was sent, with its position forms added and a range and bearing resolved.
bool isCompletedFormOf(const JSON& stored, const JSON& sent) {
    if (!stored.isType(JSON::Type::Object)) return false;
    for (const char* key : {"ID", "Target", "Name", "Geodetic"}) {
        if (const JSON* member = sent.find(key); member != nullptr && memberText(stored, key) != canonical(*member)) {
            return false;
        }
    }
    return stored.find("RAB") == nullptr && stored.contains("Geodetic/Lat", JSON::Type::Number) &&
           stored.contains("Geodetic/Long", JSON::Type::Number) && stored.find("UTM") != nullptr &&
           stored.contains("Rings", JSON::Type::Array);
}

// ---- The engine's side ------------------------------------------------------------------------------------------

// The configuration program's connection: what the manager sends it.
class Client : public ISocketConnection {
public:
    void send(std::string_view data, DataType) override {
        std::lock_guard lock(mutex);
        sent.emplace_back(data);
    }
    void close() override {}
    bool isLocal() const override { return true; }
    std::vector<JSON> take() {
        std::vector<std::string> texts;
        {
            std::lock_guard lock(mutex);
            texts = std::exchange(sent, {});
        }
        std::vector<JSON> messages;
        for (const std::string& text : texts) messages.push_back(parsed(text).value_or(JSON(text)));
        return messages;
    }

private:
    std::mutex mutex;
    std::vector<std::string> sent;
};

bool hasErrors(const JSON& message) {
    return message.contains("Errors", JSON::Type::Array) || message.contains("Configuration/Receiver/Errors");
}

std::vector<std::string> errorTexts(const std::vector<JSON>& replies) {
    std::vector<std::string> texts;
    for (const JSON& reply : replies) {
        for (const char* path : {"Errors", "Configuration/Receiver/Errors"}) {
            const JSON* errors = reply.find(path);
            if (errors == nullptr || !errors->isType(JSON::Type::Array)) continue;
            for (const JSON& error : errors->asArray()) texts.push_back(error.toString());
        }
    }
    return texts;
}

bool anyHolds(const std::vector<std::string>& texts, std::string_view part) {
    return std::ranges::any_of(texts, [&](const std::string& text) { return text.find(part) != std::string::npos; });
}

// The replies as a reader of a failure needs them: of a state message its mode and errors, of a configuration its
// name and outputs.
std::string joined(const std::vector<JSON>& replies) {
    std::string text;
    for (const JSON& reply : replies) {
        text += "\n      reply:";
        bool summed = false;
        for (const char* path : {"Mode", "Errors", "Configuration/Receiver/Errors", "Configuration/Pelidor/Name",
                                 "Configuration/Pelidor/Outputs", "Export", "Get/Configuration/Pelidor"}) {
            if (const JSON* member = reply.find(path)) {
                text += std::string(" ") + path + " " + member->toString().substr(0, 400);
                summed = true;
            }
        }
        if (!summed) text += " " + reply.toString().substr(0, 400);
    }
    return text.empty() ? " (no reply)" : text;
}

// How often each kind of event happened in the walks (not in those of shrinking): what the seeds cover.
std::map<std::string, std::size_t> tally;
bool tallying = true;
void count(const std::string& event) {
    if (tallying) ++tally[event];
}

struct Failure {
    std::string check;  // which check: a failure that keeps its check while commands are left out is the same one
    std::string detail;
};

// What the model holds of a slot: what its file holds, or nothing for a free slot.
struct SlotModel {
    std::optional<JSON> pelidor;
    // The elements of its "Targets" that an Update took and that the file keeps in their completed form.
    std::vector<bool> completedTargets;
};

// What the model holds of the running configuration.
struct RunningModel {
    std::size_t slot = 0;
    // The slot still holds the object that runs: a Start of it does nothing.
    bool objectInSlot = true;
    std::string name;
    std::string address;
    std::string model;
    std::vector<Out> outputs;
    // The outputs last asked of what runs, of which some may not have started.
    std::vector<Out> requested;
    // Whether what runs comes from the slot's file as it is: false once a Save has replaced the file.
    bool fromFile = true;
    // Sections as what runs shows them.
    std::map<std::string, std::string> shown;
    // Its Moxa PC section (nothing when it has none).
    std::optional<JSON> moxa;
};

// The Moxa PC's two lines of its own, whose modes its tool sets, and its bridged ports, in the order they are set.
const std::array<std::string, 2> moxaLines{"M1", "M2"};
const std::array<std::string, 4> moxaBridges{"M3", "M4", "M5", "M6"};
const std::array<std::string, 4> lineSettings{"BaudRate", "StopBits", "DataBits", "ParityBits"};

bool hasAnyLineSetting(const JSON& member) {
    return std::ranges::any_of(lineSettings, [&](const std::string& key) { return member.find(key) != nullptr; });
}
bool hasAllLineSettings(const JSON& member) {
    return std::ranges::all_of(lineSettings, [&](const std::string& key) { return member.find(key) != nullptr; });
}
// A member that sets a line's mode: a "Protocol" without a whole serial line beside it.
bool isLineMode(const JSON& member) { return member.find("Protocol") != nullptr && !hasAllLineSettings(member); }

const std::array<std::string, 7> shownSections{"Name", "IP", "Heading", "Vessel", "Tides", "GNSS", "Logging"};

// One walk of a sequence: a fresh runtime folder, fresh fake receivers and a fresh manager, the model beside them.
class Walk {
public:
    Walk() {
        Halvorn::Events::EventLogger::getInstance().open(runtime.path("Events.db"), 0, 0, 0);
        Halvorn::Events::EventLogger::getInstance().setTime(Halvorn::Core::DateTime(2024, 3, 1, 12, 0, 0));
        runtime.writeFile("Blocker", "a regular file");
        fs::create_directories(runtime.path("Out"));
        // COM6 names a device that is not there.
        runtime.writeFile("Resources/serialports.map", "COM6=" + runtime.path("com6").string() + "\n");
        Halvorn::SocketComms::SerialPortCatalogue::setResourcesDirectory(runtime.settings.resourcesDirectory);
        Trelmar::Input::setMoxaTool(std::make_shared<Trelmar::Input::MoxaTool>(moxaTool.folder()));
        choosePorts();
        receivers.push_back(std::make_unique<FakeKR3>(std::string(addressA)));
        receivers.push_back(std::make_unique<FakeKR3>(std::string(addressB)));
        model.receiversAt = {std::string(addressA), std::string(addressB)};
        startEngine();
    }
    ~Walk() {
        manager.reset();
        receivers.clear();
        Trelmar::Input::setMoxaTool({});
        Halvorn::SocketComms::SerialPortCatalogue::setResourcesDirectory({});
        Halvorn::Events::EventLogger::getInstance().shutdown();
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    // Sends the command, moves the model on, and checks the answer and every view; the first failure.
    std::optional<Failure> run(const Command& command) {
        failure.reset();
        switch (command.kind) {
            case Command::Kind::Save:
                save(command);
                break;
            case Command::Kind::Import:
                importDocument(command);
                break;
            case Command::Kind::Update:
                update(command);
                break;
            case Command::Kind::MoveReceiver:
                moveReceiver(command);
                break;
            case Command::Kind::Start:
                start(command.name);
                break;
            case Command::Kind::Stop:
                stop();
                break;
            case Command::Kind::Delete:
                remove(command.name);
                break;
            case Command::Kind::Restart:
                restartEngine();
                break;
            case Command::Kind::Hold:
                hold(command.port);
                break;
            case Command::Kind::Free:
                held[static_cast<std::size_t>(command.port)].reset();
                break;
            case Command::Kind::MoxaFails:
            case Command::Kind::MoxaWorks: {
                const bool fails = command.kind == Command::Kind::MoxaFails;
                moxaTool.setPortFailing(command.port, fails);
                model.lineFails[static_cast<std::size_t>(command.port)] = fails;
                break;
            }
        }
        if (!failure) checkMoxaCalls();
        if (!failure) checkViews();
        return failure;
    }

    // What runs, as the model has it.
    std::string summary() const {
        std::string text = model.running
                               ? "runs " + model.running->name + " from slot " + std::to_string(model.running->slot) +
                                     " with " + describeOutputs(model.running->outputs)
                               : std::string("nothing runs");
        text += "; slots:";
        for (const SlotModel& slot : model.slots) text += slot.pelidor ? " " + textOf(*slot.pelidor, "Name") : " -";
        return text + "; auto-start \"" + model.autoStart + '"';
    }

private:
    // ---- the world ----

    std::string resolve(std::string text) const {
        const std::vector<std::pair<std::string, std::string>> symbols{
            {"@V0", element(Out::V0)},
            {"@V1", element(Out::V1)},
            {"@V2", element(Out::V2)},
            {"@FG", element(Out::FG)},
            {"@FB", element(Out::FB)},
            {"@S6", element(Out::S6)},
            {"@REC", runtime.path("Recordings").string()},
            {"@NOTDIR", runtime.path("Blocker/Recordings").string()},
            {"@IPA", std::string(addressA)},
            {"@IPB", std::string(addressB)},
            {"@IPM", std::string(addressM)}};
        for (const auto& [symbol, meaning] : symbols) {
            for (std::size_t at = text.find(symbol); at != std::string::npos;
                 at = text.find(symbol, at + meaning.size())) {
                text.replace(at, symbol.size(), meaning);
            }
        }
        return text;
    }
    std::string element(Out out) const {
        switch (out) {
            case Out::V0:
            case Out::V1:
            case Out::V2:
                return R"({"Type":"VMS","OutputMethod":"WebSocket","Port":)" +
                       std::to_string(ports[static_cast<std::size_t>(portIndex(out))]) + "}";
            case Out::FG:
                return R"({"Type":"VMS","OutputMethod":"File","FileName":")" + runtime.path("Out/status.txt").string() +
                       R"("})";
            case Out::FB:
                return R"({"Type":"VMS","OutputMethod":"File","FileName":")" +
                       runtime.path("Blocker/status.txt").string() + R"("})";
            case Out::S6:
                return R"({"Type":"Tides","OutputMethod":"Serial","Port":"COM6","BaudRate":9600,"DataBits":8,)"
                       R"("StopBits":1,"ParityBits":"None","OnChange":true,"TidesOutput":"TideInfo"})";
        }
        return "null";
    }
    // How the engine names an output that could not start.
    std::string named(Out out) const {
        switch (out) {
            case Out::FG:
                return "VMS output on file " + runtime.path("Out/status.txt").string();
            case Out::FB:
                return "VMS output on file " + runtime.path("Blocker/status.txt").string();
            case Out::S6:
                return "Tides output on serial port COM6";
            default:
                return "VMS output on WebSocket port " +
                       std::to_string(ports[static_cast<std::size_t>(portIndex(out))]);
        }
    }
    // What a failed start's text names of an output: its port or its file.
    std::string cause(Out out) const {
        if (out == Out::FB) return runtime.path("Blocker").string();
        return std::to_string(ports[static_cast<std::size_t>(portIndex(out))]);
    }
    bool canStart(Out out) const {
        if (const int port = portIndex(out); port >= 0) return !held[static_cast<std::size_t>(port)].has_value();
        return out == Out::FG;
    }
    std::string describeOutputs(const std::vector<Out>& outputs) const {
        std::string text = "[";
        for (const Out out : outputs) {
            // Appended piece by piece: GCC's -O3 takes a literal plus a temporary for an overlapping copy (-Wrestrict).
            if (text.size() > 1) text += ',';
            text += symbolOf(out);
        }
        return text + "]";
    }
    // The outputs of a document's "Outputs" (null, missing or no list: none); an element the test did not send is a
    // failure of its own.
    std::optional<std::vector<Out>> outputsOf(const JSON& pelidor) const {
        const JSON* list = pelidor.isType(JSON::Type::Object) ? pelidor.find("Outputs") : nullptr;
        return list == nullptr ? std::vector<Out>{} : outputsIn(*list);
    }
    std::optional<std::vector<Out>> outputsIn(const JSON& list) const {
        std::vector<Out> outputs;
        if (!list.isType(JSON::Type::Array)) return outputs;
        for (const JSON& listed : list.asArray()) {
            const auto known = std::ranges::find_if(
                allOutputs, [&](Out out) { return canonical(JSON::parse(element(out))) == canonical(listed); });
            if (known == allOutputs.end()) return std::nullopt;
            outputs.push_back(*known);
        }
        return outputs;
    }
    std::vector<Out> fileOutputs(std::size_t slot) const {
        return outputsOf(*model.slots[slot].pelidor).value_or(std::vector<Out>{});
    }

    // Three free ports of the tests' own range (below the one the local ports of connections come from, and reserved
    // from every other test process), the same for every walk of this process: each walk's servers are gone with it.
    void choosePorts() {
        static const std::array<std::uint16_t, 3> chosen{TrelmarTools::freePort(), TrelmarTools::freePort(),
                                                         TrelmarTools::freePort()};
        std::ranges::copy(chosen, ports.begin());
    }
    void startEngine() {
        manager = std::make_unique<ConfigurationManager>(runtime.settings);
        manager->start();
        manager->completeStartup();
        manager->onClientConnect(client);
    }
    void hold(int port) {
        auto& slot = held[static_cast<std::size_t>(port)];
        const Out out = allOutputs[static_cast<std::size_t>(port)];
        // A port the engine serves cannot be taken; the model says which it serves.
        if (slot || (model.running && std::ranges::count(model.running->outputs, out) > 0)) return;
        try {
            slot.emplace(ports[static_cast<std::size_t>(port)]);
        } catch (const std::exception& error) {
            fail("ports", "the port of " + symbolOf(out) +
                              " cannot be held though nothing lists it as running: " + error.what());
        }
    }
    std::vector<JSON> send(const JSON& frame) {
        client.take();
        try {
            manager->onClientReceived(frame.toString(), client);
        } catch (const std::exception& error) {
            // The connection would end on it.
            fail("exception", "the command threw " + std::string(error.what()) + ": " + frame.toString());
        }
        return client.take();
    }
    std::size_t serialNotStartedLines() const {
        const std::string log = runtime.traceLog("OutputManager");
        const std::string line = named(Out::S6) + " not started";
        std::size_t count = 0;
        for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
        return count;
    }

    // ---- the model's rules ----

    void fail(std::string check, std::string detail) {
        if (!failure) failure = Failure{std::move(check), std::move(detail)};
    }
    std::optional<std::size_t> slotNamed(std::string_view name) const {
        for (std::size_t slot = 0; slot < model.slots.size(); ++slot) {
            if (model.slots[slot].pelidor && textOf(*model.slots[slot].pelidor, "Name") == name) return slot;
        }
        return std::nullopt;
    }
    bool nameTakenByOther(std::string_view name, std::optional<std::size_t> target) const {
        const std::optional<std::size_t> found = slotNamed(name);
        return found && found != target;
    }
    // The auto-start names a slot by its name: a rename takes it along.
    void renameAutoStart(std::size_t slot, const std::string& oldName, const std::string& newName) {
        if (!model.autoStart.empty() && model.autoStart == oldName && slotNamed(oldName) == slot) {
            model.autoStart = newName;
        }
    }
    void storeSlot(std::size_t slot, JSON pelidor, std::vector<bool> completedTargets = {}) {
        const std::string oldName = model.slots[slot].pelidor ? textOf(*model.slots[slot].pelidor, "Name") : "";
        const std::string newName = textOf(pelidor, "Name");
        if (!oldName.empty()) renameAutoStart(slot, oldName, newName);
        model.slots[slot] = SlotModel{std::move(pelidor), std::move(completedTargets)};
        if (model.running && model.running->slot == slot) model.running->objectInSlot = false;
    }

    void expectReplies(const std::vector<JSON>& replies, bool errors, std::string_view what) {
        const bool seen = std::ranges::any_of(replies, hasErrors);
        if (seen != errors) {
            fail(
                "answer: errors",
                std::string(what) + (errors ? ": expected errors, got none" : ": unexpected errors") + joined(replies));
        }
    }
    // The last reply that shows a configuration lists what runs; one that shows none says nothing runs.
    // A state message names the saved configurations in slot order, and as "Data" a monitoring port that serves.
    void checkStateMessages(const std::vector<JSON>& replies) {
        std::string names = "[";
        for (const SlotModel& slot : model.slots) {
            if (!slot.pelidor) continue;
            if (names.size() > 1) names += ',';
            names += JSON(textOf(*slot.pelidor, "Name")).toString();
        }
        names += ']';
        for (const JSON& reply : replies) {
            const JSON* list = reply.find("List");
            if (list == nullptr || !list->isType(JSON::Type::Array)) continue;
            std::string listed = "[";
            for (const JSON& entry : list->asArray()) {
                if (listed.size() > 1) listed += ',';
                listed +=
                    entry.isType(JSON::Type::Array) && !entry.asArray().empty() ? entry.asArray()[0].toString() : "?";
            }
            if (listed + "]" != names)
                fail("answer: list", "the state message lists " + listed + "], expected " + names);
        }
        for (auto reply = replies.rbegin(); reply != replies.rend(); ++reply) {
            const JSON* data = reply->find("Data");
            if (data == nullptr) continue;
            std::set<std::string> serving;
            if (model.running) {
                for (const Out out : model.running->outputs) {
                    if (portIndex(out) >= 0)
                        serving.insert(std::to_string(ports[static_cast<std::size_t>(portIndex(out))]));
                }
            }
            const bool named = serving.empty() ? data->toString() == "0" : serving.contains(data->toString());
            if (!named)
                fail("answer: data", "\"Data\" is " + data->toString() + " while " +
                                         (model.running ? describeOutputs(model.running->outputs) : "nothing") +
                                         " runs");
            return;
        }
    }

    void checkAnswerShowsWhatRuns(const std::vector<JSON>& replies) {
        checkStateMessages(replies);
        for (auto reply = replies.rbegin(); reply != replies.rend(); ++reply) {
            if (const JSON* pelidor = reply->find("Configuration/Pelidor")) {
                if (!model.running) {
                    fail("answer: running",
                         "the answer shows a running configuration, the model none" + joined(replies));
                    return;
                }
                const std::optional<std::vector<Out>> listed = outputsOf(*pelidor);
                if (listed != model.running->outputs) {
                    fail("answer: outputs",
                         "the answer lists " + (listed ? describeOutputs(*listed) : "unknown outputs") + ", expected " +
                             describeOutputs(model.running->outputs) + joined(replies));
                }
                checkMoxaShown(*pelidor, "the answer");
                return;
            }
            if (const JSON* mode = reply->find("Mode")) {
                if (model.running && mode->toString() == R"("Configuration")") {
                    fail("answer: running",
                         "the answer says nothing runs, the model runs " + model.running->name + joined(replies));
                }
                return;
            }
        }
    }

    // ---- the Moxa PC ----

    // Sets a line's mode as the engine has the tool do it: the call made, and whether the mode is set now. A mode
    // that is no text, or no mode of the tool's, is not set and makes no call.
    bool setLineMode(std::size_t line, const JSON& member) {
        const JSON* protocol = member.find("Protocol");
        if (protocol == nullptr || !protocol->isType(JSON::Type::String)) return false;
        const std::string text = protocol->get<std::string>();
        const char* mode = text == "RS232" ? "0" : text == "RS422" ? "3" : nullptr;
        if (mode == nullptr) return false;
        moxaCalls.push_back("-p " + std::to_string(line) + " -m " + mode);
        if (model.lineFails[line]) return false;
        model.lineModes[line] = text;
        return true;
    }
    // The section a Start runs with: the file's (the default one when the file has none), less each line whose mode
    // was not set and each bridged port not set up (one refused for its serial line, and every port after it).
    JSON startMoxa(const JSON& pelidor) {
        const JSON* file = pelidor.find("MoxaPc");
        JSON section =
            file != nullptr ? *file : JSON::parse(R"({"M1":{"Protocol":"RS232"},"M2":{"Protocol":"RS232"}})");
        if (!section.isType(JSON::Type::Object)) return section;
        for (std::size_t line = 0; line < moxaLines.size(); ++line) {
            const JSON* member = section.find(moxaLines[line]);
            if (member != nullptr && isLineMode(*member) && !setLineMode(line, *member)) {
                count("moxa: a line's mode not set at a start");
                section.erase(moxaLines[line]);
            }
        }
        bool refused = false;
        for (const std::string& port : moxaBridges) {
            const JSON* member = section.find(port);
            if (member == nullptr) continue;
            refused = refused || (hasAnyLineSetting(*member) && !hasAllLineSettings(*member));
            if (refused) {
                count("moxa: a bridge refused at a start");
                section.erase(port);
            }
        }
        return section;
    }
    // An Update's section applied to what runs: each line or bridge it changes is set; one refused for its serial
    // line ends the bridges, and then only the ports set before it are recorded. Null takes the Moxa PC's
    // configuration down: every bridge goes, and what runs shows null.
    void updateMoxa(const JSON& sent, RunningModel& running, bool& errors, std::vector<std::string>& mustName) {
        if (sent.isType(JSON::Type::Null)) {
            count("moxa: update to null");
            running.moxa = JSON();
            return;
        }
        if (!sent.isType(JSON::Type::Object)) return;
        JSON current = running.moxa.value_or(JSON());
        const auto unchanged = [&current](const std::string& port, const JSON& member) {
            const JSON* old = current.find(port);
            return old != nullptr && old->toString() == member.toString();
        };
        std::vector<std::string> set;
        std::vector<std::string> failed;
        for (std::size_t line = 0; line < moxaLines.size(); ++line) {
            const JSON* member = sent.find(moxaLines[line]);
            if (member == nullptr || unchanged(moxaLines[line], *member) || !isLineMode(*member)) continue;
            (setLineMode(line, *member) ? set : failed).push_back(moxaLines[line]);
        }
        bool refused = false;
        for (const std::string& port : moxaBridges) {
            const JSON* member = sent.find(port);
            if (member == nullptr || unchanged(port, *member) || member->find("Protocol") != nullptr) continue;
            if (hasAnyLineSetting(*member) && !hasAllLineSettings(*member)) {
                refused = true;
                break;
            }
            set.push_back(port);
        }
        if (!refused || !set.empty()) {
            if (!current.isType(JSON::Type::Object)) current = JSON(JSON::Object{});
            for (const std::string& port : set) current[port] = sent.at(port);
            running.moxa = current;
        }
        if (refused) {
            count("moxa: update refused");
            errors = true;
            mustName.emplace_back("Incorrect configuration sent to MOXA PC");
        }
        for (const std::string& port : failed) {
            count("moxa: a line's mode not set at an update");
            errors = true;
            mustName.push_back("Failure configuring Moxa Port: " + port);
        }
    }
    // The tool was called as the model says, in that order (its probe, "-p 0" alone, aside).
    void checkMoxaCalls() {
        const std::vector<std::string> calls = moxaTool.calls();
        std::vector<std::string> made;
        for (std::size_t index = moxaCallsSeen; index < calls.size(); ++index) {
            if (calls[index].find(" -m ") != std::string::npos) made.push_back(calls[index]);
        }
        moxaCallsSeen = calls.size();
        const std::vector<std::string> expected = std::exchange(moxaCalls, {});
        if (made != expected) {
            const auto text = [](const std::vector<std::string>& lines) {
                std::string joinedLines = "[";
                for (const std::string& line : lines) {
                    if (joinedLines.size() > 1) joinedLines += ", ";
                    joinedLines += line;
                }
                return joinedLines + "]";
            };
            fail("moxa: calls", "the Moxa tool was called " + text(made) + ", expected " + text(expected));
        }
    }
    // What runs shows a line's mode only once the tool has set it.
    void checkMoxaShown(const JSON& pelidor, const std::string& view) {
        const std::string shown = memberText(pelidor, "MoxaPc");
        const std::string expected = model.running->moxa ? canonical(*model.running->moxa) : "missing";
        if (shown != expected) {
            fail("get: MoxaPc", view + " shows the Moxa PC section " + shown + ", expected " + expected);
            return;
        }
        for (std::size_t line = 0; line < moxaLines.size(); ++line) {
            const JSON* protocol = pelidor.find("MoxaPc/" + moxaLines[line] + "/Protocol");
            if (protocol == nullptr || !protocol->isType(JSON::Type::String)) continue;
            if (model.lineModes[line] != protocol->get<std::string>()) {
                fail("moxa: shown, not set", view + " shows " + moxaLines[line] + " as " + protocol->toString() +
                                                 " while the line is set to " +
                                                 model.lineModes[line].value_or("nothing known"));
                return;
            }
        }
    }

    // The Start of a slot's file (a client's Start, an Update's restart, the auto-start): its receiver is checked (the
    // one that runs is taken as checked), then what ran stops and the file is set up. A Start fails on the first
    // monitoring port or file it cannot take, or on a recordings folder it cannot make; a serial line that does not
    // open is left out and named by the output manager. An Update's restart (updateRule) sets the outputs up as an
    // Update does: each that cannot start is named in the answer, the others run, and only the recordings folder
    // fails it. True when the configuration runs.
    bool startSlot(std::size_t slot, const std::vector<JSON>* answer, bool updateRule, std::size_t serialLinesBefore) {
        const std::vector<JSON> none;
        const std::vector<JSON>& replies = answer != nullptr ? *answer : none;
        const JSON& pelidor = *model.slots[slot].pelidor;
        const std::string address = textOf(pelidor, "IP");
        const std::string receiverModel = textOf(pelidor, "Receiver");
        const bool checked = model.running && model.running->address == address && model.running->model == "KR3" &&
                             receiverModel == "KR3";
        const std::vector<std::string> errors = errorTexts(replies);
        if (!checked && (receiverModel != "KR3" || !model.receiversAt.contains(address))) {
            // No receiver to check: what ran runs on.
            count("start: no receiver to check");
            if (answer != nullptr && errors.empty()) {
                fail("start: receiver", "a Start without a receiver is answered without errors" + joined(replies));
            }
            return false;
        }
        model.running.reset();

        std::optional<std::string> failedOn;
        bool loggingFails = false;
        if (const JSON* logging = pelidor.find("Logging");
            logging != nullptr && logging->isType(JSON::Type::Object) &&
            logging->contains("Directory", JSON::Type::String) &&
            logging->at("Directory").get<std::string>() == runtime.path("Blocker/Recordings").string()) {
            failedOn = runtime.path("Blocker").string();
            loggingFails = true;
        }
        const std::vector<Out> configured = fileOutputs(slot);
        std::vector<Out> running;
        std::vector<Out> cannot;
        for (const Out out : configured) {
            if (canStart(out)) {
                running.push_back(out);
            } else {
                cannot.push_back(out);
                if (!failedOn && out != Out::S6) failedOn = cause(out);
            }
        }
        if (failedOn && (!updateRule || loggingFails)) {
            count(loggingFails ? "start: fails on its recordings folder" : "start: fails on an output");
            if (answer != nullptr && !anyHolds(errors, *failedOn)) {
                fail("start: named", "a failed Start does not name " + *failedOn + joined(replies));
            }
            return false;
        }
        if (updateRule && !cannot.empty()) {
            for (const Out out : cannot) {
                if (!anyHolds(errors, named(out) + " could not be started")) {
                    fail("restart: named", "the restart does not name " + symbolOf(out) + joined(replies));
                }
            }
        } else if (!errors.empty()) {
            fail("start: errors", "a Start that runs is answered with errors" + joined(replies));
        }
        if (std::ranges::count(cannot, Out::S6) > 0 && serialNotStartedLines() == serialLinesBefore &&
            !anyHolds(errors, named(Out::S6))) {
            fail("start: named", "the serial line left out of a Start is named nowhere");
        }
        count(cannot.empty() ? "start: runs every output" : "start: runs, some outputs left out");
        RunningModel started;
        started.slot = slot;
        started.name = textOf(pelidor, "Name");
        started.address = address;
        started.model = receiverModel;
        started.outputs = running;
        started.requested = configured;
        for (const std::string& key : shownSections) started.shown[key] = memberText(pelidor, key);
        started.moxa = startMoxa(pelidor);
        model.running = std::move(started);
        model.autoStart = model.running->name;
        return true;
    }

    void save(const Command& command) {
        const JSON pelidor = JSON::parse(resolve(membersText(command)));
        JSON document(JSON::Object{{"Configuration", JSON(JSON::Object{{"Pelidor", pelidor}})}});
        if (!command.name.empty()) document["OldName"] = JSON(command.name);
        const std::vector<JSON> replies = send(JSON(JSON::Object{{"Save", document}}));
        store(pelidor, command.name, replies, "save");
    }

    void importDocument(const Command& command) {
        const JSON pelidor = JSON::parse(resolve(membersText(command)));
        std::string text = JSON(JSON::Object{{"Configuration", JSON(JSON::Object{{"Pelidor", pelidor}})}}).toString();
        if (!command.name.empty()) text.resize(text.size() / 2);
        const std::vector<JSON> replies =
            send(JSON(JSON::Object{{"Import", JSON(JSON::Array{JSON(textOf(pelidor, "Name") + ".kjc"), JSON(text)})}}));
        if (command.name.empty()) {
            store(pelidor, "", replies, "import");
            return;
        }
        count("import: no JSON");
        expectReplies(replies, true, "Import of a text cut short");
        if (!anyHolds(errorTexts(replies), "Invalid configuration file")) {
            fail("answer: import",
                 "an Import of a text cut short is not answered as an invalid file" + joined(replies));
        }
        checkAnswerShowsWhatRuns(replies);
    }

    // A Save (with its old name, or none) or an Import stores the document as sent into the slot it names, or into
    // the first free one.
    void store(const JSON& pelidor, const std::string& oldName, const std::vector<JSON>& replies,
               const std::string& what) {
        std::optional<std::size_t> target;
        bool refused = !isStorable(pelidor);
        if (!refused && !oldName.empty()) {
            target = slotNamed(oldName);
            refused = !target;
        }
        refused = refused || nameTakenByOther(textOf(pelidor, "Name"), target);
        if (!refused && !target) {
            for (std::size_t slot = 0; slot < model.slots.size() && !target; ++slot) {
                if (!model.slots[slot].pelidor) target = slot;
            }
            refused = !target;
        }
        expectReplies(replies, refused, what);
        count(what + (refused ? ": refused" : oldName.empty() ? ": new" : ": over a slot"));
        if (!refused) {
            if (model.running && model.running->slot == *target) count(what + ": over the running slot");
            storeSlot(*target, pelidor);
            if (model.running && model.running->slot == *target) model.running->fromFile = false;
        }
        checkAnswerShowsWhatRuns(replies);
    }

    void remove(const std::string& name) {
        const std::vector<JSON> replies = send(JSON(JSON::Object{{"Delete", JSON(name)}}));
        const std::optional<std::size_t> slot = slotNamed(name);
        const bool refused = slot && model.running && model.running->slot == *slot;
        expectReplies(replies, refused, "Delete");
        if (slot && !refused) model.slots[*slot] = SlotModel{};
        checkAnswerShowsWhatRuns(replies);
    }

    void start(const std::string& name) {
        const std::size_t serialLines = serialNotStartedLines();
        const std::vector<JSON> replies = send(JSON(JSON::Object{{"Start", JSON(JSON::Array{JSON(name), JSON("")})}}));
        const std::optional<std::size_t> slot = slotNamed(name);
        if (!slot) {
            expectReplies(replies, true, "Start of a name no slot carries");
            return;
        }
        if (model.running && model.running->slot == *slot && model.running->objectInSlot) {
            count("start: of what runs");
            if (!replies.empty()) fail("answer: start", "a Start of what runs is answered" + joined(replies));
            return;
        }
        startSlot(*slot, &replies, false, serialLines);
        checkAnswerShowsWhatRuns(replies);
    }

    void stop() {
        const std::vector<JSON> replies = send(JSON::parse(R"({"Stop":true})"));
        if (!model.running) {
            if (!replies.empty()) fail("answer: stop", "a Stop with nothing running is answered" + joined(replies));
            return;
        }
        model.running.reset();
        model.autoStart.clear();
        expectReplies(replies, false, "Stop");
        checkAnswerShowsWhatRuns(replies);
    }

    void restartEngine() {
        count(model.running ? "engine restart while running" : "engine restart");
        manager.reset();
        const std::size_t serialLines = serialNotStartedLines();
        client.take();
        startEngine();
        const std::vector<JSON> replies = client.take();
        model.running.reset();
        if (const std::optional<std::size_t> slot = slotNamed(model.autoStart)) {
            // The auto-start's outcome is traced, not answered: its failure is seen in what runs.
            startSlot(*slot, nullptr, false, serialLines);
        }
        checkAnswerShowsWhatRuns(replies);
    }

    void moveReceiver(const Command& command) {
        const std::string address = resolve(command.address);
        const JSON frame =
            JSON::parse(R"({"Update":{"Receiver":{"IP":{"Mode":"Static","Address":")" + address +
                        R"(","SubnetMask":"255.255.255.0","Gateway":"127.0.0.1","DNS":"127.0.0.53"}}}})");
        if (!model.running) {
            const std::vector<JSON> replies = send(frame);
            if (!replies.empty())
                fail("answer: update", "an Update with nothing running is answered" + joined(replies));
            return;
        }
        // A receiver moves only to an address no other receiver takes.
        if (model.receiversAt.contains(address)) return;
        const std::vector<JSON> replies = send(frame);
        count(model.running->requested == model.running->outputs ? "receiver moves"
                                                                 : "receiver moves, outputs left out");
        RunningModel& running = *model.running;
        model.receiversAt.erase(running.address);
        model.receiversAt.insert(address);
        running.address = address;
        running.shown["IP"] = JSON(address).toString();
        // The file follows the receiver, whatever else became of the update.
        JSON pelidor = *model.slots[running.slot].pelidor;
        pelidor["IP"] = JSON(address);
        storeSlot(running.slot, std::move(pelidor), model.slots[running.slot].completedTargets);

        // The restart on the new address sets up the outputs as an Update does: of those last asked for, each that can
        // start runs (those that ran among them) and each that cannot is named.
        const std::shared_ptr<Trelmar::Configuration::Configuration> active = manager->getActiveConfiguration();
        if (active == nullptr) {
            fail("receiver update: running",
                 "the configuration no longer runs after its receiver moved" + joined(replies));
            model.running.reset();
            return;
        }
        std::vector<Out> expected;
        std::vector<Out> cannot;
        for (const Out out : running.requested) (canStart(out) ? expected : cannot).push_back(out);
        const std::optional<std::vector<Out>> listed = outputsOf(active->getJSON().at("Configuration").at("Pelidor"));
        if (listed != expected) {
            fail("receiver update: outputs",
                 "after the receiver moved, what runs lists " +
                     (listed ? describeOutputs(*listed) : std::string("unknown outputs")) + ", expected " +
                     describeOutputs(expected) + "; " + describeOutputs(running.outputs) + " ran, " +
                     describeOutputs(running.requested) + " were asked for" + joined(replies));
            return;
        }
        running.outputs = expected;
        const std::vector<std::string> errors = errorTexts(replies);
        if (!errors.empty() && cannot.empty()) {
            fail("answer: errors", "a receiver that moved is answered with errors" + joined(replies));
        }
        for (const Out out : cannot) {
            if (!anyHolds(errors, named(out) + " could not be started")) {
                fail("receiver update: named", "the answer does not name " + symbolOf(out) + joined(replies));
            }
        }
        checkAnswerShowsWhatRuns(replies);
    }

    void update(const Command& command) {
        const JSON members = JSON::parse(resolve(membersText(command)));
        const std::size_t serialLines = serialNotStartedLines();
        const std::vector<JSON> replies =
            send(JSON(JSON::Object{{"Update", JSON(JSON::Object{{"Pelidor", members}})}}));
        if (!model.running) {
            if (!replies.empty())
                fail("answer: update", "an Update with nothing running is answered" + joined(replies));
            return;
        }
        const std::size_t slot = model.running->slot;
        JSON sections(JSON::Object{});
        for (const JSON::Member& member : members.asObject()) {
            if (takenByMerge(member.first, member.second)) sections[member.first] = member.second;
        }
        const SlotModel before = model.slots[slot];
        JSON merged = *before.pelidor;
        merged.update(sections);
        if (!isStorable(merged) || nameTakenByOther(textOf(merged, "Name"), slot)) {
            count("update: cannot be stored");
            expectReplies(replies, true, "Update that cannot be stored");
            return;
        }

        // "Outputs": null asks for no outputs.
        const JSON* outputsMember = sections.find("Outputs");
        const bool nullOutputs = outputsMember != nullptr && outputsMember->isType(JSON::Type::Null);

        std::vector<bool> completed;
        if (sections.find("Targets") == nullptr) completed = before.completedTargets;
        storeSlot(slot, merged, completed);
        RunningModel& running = *model.running;

        const JSON* modelMember = sections.find("Receiver");
        const JSON* addressMember = sections.find("IP");
        if ((modelMember != nullptr && modelMember->get<std::string>() != running.model) ||
            (addressMember != nullptr && addressMember->get<std::string>() != running.address)) {
            // A restart: what ran stops, and the slot's file starts.
            count("update: restart");
            model.running.reset();
            model.autoStart.clear();
            if (replies.empty() || memberText(replies.front(), "Mode") != R"("Configuration")") {
                fail("answer: restart", "the restart does not begin with the stop's state message" + joined(replies));
                return;
            }
            const std::vector<JSON> started(replies.begin() + 1, replies.end());
            startSlot(slot, &started, true, serialLines);
            checkAnswerShowsWhatRuns(replies);
            return;
        }

        // In place: each named section applied on its own; a failed one keeps what ran.
        bool errors = false;
        std::vector<std::string> mustName;
        if (const JSON* name = sections.find("Name")) {
            running.name = name->get<std::string>();
            running.shown["Name"] = canonical(*name);
        }
        if (const JSON* heading = sections.find("Heading")) running.shown["Heading"] = canonical(*heading);
        if (const JSON* vessel = sections.find("Vessel")) {
            const JSON* points = vessel->isType(JSON::Type::Object) ? vessel->find("Reference") : nullptr;
            if (points != nullptr && points->isType(JSON::Type::Array) && points->asArray().size() >= 2) {
                running.shown["Vessel"] = canonical(*vessel);
            } else {
                errors = true;
            }
        }
        if (const JSON* targets = sections.find("Targets")) {
            const TargetsTaken taken = takeTargets(*targets);
            if (!taken.list) {
                errors = true;
            } else {
                model.slots[slot].completedTargets = taken.elements;
                mustName.insert(mustName.end(), taken.refusedIds.begin(), taken.refusedIds.end());
                errors = errors || !taken.refusedIds.empty();
            }
        }
        // Tides and GNSS are applied only when they differ from what runs (a missing section counts as null).
        const auto changed = [&running](const std::string& key, const JSON& value) {
            const std::string shown = running.shown[key];
            return (shown == "missing" ? std::string("null") : shown) != canonical(value);
        };
        if (const JSON* tides = sections.find("Tides"); tides != nullptr && changed("Tides", *tides)) {
            if (tides->isType(JSON::Type::Null) || tides->contains("ReferencePoint", JSON::Type::String)) {
                running.shown["Tides"] = canonical(*tides);
            } else {
                errors = true;
            }
        }
        if (const JSON* gnss = sections.find("GNSS"); gnss != nullptr && changed("GNSS", *gnss)) {
            if (gnss->contains("ScintillationDetection", JSON::Type::String)) {
                running.shown["GNSS"] = canonical(*gnss);
            } else {
                errors = true;
            }
        }
        if (const JSON* moxa = sections.find("MoxaPc")) updateMoxa(*moxa, running, errors, mustName);
        if (const JSON* outputs = sections.find("Outputs")) {
            const std::vector<Out> asked = outputsIn(*outputs).value_or(std::vector<Out>{});
            if (asked != running.outputs) {
                std::vector<Out> started;
                for (const Out out : asked) {
                    if (canStart(out)) {
                        started.push_back(out);
                    } else {
                        errors = true;
                        mustName.push_back(named(out));
                    }
                }
                running.outputs = started;
            }
            running.requested = asked;
            running.fromFile = true;
        }
        if (nullOutputs) {
            // Every output is taken down (the model's list of what runs is empty now), and Get and the answer show
            // null as the file does.
            count("update: outputs null");
            const std::shared_ptr<Trelmar::Configuration::Configuration> active = manager->getActiveConfiguration();
            const std::string shown =
                active ? memberText(active->getJSON().at("Configuration").at("Pelidor"), "Outputs") : "nothing runs";
            std::string answered = "null";
            for (auto reply = replies.rbegin(); reply != replies.rend(); ++reply) {
                if (const JSON* pelidor = reply->find("Configuration/Pelidor")) {
                    answered = memberText(*pelidor, "Outputs");
                    break;
                }
            }
            if (shown != "null" || answered != "null") {
                fail("update: null outputs", "\"Outputs\": null is shown by Get as " + shown +
                                                 " and by the answer as " + answered + joined(replies));
            }
        }
        count(errors ? "update: in place, with errors" : "update: in place");
        if (!running.requested.empty() && running.requested != running.outputs) count("update: outputs left out");
        expectReplies(replies, errors, "Update");
        const std::vector<std::string> texts = errorTexts(replies);
        for (const std::string& name : mustName) {
            if (!anyHolds(texts, name)) fail("update: named", "the answer does not name " + name + joined(replies));
        }
        for (const Out out : running.outputs) {
            if (anyHolds(texts, named(out) + " could not")) {
                fail("update: named", "the answer names " + symbolOf(out) + ", which runs" + joined(replies));
            }
        }
        checkAnswerShowsWhatRuns(replies);
    }

    // ---- the views ----

    static std::string slotFile(std::size_t slot) { return "Configurations/" + std::to_string(slot) + ".kjc"; }

    // A stored "Pelidor" section against the model's: each member as the client sent it last, the targets an Update
    // took in their completed form.
    std::optional<std::string> differs(const JSON& stored, const SlotModel& expected) const {
        const JSON& pelidor = *expected.pelidor;
        std::set<std::string> keys;
        for (const JSON::Member& member : pelidor.asObject()) keys.insert(member.first);
        if (stored.isType(JSON::Type::Object)) {
            for (const JSON::Member& member : stored.asObject()) keys.insert(member.first);
        }
        for (const std::string& key : keys) {
            const std::string want = memberText(pelidor, key);
            const std::string have = memberText(stored, key);
            if (key == "Targets" && !expected.completedTargets.empty() &&
                pelidor.contains("Targets", JSON::Type::Array)) {
                const JSON::Array& sent = pelidor.at("Targets").asArray();
                const JSON* kept = stored.find("Targets");
                bool same = kept != nullptr && kept->isType(JSON::Type::Array) && kept->asArray().size() == sent.size();
                for (std::size_t i = 0; same && i < sent.size(); ++i) {
                    same = expected.completedTargets[i] ? isCompletedFormOf(kept->asArray()[i], sent[i])
                                                        : canonical(kept->asArray()[i]) == canonical(sent[i]);
                }
                if (!same) return key + ": " + have + ", expected " + want + " (the targets taken completed)";
                continue;
            }
            if (want != have) return key + ": " + have + ", expected " + want;
        }
        return std::nullopt;
    }

    void checkViews() {
        for (std::size_t slot = 0; slot < model.slots.size() && !failure; ++slot) {
            const SlotModel& expected = model.slots[slot];
            const std::string text = runtime.readFile(slotFile(slot));
            if (!expected.pelidor) {
                if (!text.empty()) fail("file: free slot", "slot " + std::to_string(slot) + " holds " + text);
                continue;
            }
            const std::string name = textOf(*expected.pelidor, "Name");
            const std::optional<JSON> file = parsed(text);
            const JSON* stored = file ? file->find("Configuration/Pelidor") : nullptr;
            if (stored == nullptr) {
                fail("file: slot", "slot " + std::to_string(slot) + " (" + name + ") holds " + text);
                continue;
            }
            if (const std::optional<std::string> difference = differs(*stored, expected)) {
                fail("file: " + difference->substr(0, difference->find(':')),
                     "the file of slot " + std::to_string(slot) + " (" + name + "): " + *difference);
                continue;
            }
            const std::vector<JSON> exported = send(JSON(JSON::Object{{"Export", JSON(name)}}));
            const JSON* exportText = exported.size() == 1 ? exported.front().find("Export") : nullptr;
            const std::optional<JSON> exportedDocument =
                exportText != nullptr && exportText->isType(JSON::Type::Array) && exportText->asArray().size() == 2
                    ? parsed(exportText->asArray()[1].get<std::string>())
                    : std::nullopt;
            const JSON* exportedPelidor = exportedDocument ? exportedDocument->find("Configuration/Pelidor") : nullptr;
            if (exportedPelidor == nullptr) {
                fail("export", "no Export of " + name + joined(exported));
                continue;
            }
            if (const std::optional<std::string> difference = differs(*exportedPelidor, expected)) {
                fail("export: " + difference->substr(0, difference->find(':')),
                     "the Export of " + name + ": " + *difference);
                continue;
            }
            // Get of the running configuration's slot shows what runs, under the slot's name, whatever a Save named the
            // slot since; of any other, the configuration's file.
            const std::vector<JSON> got = send(JSON(JSON::Object{{"Get", JSON(name)}}));
            const JSON* gotPelidor = got.size() == 1 ? got.front().find("Get/Configuration/Pelidor") : nullptr;
            if (model.running && slot == model.running->slot) {
                const std::shared_ptr<Trelmar::Configuration::Configuration> active = manager->getActiveConfiguration();
                JSON runs = active ? active->getJSON().at("Configuration").at("Pelidor") : JSON();
                if (active) runs["Name"] = JSON(name);
                if (gotPelidor == nullptr || canonical(*gotPelidor) != canonical(runs)) {
                    fail("running: Get shows what runs",
                         "Get of " + name + joined(got) + "\n    what runs " + canonical(runs));
                }
                continue;
            }
            if (gotPelidor == nullptr || canonical(*gotPelidor) != canonical(*exportedPelidor)) {
                fail("stopped: Get equals Export",
                     "Get of " + name + joined(got) + "\n    Export " + canonical(*exportedPelidor));
            }
        }
        if (failure) return;

        const std::shared_ptr<Trelmar::Configuration::Configuration> active = manager->getActiveConfiguration();
        if ((active != nullptr) != model.running.has_value()) {
            fail("running", active ? "a configuration runs, the model runs none"
                                   : "nothing runs, the model runs " + model.running->name);
            return;
        }
        std::vector<Out> running;
        if (model.running) {
            const JSON& pelidor = active->getJSON().at("Configuration").at("Pelidor");
            const std::optional<std::vector<Out>> listed = outputsOf(pelidor);
            if (listed != model.running->outputs) {
                fail("get: outputs", "Get of what runs lists " +
                                         (listed ? describeOutputs(*listed) : memberText(pelidor, "Outputs")) +
                                         ", expected " + describeOutputs(model.running->outputs));
                return;
            }
            checkMoxaShown(pelidor, "Get of what runs");
            if (failure) return;
            // A section that is missing and one that is null are both off.
            const auto off = [](std::string text) { return text == "missing" ? std::string("null") : text; };
            for (const std::string& key : shownSections) {
                if (off(memberText(pelidor, key)) != off(model.running->shown[key])) {
                    fail("get: " + key, "what runs shows " + key + " " + memberText(pelidor, key) + ", expected " +
                                            model.running->shown[key]);
                    return;
                }
            }
            // What runs comes from the file, or from an Update that named it and that the file keeps.
            if (model.running->fromFile) {
                const std::vector<Out> file = fileOutputs(model.running->slot);
                for (const Out out : model.running->outputs) {
                    if (std::ranges::count(file, out) == 0) {
                        fail("running: in the file",
                             symbolOf(out) + " runs and is not in the file " + describeOutputs(file));
                        return;
                    }
                }
            }
            running = model.running->outputs;
            const auto served = static_cast<std::size_t>(std::ranges::count_if(running, isServed));
            if (const std::size_t encoders = active->getOutputManager()->getEncoderCount(); encoders != served) {
                fail("running: encoders", std::to_string(encoders) + " encoders for " + describeOutputs(running));
                return;
            }
        }
        for (std::size_t port = 0; port < ports.size(); ++port) {
            if (held[port]) continue;
            const bool listed = std::ranges::count(running, allOutputs[port]) > 0;
            if (EngineTest::portAccepts(ports[port]) != listed) {
                fail("running: ports", "the port of " + symbolOf(allOutputs[port]) +
                                           (listed ? " is listed and does not accept" : " accepts and is not listed"));
                return;
            }
        }
        if (runtime.readFile("Resources/autostart.kif") != model.autoStart) {
            fail("auto-start", "the auto-start file names \"" + runtime.readFile("Resources/autostart.kif") +
                                   "\", expected \"" + model.autoStart + '"');
        }
    }

    struct Model {
        std::array<SlotModel, ConfigurationManager::slotCount> slots;
        std::optional<RunningModel> running;
        std::string autoStart;
        std::set<std::string> receiversAt;
        // The modes the Moxa PC's lines are set to (nothing while not known), and which of them its tool fails to set.
        std::array<std::optional<std::string>, 2> lineModes;
        std::array<bool, 2> lineFails{};
    };

    RuntimeDirectory runtime;
    std::array<std::uint16_t, 3> ports{};
    std::array<std::optional<TrelmarTools::HeldPort>, 3> held;
    std::vector<std::unique_ptr<FakeKR3>> receivers;
    std::unique_ptr<ConfigurationManager> manager;
    Client client;
    Model model;
    std::optional<Failure> failure;
    TrelmarTools::FakeMoxaTool moxaTool;
    // The tool's calls checked so far, and those the command is to make, in order.
    std::size_t moxaCallsSeen = 0;
    std::vector<std::string> moxaCalls;
};

// ---- Walking, shrinking and reporting ---------------------------------------------------------------------------

struct Outcome {
    std::optional<Failure> failure;
    std::size_t failedAt = 0;  // the index of the command after which it failed
};

// With told, each command is written to the error stream with what then runs.
Outcome walk(const std::vector<Command>& commands, bool told = false) {
    Walk engine;
    for (std::size_t index = 0; index < commands.size(); ++index) {
        const auto began = std::chrono::steady_clock::now();
        std::optional<Failure> failure = engine.run(commands[index]);
        if (told) {
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
            std::cerr << index + 1 << ". " << describe(commands[index]) << "\n   " << engine.summary() << " ("
                      << took.count() << " ms)\n";
        }
        if (failure) return {std::move(failure), index};
    }
    return {};
}

// Leaves out commands while the same check still fails: first the commands after the failure, then halves, quarters
// and so on down to single commands, until no single command can go.
std::pair<std::vector<Command>, Outcome> shrink(std::vector<Command> commands, Outcome outcome) {
    const std::string check = outcome.failure->check;
    commands.resize(outcome.failedAt + 1);
    for (std::size_t chunk = std::max<std::size_t>(commands.size() / 2, 1);;
         chunk = std::max<std::size_t>(chunk / 2, 1)) {
        bool removed = false;
        for (std::size_t from = 0; from < commands.size();) {
            std::vector<Command> candidate = commands;
            candidate.erase(candidate.begin() + static_cast<std::ptrdiff_t>(from),
                            candidate.begin() + static_cast<std::ptrdiff_t>(std::min(from + chunk, candidate.size())));
            Outcome tried = candidate.empty() ? Outcome{} : walk(candidate);
            if (tried.failure && tried.failure->check == check) {
                candidate.resize(tried.failedAt + 1);
                commands = std::move(candidate);
                outcome = std::move(tried);
                removed = true;
            } else {
                from += chunk;
            }
        }
        if (chunk == 1 && !removed) break;
    }
    // Then the members of Saves and Updates that it does without (a Save keeps its name, address and model).
    for (std::size_t index = 0; index < commands.size(); ++index) {
        for (std::size_t member = 0; member < commands[index].members.size();) {
            const std::string& key = commands[index].members[member].first;
            const bool stores =
                commands[index].kind == Command::Kind::Save || commands[index].kind == Command::Kind::Import;
            if (stores && (key == "Name" || key == "IP" || key == "Receiver")) {
                ++member;
                continue;
            }
            std::vector<Command> candidate = commands;
            candidate[index].members.erase(candidate[index].members.begin() + static_cast<std::ptrdiff_t>(member));
            Outcome tried = walk(candidate);
            if (tried.failure && tried.failure->check == check && tried.failedAt + 1 == candidate.size()) {
                commands = std::move(candidate);
                outcome = std::move(tried);
            } else {
                ++member;
            }
        }
    }
    return {commands, outcome};
}

std::string report(std::uint64_t seed, std::size_t length, const std::vector<Command>& commands,
                   const Outcome& outcome) {
    std::ostringstream text;
    text << "seed " << seed << " breaks the rule (" << outcome.failure->check << "); the shortest sequence of its "
         << length << " commands that still does, " << commands.size() << " commands:\n";
    for (std::size_t index = 0; index < commands.size(); ++index) {
        text << "  " << index + 1 << ". " << describe(commands[index]) << '\n';
    }
    text << "after command " << outcome.failedAt + 1 << ": " << outcome.failure->detail << '\n';
    return text.str();
}

std::optional<std::uint64_t> environmentNumber(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return std::nullopt;
    return std::stoull(text);
}

// The engine echoes its trace lines to standard output: thousands per walk. They go nowhere while the walks run.
class QuietOutput {
public:
    QuietOutput() : previous(std::cout.rdbuf(&nothing)) {}
    ~QuietOutput() { std::cout.rdbuf(previous); }
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;

private:
    class Nothing : public std::streambuf {
    protected:
        int overflow(int c) override { return c; }
    };
    Nothing nothing;
    std::streambuf* previous;
};

class SavedAndRunningModel : public testing::Test {
protected:
    void SetUp() override {
        // The real drivers, with the waits of a receiver next door: the fakes answer at once.
        Trelmar::Configuration::setReceiverFactory(
            [](Trelmar::Output::OutputManager& output, std::string_view address,
               Trelmar::Configuration::ReceiverType type) -> std::unique_ptr<Trelmar::Configuration::BaseReceiver> {
                if (type == Trelmar::Configuration::ReceiverType::KR3) {
                    Trelmar::Configuration::KR3Receiver::Timings timings;
                    // The waits for an answer are the receiver's; only the pauses between commands go.
                    timings.interrogation = {.settle = 20ms, .replyWait = 1s, .attempts = 2};
                    timings.commands.spacing = 0ms;
                    timings.commands.ptpPause = 0ms;
                    timings.commands.lanPause = 0ms;
                    return std::make_unique<Trelmar::Configuration::KR3Receiver>(&output, std::string(address),
                                                                                 timings);
                }
                Trelmar::Configuration::KR760Receiver::Timings timings;
                timings.unitCheck = {.responseWait = 500ms, .tries = 1};
                return std::make_unique<Trelmar::Configuration::KR760Receiver>(&output, std::string(address), timings);
            });
        // A receiver that does not answer is not waited for, nor data on the Moxa PC's bridges (nothing feeds them).
        Trelmar::Configuration::setActivationTimings({.retryLimit = 0s, .retryPeriod = 0s, .bridgeCheckLimit = 0s});
    }
    void TearDown() override {
        Trelmar::Configuration::setActivationTimings({});
        Trelmar::Configuration::setReceiverFactory({});
    }
};

TEST_F(SavedAndRunningModel, EveryCommandKeepsTheFileTheViewsAndWhatRunsInLine) {
    // Two walks of about two and three seconds.
    std::vector<std::uint64_t> seeds{1, 47};
    std::size_t length = 16;
    std::optional<std::chrono::steady_clock::time_point> until;
    if (const std::optional<std::uint64_t> seed = environmentNumber("TRELMAR_MODEL_SEED")) {
        seeds = {*seed};
        length = 32;
    } else if (const std::optional<std::uint64_t> seconds = environmentNumber("TRELMAR_MODEL_SECONDS")) {
        until = std::chrono::steady_clock::now() + std::chrono::seconds(*seconds);
        seeds = {environmentNumber("TRELMAR_MODEL_FIRST_SEED").value_or(1000)};
        length = 32;
    }
    if (const std::optional<std::uint64_t> commands = environmentNumber("TRELMAR_MODEL_LENGTH")) length = *commands;

    std::optional<QuietOutput> quiet;
    if (std::getenv("TRELMAR_MODEL_LOUD") == nullptr) quiet.emplace();
    std::set<std::string> reported;
    std::size_t walked = 0;
    for (std::size_t index = 0; index < seeds.size(); ++index) {
        const std::uint64_t seed = seeds[index];
        const std::vector<Command> commands = Generator(seed).sequence(length);
        const Outcome outcome = walk(commands, seeds.size() == 1 && !until);
        ++walked;
        if (outcome.failure && reported.insert(outcome.failure->check).second) {
            tallying = false;
            const auto [shortest, shortestOutcome] = shrink(commands, outcome);
            tallying = true;
            ADD_FAILURE() << report(seed, commands.size(), shortest, shortestOutcome);
        } else if (outcome.failure) {
            ADD_FAILURE() << "seed " << seed << " breaks the rule as reported above (" << outcome.failure->check << ")";
        }
        if (until && std::chrono::steady_clock::now() < *until) seeds.push_back(seed + 1);
    }
    std::printf("walked %zu seeds of %zu commands:\n", walked, length);
    for (const auto& [event, times] : tally) std::printf("  %5zu  %s\n", times, event.c_str());
}

}  // namespace

}  // namespace SavedAndRunningModelTestFile

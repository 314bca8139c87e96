#pragma once

// What a fake KR3 is and how it behaves: its identity logs, LAN state, stored settings, scripted status logs,
// the files it holds, extra log frames, rules that override its answers, and its timings. Built in code by tests
// or read from a JSON file (the layout is in tools/fake-kr3/README.md); every member has a usable default.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/JSON.h"
#include "fake-kr3/KR3Epochs.h"
#include "novatel-logs/NovAtelLogBodies.h"

namespace Halvorn::TestPeers {

// Overrides the answer to a command line: the first rule whose text matches decides.
struct CommandRule {
    enum class Action {
        Ok,          // "<OK" and nothing else: no state change, no log
        Refuse,      // "<ERROR:" + text
        Silent,      // no answer, every time
        SilentOnce,  // no answer the first time; the next matching line (the resend) is handled normally
        Close,       // the link is closed without an answer
        Delay,       // handled normally, after the delay
    };

    std::string text;
    bool prefix = false;  // false: the whole line equals text; true: the line begins with it (bytes compared exactly)
    Action action = Action::Ok;
    std::string errorText;               // Refuse
    std::chrono::milliseconds delay{0};  // Delay

    bool matches(std::string_view line) const;

    static CommandRule ok(std::string line, bool prefix = false) {
        return {std::move(line), prefix, Action::Ok, {}, {}};
    }
    static CommandRule refuse(std::string line, std::string text, bool prefix = false) {
        return {std::move(line), prefix, Action::Refuse, std::move(text), {}};
    }
    static CommandRule silent(std::string line, bool prefix = false) {
        return {std::move(line), prefix, Action::Silent, {}, {}};
    }
    static CommandRule silentOnce(std::string line, bool prefix = false) {
        return {std::move(line), prefix, Action::SilentOnce, {}, {}};
    }
    static CommandRule close(std::string line, bool prefix = false) {
        return {std::move(line), prefix, Action::Close, {}, {}};
    }
    static CommandRule delayed(std::string line, std::chrono::milliseconds by, bool prefix = false) {
        return {std::move(line), prefix, Action::Delay, {}, by};
    }
};

struct KR3LanState {
    std::string mode = "Static";  // "Static" or "DHCP"
    std::string address;          // empty: the address the fake listens on
    std::string mask = "255.255.255.0";
    std::string gateway = "127.0.0.1";
    std::vector<std::string> dnsServers;
};

// How the receiver answers every command line except the two requests of the engine's unit check ("LOG VERSIONB
// ONCE" and "LOG HALVORNINFOB ONCE"), which it answers at once whatever the mode: a receiver that passes the check and
// then hangs (Never), or one that answers each command late (Late). A line it refuses is refused in every mode, at
// once under Never; under Never a line it takes changes its state as ever, but gets no answer and no log. The rules
// come first.
struct KR3CommandAnswers {
    enum class Mode { Normally, Never, Late };
    Mode mode = Mode::Normally;
    std::chrono::milliseconds lateBy{0};  // Late: before the answer and everything after it
};

struct KR3Timings {
    std::chrono::milliseconds reboot{200};       // FRESET: connections refused this long
    std::chrono::milliseconds script{100};       // LUA START: until the script reports its end
    std::chrono::milliseconds calibration{100};  // SKCALIBRATE START ALL: until the receiver status reports
    std::chrono::milliseconds softloadPace{50};  // SOFTLOADFILE: between the status logs
};

struct KR3Scenario {
    VersionBody version = defaultVersion();
    HalvornInfoBody halvornInfo{.serialNumber = 3000001, .operatingMode = 0, .serviceFlags = 0, .serviceCode = ""};
    KR3LanState lan;
    // Commands applied at start (without answers or command log lines) and again by "FRESET COMMAND": the
    // settings records and log requests of a freshly reset unit.
    std::vector<std::string> initialCommands;
    // RXSTATUS: five status words; word 0 bit 9 spoofing detected, word 3 bits 24 and 25 calibration failed and
    // calibration required.
    RXStatusBody receiverStatus{.errorWord = 0, .words = std::vector<RXStatusWord>(5)};
    // Outcome of "SKCALIBRATE START ALL", and the SKCALIBRATESTATUS log.
    bool calibrationPasses = true;
    SKCalibrateStatusBody calibrationStatus;
    // SOFTLOADSTATUS values sent, paced, after "SOFTLOADFILE INTERNAL_FLASH <file>".
    std::vector<std::uint32_t> softloadStatuses{3, 8, 2};
    // Files held on the receiver (names compared without case).
    std::vector<std::string> files;
    // Frames sent for logs that the fake does not make itself, by the log name as requested (upper case).
    std::map<std::string, std::vector<Bytes>> frames;
    std::vector<CommandRule> rules;
    KR3CommandAnswers commandAnswers;
    KR3Timings timings;
    // Where the epochs that the receiver is asked to send by itself put the vessel.
    KR3Position position;

    static VersionBody defaultVersion();
    // std::invalid_argument naming the first member that is unknown or malformed.
    static KR3Scenario fromJSON(const Halvorn::String::JSON& document);
    // std::runtime_error when the file cannot be read; otherwise as fromJSON.
    static KR3Scenario load(const std::string& path);
};

// Scenario files of the simulated receivers. forEachMember calls the handler of each member and refuses a
// member without one, so that a misspelt key never goes unnoticed; every failure is a std::invalid_argument that
// names the member ("where/key").
void forEachMember(const Halvorn::String::JSON& object, const std::string& where,
                   const std::map<std::string, std::function<void(const Halvorn::String::JSON&)>>& handlers);
std::chrono::milliseconds millisecondsOf(const Halvorn::String::JSON& value);
// The JSON document of a scenario file; std::runtime_error when the file cannot be read.
Halvorn::String::JSON readScenarioDocument(const std::string& path);
// One element of a "rules" list: {"line", "prefix", "action", "text", "ms"}.
CommandRule ruleOf(const Halvorn::String::JSON& value);

// Word 0 bit 9 / word 3 bit 24 / word 3 bit 25 of a receiver status.
inline constexpr std::uint32_t spoofingDetectedBit = 1U << 9;
inline constexpr std::uint32_t calibrationFailedBit = 1U << 24;
inline constexpr std::uint32_t calibrationRequiredBit = 1U << 25;

}  // namespace Halvorn::TestPeers

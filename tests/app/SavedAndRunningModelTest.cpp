// The rule of what is saved and what runs, and the answer to every command (docs/configuration-protocol.md), walked
// through the engine's own port by seeded random sequences of commands. The real engine program runs with its peers:
// two fake KR3s (the second does not follow a move of its address), a fake KR760, the fake mx-uart-ctl (which fails
// for a line when the walk says so), servers that feed the Moxa PC's bridges. The walk speaks to it only as a client
// and an operator can: JSON frames on port 9090, a second client, signals, the program started again.
//
// What it generates (the generator's weights bring each into most walks of 16 commands; CI's seeds and pinned
// sequences take every one). Each command is chosen from what the model holds when it is sent: while nothing runs
// mostly a Save or a Start, while a configuration runs mostly a command on it (an Update of a section, a Save over its
// slot, a Delete of it, Autostart, an Action, the engine's restart, a Start of it, a move of its receiver, a Stop),
// so that most commands meet a running configuration (the share is printed with the tally):
// - every command of the channel: Save (with "OldName", with a Start in its frame), Import (a text cut short, the
//   older flat layout), Update (of each section, of several at once, with a "Receiver" part that moves the receiver
//   or sets another of its settings), Start, Stop, StopConfiguration, Delete, Get, Export, Autostart,
//   CancelAutoStart, Query (of a name, of an address and a model, of the wrong kind), Action (empty, unknown,
//   SpoofingCalibrate, CardReboot, AutomaticLeverArmsCalibration, ReceiverReboot, ReceiverFactoryReset,
//   ReceiverRemoteUpgrade of a file the fake KR3 holds, of one it no longer holds, of a name that cannot go into its
//   command), AlertAck, TidesReset, ClearNotifications, SilenceNotification, AdminPIN and ValidatePIN, and values of
//   another kind where the document says what becomes of them; frames of several commands (a Stop or
//   StopConfiguration and a Start, reads beside a Delete, commands on the running configuration together); what the
//   channel drops (an element of the wrong kind, an Update with neither part) and frames that end the connection
//   (over 10240 bytes, not UTF-8);
// - every section and member of the configuration tables: names, addresses (one away, one that is no address),
//   both receiver models and an unknown one; Heading from GNSS, INS or an external source over TCP or a serial
//   line; Vessel points; Targets placed by position, grid position (UTM) and range and bearing (from a point that
//   has no position: refused); Tides with each geoid model ("EGM96", "EGM08", "USER" with and without its
//   separation, "NATO", a model by its code); GNSS; Logging with and without "Age" (a folder that cannot be made);
//   Outputs: monitoring over WebSocket (ports the walk holds at times), File (its folder becoming a regular file),
//   Serial, TCP, UDP and a port given as text, tide outputs over a serial line that is not there, TCP ("Sprint",
//   time stamps updated) and a file ("TideInfo"), bridge alert outputs over a serial line and to a file, a KR3's
//   navigation sentence output (its version a number or text), outputs listed twice, null and of the wrong kind;
//   the Moxa PC section (line modes, an unknown and a lower-case one, bridges, keys that cannot apply, a port that
//   is no object, null, a section of another kind); an unknown member;
// - the world: the engine ended by SIGTERM, SIGINT or SIGQUIT and started again (by its auto-start, or with
//   "--config" of a saved name or of none), its start-up and a Start and an Update's restart waiting for a receiver
//   that is away (with a command that collides, a Get, a Save of another meanwhile, then CancelAutoStart), a
//   client that leaves and another that takes the channel, the Moxa tool failing for a line, a slot file that
//   cannot be written.
//
// What it reads after every command, each against its own model:
// - the answer: exactly the messages the document's table names, in order, nothing missing, nothing more (read until
//   the messages the model expects have come and then for quietTime more, so that one that comes later is one too
//   many for the next command; a greeting and what a start that waits sends are read up to the answer of a probe sent
//   after them, an Export of a name no slot carries), each command's within its own deadline
//   (answerDeadlines) from its turn in its frame (the end of the answer before it, or the frame's sending), errors
//   exactly when the rule says so and naming what could not be done, the receiver's serial number and a lever arms
//   calibration's result as the fakes give them; no wait of the walk lasts longer than the deadlines it checks;
// - each slot's file on disk, its Export, and its Get when it does not run; Get of the running configuration's slot
//   and of the name it runs by, a state message and a second client's summary, each compared whole with what runs
//   (outputs, Moxa PC, every other member, unknown ones included), and the state of the auto-start;
// - what the engine serves: each monitoring WebSocket and the tide output's TCP port accept exactly while listed;
//   nothing accepts where only outputs that create nothing go (the TCP output's port, a port given as text), and no
//   datagram comes to the UDP output's; the monitoring file is held open exactly while listed; the Moxa tool's
//   calls and its trace, and the output manager's trace of a serial line that a Start leaves out;
// - the auto-start file, across the engine's end (status 0 within its deadline; 78 for a "--config" start that
//   fails or finds nothing) and a new process.
//
// What it does not judge, though it sends it: what a receiver makes of a setting (an Update's "Receiver" part other
// than its address is judged by its answer's kind; whether it had errors is read from the answer); the result of
// CardReboot, and whether SilenceNotification was recorded and ClearNotifications
// cleared (both wait for the engine to have a time: the fake receivers give none, and the engine takes its own clock
// once its events have waited for one); how long a Start took: one that runs is taken to have configured its
// receiver for more than 5 s (a Start with the fake KR3s takes 6 to 8 s), so that a Delete after it in its frame meets
// its window, while whether one that failed did so within its first 5 s is read from that Delete's answer; the
// external heading link, recordings and tide files' contents; the events raised; the receiver's settings after a
// reboot or a factory reset, and the statuses of an upgrade but their kind and its end (a KR760's upgrade is not sent:
// its statuses are another protocol's).
// What it does not reach: a receiver that is slow or stops answering while a start configures it (the fake receivers
// answer every command), and so a client's commands, a second client and CancelAutoStart in that phase, while
// nothing runs; the views while a start goes on (they are read once its reply has come); the Moxa PC's bridges
// carrying data.
//
// The model is the walk's own: it reads the documents it sends, merges an Update's sections into the slot's file and
// decides what runs and what is answered with its own code and its own JSON library, from the document; nothing of
// the engine's code runs in this process.
//
// A sequence that breaks the rule is told at once (its seed, the command after which, how far into the walk and the
// run), then made as short as it can be (commands are left out while the same check still fails) and printed; with
// TRELMAR_MODEL_SHRINK=0 it is not shortened. The suite walks a fixed set of seeds and pinned sequences. Longer walks,
// in a network namespace:
//   TRELMAR_MODEL_SECONDS=600 build/test/tests/app/app_SavedAndRunningModelTest
// walks new seeds for ten minutes, from TRELMAR_MODEL_FIRST_SEED (1000 unless given) on; TRELMAR_MODEL_SEED=<seed>
// walks that seed alone and tells each command (TRELMAR_MODEL_TELL=1 tells those of every walk);
// TRELMAR_MODEL_LENGTH sets the number of commands; and TRELMAR_MODEL_LEAVE_OUT=<kind>,... leaves those kinds of
// command out (the kinds are printed with each walk's tally), and also "sorkel", "moxakeys", "twice", "rename",
// "stopframe" (a frame with a Stop before a Start) or an output's symbol such as "@MW": the commands whose
// document or frame holds that.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../tools/fake-moxa/FakeMoxaTool.h"
#include "../../tools/net/FreePort.h"
#include "../../tools/net/LoopbackSocket.h"
#include "../../tools/ws-client/RawWebSocketClient.h"
#include "app/EngineProcess.h"
#include "fake-kr3/FakeKR3.h"
#include "fake-kr760/FakeKR760.h"

namespace SavedAndRunningModelTestFile {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using json = nlohmann::json;
using Halvorn::TestPeers::CommandRule;
using Halvorn::TestPeers::FakeKR3;
using Halvorn::TestPeers::FakeKR760;
using Halvorn::TestPeers::KR3Scenario;

// The upgrade files each fake KR3 holds as it starts.
const std::vector<std::string> upgradeFiles{"trelmar.shex", "trelmar.lua"};

// The fake KR3s listen on A and B (B's does not follow a move of its address); a receiver update moves A's to
// another address, M where nothing listens otherwise; the fake KR760 listens on K.
constexpr std::string_view addressA = "127.0.0.200";
constexpr std::string_view addressB = "127.0.0.201";
constexpr std::string_view addressM = "127.0.0.202";
constexpr std::string_view addressK = "127.0.0.203";
// The ports of the receiver that the Moxa PC's bridged ports M3-M6 connect to.
constexpr std::array<std::uint16_t, 4> bridgedPorts{3001, 3002, 3003, 3004};

constexpr std::size_t slotCount = 4;
// An event number that no condition of the engine raises.
constexpr int unknownEvent = 99999;
// The modes of a lever arms calibration the document names ("Start" is none of them).
bool isLeverArmMode(std::string_view mode) {
    return mode == "Commence" || mode == "ApplyResult" || mode == "DiscardResult" || mode == "Cancel";
}
// Five names for four slots: a Save sometimes finds no free slot.
const std::vector<std::string> configurationNames{"Alpha", "Beta", "Gamma", "Delta", "Omega"};

// ---- The outputs ------------------------------------------------------------------------------------------------

// Three monitoring WebSockets (their ports are held by the walk at times), a monitoring file (whose folder becomes a
// regular file at times) and one below a regular file that never starts, a tide output on a serial line whose device
// is not there, monitoring outputs over a serial line, TCP and UDP (which create nothing), a bridge alert output, a
// monitoring output whose port is text, the navigation sentence output of a KR3 (its "Version" a number or text),
// a tide output over TCP ("Sprint", its time stamps updated) and one to a file ("TideInfo"), and a bridge alert output
// to a file (which creates nothing).
enum class Out { V0, V1, V2, FG, FB, S6, VS, VT, VU, BA, MW, SK, SX, TT, TF, BF };
constexpr std::array allOutputs{Out::V0, Out::V1, Out::V2, Out::FG, Out::FB, Out::S6, Out::VS, Out::VT,
                                Out::VU, Out::BA, Out::MW, Out::SK, Out::SX, Out::TT, Out::TF, Out::BF};

std::string symbolOf(Out out) {
    static const std::array<std::string, allOutputs.size()> symbols{
        "@V0", "@V1", "@V2", "@FG", "@FB", "@S6", "@VS", "@VT", "@VU", "@BA", "@MW", "@SK", "@SX", "@TT", "@TF", "@BF"};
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

// The navigation sentence output: of a KR3, a setting of its receiver rather than an output.
bool isSorkel(Out out) { return out == Out::SK || out == Out::SX; }
// Listed as running once asked for, though nothing is created for it.
bool createsNothing(Out out) {
    return out == Out::VS || out == Out::VT || out == Out::VU || out == Out::BA || out == Out::MW || out == Out::BF ||
           isSorkel(out);
}

// ---- The values a client sends, in the walk's notation ----------------------------------------------------------
//
// "@V0" .. "@SX" stand for the outputs, "@REC" for a recordings folder that can be made, "@NOTDIR" for one below a
// regular file, "@IPA", "@IPB", "@IPM", "@IPK" for the four addresses.

const std::string target10 = R"({"ID":10,"Target":true,"Geodetic":{"Lat":50.0,"Long":1.0}})";
// Placed from target 10 of the same list: taken.
const std::string target11FromTarget = R"({"ID":11,"Target":false,"RAB":{"Bearing":90,"Range":500,"From":10}})";
// Placed from vessel point 1, which has no position without a fix: refused.
const std::string target11FromVessel = R"({"ID":11,"Target":false,"RAB":{"Bearing":45,"Range":200,"From":1}})";
// Placed by its grid position.
const std::string target13Utm = R"({"ID":13,"Target":true,"UTM":{"Zone":"31U","Easting":500000,"Northing":5540000}})";
const std::string target12 =
    R"({"ID":12,"Target":true,"Name":"Buoy","Geodetic":{"Lat":50.01,"Long":1.02},"Rings":[3,5]})";

struct SectionValues {
    std::string key;
    std::vector<std::string> taken;  // of the section's kind: good, bad and null
    std::vector<std::string> wrong;  // of another kind, which an Update leaves out
};

const std::vector<SectionValues>& sectionValues() {
    static const std::vector<SectionValues> sections{
        {"Heading",
         {R"({"Source":"INS"})", R"({"Source":"INS","DisplayOffset":12})", R"({"Source":"GNSS"})",
          R"({"Source":"External","Address":"@IPM","Port":4001})",
          R"({"Source":"External","Port":"COM7","BaudRate":4800,"DataBits":8,"StopBits":1,"ParityBits":"None"})",
          "null"},
         {R"("INS")", "[1]"}},
        {"Vessel",
         {R"({"Reference":[{"ID":1,"X":0,"Y":0},{"ID":2,"X":1.5,"Y":-2}]})",
          R"({"Reference":[{"ID":1,"X":0,"Y":0},{"ID":2,"X":-3,"Y":4}]})", R"({"Reference":[{"ID":1,"X":0,"Y":0}]})",
          "null"},
         {"[1]", "true"}},
        {"Targets",
         {"[" + target10 + "]", "[" + target10 + "," + target11FromTarget + "]",
          "[" + target10 + "," + target11FromVessel + "]",
          "[" + target12 + "," + target10 + "," + target11FromVessel + "]", "[" + target13Utm + "]",
          "[" + target13Utm + "," + target11FromTarget + "]", R"([{"ID":10}])", "null"},
         {"{}", R"("none")"}},
        {"Tides",
         {R"({"GeoidModel":"EGM96","ReferencePoint":"Antenna","ReferenceHeight":1.5,"AveragingInterval":600})",
          R"({"GeoidModel":0,"ReferencePoint":"Antenna","ReferenceHeight":1.5,"AveragingInterval":600})",
          R"({"GeoidModel":1,"ReferencePoint":"Antenna","ReferenceHeight":2.5,"AveragingInterval":300})",
          R"({"GeoidModel":"EGM08","ReferencePoint":"Antenna","ReferenceHeight":1.5,"AveragingInterval":600})",
          R"({"GeoidModel":"USER","GeoidSeperation":12.5,"ReferencePoint":"Antenna","ReferenceHeight":0,)"
          R"("AveragingInterval":60})",
          R"({"GeoidModel":"USER","ReferencePoint":"Antenna","ReferenceHeight":1.5,"AveragingInterval":600})",
          R"({"GeoidModel":"NATO","ReferencePoint":"Antenna","ReferenceHeight":1.5,"AveragingInterval":600})",
          R"({"GeoidModel":"EGM96"})", "null"},
         {R"("EGM96")", "4"}},
        {"GNSS",
         {R"({"ScintillationDetection":"Enabled"})", R"({"ScintillationDetection":"Disabled"})",
          R"({"ScintillationDetection":5})", "null"},
         {}},
        {"Logging",
         {R"({"Directory":"@REC"})", R"({"Directory":"@REC"})", R"({"Directory":"@REC","Age":5})",
          R"({"Directory":"@NOTDIR"})"},
         {"null", R"("@REC")"}},
    };
    return sections;
}

// ---- Commands ---------------------------------------------------------------------------------------------------

struct Command {
    enum class Kind {
        Save,          // name: its "OldName" (empty for none); start: a "Start" of it in the same frame
        Import,        // name: "broken" for a text cut short, "flat" for the older flat layout
        Update,        // members: the "Pelidor" part; address: a "Receiver" part that moves the receiver there
        MoveReceiver,  // address: where the receiver moves ("stay": an update that does not move it)
        Start,
        Stop,
        StopConfiguration,
        Delete,
        Autostart,  // port: 1 for true
        CancelAutoStart,
        Query,          // name: the configuration queried ("" for a query of the wrong kind)
        QueryReceiver,  // a Query of a receiver: address: its address, name: its model
        Get,
        Export,
        AlertAck,            // port: 1 for true, 0 for a value of another kind
        TidesReset,          // port: 1 for true, 0 for a value of another kind
        ClearNotifications,  // port: 1 for true, 0 for a value of another kind
        Silence,             // port: the event silenced; name: "x" for a value of another kind
        AdminPin,            // name: the PIN set ("" to remove it)
        ValidatePin,         // name: the PIN tried
        Action,              // name: the action ("" for an empty one); address: its argument
        Frame,               // parts: the commands of one frame
        Dropped,             // name: "wrong kind" (a Start of [5, ""] among parts), "neither part" (an Update of
                             // neither), "too long", "not UTF-8" (frames that end the connection)
        SecondClient,        // port: 1 when the first client leaves first, so that the second takes the channel
        Restart,             // port: the signal that ends the engine; name: the configuration "--config" names

        Window,      // a restart whose receiver is away: name: the command sent while the start waits
        StartWaits,  // a Start of a configuration whose receiver is away, and an Update behind it
        Hold,
        Free,
        MoxaFails,
        MoxaWorks,
        OutBecomesFile,
        OutBecomesFolder,
        BlockSlot,  // port: the slot whose file cannot be written (while it is free)
        UnblockSlot
    };
    Kind kind = Kind::Stop;
    std::string name;
    std::vector<std::pair<std::string, std::string>> members;
    std::string address;
    int port = 0;
    bool start = false;
    std::vector<Command> parts;
};

const std::map<Command::Kind, std::string>& kindNames() {
    using K = Command::Kind;
    static const std::map<Command::Kind, std::string> names{
        {K::Save, "save"},
        {K::Import, "import"},
        {K::Update, "update"},
        {K::MoveReceiver, "move"},
        {K::Start, "start"},
        {K::Stop, "stop"},
        {K::StopConfiguration, "stopconfiguration"},
        {K::Delete, "delete"},
        {K::Autostart, "autostart"},
        {K::CancelAutoStart, "cancelautostart"},
        {K::Query, "query"},
        {K::QueryReceiver, "query"},
        {K::Get, "get"},
        {K::Export, "export"},
        {K::AlertAck, "alertack"},
        {K::TidesReset, "tidesreset"},
        {K::ClearNotifications, "clearnotifications"},
        {K::Silence, "silence"},
        {K::AdminPin, "pin"},
        {K::ValidatePin, "pin"},
        {K::Action, "action"},
        {K::Frame, "frame"},
        {K::Dropped, "dropped"},
        {K::SecondClient, "client"},
        {K::Restart, "restart"},
        {K::Window, "window"},
        {K::StartWaits, "wait"},
        {K::Hold, "hold"},
        {K::Free, "hold"},
        {K::MoxaFails, "moxa"},
        {K::MoxaWorks, "moxa"},
        {K::OutBecomesFile, "folder"},
        {K::OutBecomesFolder, "folder"},
        {K::BlockSlot, "slotfile"},
        {K::UnblockSlot, "slotfile"},
    };
    return names;
}

std::string membersText(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string text = "{";
    for (const auto& [key, value] : members) {
        if (text.size() > 1) text += ',';
        text += '"' + key + "\":" + value;
    }
    return text + "}";
}

std::string describe(const Command& command) {
    using K = Command::Kind;
    switch (command.kind) {
        case K::Save:
            return "Save " + membersText(command.members) +
                   (command.name.empty() ? std::string() : " with OldName \"" + command.name + '"') +
                   (command.start ? " and a Start of it in the same frame" : "");
        case K::Import:
            return "Import " + membersText(command.members) +
                   (command.name == "broken" ? " as a text cut short"
                    : command.name == "flat" ? " in the older flat layout"
                                             : "");
        case K::Update:
            return "Update Pelidor " + membersText(command.members) +
                   (!command.address.empty() ? " with a Receiver part that moves it to " + command.address
                    : !command.name.empty()  ? " with a Receiver part of a setting (" + command.name + ")"
                                             : "");
        case K::MoveReceiver:
            return command.address == "stay" ? "Update Receiver: its address as it is"
                                             : "Update Receiver: the receiver moves to " + command.address;
        case K::Start:
            return "Start \"" + command.name + '"';
        case K::Stop:
            return "Stop";
        case K::StopConfiguration:
            return "StopConfiguration";
        case K::Delete:
            return "Delete \"" + command.name + '"';
        case K::Autostart:
            return std::string("Autostart ") + (command.port == 1 ? "true" : "false");
        case K::CancelAutoStart:
            return "CancelAutoStart";
        case K::Query:
            return command.name.empty() ? "Query 5" : "Query \"" + command.name + '"';
        case K::QueryReceiver:
            return "Query [\"" + command.address + "\", \"" + command.name + "\"]";
        case K::Get:
            return "Get \"" + command.name + '"';
        case K::Export:
            return "Export \"" + command.name + '"';
        case K::AlertAck:
            return command.port == 1 ? "AlertAck true" : "AlertAck 1";
        case K::TidesReset:
            return command.port == 1 ? "TidesReset true" : "TidesReset \"true\"";
        case K::ClearNotifications:
            return command.port == 1 ? "ClearNotifications true" : "ClearNotifications 1";
        case K::Silence:
            return "SilenceNotification " + (command.name.empty() ? std::to_string(command.port) : "\"x\"");
        case K::AdminPin:
            return "AdminPIN \"" + command.name + '"';
        case K::ValidatePin:
            return "ValidatePIN \"" + command.name + '"';
        case K::Action:
            return command.name.empty() ? "Action []"
                                        : "Action [\"" + command.name + '"' +
                                              (command.address.empty() ? "" : ", \"" + command.address + '"') + "]";
        case K::Frame: {
            std::string text = "One frame:";
            for (const Command& part : command.parts) text += " " + describe(part) + ";";
            text.pop_back();
            return text;
        }
        case K::Dropped: {
            if (command.name == "neither part") return "Update with neither a Pelidor nor a Receiver part";
            if (command.name == "too long") return "A frame of more than 10240 bytes";
            if (command.name == "not UTF-8") return "A frame that is not UTF-8";
            std::string text = "One frame: Start [5, \"\"];";
            for (const Command& part : command.parts) text += " " + describe(part) + ";";
            text.pop_back();
            return text;
        }
        case K::SecondClient:
            return command.port == 1 ? "The client leaves and another connects" : "A second client connects";
        case K::Restart:
            return "Engine restart (" +
                   std::string(command.port == SIGINT    ? "SIGINT"
                               : command.port == SIGQUIT ? "SIGQUIT"
                                                         : "SIGTERM") +
                   ", and the program started again" +
                   (command.name.empty() ? std::string() : " with --config \"" + command.name + '"') + ")";
        case K::Window:
            return "Engine restart while the auto-start's receiver is away, " + command.name +
                   " while it waits, then CancelAutoStart";
        case K::StartWaits:
            return "Start \"" + command.name +
                   "\" while its receiver is away, an Update behind it, then CancelAutoStart";
        case K::Hold:
            return "Another program holds the port of @V" + std::to_string(command.port);
        case K::Free:
            return "The port of @V" + std::to_string(command.port) + " is free again";
        case K::MoxaFails:
            return "The Moxa tool fails to set the mode of M" + std::to_string(command.port + 1);
        case K::MoxaWorks:
            return "The Moxa tool sets the mode of M" + std::to_string(command.port + 1) + " again";
        case K::OutBecomesFile:
            return "The folder of @FG becomes a regular file";
        case K::OutBecomesFolder:
            return "The folder of @FG is a folder again";
        case K::BlockSlot:
            return "The file of slot " + std::to_string(command.port) + " cannot be written";
        case K::UnblockSlot:
            return "The file of slot " + std::to_string(command.port) + " can be written again";
    }
    return "?";
}

// What the generator sees of the model before each command: whether a configuration runs, the name its slot has
// now and its receiver's model, the names the slots carry, and those of them whose receiver answers.
struct Seen {
    bool runs = false;
    std::string slotName;
    std::string receiverModel;
    std::vector<std::string> slots;
    std::vector<std::string> startable;
};

// Commands from a seed, each chosen from what the model holds when it is sent: while nothing runs mostly saves and
// starts, while a configuration runs mostly commands on it. The same seed gives the same sequence on every run of
// this build (the model is the walk's own).
class Generator {
public:
    explicit Generator(std::uint64_t seed) : random(seed) {}

    // The command at index of a walk of length commands.
    Command at(std::size_t index, std::size_t length, const Seen& seen) {
        if (index == 0) {
            // A configuration that runs, to begin with.
            Command first = save(false);
            first.members[1].second = R"("@IPA")";
            first.members[2].second = R"("KR3")";
            first.start = false;
            return first;
        }
        if (index == 1) return Command{Command::Kind::Start, knownName(100)};
        // Each walk ends with a Stop and a Start, which sets up what a file holds.
        if (index + 2 == length) return Command{Command::Kind::Stop};
        if (index + 1 == length) return Command{Command::Kind::Start, knownName(90)};
        return next(seen);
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
        return roll < 13 ? "@IPA" : roll < 18 ? "@IPB" : roll < 19 ? "@IPM" : "@IPK";
    }

    std::string outputs(bool wrongToo) {
        if (chance(wrongToo ? 15 : 8)) return "null";
        if (wrongToo && chance(5)) return R"("none")";
        std::vector<Out> pool(allOutputs.begin(), allOutputs.end());
        std::string text = "[";
        const int count = pick(std::vector<int>{0, 1, 1, 2, 2, 3});
        for (int i = 0; i < count; ++i) {
            // The three monitoring ports and the good file most, the others now and then.
            Out out = pool[static_cast<std::size_t>(below(static_cast<int>(pool.size())))];
            if (chance(50)) {
                const std::vector<Out> common{Out::V0, Out::V1, Out::V2, Out::FG};
                out = pick(common);
            }
            if (text.size() > 1) text += ',';
            text += symbolOf(out);
            // Now and then listed twice.
            if (chance(6)) text += "," + symbolOf(out);
        }
        return text + "]";
    }
    std::string value(const std::string& key, bool wrongToo) {
        if (key == "Outputs") return outputs(wrongToo);
        if (key == "Name") {
            if (wrongToo && chance(15)) return "7";
            if (chance(8)) return R"("")";
            named.push_back(name());
            return '"' + named.back() + '"';
        }
        if (key == "IP") {
            if (wrongToo && chance(15)) return "5";
            if (chance(4)) return R"("not an address")";
            return '"' + address() + '"';
        }
        if (key == "Receiver") {
            if (wrongToo && chance(10)) return "3";
            return pick(std::vector<std::string>{R"("KR3")", R"("KR3")", R"("KR760")", R"("KR9")"});
        }
        if (key == "MoxaPc") return moxaSection(wrongToo);
        if (key == "Colour") return R"("blue")";
        for (const SectionValues& section : sectionValues()) {
            if (section.key != key) continue;
            if (wrongToo && !section.wrong.empty() && chance(12)) return pick(section.wrong);
            return pick(section.taken);
        }
        return "null";
    }

    // The Moxa PC's section: the line modes of M1 and M2 (good, an unknown mode, a mode that is no text, now and then
    // with the four line keys beside it), the bridges of M3-M6 (set, switched off, refused for want of a parity, now
    // and then with a "Protocol"), a part of the ports, or null.
    std::string moxaSection(bool wrongToo) {
        if (chance(20)) return "null";
        if (wrongToo && chance(6)) return "[1]";
        // A port that is no object.
        if (chance(5)) return pick(std::vector<std::string>{R"({"M1":5})", R"({"M3":"x"})"});
        const std::string line = R"("BaudRate":9600,"DataBits":8,"StopBits":1,"ParityBits":"None")";
        const auto lineMode = [&, this] {
            const int roll = below(100);
            const std::string mode = roll < 42   ? R"("Protocol":"RS232")"
                                     : roll < 82 ? R"("Protocol":"RS422")"
                                     : roll < 88 ? R"("Protocol":"RS485")"
                                     : roll < 94 ? R"("Protocol":"rs422")"
                                                 : R"("Protocol":5)";
            return "{" + mode + (chance(8) ? "," + line : "") + "}";
        };
        const auto bridge = [&, this](bool mayBeRefused) {
            const int roll = below(100);
            if (mayBeRefused && roll < 12) return std::string(R"({"BaudRate":9600,"DataBits":8,"StopBits":1})");
            if (roll < 18) return "{" + line + R"(,"Protocol":"RS422"})";
            return roll < 65 ? "{" + line + "}" : std::string("{}");
        };
        std::string text = R"({"M1":)" + lineMode() + R"(,"M2":)" + lineMode();
        if (chance(60)) text += R"(,"M3":)" + bridge(false) + R"(,"M4":)" + bridge(true);
        if (chance(20)) text += R"(,"M5":)" + bridge(true) + R"(,"M6":)" + bridge(false);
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
                           {"Receiver", chance(94) ? R"("KR3")" : R"("KR760")"}};
        if (chance(3)) command.members[static_cast<std::size_t>(below(3))].second = "5";
        for (const std::string key :
             {"Heading", "Vessel", "Targets", "Tides", "GNSS", "Outputs", "MoxaPc", "Logging", "Colour"}) {
            const int percent = key == "Outputs"   ? 70
                                : key == "Logging" ? 10
                                : key == "MoxaPc"  ? 25
                                : key == "Colour"  ? 5
                                                   : 30;
            if (chance(percent)) command.members.emplace_back(key, value(key, false));
        }
        command.start = chance(12);
        return command;
    }
    Command update() {
        Command command{Command::Kind::Update};
        // Weighted: the outputs most, the receiver's address, model and the name least.
        static const std::vector<std::string> keys{"Outputs",  "Outputs", "Outputs", "Outputs", "Targets", "Targets",
                                                   "MoxaPc",   "MoxaPc",  "MoxaPc",  "Heading", "Vessel",  "Tides",
                                                   "Tides",    "GNSS",    "Logging", "Name",    "IP",      "IP",
                                                   "Receiver", "Colour",  "Colour"};
        const int count = pick(std::vector<int>{1, 1, 1, 2, 2, 3});
        while (static_cast<int>(command.members.size()) < count) {
            const std::string& key = pick(keys);
            const bool named =
                std::ranges::any_of(command.members, [&](const auto& member) { return member.first == key; });
            if (!named) command.members.emplace_back(key, value(key, true));
        }
        const bool restarts = std::ranges::any_of(
            command.members, [](const auto& member) { return member.first == "IP" || member.first == "Receiver"; });
        // Now and then with a "Receiver" part: one that moves the receiver, or another of its settings (taken, of
        // the wrong kind, or unknown).
        if (!restarts && chance(25)) {
            if (chance(50)) {
                command.address = pick(std::vector<std::string>{"@IPA", "@IPM"});
            } else {
                command.name = pick(std::vector<std::string>{"taken", "wrong kind", "unknown"});
            }
        }
        return command;
    }
    // Mostly what the state calls for (a start while nothing runs, a command on what runs while it runs), else any
    // command by its weight.
    Command next(const Seen& seen) {
        if (seen.runs && chance(65)) return onWhatRuns(seen);
        if (!seen.runs && chance(70)) return toStart(seen);
        return any();
    }
    // Mostly a Start of a slot whose receiver answers, or a Save of a KR3's configuration with a Start of it.
    Command toStart(const Seen& seen) {
        if (!seen.startable.empty() && chance(80)) return Command{Command::Kind::Start, pick(seen.startable)};
        if (!seen.slots.empty() && chance(10)) return Command{Command::Kind::Start, pick(seen.slots)};
        Command command = save(true);
        if (chance(85)) {
            command.members[1].second = chance(75) ? R"("@IPA")" : R"("@IPB")";
            command.members[2].second = R"("KR3")";
        }
        command.start = chance(85);
        return command;
    }
    // A command on the running configuration: an Update of its sections, a Save over its slot, a Delete of it,
    // Autostart, an Action, the engine's restart, a Start of it, a move of its receiver, a Stop, frames on it, and the
    // frames the channel drops or ends.
    Command onWhatRuns(const Seen& seen) {
        using K = Command::Kind;
        const int roll = below(100);
        if (roll < 38) return update();
        if (roll < 46) {
            // Under its name, or renamed; now and then with a Start of it in the same frame.
            Command command = save(false);
            command.name = seen.slotName;
            if (chance(60)) command.members[0].second = '"' + seen.slotName + '"';
            command.start = chance(25);
            return command;
        }
        if (roll < 52) return Command{K::Delete, chance(70) ? seen.slotName : knownName(60)};
        if (roll < 58) return flag(K::Autostart, 70);
        if (roll < 68) return action();
        if (roll < 74) {
            Command command{K::Restart};
            command.port = pick(std::vector<int>{SIGTERM, SIGTERM, SIGINT, SIGQUIT});
            // "--config" of another configuration than the auto-start's, now and then.
            if (chance(40)) {
                std::vector<std::string> others;
                for (const std::string& slot : seen.slots) {
                    if (slot != seen.slotName) others.push_back(slot);
                }
                command.name = others.empty() ? seen.slotName : pick(others);
            }
            return command;
        }
        if (roll < 79) return Command{K::Start, seen.slotName};
        if (roll < 83) {
            Command command{K::MoveReceiver};
            command.address = pick(std::vector<std::string>{"@IPA", "@IPB", "@IPM", "stay"});
            return command;
        }
        if (roll < 86) return Command{chance(50) ? K::Stop : K::StopConfiguration};
        if (roll < 92) return frame();
        if (roll < 95) return Command{K::Query, seen.slotName};
        return dropped();
    }
    // What the channel does not answer: an element of the wrong kind that drops the rest of its frame, an Update
    // with neither part; and what ends the connection: a frame over its size, a frame that is not UTF-8.
    Command dropped() {
        Command command{Command::Kind::Dropped};
        command.name = pick(std::vector<std::string>{"wrong kind", "neither part", "too long", "not UTF-8"});
        if (command.name == "wrong kind") command.parts = {Command{Command::Kind::Get, knownName(80)},
                                                           Command{Command::Kind::Delete, knownName(60)}};
        return command;
    }
    // The commands beside Save, Import and Update, each kind with its weight (of 1000 with those).
    Command any() {
        using K = Command::Kind;
        int roll = below(1000);
        const auto within = [&roll](int weight) {
            const bool hit = roll < weight;
            roll -= weight;
            return hit;
        };
        if (within(110)) return save(true);
        if (within(30)) {
            // An Import stores as a Save without an old name does; its text is sometimes no JSON, or the older layout.
            Command command = save(false);
            command.kind = K::Import;
            command.start = false;
            if (chance(12)) command.name = "broken";
            if (chance(12)) command.name = "flat";
            return command;
        }
        if (within(250)) return update();
        if (within(50)) {
            Command command{K::MoveReceiver};
            command.address = pick(std::vector<std::string>{"@IPA", "@IPB", "@IPM", "@IPM", "stay"});
            return command;
        }
        if (within(90)) return Command{K::Start, knownName(85)};
        if (within(30)) return Command{K::Stop};
        if (within(10)) return Command{K::StopConfiguration};
        if (within(30)) return Command{K::Delete, knownName(60)};
        if (within(15)) return flag(K::Autostart, 60);
        if (within(6)) return Command{K::CancelAutoStart};
        if (within(20)) return query();
        if (within(10)) {
            Command command{K::SecondClient};
            command.port = chance(80) ? 1 : 0;
            return command;
        }
        if (within(35)) {
            // Ended by SIGTERM, SIGINT or SIGQUIT, and now and then started with "--config" (of a name no slot may
            // carry).
            Command command{K::Restart};
            command.port = pick(std::vector<int>{SIGTERM, SIGTERM, SIGINT, SIGQUIT});
            if (chance(30)) command.name = chance(80) ? knownName(90) : "Nowhere";
            return command;
        }
        if (within(15)) {
            Command command{K::Window};
            command.name = pick(std::vector<std::string>{"an Update", "a Start of it", "a Save over it", "a Get of it",
                                                         "a Save of another", "a Stop"});
            return command;
        }
        if (within(15)) return Command{K::StartWaits, knownName(90)};
        if (within(30)) {
            Command command{chance(50) ? K::MoxaFails : K::MoxaWorks};
            command.port = below(2);
            return command;
        }
        if (within(35)) return Command{chance(60) ? K::OutBecomesFile : K::OutBecomesFolder};
        if (within(15)) {
            Command command{chance(50) ? K::BlockSlot : K::UnblockSlot};
            command.port = below(static_cast<int>(slotCount));
            return command;
        }
        if (within(30)) {
            Command command{chance(55) ? K::Hold : K::Free};
            command.port = below(3);
            return command;
        }
        if (within(60)) return frame();
        if (within(12)) return flag(K::AlertAck, 80);
        if (within(15)) return flag(K::TidesReset, 80);
        if (within(12)) return flag(K::ClearNotifications, 80);
        if (within(12)) return silence();
        if (within(25)) return pin();
        return action();
    }
    // A command whose value is true (port 1) that often, of another kind otherwise.
    Command flag(Command::Kind kind, int percent) {
        Command command{kind};
        command.port = chance(percent) ? 1 : 0;
        return command;
    }
    Command query() {
        const int roll = below(100);
        if (roll < 40) return Command{Command::Kind::Query, knownName(90)};
        if (roll < 50) return Command{Command::Kind::Query, ""};
        Command command{Command::Kind::QueryReceiver};
        // Mostly a receiver that answers; now and then one away, of another model, or no address at all.
        const int which = below(100);
        command.address = which < 40 ? "@IPA" : which < 60 ? "@IPK" : which < 75 ? "@IPM" : "not an address";
        command.name = which < 40 ? "KR3" : which < 60 ? "KR760" : which < 75 ? "KR3" : "KR3";
        if (chance(15)) command.name = command.name == "KR3" ? "KR760" : "KR3";
        // Now and then a model the engine cannot query.
        if (chance(8)) command.name = "KR1";
        return command;
    }
    Command silence() {
        Command command{Command::Kind::Silence};
        const int roll = below(100);
        // An event never raised, the tides' reset event, none, or a value of another kind.
        command.port = roll < 50 ? unknownEvent : roll < 75 ? 707 : -1;
        if (roll >= 90) command.name = "x";
        return command;
    }
    Command pin() {
        Command command{chance(50) ? Command::Kind::AdminPin : Command::Kind::ValidatePin};
        command.name = pick(std::vector<std::string>{"1234", "1234", "98765", ""});
        return command;
    }
    Command action() {
        Command command{Command::Kind::Action};
        const int roll = below(100);
        command.name = roll < 8    ? ""
                       : roll < 16 ? "Bogus"
                       : roll < 30 ? "SpoofingCalibrate"
                       : roll < 42 ? "CardReboot"
                       : roll < 56 ? "AutomaticLeverArmsCalibration"
                       : roll < 70 ? "ReceiverReboot"
                       : roll < 82 ? "ReceiverFactoryReset"
                                   : "ReceiverRemoteUpgrade";
        if (command.name == "CardReboot") command.address = "Card2";
        // A firmware file, a script, or a name that cannot go into the receiver's command.
        if (command.name == "ReceiverRemoteUpgrade") {
            command.address = pick(std::vector<std::string>{"trelmar.shex", "trelmar.lua", "a b"});
        }
        if (command.name == "AutomaticLeverArmsCalibration") {
            command.address = pick(std::vector<std::string>{"Start", "Commence", "ApplyResult"});
        }
        return command;
    }
    // Several commands in one frame, which the engine takes in its fixed order.
    Command frame() {
        using K = Command::Kind;
        Command command{K::Frame};
        switch (below(6)) {
            case 0:
                command.parts = {Command{chance(70) ? K::Stop : K::StopConfiguration},
                                 Command{K::Start, knownName(85)}};
                break;
            case 1:
                command.parts = {Command{K::Get, knownName(80)}, Command{K::Export, knownName(80)},
                                 Command{K::Delete, knownName(50)}};
                break;
            case 2:
                command.parts = {Command{K::Get, knownName(80)}, flag(K::TidesReset, 80), pin(),
                                 flag(K::Autostart, 60)};
                break;
            case 3:
                command.parts = {Command{K::Query, knownName(90)}, Command{K::Export, knownName(80)}};
                break;
            case 4:
                command.parts = {Command{K::CancelAutoStart}, silence(), pin()};
                break;
            default:
                command.parts = {Command{K::Delete, knownName(50)}, Command{K::Start, knownName(85)}};
                break;
        }
        return command;
    }
    std::mt19937_64 random;
    std::vector<std::string> named;
};

// ---- JSON helpers -----------------------------------------------------------------------------------------------

// The serial number of each model of the fake receivers: the fake KR3's unit as it starts, the fake KR760's default
// unit.
json serialNumberOf(const std::string& receiverModel) {
    static const json kr3 = KR3Scenario{}.halvornInfo.serialNumber;
    static const json kr760 = [] {
        std::ifstream file(std::string(TRELMAR_TEST_DATA_DIR) + "/kr760/default.json");
        return json::parse(file)["resources"]["/api/system/rxinfo"]["SerialNumber"];
    }();
    return receiverModel == "KR760" ? kr760 : kr3;
}

// The compact text of a value; nlohmann's objects keep their members in key order, so two values that differ only in
// member order have the same text.
std::string canonical(const json& value) { return value.dump(); }

const json* member(const json& object, std::string_view path) {
    const json* at = &object;
    std::size_t from = 0;
    while (true) {
        if (!at->is_object()) return nullptr;
        const std::size_t slash = path.find('/', from);
        const std::string key(
            path.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
        const auto found = at->find(key);
        if (found == at->end()) return nullptr;
        at = &*found;
        if (slash == std::string_view::npos) return at;
        from = slash + 1;
    }
}

std::string memberText(const json& pelidor, std::string_view key) {
    const json* found = member(pelidor, key);
    return found == nullptr ? "missing" : canonical(*found);
}

std::optional<json> parsed(std::string_view text) {
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::string textOf(const json& pelidor, std::string_view key) {
    const json* found = member(pelidor, key);
    return found != nullptr && found->is_string() ? found->get<std::string>() : std::string();
}

bool isDottedAddress(const std::string& text) {
    int parts = 0;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t dot = std::min(text.find('.', at), text.size());
        const std::string part = text.substr(at, dot - at);
        if (part.empty() || part.size() > 3 || !std::ranges::all_of(part, ::isdigit) || std::stoi(part) > 255) {
            return false;
        }
        ++parts;
        at = dot + 1;
    }
    return parts == 4;
}

// In an Update, a section of its own kind is taken; one of another kind is left out. Null switches an optional
// section off.
bool ofItsKind(std::string_view key, const json& value) {
    if (key == "Name" || key == "Receiver" || key == "IP") return value.is_string();
    if (key == "Logging") return value.is_object();
    if (key == "Heading" || key == "Vessel" || key == "Tides") return value.is_object() || value.is_null();
    if (key == "Targets" || key == "Outputs") return value.is_array() || value.is_null();
    return true;
}

// ---- The client's side of the channel ---------------------------------------------------------------------------

// The deadlines the client document gives ("Answers and their deadlines"): no wait of the walk lasts longer.
// A command is answered within answerDeadline; one that talks to a receiver (a start whose receiver answers, a
// query, an action, an update of the receiver) within receiverDeadline. A start that waits tells the client so within
// answerDeadline; a second client gets its summary within channelDeadline. "CancelAutoStart" is held to answerDeadline
// as any command: the document gives it a second during a start only, and with no start going on a Query's pause may
// come before its turn. The
// engine opens its port within answerDeadline, ends its start-up within receiverDeadline, and ends within endDeadline
// of a signal.
constexpr std::chrono::seconds answerDeadline{10};
constexpr std::chrono::seconds receiverDeadline{30};
constexpr std::chrono::seconds channelDeadline{1};
constexpr std::chrono::seconds endDeadline{2};
// After the messages the model expects of an answer, nothing more comes for this long (a message that comes later is
// one too many for the next command).
constexpr std::chrono::milliseconds quietTime{20};

// The deadline of each command's answer, from its turn: a frame's commands are answered one after another in the
// frame's order, so each turn begins when the answer before it ended (the first when the frame was sent).
const std::map<std::string, std::chrono::seconds, std::less<>>& answerDeadlines() {
    static const std::map<std::string, std::chrono::seconds, std::less<>> deadlines{
        {"Get", answerDeadline},
        {"Query", receiverDeadline},
        {"Save", answerDeadline},
        {"Import", answerDeadline},
        {"Stop", answerDeadline},
        {"StopConfiguration", answerDeadline},
        {"Start", receiverDeadline},
        {"Delete", answerDeadline},
        {"Export", answerDeadline},
        {"CancelAutoStart", answerDeadline},
        {"AlertAck", answerDeadline},
        {"TidesReset", answerDeadline},
        {"ClearNotifications", answerDeadline},
        {"SilenceNotification", answerDeadline},
        {"Autostart", answerDeadline},
        {"AdminPIN", answerDeadline},
        {"ValidatePIN", answerDeadline},
        {"Action", receiverDeadline},
        {"Update", answerDeadline},
        // An Update that restarts (another receiver model or address), or that has a "Receiver" part.
        {"Update of the receiver", receiverDeadline},
        // The Errors message that refuses a frame's commands on what runs while nothing runs.
        {"refusal", answerDeadline},
    };
    return deadlines;
}
std::chrono::seconds deadlineOf(std::string_view command) { return answerDeadlines().find(command)->second; }

std::string seconds(std::chrono::milliseconds time) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(time.count()) / 1000.0);
    return text;
}

using Clock = std::chrono::steady_clock;

// The configuration program's connection: frames sent, messages read, each read ending at its deadline. The answer
// of a frame the model knows the length of is read message by message as the model takes them (post, nextOfAnswer).
// Elsewhere a probe after the commands (the export of a name no slot carries) marks the end of their answers: the
// engine answers a connection's frames in order, so a message that comes after the probe's answer is one too many for
// the next.
class Channel {
public:
    Channel() : socket(EngineTest::configurationPort, 0, 60) {
        socket.readUntil(Clock::now() + answerDeadline);
        status = socket.handshake();
    }

    bool upgraded() const { return status.find(" 101 ") != std::string::npos; }

    void send(const std::string& text) { socket.sendFrame(1, text); }

    // The next text message by the deadline, or nothing when the connection ended or the deadline passed.
    std::optional<std::string> nextText(Clock::time_point deadline) {
        socket.readUntil(deadline);
        while (true) {
            std::optional<TrelmarTools::RawFrame> frame = socket.readFrame();
            if (!frame) return std::nullopt;
            if (frame->opcode == 8) {
                closed = true;
                if (frame->payload.size() >= 2) {
                    closedWith = (static_cast<unsigned char>(frame->payload[0]) << 8) |
                                 static_cast<unsigned char>(frame->payload[1]);
                }
                return std::nullopt;
            }
            if (frame->opcode == 9) socket.sendFrame(10, frame->payload);
            if (frame->opcode == 1) return frame->payload;
        }
    }
    std::optional<json> next(Clock::time_point deadline) {
        std::optional<std::string> text = nextText(deadline);
        if (!text) return std::nullopt;
        heard.push_back(parsed(*text).value_or(json(*text)));
        return heard.back();
    }

    // Sends the frame, then the probe; every message up to the probe's answer, which must come within the limit
    // (nothing when it did not: heard() then tells what came).
    std::optional<std::vector<json>> exchange(const std::string& frame, std::chrono::seconds limit = answerDeadline) {
        sent = Clock::now();
        send(frame);
        return answers(limit);
    }
    // Sends the frame alone: its answer is read by nextOfAnswer.
    void post(const std::string& frame) {
        heard.clear();
        heardAt.clear();
        sent = Clock::now();
        send(frame);
    }
    // The next message of the answer by the deadline, kept with its arrival; nothing when the deadline passed or the
    // connection ended.
    std::optional<json> nextOfAnswer(Clock::time_point deadline) {
        std::optional<std::string> text = nextText(deadline);
        if (!text) return std::nullopt;
        heard.push_back(parsed(*text).value_or(json(*text)));
        heardAt.push_back(Clock::now());
        return heard.back();
    }
    std::optional<std::vector<json>> answers(std::chrono::seconds limit = answerDeadline) {
        const Clock::time_point deadline = Clock::now() + limit;
        send(R"({"Export":"?probe"})");
        heard.clear();
        heardAt.clear();
        while (true) {
            std::optional<std::string> text = nextText(deadline);
            if (!text) return std::nullopt;
            if (*text == R"({"Export":["?probe.kjc",""]})") return heard;
            heard.push_back(parsed(*text).value_or(json(*text)));
            heardAt.push_back(Clock::now());
        }
    }
    // When the last frame was sent, and when each message of its answer came.
    Clock::time_point sentAt() const { return sent; }
    const std::vector<Clock::time_point>& arrivals() const { return heardAt; }
    // The status of the close that ended the connection (0 before one came).
    int closeStatus() const { return closedWith; }
    // Messages until one with the member (that one last) by the deadline; nothing when the connection ended or the
    // deadline passed first (heard() then tells what came).
    std::optional<std::vector<json>> until(std::string_view path, std::chrono::seconds limit = answerDeadline) {
        const Clock::time_point deadline = Clock::now() + limit;
        heard.clear();
        while (next(deadline)) {
            if (member(heard.back(), path) != nullptr) return heard;
        }
        return std::nullopt;
    }
    // What the last read heard, also when its deadline passed.
    const std::vector<json>& lastHeard() const { return heard; }
    void leave() {
        socket.sendFrame(8, std::string("\x03\xe8", 2));
        socket.readUntil(Clock::now() + answerDeadline);
        while (socket.readFrame()) {
        }
    }
    bool wasClosed() const { return closed; }

private:
    TrelmarTools::RawWebSocketClient socket;
    std::string status;
    std::vector<json> heard;
    std::vector<Clock::time_point> heardAt;
    Clock::time_point sent;
    bool closed = false;
    int closedWith = 0;
};

// Servers on the receivers' bridged ports, which send a byte to each bridge that connects: the Moxa PC's data check
// then ends at once.
class BridgeFeeders {
public:
    explicit BridgeFeeders(const std::vector<std::string>& addresses) {
        for (const std::string& address : addresses) {
            for (const std::uint16_t port : bridgedPorts)
                listeners.push_back(TrelmarTools::listenOn(address, port, 16));
        }
        thread = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    ~BridgeFeeders() {
        thread.request_stop();
        thread.join();
        for (const int fd : listeners) ::close(fd);
        for (const int fd : links) ::close(fd);
    }
    BridgeFeeders(const BridgeFeeders&) = delete;
    BridgeFeeders& operator=(const BridgeFeeders&) = delete;

private:
    void serve(const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            std::vector<pollfd> watched;
            for (const int fd : listeners) watched.push_back({fd, POLLIN, 0});
            for (const int fd : links) watched.push_back({fd, POLLIN, 0});
            ::poll(watched.data(), watched.size(), 50);
            for (std::size_t i = 0; i < watched.size(); ++i) {
                if ((watched[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                if (i < listeners.size()) {
                    const int link = ::accept4(watched[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (link >= 0) {
                        ::send(link, "$", 1, MSG_NOSIGNAL);
                        links.push_back(link);
                    }
                } else {
                    char bytes[256];
                    if (::recv(watched[i].fd, bytes, sizeof bytes, MSG_DONTWAIT) <= 0) {
                        ::close(watched[i].fd);
                        std::erase(links, watched[i].fd);
                    }
                }
            }
        }
    }
    std::vector<int> listeners;
    std::vector<int> links;
    std::jthread thread;
};

// A UDP socket of the walk's on a port where only outputs that create nothing go: an output that sent there after
// all would be seen by a datagram.
class DatagramWatch {
public:
    explicit DatagramWatch(std::uint16_t port) : fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::system_error(errno, std::generic_category(), "UDP port " + std::to_string(port));
        }
    }
    ~DatagramWatch() { ::close(fd); }
    DatagramWatch(const DatagramWatch&) = delete;
    DatagramWatch& operator=(const DatagramWatch&) = delete;

    // A datagram that came since the last look, if any.
    std::optional<std::string> received() const {
        char bytes[2048];
        const ssize_t size = ::recv(fd, bytes, sizeof bytes, 0);
        if (size < 0) return std::nullopt;
        return std::string(bytes, static_cast<std::size_t>(size));
    }

private:
    int fd;
};

bool hasErrors(const json& message) {
    return member(message, "Errors") != nullptr || member(message, "Configuration/Receiver/Errors") != nullptr;
}

std::vector<std::string> errorTexts(const std::vector<json>& replies) {
    std::vector<std::string> texts;
    for (const json& reply : replies) {
        for (const char* path : {"Errors", "Configuration/Receiver/Errors"}) {
            const json* errors = member(reply, path);
            if (errors == nullptr || !errors->is_array()) continue;
            for (const json& error : *errors)
                texts.push_back(error.is_string() ? error.get<std::string>() : error.dump());
        }
    }
    return texts;
}

bool anyHolds(const std::vector<std::string>& texts, std::string_view part) {
    return std::ranges::any_of(texts, [&](const std::string& text) { return text.find(part) != std::string::npos; });
}

// The replies as a reader of a failure needs them: of a state message its mode and errors, of a configuration its
// name and outputs.
std::string joined(const std::vector<json>& replies) {
    std::string text;
    for (const json& reply : replies) {
        text += "\n      reply:";
        bool summed = false;
        for (const char* path : {"Mode", "Errors", "Configuration/Receiver/Errors", "Configuration/Pelidor/Name",
                                 "Configuration/Pelidor/Outputs", "Export", "Get/Configuration/Pelidor",
                                 "AutoStartConnection", "CancelAutoStart", "StopConfiguration", "State"}) {
            if (const json* found = member(reply, path)) {
                text += std::string(" ") + path + " " + found->dump().substr(0, 400);
                summed = true;
            }
        }
        if (!summed) text += " " + reply.dump().substr(0, 400);
    }
    return text.empty() ? " (no reply)" : text;
}

// The kind of a message, as the client document's table of answers names it: "errors" (an Errors message), "state"
// (a state message), "summary" (a second client's summary) and otherwise its members, in key order ("Get", "Export",
// "Configuration+Parameters", "State", ...).
std::string kindOf(const json& message) {
    if (!message.is_object()) return "text";
    if (message.contains("Errors")) return "errors";
    if (message.contains("Mode")) return "state";
    std::string kind;
    for (const auto& [key, value] : message.items()) kind += (kind.empty() ? "" : "+") + key;
    return kind;
}

std::string kindsOf(const std::vector<json>& messages) {
    std::string kinds = "[";
    for (const json& message : messages) kinds += (kinds.size() > 1 ? ", " : "") + kindOf(message);
    return kinds + "]";
}

// How often each kind of event happened in the walks (not in those of shrinking): what the seeds cover.
std::map<std::string, std::size_t> tally;
bool tallying = true;
void count(const std::string& event) {
    if (tallying) ++tally[event];
}
// The commands walked, and of them those sent while a configuration ran (not counted while a failure is shrunk).
std::size_t commandsWalked = 0;
std::size_t commandsWhileRunning = 0;

// The kinds of command left out of every walk (TRELMAR_MODEL_LEAVE_OUT).
std::set<std::string> leftOut;

struct Failure {
    std::string check;  // which check: a failure that keeps its check while commands are left out is the same one
    std::string detail;
};

// What the model holds of a slot: what its file holds, or nothing for a free slot.
struct SlotModel {
    std::optional<json> pelidor;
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
    // The outputs that run in the order they were set up: a start sets up its list in order, an Update sets up its
    // new outputs after those that run on. "Data" names the last monitoring WebSocket of them.
    std::vector<Out> setUp;
    // The outputs last asked of what runs, of which some may not have started.
    std::vector<Out> requested;
    // Whether what runs comes from the slot's file as it is: false once a Save has replaced the file.
    bool fromFile = true;
    // The members of its "Pelidor" section (but "Outputs" and "MoxaPc") as what runs shows them.
    std::map<std::string, std::string> shown;
    // The elements of its "Targets" that were taken, shown in their completed form.
    std::vector<bool> completedTargets;
    // Its Moxa PC section (nothing when it has none).
    std::optional<json> moxa;
};

// The Moxa PC's two lines of its own, whose modes its tool sets, and its bridged ports, in the order they are set.
const std::array<std::string, 2> moxaLines{"M1", "M2"};
const std::array<std::string, 4> moxaBridges{"M3", "M4", "M5", "M6"};
const std::array<std::string, 4> lineSettings{"BaudRate", "StopBits", "DataBits", "ParityBits"};

bool hasAnyLineSetting(const json& port) {
    return port.is_object() &&
           std::ranges::any_of(lineSettings, [&](const std::string& key) { return port.contains(key); });
}
bool hasAllLineSettings(const json& port) {
    return port.is_object() &&
           std::ranges::all_of(lineSettings, [&](const std::string& key) { return port.contains(key); });
}

// A target kept in its completed form: what was sent, with its position forms added and a range and bearing resolved.
bool isCompletedFormOf(const json& stored, const json& sent) {
    if (!stored.is_object()) return false;
    for (const char* key : {"ID", "Target", "Name", "Geodetic"}) {
        if (const json* given = member(sent, key); given != nullptr && memberText(stored, key) != canonical(*given)) {
            return false;
        }
    }
    const json* lat = member(stored, "Geodetic/Lat");
    const json* lon = member(stored, "Geodetic/Long");
    const json* rings = member(stored, "Rings");
    return member(stored, "RAB") == nullptr && lat != nullptr && lat->is_number() && lon != nullptr &&
           lon->is_number() && member(stored, "UTM") != nullptr && rings != nullptr && rings->is_array();
}

// Whether a "Tides" section can be applied: its geoid model ("EGM96", "EGM08", or "USER" with a "GeoidSeperation"),
// its reference point as text, its reference height a number and its averaging interval a whole number.
bool tidesComplete(const json& tides) {
    const json* geoid = member(tides, "GeoidModel");
    const json* point = member(tides, "ReferencePoint");
    const json* height = member(tides, "ReferenceHeight");
    const json* interval = member(tides, "AveragingInterval");
    if (geoid == nullptr || !geoid->is_string() || point == nullptr || !point->is_string() || height == nullptr ||
        !height->is_number() || interval == nullptr || !interval->is_number_integer()) {
        return false;
    }
    return *geoid == "EGM96" || *geoid == "EGM08" || (*geoid == "USER" && tides.contains("GeoidSeperation"));
}

// What becomes of a "Targets" section that is applied: whether the list is taken, and which elements are (their
// position known); an element placed from a point that has no position is refused.
struct TargetsTaken {
    bool list = false;
    std::vector<bool> elements;
    std::vector<std::string> refusedIds;
};

// A range and bearing is placed from an earlier target of the same list that was taken, or else from a target that
// runs (unless the list refused one of that ID). A file keeps a target an Update took in its completed form, which a
// start places as it stands (completed).
TargetsTaken takeTargets(const json& targets, const std::set<std::uint64_t>& running = {},
                         const std::vector<bool>& completed = {}) {
    TargetsTaken taken;
    if (!targets.is_array()) return taken;
    std::set<std::uint64_t> placed;
    std::set<std::uint64_t> refused;
    for (const json& element : targets) {
        const bool keptCompleted = taken.elements.size() < completed.size() && completed[taken.elements.size()];
        const json* id = member(element, "ID");
        const json* kind = member(element, "Target");
        if (id == nullptr || !id->is_number_integer() || kind == nullptr || !kind->is_boolean()) return {};
        bool known = keptCompleted ||
                     (member(element, "Geodetic") != nullptr && member(element, "Geodetic")->is_object()) ||
                     (member(element, "UTM") != nullptr && member(element, "UTM")->is_object());
        if (const json* from = member(element, "RAB/From"); !known && from != nullptr && from->is_number_integer()) {
            const std::uint64_t origin = from->get<std::uint64_t>();
            known = placed.contains(origin) || (!refused.contains(origin) && running.contains(origin));
        }
        taken.elements.push_back(known);
        if (known) {
            placed.insert(id->get<std::uint64_t>());
        } else {
            refused.insert(id->get<std::uint64_t>());
            taken.refusedIds.push_back("ID " + std::to_string(id->get<std::uint64_t>()));
        }
    }
    taken.list = true;
    return taken;
}

// Sets a flag of the walk for as long as it lives.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag(flag) { flag = true; }
    ~FlagScope() { flag = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag;
};

// One walk of a sequence: a fresh runtime folder, fresh fake receivers and a fresh engine, the model beside them.
class Walk {
public:
    Walk() {
        engine.writeFile("Blocker", "a regular file");
        fs::create_directories(engine.path("Out"));
        // COM6 and COM7 name devices that are not there.
        engine.writeFile("Resources/serialports.map",
                         "COM6=" + engine.path("com6").string() + "\nCOM7=" + engine.path("com7").string() + "\n");
        engine.writeFile("Resources/moxa.conf", "Folder=" + moxaTool.folder().string() + "\n");
        choosePorts();
        udpWatch = std::make_unique<DatagramWatch>(ports[3]);
        receivers[std::string(addressA)] = std::make_unique<FakeKR3>(std::string(addressA), holdingScenario());
        receivers[std::string(addressB)] = std::make_unique<FakeKR3>(std::string(addressB), refusingScenario());
        model.filesAt = {{std::string(addressA), {upgradeFiles.begin(), upgradeFiles.end()}},
                         {std::string(addressB), {upgradeFiles.begin(), upgradeFiles.end()}}};
        model.receiversAt = {
            {std::string(addressA), "KR3"}, {std::string(addressB), "KR3"}, {std::string(addressK), "KR760"}};
        startEngine();
    }
    // An engine still running (a walk that broke the rule) is asked to end; one that does not within the deadline is
    // killed with its runtime folder.
    ~Walk() {
        if (engine.running()) {
            engine.signal(SIGTERM);
            engine.wait(answerDeadline);
        }
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    // Sends the command, moves the model on, and checks the answer and every view; the first failure.
    std::optional<Failure> run(const Command& command) {
        using K = Command::Kind;
        failure.reset();
        const auto kind = kindNames().find(command.kind);
        if (kind != kindNames().end() && leftOut.contains(kind->second)) return std::nullopt;
        if (leavesOut(command)) return std::nullopt;
        // The upgrade of a KR760 is not the walk's (its fake's statuses are another protocol's).
        if (command.kind == K::Action && command.name == "ReceiverRemoteUpgrade" && model.running &&
            model.running->model != "KR3") {
            return std::nullopt;
        }
        switch (command.kind) {
            case K::Save:
                save(command);
                break;
            case K::Import:
                importDocument(command);
                break;
            case K::Update:
                update(command);
                break;
            case K::MoveReceiver:
                moveReceiver(command.address, nullptr);
                break;
            case K::Start:
                start(command.name);
                break;
            case K::Stop:
            case K::StopConfiguration:
            case K::Delete:
            case K::Autostart:
            case K::CancelAutoStart:
            case K::Query:
            case K::QueryReceiver:
            case K::Get:
            case K::Export:
            case K::AlertAck:
            case K::TidesReset:
            case K::ClearNotifications:
            case K::Silence:
            case K::AdminPin:
            case K::ValidatePin:
            case K::Action:
                runFrame({command});
                break;
            case K::Frame:
                frame(command.parts);
                break;
            case K::Dropped:
                dropped(command);
                break;
            case K::SecondClient:
                secondClient(command.port == 1);
                break;
            case K::Restart:
                restartEngine(command.port == 0 ? SIGTERM : command.port, command.name);
                break;
            case K::Window:
                window(command.name);
                break;
            case K::StartWaits:
                startWaits(command.name);
                break;
            case K::Hold:
                hold(command.port);
                break;
            case K::Free:
                held[static_cast<std::size_t>(command.port)].reset();
                break;
            case K::MoxaFails:
            case K::MoxaWorks: {
                const bool fails = command.kind == K::MoxaFails;
                moxaTool.setPortFailing(command.port, fails);
                model.lineFails[static_cast<std::size_t>(command.port)] = fails;
                break;
            }
            case K::OutBecomesFile:
                if (!model.outIsFile) {
                    fs::remove_all(engine.path("Out"));
                    engine.writeFile("Out", "a regular file");
                    model.outIsFile = true;
                }
                break;
            case K::OutBecomesFolder:
                if (model.outIsFile) {
                    fs::remove(engine.path("Out"));
                    fs::create_directories(engine.path("Out"));
                    model.outIsFile = false;
                }
                break;
            case K::BlockSlot:
                if (!model.slots[static_cast<std::size_t>(command.port)].pelidor) {
                    fs::remove(engine.path(slotFile(static_cast<std::size_t>(command.port))));
                    fs::create_directories(engine.path(slotFile(static_cast<std::size_t>(command.port))));
                    model.blocked.insert(static_cast<std::size_t>(command.port));
                }
                break;
            case K::UnblockSlot:
                if (model.blocked.erase(static_cast<std::size_t>(command.port)) > 0) {
                    fs::remove_all(engine.path(slotFile(static_cast<std::size_t>(command.port))));
                    engine.writeFile(slotFile(static_cast<std::size_t>(command.port)), "");
                }
                break;
        }
        if (!failure) checkMoxaCalls();
        if (!failure) checkViews();
        return failure;
    }

    // The engine ends on SIGTERM, as at the end of every walk: with exit status 0, and so without a report of the
    // sanitizers, which end it otherwise.
    std::optional<Failure> end() {
        failure.reset();
        // Nothing comes that no command asked for.
        if (client) {
            const std::optional<std::vector<json>> rest = client->answers();
            if (!rest) {
                fail("answer: late", "the probe at the end is not answered" + joined(client->lastHeard()));
            } else {
                expectAnswer(*rest, {}, "the end of the walk");
            }
        }
        if (!failure) endEngine();
        return failure;
    }

    bool runs() const { return model.running.has_value(); }
    Seen seen() const {
        Seen seen;
        if (model.running) {
            seen.runs = true;
            const std::optional<json>& pelidor = model.slots[model.running->slot].pelidor;
            seen.slotName = pelidor ? textOf(*pelidor, "Name") : model.running->name;
            seen.receiverModel = model.running->model;
        }
        for (const SlotModel& slot : model.slots) {
            if (!slot.pelidor) continue;
            seen.slots.push_back(textOf(*slot.pelidor, "Name"));
            if (receiverAt(textOf(*slot.pelidor, "IP"), textOf(*slot.pelidor, "Receiver")) &&
                !failedStarts.contains(seen.slots.back())) {
                seen.startable.push_back(seen.slots.back());
            }
        }
        return seen;
    }

    // What runs, as the model has it.
    std::string summary() const {
        std::string text = model.running
                               ? "runs " + model.running->name + " from slot " + std::to_string(model.running->slot) +
                                     " with " + describeOutputs(model.running->outputs)
                               : std::string("nothing runs");
        text += "; slots:";
        for (const SlotModel& slot : model.slots) {
            // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) of a literal put before a temporary.
            text += ' ';
            text += slot.pelidor ? textOf(*slot.pelidor, "Name") : std::string("-");
        }
        return text + "; auto-start \"" + model.autoStart + '"';
    }

private:
    // Whether the command's document holds something of a kind left out: "sorkel" (a navigation sentence output),
    // "moxakeys" (a Moxa PC port with keys that cannot apply to it), "twice" (an output listed twice), an output's
    // symbol ("@MW": the documents that list that output). ("rename", a
    // Save that renames the running configuration's slot, is left out where it is sent.)
    static bool leavesOut(const Command& command) {
        // A frame with a kind left out, and "stopframe" a frame with a Stop or StopConfiguration before its Start.
        for (const Command& part : command.parts) {
            if (leftOut.contains(kindNames().at(part.kind)) ||
                (leftOut.contains("stopframe") &&
                 (part.kind == Command::Kind::Stop || part.kind == Command::Kind::StopConfiguration))) {
                return true;
            }
        }
        if (command.members.empty()) return false;
        const std::string text = membersText(command.members);
        if (leftOut.contains("sorkel") &&
            (text.find("@SK") != std::string::npos || text.find("@SX") != std::string::npos)) {
            return true;
        }
        // An output's symbol ("@MW") leaves out the documents that list it.
        for (const Out out : allOutputs) {
            if (leftOut.contains(symbolOf(out)) && text.find(symbolOf(out)) != std::string::npos) return true;
        }
        // The outputs' symbols stand bare in the notation: quoted, the text is JSON.
        std::string quoted = text;
        for (const Out out : allOutputs) {
            const std::string symbol = symbolOf(out);
            for (std::size_t at = quoted.find(symbol); at != std::string::npos;
                 at = quoted.find(symbol, at + symbol.size() + 2)) {
                quoted.replace(at, symbol.size(), '"' + symbol + '"');
            }
        }
        const std::optional<json> members = parsed(quoted);
        const json* moxa = members ? member(*members, "MoxaPc") : nullptr;
        if (leftOut.contains("moxakeys") && moxa != nullptr && moxa->is_object()) {
            for (const auto& [name, port] : moxa->items()) {
                if (!applicable(name, port).second.empty()) return true;
            }
        }
        const json* outputs = members ? member(*members, "Outputs") : nullptr;
        if (leftOut.contains("twice") && outputs != nullptr && outputs->is_array()) {
            for (std::size_t i = 0; i < outputs->size(); ++i) {
                for (std::size_t j = 0; j < i; ++j) {
                    if ((*outputs)[i] == (*outputs)[j]) return true;
                }
            }
        }
        return false;
    }

    static KR3Scenario holdingScenario() {
        KR3Scenario scenario;
        scenario.files = upgradeFiles;
        return scenario;
    }
    static KR3Scenario refusingScenario() {
        KR3Scenario scenario;
        scenario.rules = {CommandRule::refuse("IPCONFIG", "Invalid Message", true)};
        scenario.files = upgradeFiles;
        return scenario;
    }

    // ---- the world ----

    std::string resolve(std::string text) const {
        std::vector<std::pair<std::string, std::string>> symbols{
            {"@REC", engine.path("Recordings").string()},
            {"@NOTDIR", engine.path("Blocker/Recordings").string()},
            {"@IPA", std::string(addressA)},
            {"@IPB", std::string(addressB)},
            {"@IPM", std::string(addressM)},
            {"@IPK", std::string(addressK)}};
        for (const Out out : allOutputs) symbols.emplace_back(symbolOf(out), element(out));
        for (const auto& [symbol, meaning] : symbols) {
            for (std::size_t at = text.find(symbol); at != std::string::npos;
                 at = text.find(symbol, at + meaning.size())) {
                text.replace(at, symbol.size(), meaning);
            }
        }
        return text;
    }
    std::string element(Out out) const {
        const std::string serialLine = R"("BaudRate":9600,"DataBits":8,"StopBits":1,"ParityBits":"None")";
        switch (out) {
            case Out::V0:
            case Out::V1:
            case Out::V2:
                return R"({"Type":"VMS","OutputMethod":"WebSocket","Port":)" +
                       std::to_string(ports[static_cast<std::size_t>(portIndex(out))]) + "}";
            case Out::FG:
                return R"({"Type":"VMS","OutputMethod":"File","FileName":")" + engine.path("Out/status.txt").string() +
                       R"("})";
            case Out::FB:
                return R"({"Type":"VMS","OutputMethod":"File","FileName":")" +
                       engine.path("Blocker/status.txt").string() + R"("})";
            case Out::S6:
                return R"({"Type":"Tides","OutputMethod":"Serial","Port":"COM6",)" + serialLine +
                       R"(,"OnChange":true,"TidesOutput":"TideInfo"})";
            case Out::VS:
                return R"({"Type":"VMS","OutputMethod":"Serial","Port":"COM6",)" + serialLine + "}";
            case Out::VT:
                return R"({"Type":"VMS","OutputMethod":"TCPSocket","Port":)" + std::to_string(ports[3]) + "}";
            case Out::VU:
                return R"({"Type":"VMS","OutputMethod":"UDPSocket","Port":)" + std::to_string(ports[3]) + "}";
            case Out::BA:
                return R"({"Type":"BridgeAlert","OutputMethod":"Serial","Port":"COM7",)" + serialLine + "}";
            case Out::MW:
                return R"({"Type":"VMS","OutputMethod":"WebSocket","Port":")" + std::to_string(ports[4]) + R"("})";
            case Out::SK:
                return R"({"Type":"SORKEL","Version":4,"NavPoint":1})";
            case Out::SX:
                return R"({"Type":"SORKEL","Version":"4","NavPoint":1})";
            case Out::TT:
                return R"({"Type":"Tides","OutputMethod":"TCPSocket","Port":)" + std::to_string(ports[5]) +
                       R"(,"OnChange":true,"TidesOutput":"Sprint","UpdateTimestamp":true})";
            case Out::TF:
                return R"({"Type":"Tides","OutputMethod":"File","FileName":")" +
                       engine.path("TidesOut/tides.txt").string() + R"(","OnChange":false,"TidesOutput":"TideInfo"})";
            case Out::BF:
                return R"({"Type":"BridgeAlert","OutputMethod":"File","FileName":")" +
                       engine.path("AlertsOut/alerts.txt").string() + R"("})";
        }
        return "null";
    }
    // How the engine names an output that could not start.
    std::string named(Out out) const {
        switch (out) {
            case Out::FG:
                return "VMS output on file " + engine.path("Out/status.txt").string();
            case Out::FB:
                return "VMS output on file " + engine.path("Blocker/status.txt").string();
            case Out::S6:
                return "Tides output on serial port COM6";
            case Out::TT:
                return "Tides output on TCPSocket port " + std::to_string(ports[5]);
            case Out::TF:
                return "Tides output on file " + engine.path("TidesOut/tides.txt").string();
            default:
                return "VMS output on WebSocket port " +
                       std::to_string(ports[static_cast<std::size_t>(portIndex(out))]);
        }
    }
    // What a failed start's text names of an output: its port or its file.
    std::string cause(Out out) const {
        if (out == Out::FB) return engine.path("Blocker").string();
        if (out == Out::FG) return engine.path("Out").string();
        return std::to_string(ports[static_cast<std::size_t>(portIndex(out))]);
    }
    bool canStart(Out out) const {
        if (const int port = portIndex(out); port >= 0) return !held[static_cast<std::size_t>(port)].has_value();
        if (out == Out::FG) return !model.outIsFile;
        return out != Out::FB && out != Out::S6;
    }
    std::string describeOutputs(const std::vector<Out>& outputs) const {
        std::string text = "[";
        for (const Out out : outputs) {
            if (text.size() > 1) text += ',';
            text += symbolOf(out);
        }
        return text + "]";
    }
    // The outputs of a list (null, missing or no list: none); an element the walk did not send is a failure of its
    // own.
    std::optional<std::vector<Out>> outputsIn(const json* list) const {
        std::vector<Out> outputs;
        if (list == nullptr || !list->is_array()) return outputs;
        for (const json& listed : *list) {
            const auto known = std::ranges::find_if(
                allOutputs, [&](Out out) { return canonical(json::parse(element(out))) == canonical(listed); });
            if (known == allOutputs.end()) return std::nullopt;
            outputs.push_back(*known);
        }
        return outputs;
    }
    std::vector<Out> fileOutputs(std::size_t slot) const {
        return outputsIn(member(*model.slots[slot].pelidor, "Outputs")).value_or(std::vector<Out>{});
    }

    // Four free ports of the tests' own range, the same for every walk of this process: each walk's servers are gone
    // with it.
    void choosePorts() {
        static const std::array<std::uint16_t, 6> chosen{TrelmarTools::freePort(), TrelmarTools::freePort(),
                                                         TrelmarTools::freePort(), TrelmarTools::freePort(),
                                                         TrelmarTools::freePort(), TrelmarTools::freePort()};
        std::ranges::copy(chosen, ports.begin());
    }

    // Starts the engine program, waits for its port and, unless its auto-start waits for a receiver that is away, for
    // the end of its start-up; then connects the client and checks its greeting.
    // The greeting of the client; empty when the engine did not come up.
    std::vector<json> startEngine(const std::vector<std::string>& arguments = {}) {
        engine.start(arguments);
        if (!engine.waitForPort(answerDeadline)) {
            fail("engine", "the engine did not open its port within " + std::to_string(answerDeadline.count()) +
                               " s\n" + engine.errors());
            return {};
        }
        if (!engine.waitForStartUp(receiverDeadline)) {
            fail("engine", "the engine's start-up did not end within " + std::to_string(receiverDeadline.count()) +
                               " s\n" + engine.errors());
            return {};
        }
        client = std::make_unique<Channel>();
        std::optional<std::vector<json>> greeting = client->answers();
        if (!greeting) {
            fail("greeting", "no greeting within " + std::to_string(answerDeadline.count()) +
                                 " s for a client that connects" + joined(client->lastHeard()));
            return {};
        }
        return *greeting;
    }
    // The greeting of a client that takes the channel: the state message, and the running configuration's document
    // when one runs.
    void expectGreeting(const std::vector<json>& greeting, std::string_view what) {
        expectAnswer(
            greeting,
            model.running ? std::vector<std::string>{"state", "Configuration"} : std::vector<std::string>{"state"},
            what);
    }
    std::optional<std::vector<json>> send(const json& frame, std::chrono::seconds limit = answerDeadline) {
        return send(frame.dump(), limit);
    }
    std::optional<std::vector<json>> send(const std::string& frame, std::chrono::seconds limit = answerDeadline) {
        std::optional<std::vector<json>> replies = client->exchange(frame, limit);
        if (!replies) {
            fail("answer: late", "the answer to " + frame.substr(0, 300) + " did not end within " +
                                     std::to_string(limit.count()) + " s" + joined(client->lastHeard()));
        }
        return replies;
    }
    // The answer is exactly the messages the client document's table names, in their order.
    void expectAnswer(const std::vector<json>& replies, const std::vector<std::string>& kinds, std::string_view what) {
        std::string expected = "[";
        for (const std::string& kind : kinds) expected += (expected.size() > 1 ? ", " : "") + kind;
        expected += "]";
        if (kindsOf(replies) != expected) {
            fail("answer: messages",
                 std::string(what) + " is answered " + kindsOf(replies) + ", expected " + expected + joined(replies));
        }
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
    std::size_t serialNotStartedLines() const {
        const std::string log = engine.traceLog("OutputManager");
        const std::string line = named(Out::S6) + " not started";
        std::size_t found = 0;
        for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++found;
        return found;
    }
    // Whether a receiver of that model answers at the address.
    bool receiverAt(const std::string& address, const std::string& receiverModel) const {
        const auto found = model.receiversAt.find(address);
        return found != model.receiversAt.end() && found->second == receiverModel;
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
    void storeSlot(std::size_t slot, json pelidor, std::vector<bool> completedTargets = {}) {
        const std::string oldName = model.slots[slot].pelidor ? textOf(*model.slots[slot].pelidor, "Name") : "";
        const std::string newName = textOf(pelidor, "Name");
        if (!oldName.empty()) renameAutoStart(slot, oldName, newName);
        failedStarts.erase(newName);
        model.slots[slot] = SlotModel{std::move(pelidor), std::move(completedTargets)};
        if (model.running && model.running->slot == slot) model.running->objectInSlot = false;
    }

    // A document as the engine reads it: a configuration ("Pelidor" with a name, an address and a model it knows, and
    // nothing but printable text), every navigation sentence output of a KR3 moved out of "Outputs" into its receiver's
    // settings (its "Version" a whole number), a geoid model given by its number named (1 "EGM08", any other or none
    // "EGM96"); nothing when it is no configuration.
    static std::optional<json> readDocument(json pelidor) {
        if (!pelidor.is_object()) return std::nullopt;
        const std::string name = textOf(pelidor, "Name");
        const std::string address = textOf(pelidor, "IP");
        const std::string receiverModel = textOf(pelidor, "Receiver");
        if (name.empty() || !isDottedAddress(address) || (receiverModel != "KR3" && receiverModel != "KR760")) {
            return std::nullopt;
        }
        if (receiverModel == "KR3" && pelidor.contains("Outputs") && pelidor["Outputs"].is_array()) {
            json& outputs = pelidor["Outputs"];
            for (const json& output : outputs) {
                const json* version = member(output, "Version");
                if (textOf(output, "Type") == "SORKEL" && (version == nullptr || !version->is_number_integer())) {
                    return std::nullopt;
                }
            }
            json kept = json::array();
            for (const json& output : outputs) {
                if (textOf(output, "Type") != "SORKEL") kept.push_back(output);
            }
            outputs = kept;
        }
        if (json* tides = pelidor.contains("Tides") ? &pelidor["Tides"] : nullptr;
            tides != nullptr && tides->is_object()) {
            const json* geoid = member(*tides, "GeoidModel");
            if (geoid == nullptr || !geoid->is_string()) {
                (*tides)["GeoidModel"] = geoid != nullptr && geoid->is_number() && *geoid == 1 ? "EGM08" : "EGM96";
            }
        }
        return pelidor;
    }

    void expectReplies(const std::vector<json>& replies, bool errors, std::string_view what) {
        const bool seen = std::ranges::any_of(replies, hasErrors);
        if (seen != errors) {
            fail(
                "answer: errors",
                std::string(what) + (errors ? ": expected errors, got none" : ": unexpected errors") + joined(replies));
        }
    }
    void expectNamed(const std::vector<json>& replies, std::string_view text, std::string_view what) {
        if (!anyHolds(errorTexts(replies), text)) {
            fail("answer: named",
                 std::string(what) + " is not answered \"" + std::string(text) + '"' + joined(replies));
        }
    }

    std::string expectedList() const {
        json names = json::array();
        for (const SlotModel& slot : model.slots) {
            if (slot.pelidor) names.push_back(textOf(*slot.pelidor, "Name"));
        }
        return names.dump();
    }
    // The outputs that run after an Update of them, in the order they were set up: those that ran and run on keep
    // their place, the others were set up after them.
    static std::vector<Out> setUpAfter(const std::vector<Out>& before, const std::vector<Out>& now) {
        std::vector<Out> order;
        for (const Out out : before) {
            if (std::ranges::count(now, out) > 0 && std::ranges::count(order, out) == 0) order.push_back(out);
        }
        for (const Out out : now) {
            if (std::ranges::count(order, out) == 0) order.push_back(out);
        }
        return order;
    }
    // The monitoring port "Data" names: that of the monitoring WebSocket set up last of those that serve (0 for none).
    std::string dataPort() const {
        if (!model.running) return "0";
        std::string port = "0";
        for (const Out out : model.running->setUp) {
            if (portIndex(out) >= 0 && std::ranges::count(model.running->outputs, out) > 0) {
                port = std::to_string(ports[static_cast<std::size_t>(portIndex(out))]);
            }
        }
        return port;
    }
    // A state message names the saved configurations in slot order, as "Data" the monitoring port set up last of those
    // that serve, and what runs.
    void checkStateMessage(const json& message, std::string_view what) {
        if (const json* list = member(message, "List"); list != nullptr && list->is_array()) {
            json listed = json::array();
            for (const json& entry : *list) listed.push_back(entry.is_array() && !entry.empty() ? entry[0] : json("?"));
            if (listed.dump() != expectedList()) {
                fail("state: list", std::string(what) + " lists " + listed.dump() + ", expected " + expectedList());
            }
        }
        if (const json* data = member(message, "Data")) {
            if (data->dump() != dataPort()) {
                fail("state: data", std::string(what) + ": \"Data\" is " + data->dump() + ", expected " + dataPort() +
                                        (model.running ? " (outputs set up in the order " +
                                                             describeOutputs(model.running->setUp) + ")"
                                                       : " (nothing runs)"));
            }
        }
        if (const json* mode = member(message, "Mode")) {
            if ((*mode == "Configuration") == model.running.has_value()) {
                fail("state: mode", std::string(what) + " says " + mode->dump() + " while " +
                                        (model.running ? model.running->name + " runs" : "nothing runs"));
            }
        }
        if (const json* name = member(message, "State/Name");
            name != nullptr && model.running && (!name->is_string() || *name != model.running->name)) {
            fail("state: name",
                 std::string(what) + " names " + name->dump() + " as running, expected " + model.running->name);
        }
        if (const json* state = member(message, "State"); state != nullptr && state->contains("AutoStart")) {
            checkState(*state, what);
        }
    }
    // The state of the auto-start, as a state message, a summary and the answer to "Autostart" give it (outside a
    // start that waits, whose state names what it starts): with nothing running, no name; otherwise what runs, its
    // receiver, whether the auto-start file names a saved configuration and whether an administrator PIN is set.
    void checkState(const json& state, std::string_view what) {
        if (startUnderWay) return;
        json expected = {{"AutoStart", false}, {"Name", nullptr}, {"ReceiverIP", nullptr}};
        if (model.running) {
            expected = {{"AutoStart", slotNamed(model.autoStart).has_value()},
                        {"Name", model.running->name},
                        {"ReceiverIP", model.running->address},
                        {"AdminPinSet", model.pin.has_value()},
                        {"LBand", serialNumberOf(model.running->model)}};
        }
        if (canonical(state) != canonical(expected)) {
            fail("state: " + std::string(model.running ? "running" : "nothing runs"),
                 std::string(what) + " gives the state " + canonical(state) + ", expected " + canonical(expected));
        }
    }

    // The last reply that shows a configuration lists what runs; one that shows none says nothing runs.
    void checkAnswerShowsWhatRuns(const std::vector<json>& replies) {
        for (const json& reply : replies) {
            if (member(reply, "Mode") != nullptr || member(reply, "List") != nullptr)
                checkStateMessage(reply, "the answer");
        }
        for (auto reply = replies.rbegin(); reply != replies.rend(); ++reply) {
            if (const json* pelidor = member(*reply, "Configuration/Pelidor")) {
                if (!model.running) {
                    fail("answer: running",
                         "the answer shows a running configuration, the model none" + joined(replies));
                    return;
                }
                const std::optional<std::vector<Out>> listed = outputsIn(member(*pelidor, "Outputs"));
                if (listed != model.running->outputs) {
                    fail("answer: outputs",
                         "the answer lists " + (listed ? describeOutputs(*listed) : memberText(*pelidor, "Outputs")) +
                             ", expected " + describeOutputs(model.running->outputs) + joined(replies));
                }
                checkMoxaShown(*pelidor, "the answer");
                return;
            }
            if (const json* mode = member(*reply, "Mode")) {
                if (model.running && *mode == "Configuration") {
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
    bool setLineMode(std::size_t line, const json& port) {
        const json* protocol = member(port, "Protocol");
        if (protocol == nullptr || !protocol->is_string()) return false;
        const std::string text = protocol->get<std::string>();
        const char* mode = text == "RS232" ? "0" : text == "RS422" ? "3" : nullptr;
        if (mode == nullptr) return false;
        moxaCalls.push_back("-p " + std::to_string(line) + " -m " + mode);
        if (model.lineFails[line]) return false;
        return true;
    }
    // A port as it applies: "M1" and "M2" take "Protocol", "M3" to "M6" the four line keys; the keys of the other
    // kind are left out, and named (empty when there are none).
    static std::pair<json, std::string> applicable(const std::string& name, const json& port) {
        if (!port.is_object()) return {port, {}};
        const bool line = name == "M1" || name == "M2";
        json kept = json::object();
        std::vector<std::string> dropped;
        for (const auto& [key, value] : port.items()) {
            const bool lineKey = std::ranges::count(lineSettings, key) > 0;
            if ((line && lineKey) || (!line && key == "Protocol")) {
                dropped.push_back(key);
            } else {
                kept[key] = value;
            }
        }
        return {kept, dropped.empty() ? std::string() : "Keys not applicable to Moxa Port: " + name};
    }
    // The section a Start runs with: the file's (the default one when the file has none), each port without the keys
    // that cannot apply to it (named in the trace), less each line whose mode was not set and each bridged port not
    // set up (one refused for its serial line, and every port after it).
    json startMoxa(const json& pelidor) {
        const json* file = member(pelidor, "MoxaPc");
        json section =
            file != nullptr ? *file : json::parse(R"({"M1":{"Protocol":"RS232"},"M2":{"Protocol":"RS232"}})");
        if (!section.is_object()) return section;
        for (const std::string& name : moxaLines) {
            if (!section.contains(name)) continue;
            auto [port, named] = applicable(name, section[name]);
            if (!named.empty()) {
                count("moxa: keys that cannot apply at a start");
                moxaTraced.push_back(named);
            }
            section[name] = port;
        }
        for (const std::string& name : moxaBridges) {
            if (!section.contains(name)) continue;
            auto [port, named] = applicable(name, section[name]);
            if (!named.empty()) {
                count("moxa: keys that cannot apply at a start");
                moxaTraced.push_back(named);
            }
            section[name] = port;
        }
        for (std::size_t line = 0; line < moxaLines.size(); ++line) {
            if (!section.contains(moxaLines[line])) continue;
            const json port = section[moxaLines[line]];
            if (member(port, "Protocol") != nullptr && !setLineMode(line, port)) {
                count("moxa: a line's mode not set at a start");
                section.erase(moxaLines[line]);
            }
        }
        bool refused = false;
        for (const std::string& name : moxaBridges) {
            if (!section.contains(name)) continue;
            const json port = section[name];
            refused = refused || (hasAnyLineSetting(port) && !hasAllLineSettings(port));
            if (refused) {
                count("moxa: a bridge refused at a start");
                section.erase(name);
            }
        }
        return section;
    }
    // An Update's section applied to what runs: each line or bridge it changes is set; a port whose keys cannot
    // apply to it is named and left as it runs; one refused for its serial line ends the bridges, and then only the
    // ports set before it are recorded. Null takes the Moxa PC's configuration down: every bridge goes, and what
    // runs shows null. A section of another kind is refused, and what runs keeps its own.
    void updateMoxa(const json& sent, RunningModel& running, bool& errors, std::vector<std::string>& mustName) {
        if (sent.is_null()) {
            count("moxa: update to null");
            running.moxa = json();
            return;
        }
        if (!sent.is_object()) {
            // Kept in the file as sent; it names no port, and is refused as a Moxa PC configuration.
            count("moxa: update of the wrong kind");
            errors = true;
            mustName.emplace_back("Incorrect configuration sent to MOXA PC");
            return;
        }
        json current = running.moxa.value_or(json());
        const auto unchanged = [&current](const std::string& port, const json& value) {
            const json* old = member(current, port);
            return old != nullptr && canonical(*old) == canonical(value);
        };
        std::vector<std::string> set;
        std::vector<std::string> failed;
        std::vector<std::string> cannotApply;
        // Each port as it applies; those whose keys cannot all apply are named.
        json applied = json::object();
        for (const auto& [name, port] : sent.items()) {
            auto [kept, named] = applicable(name, port);
            if (!named.empty()) {
                count("moxa: keys that cannot apply at an update");
                cannotApply.push_back(named);
            }
            applied[name] = kept;
        }
        for (std::size_t line = 0; line < moxaLines.size(); ++line) {
            const json* port = member(applied, moxaLines[line]);
            if (port == nullptr || unchanged(moxaLines[line], *port)) continue;
            if (member(*port, "Protocol") == nullptr) continue;
            (setLineMode(line, *port) ? set : failed).push_back(moxaLines[line]);
        }
        bool refused = false;
        for (const std::string& name : moxaBridges) {
            const json* port = member(applied, name);
            if (port == nullptr || unchanged(name, *port)) continue;
            if (hasAnyLineSetting(*port) && !hasAllLineSettings(*port)) {
                refused = true;
                break;
            }
            set.push_back(name);
        }
        if (!refused || !set.empty()) {
            if (!current.is_object()) current = json::object();
            for (const std::string& name : set) current[name] = applied.at(name);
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
        for (const std::string& named : cannotApply) {
            errors = true;
            mustName.push_back(named);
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
        const std::string trace = engine.traceLog("MOXAPC");
        const std::string traced = trace.size() >= moxaTraceSeen ? trace.substr(moxaTraceSeen) : trace;
        moxaTraceSeen = trace.size();
        for (const std::string& named : std::exchange(moxaTraced, {})) {
            if (traced.find(named) == std::string::npos) {
                fail("moxa: named at a start", "the Moxa PC's trace does not name \"" + named + "\" after the start");
            }
        }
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
    void checkMoxaShown(const json& pelidor, const std::string& view) {
        const std::string shown = memberText(pelidor, "MoxaPc");
        const std::string expected = model.running->moxa ? canonical(*model.running->moxa) : "missing";
        if (shown != expected) {
            fail("get: MoxaPc", view + " shows the Moxa PC section " + shown + ", expected " + expected);
            return;
        }
        // The line mode shown is the one the port holds: the last the tool set (its mode 0 is RS-232, 3 RS-422).
        for (std::size_t line = 0; line < moxaLines.size(); ++line) {
            const json* protocol = member(pelidor, "MoxaPc/" + moxaLines[line] + "/Protocol");
            if (protocol == nullptr || !protocol->is_string()) continue;
            const std::optional<int> held = moxaTool.mode(static_cast<int>(line));
            const std::string holds = !held ? "nothing" : *held == 0 ? "RS232" : *held == 3 ? "RS422" : "?";
            if (holds != protocol->get<std::string>()) {
                fail("moxa: shown, not set",
                     view + " shows " + moxaLines[line] + " as " + protocol->dump() + " while the line holds " + holds);
                return;
            }
        }
    }

    // The Start of a slot's file (a client's Start, an Update's restart, the auto-start): its receiver is checked (the
    // one that runs is taken as checked), then what ran stops and the file is set up. A Start fails on the first
    // monitoring port or file it cannot take, or on a recordings folder it cannot make; a serial line that does not
    // open is left out and named by the output manager. An Update's restart (updateRule) sets the outputs up as an
    // Update does: each that cannot start is named in the answer, the others run, and only the recordings folder
    // fails it. The receiver must answer (the walk sends no Start whose receiver is away but by StartWaits). True
    // when the configuration runs.
    bool startSlot(std::size_t slot, const std::vector<json>* answer, bool updateRule, std::size_t serialLinesBefore,
                   std::optional<std::vector<Out>> asked = std::nullopt) {
        const std::vector<json> none;
        const std::vector<json>& replies = answer != nullptr ? *answer : none;
        const json& pelidor = *model.slots[slot].pelidor;
        const std::string address = textOf(pelidor, "IP");
        const std::string receiverModel = textOf(pelidor, "Receiver");
        const std::vector<std::string> errors = errorTexts(replies);
        model.running.reset();
        startNamedOutputs = false;

        std::optional<std::string> failedOn;
        bool loggingFails = false;
        if (const json* directory = member(pelidor, "Logging/Directory");
            directory != nullptr && directory->is_string() &&
            directory->get<std::string>() == engine.path("Blocker/Recordings").string()) {
            failedOn = engine.path("Blocker").string();
            loggingFails = true;
        }
        const std::vector<Out> configured = asked.value_or(fileOutputs(slot));
        std::vector<Out> running;
        std::vector<Out> cannot;
        for (const Out out : configured) {
            // An output listed twice runs once.
            if (std::ranges::count(running, out) > 0 || std::ranges::count(cannot, out) > 0) {
                if (createsNothing(out)) {
                    running.push_back(out);
                } else {
                    count("outputs: listed twice");
                    if (updateRule) cannot.push_back(out);
                }
                continue;
            }
            if (receiverModel == "KR3" && isSorkel(out)) continue;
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
        startNamedOutputs = updateRule && !cannot.empty();
        if (startNamedOutputs) {
            for (const Out out : cannot) {
                if (!anyHolds(errors, named(out) + " could not be started")) {
                    fail("restart: named", "the restart does not name " + symbolOf(out) + joined(replies));
                }
            }
        } else if (!errors.empty() && !startFailureNamed) {
            fail("start: errors", "a Start that runs is answered with errors" + joined(replies));
        }
        // A serial line that does not open fails no Start: its output is left out, the answer does not name it, and
        // the output manager's trace names it once; a restart names it in its answer instead (above).
        if (!updateRule) {
            const std::size_t lines = serialNotStartedLines();
            const std::size_t traced = lines >= serialLinesBefore ? lines - serialLinesBefore : lines;
            const std::size_t expected = std::ranges::count(cannot, Out::S6) > 0 ? 1 : 0;
            if (traced != expected || anyHolds(errors, named(Out::S6))) {
                fail("start: named", "a Start " + std::string(expected > 0 ? "that leaves out" : "without") +
                                         " the serial line is followed by " + std::to_string(traced) +
                                         " trace lines naming it, expected " + std::to_string(expected) +
                                         (anyHolds(errors, named(Out::S6)) ? ", and its answer names it" : "") +
                                         joined(replies));
            }
        }
        count(cannot.empty() ? "start: runs every output" : "start: runs, some outputs left out");
        if (receiverModel == "KR760") count("start: a KR760");
        RunningModel started;
        started.slot = slot;
        started.name = textOf(pelidor, "Name");
        started.address = address;
        started.model = receiverModel;
        started.outputs = running;
        started.setUp = running;
        started.requested = configured;
        for (const auto& [key, value] : pelidor.items()) {
            if (key != "Outputs" && key != "MoxaPc") started.shown[key] = canonical(value);
        }
        if (const json* targets = member(pelidor, "Targets")) {
            runTargets(started, takeTargets(*targets, {}, model.slots[slot].completedTargets), *targets);
        }
        started.moxa = startMoxa(pelidor);
        model.running = std::move(started);
        model.autoStart = model.running->name;
        return true;
    }

    // The targets that run: those of the list that were taken, in their completed form.
    static void runTargets(RunningModel& running, const TargetsTaken& taken, const json& targets) {
        if (!taken.list) return;
        json kept = json::array();
        for (std::size_t index = 0; index < taken.elements.size(); ++index) {
            if (taken.elements[index]) kept.push_back(targets[index]);
        }
        running.shown["Targets"] = canonical(kept);
        running.completedTargets.assign(kept.size(), true);
    }

    // The documents of a Save or an Import: the frame's "Pelidor" as sent.
    json sentPelidor(const Command& command) const { return json::parse(resolve(membersText(command.members))); }

    void save(const Command& command) {
        const json pelidor = sentPelidor(command);
        // "rename" leaves out a Save over the running configuration's slot under another name.
        if (leftOut.contains("rename") && !command.name.empty() && model.running &&
            slotNamed(command.name) == model.running->slot && textOf(pelidor, "Name") != command.name) {
            return;
        }
        json document = {{"Configuration", {{"Pelidor", pelidor}}}};
        if (!command.name.empty()) document["OldName"] = command.name;
        json frame = {{"Save", document}};
        const std::string startName = textOf(pelidor, "Name");
        bool startToo = command.start && !startName.empty();
        if (startToo) {
            // Only with a receiver that answers: a Start that waits is walked by StartWaits.
            const std::optional<json> read = readDocument(pelidor);
            if (read && !startChecked(textOf(*read, "IP"), textOf(*read, "Receiver"))) startToo = false;
        }
        if (startToo) frame["Start"] = json::array({startName, ""});
        const std::size_t serialLines = serialNotStartedLines();
        // The Save is answered first, by one message; a Start in the same frame answers after it, by one message
        // (with errors of its own when it fails), unless the Save stored nothing.
        client->post(frame.dump());
        std::size_t at = 0;
        const std::vector<json> saveReplies = Answer{*this, at, "Save"}.take(1);
        if (failure) return;
        const bool stored = store(pelidor, command.name, saveReplies, "save", !startToo);
        if (failure) return;
        if (!startToo || !stored) {
            if (startToo) {
                // A frame that saves and starts starts only what it saved.
                count("save and start: nothing saved, nothing started");
                checkAnswerShowsWhatRuns(saveReplies);
            }
            awaitQuiet();
            expectAnswer(client->lastHeard(), {kindOf(saveReplies.front())},
                         startToo ? "a Save refused with a Start in its frame" : describe(command));
            if (!failure) judgeTurns({{"Save", at}});
            return;
        }
        count("save and start");
        const std::vector<json> startReplies = Answer{*this, at, "Start"}.take(1);
        if (failure) return;
        std::vector<std::string> kinds{"state"};
        for (const std::string& kind : startNamed(startName, startReplies, serialLines)) kinds.push_back(kind);
        if (failure) return;
        awaitQuiet();
        expectAnswer(client->lastHeard(), kinds, "a Save with a Start in its frame");
        if (!failure) judgeTurns({{"Save", 1}, {"Start", at}});
    }

    void importDocument(const Command& command) {
        const json pelidor = sentPelidor(command);
        std::string text = json{{"Configuration", {{"Pelidor", pelidor}}}}.dump();
        if (command.name == "flat") {
            // The older layout: the name, the receiver and its address, the outputs as encoders.
            json flat = {
                {"General", {{"Name", pelidor.value("Name", json())}}},
                {"Input",
                 {{"Receiver", pelidor.value("Receiver", json())}, {"ReceiverIP", pelidor.value("IP", json())}}},
                {"Outputs", {{"Encoders", pelidor.value("Outputs", json::array())}}}};
            text = flat.dump();
        }
        if (command.name == "broken") text.resize(text.size() / 2);
        // Answered by one message.
        client->post(json{{"Import", json::array({textOf(pelidor, "Name") + ".kjc", text})}}.dump());
        std::size_t at = 0;
        Answer{*this, at, "Import"}.take(1);
        if (failure) return;
        awaitQuiet();
        judgeTurns({{"Import", at}});
        const std::vector<json>* replies = &client->lastHeard();
        if (command.name == "broken") {
            count("import: no JSON");
            expectAnswer(*replies, {"errors"}, "an Import of a text cut short");
            expectNamed(*replies, "Invalid configuration file", "an Import of a text cut short");
            checkAnswerShowsWhatRuns(*replies);
            return;
        }
        if (command.name == "flat") {
            // Read as the current layout holding the same members, "Mode" added.
            json current = json::object();
            for (const char* key : {"Name", "Receiver", "IP"}) {
                if (pelidor.contains(key)) current[key] = pelidor[key];
            }
            current["Mode"] = "Tessaryn";
            current["Outputs"] = pelidor.value("Outputs", json::array());
            const bool readable = pelidor.contains("Name") && pelidor["Name"].is_string() &&
                                  pelidor.contains("Receiver") && pelidor["Receiver"].is_string() &&
                                  pelidor.contains("IP") && pelidor["IP"].is_string();
            count("import: the flat layout");
            store(readable ? current : json(), "", *replies, "import");
            return;
        }
        store(pelidor, "", *replies, "import");
    }

    // A Save (with its old name, or none) or an Import stores the document as read into the slot it names, or into
    // the first free one; true when it did.
    bool store(const json& pelidor, const std::string& oldName, const std::vector<json>& replies,
               const std::string& what, bool answerChecked = true) {
        const std::optional<json> read = readDocument(pelidor);
        std::optional<std::size_t> target;
        std::string refusal;
        if (!read) refusal = "Invalid configuration file";
        if (refusal.empty() && !oldName.empty()) {
            target = slotNamed(oldName);
            if (!target) refusal = "Could not find the existing configuration";
        }
        if (refusal.empty() && nameTakenByOther(textOf(*read, "Name"), target)) refusal = "already exists";
        if (refusal.empty() && !target) {
            for (std::size_t slot = 0; slot < model.slots.size() && !target; ++slot) {
                if (!model.slots[slot].pelidor) target = slot;
            }
            if (!target) refusal = "No more configurations can be saved";
        }
        if (refusal.empty() && model.blocked.contains(*target)) refusal = "could not be written";
        if (refusal.empty()) {
            expectReplies(replies, false, what);
        } else {
            expectReplies(replies, true, what);
            expectNamed(replies, refusal, what);
        }
        count(what + (!refusal.empty()                                  ? ": refused, " + refusal
                      : oldName.empty()                                 ? ": new"
                      : model.running && model.running->slot == *target ? ": over the running slot"
                                                                        : ": over a slot"));
        if (refusal.empty()) {
            const bool running = model.running && model.running->slot == *target;
            if (running && textOf(*read, "Name") != textOf(*model.slots[*target].pelidor, "Name")) {
                count(what + ": renames the running slot");
            }
            storeSlot(*target, *read);
            if (running) model.running->fromFile = false;
        }
        if (answerChecked) {
            expectAnswer(replies, {refusal.empty() ? "state" : "errors"}, what);
            checkAnswerShowsWhatRuns(replies);
        }
        return refusal.empty();
    }

    // Whether a Start whose receiver is away may be sent: the engine then waits for it, and the walk walks that wait.
    bool startWaitsWalked() const { return !leftOut.contains("wait"); }

    void start(const std::string& name) {
        const std::optional<std::size_t> slot = slotNamed(name);
        if (slot && !(model.running && model.running->slot == *slot && model.running->objectInSlot)) {
            const json& pelidor = *model.slots[*slot].pelidor;
            if (!startChecked(textOf(pelidor, "IP"), textOf(pelidor, "Receiver"))) {
                // A Start that waits for its receiver: walked by StartWaits.
                if (startWaitsWalked()) startWaits(name);
                return;
            }
        }
        runFrame({Command{Command::Kind::Start, name}});
    }
    // A frame of several commands; a Start in it only of a configuration whose receiver answers (one that waits is
    // walked alone).
    // A Delete after a Start in the frame goes only with a KR3's, whose configuration is known to take its 5 s.
    void frame(const std::vector<Command>& parts) {
        std::vector<Command> sent;
        bool kr760 = false;
        for (const Command& part : parts) {
            if (part.kind == Command::Kind::Start) {
                const std::optional<std::size_t> slot = slotNamed(part.name);
                if (slot && !startChecked(textOf(*model.slots[*slot].pelidor, "IP"),
                                          textOf(*model.slots[*slot].pelidor, "Receiver"))) {
                    continue;
                }
                kr760 = slot && textOf(*model.slots[*slot].pelidor, "Receiver") == "KR760";
            }
            sent.push_back(part);
        }
        if (kr760) std::erase_if(sent, [](const Command& part) { return part.kind == Command::Kind::Delete; });
        if (!sent.empty()) runFrame(sent);
    }
    // Whether a Start's receiver answers at once: the one that runs, or one that is there.
    bool startChecked(const std::string& address, const std::string& receiverModel) const {
        const bool runningOne = model.running && model.running->address == address && model.running->model == "KR3" &&
                                receiverModel == "KR3";
        return runningOne || receiverAt(address, receiverModel);
    }
    // Judges a Start's answer (the messages after those of the frame's earlier commands); the kinds of message it is.
    std::vector<std::string> startNamed(const std::string& name, const std::vector<json>& replies,
                                        std::size_t serialLines) {
        const std::optional<std::size_t> slot = slotNamed(name);
        if (!slot) {
            expectNamed(replies, "Could not find configuration", "a Start of a name no slot carries");
            return {"errors"};
        }
        if (model.running && model.running->slot == *slot && model.running->objectInSlot) {
            // Answered by the state message, what runs running on.
            count("start: of what runs");
            checkAnswerShowsWhatRuns(replies);
            return {"state"};
        }
        const std::string autoStartBefore = model.autoStart;
        const std::optional<RunningModel> before = model.running;
        const bool started = startSlot(*slot, &replies, false, serialLines);
        if (started) {
            failedStarts.erase(name);
        } else {
            failedStarts.insert(name);
        }
        if (!started) {
            // A Start that fails after it took down what ran starts that again from its slot, its receiver asked once,
            // its outputs set up as an Update sets them up (each that cannot start named after the failure); the
            // auto-start file stays as it was.
            if (before && model.slots[before->slot].pelidor) {
                const json& pelidor = *model.slots[before->slot].pelidor;
                if (receiverAt(textOf(pelidor, "IP"), textOf(pelidor, "Receiver"))) {
                    count("start: fails, what ran runs again");
                    const FlagScope named(startFailureNamed);
                    startSlot(before->slot, &replies, true, serialLines);
                } else {
                    count("start: fails, what ran cannot run again");
                }
            }
            model.autoStart = autoStartBefore;
        }
        checkAnswerShowsWhatRuns(replies);
        return {started ? "state" : "errors"};
    }

    // ---- frames of commands ----

    // The place of a command in a frame: the engine takes a frame's commands in this fixed order.
    static int frameOrder(Command::Kind kind) {
        using K = Command::Kind;
        static const std::vector<K> order{K::Get,
                                          K::Query,
                                          K::QueryReceiver,
                                          K::Save,
                                          K::Stop,
                                          K::StopConfiguration,
                                          K::Start,
                                          K::Delete,
                                          K::Export,
                                          K::CancelAutoStart,
                                          K::AlertAck,
                                          K::TidesReset,
                                          K::ClearNotifications,
                                          K::Silence,
                                          K::Autostart,
                                          K::AdminPin,
                                          K::ValidatePin,
                                          K::Action};
        return static_cast<int>(std::ranges::find(order, kind) - order.begin());
    }
    // A command's member of a frame.
    json frameMember(const Command& part) const {
        using K = Command::Kind;
        switch (part.kind) {
            case K::Get:
                return {{"Get", part.name}};
            case K::Export:
                return {{"Export", part.name}};
            case K::Delete:
                return {{"Delete", part.name}};
            case K::Query:
                return part.name.empty() ? json{{"Query", 5}} : json{{"Query", part.name}};
            case K::QueryReceiver:
                return {{"Query", json::array({resolve(part.address), part.name})}};
            case K::Stop:
                return {{"Stop", true}};
            case K::StopConfiguration:
                return {{"StopConfiguration", true}};
            case K::Start:
                return {{"Start", json::array({part.name, ""})}};
            case K::CancelAutoStart:
                return {{"CancelAutoStart", true}};
            case K::AlertAck:
                return {{"AlertAck", part.port == 1 ? json(true) : json(1)}};
            case K::TidesReset:
                return {{"TidesReset", part.port == 1 ? json(true) : json("true")}};
            case K::ClearNotifications:
                return {{"ClearNotifications", part.port == 1 ? json(true) : json(1)}};
            case K::Silence:
                return {{"SilenceNotification", part.name.empty() ? json(part.port) : json(part.name)}};
            case K::Autostart:
                return {{"Autostart", part.port == 1}};
            case K::AdminPin:
                return {{"AdminPIN", part.name}};
            case K::ValidatePin:
                return {{"ValidatePIN", part.name}};
            case K::Action: {
                json action = json::array();
                if (!part.name.empty()) action.push_back(part.name);
                // An upgrade takes the list of its files.
                if (!part.address.empty()) {
                    action.push_back(part.name == "ReceiverRemoteUpgrade" ? json::array({part.address})
                                                                          : json(part.address));
                }
                return {{"Action", action}};
            }
            default:
                return json::object();
        }
    }
    // The name of a command in its frame, which names its deadline.
    std::string commandName(const Command& part) const { return frameMember(part).begin().key(); }
    // A frame's turns: each command's name and the end of its answer (the index after its last message).
    using Turns = std::vector<std::pair<std::string, std::size_t>>;
    // The longest the frame's answer may take: its commands' deadlines one after another.
    static std::chrono::seconds frameDeadline(const std::vector<std::string>& commands) {
        std::chrono::seconds sum{0};
        for (const std::string& command : commands) sum += deadlineOf(command);
        return sum;
    }
    // Each command's answer ends within its own deadline from its turn: from the end of the answer before it, or
    // from the frame's sending for the first.
    void judgeTurns(const Turns& turns) {
        const std::vector<Clock::time_point>& arrivals = client->arrivals();
        Clock::time_point turnBegan = client->sentAt();
        std::size_t from = 0;
        for (const auto& [command, end] : turns) {
            if (end <= from || end > arrivals.size()) continue;
            const Clock::time_point last = arrivals[end - 1];
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(last - turnBegan);
            if (took > deadlineOf(command)) {
                fail("answer: late", "the answer to " + command + " ended " + seconds(took) + " after its turn began, " +
                                         std::to_string(deadlineOf(command).count()) + " s its deadline" +
                                         joined(client->lastHeard()));
                return;
            }
            turnBegan = last;
            from = end;
        }
    }

    // Sends the commands as one frame and judges its answer: each command in the frame's order takes its own
    // messages, as it would alone, and moves the model on; nothing more may come.
    void runFrame(std::vector<Command> parts) {
        std::ranges::stable_sort(parts, {}, [](const Command& part) { return frameOrder(part.kind); });
        json frame = json::object();
        std::vector<std::string> names;
        for (const Command& part : parts) {
            frame.update(frameMember(part));
            names.push_back(commandName(part));
        }
        if (parts.size() > 1) count("frame of " + std::to_string(parts.size()) + " commands");
        const std::size_t serialLines = serialNotStartedLines();
        // Read as each command takes its messages, each command's by its own deadline from its turn; then nothing more
        // may come.
        client->post(frame.dump());
        std::size_t at = 0;
        std::vector<std::string> kinds;
        Turns turns;
        refusedCommands.clear();
        frameStartName.clear();
        frameStartFailed = false;
        for (const Command& part : parts) {
            Answer answer{*this, at, commandName(part)};
            for (const std::string& kind : judgePart(part, answer, serialLines)) kinds.push_back(kind);
            if (failure) return;
            turns.emplace_back(commandName(part), at);
        }
        if (!refusedCommands.empty()) {
            const std::vector<json> refusal = Answer{*this, at, "refusal"}.take(1);
            for (const std::string& command : refusedCommands) {
                expectNamed(refusal, command + " needs a running configuration - please start one first",
                            "a frame with " + command + " while nothing runs");
            }
            kinds.emplace_back("errors");
            turns.emplace_back("refusal", at);
        }
        if (failure) return;
        awaitQuiet();
        expectAnswer(client->lastHeard(), kinds, parts.size() > 1 ? "the frame" : describe(parts.front()));
        if (!failure) judgeTurns(turns);
        // The engine may still be busy with the frame once it has answered (the pause after a Query, a receiver
        // that restarts): the channel is not held meanwhile, so a second client gets its summary at once.
        if (!failure) checkSummary();
    }

    // After the messages the model expects of an answer: whatever more comes within the quiet time is kept with them.
    void awaitQuiet() {
        while (client->nextOfAnswer(Clock::now() + quietTime)) {
        }
    }
    // Nothing more comes after the `at` messages the model expects.
    void expectNothingMore(std::size_t at, std::string_view what) {
        awaitQuiet();
        const std::vector<json>& heard = client->lastHeard();
        if (heard.size() > at) {
            fail("answer: messages", std::string(what) + " is answered by " + std::to_string(heard.size()) +
                                         " messages, expected " + std::to_string(at) + joined(heard));
        }
    }
    // A command's share of its frame's answer, read as the model takes it: the messages from `at` (moved past those
    // taken), each by the command's deadline from its turn (the arrival of the message before, or the frame's
    // sending).
    class Answer {
    public:
        Answer(Walk& walk, std::size_t& at, std::string command)
            : walk(walk), at(at), command(std::move(command)) {
            const std::vector<Clock::time_point>& arrivals = walk.client->arrivals();
            deadline = (arrivals.empty() ? walk.client->sentAt() : arrivals.back()) + deadlineOf(this->command);
        }
        // The next `count` messages.
        std::vector<json> take(std::size_t count) {
            return through([&](const std::vector<json>& heard) { return heard.size() >= at + count; });
        }
        // The messages up to the first with the member, that one included.
        std::vector<json> takeThrough(std::string_view path) {
            return through([&](const std::vector<json>& heard) {
                return heard.size() > at && member(heard.back(), path) != nullptr;
            });
        }

    private:
        template <typename Whole>
        std::vector<json> through(const Whole& whole) {
            const std::size_t from = at;
            while (!whole(walk.client->lastHeard())) {
                if (!walk.client->nextOfAnswer(deadline)) {
                    walk.fail("answer: late", "the answer to " + command + " did not come whole within " +
                                                  std::to_string(deadlineOf(command).count()) + " s of its turn" +
                                                  joined(walk.client->lastHeard()));
                    break;
                }
            }
            const std::vector<json>& heard = walk.client->lastHeard();
            at = heard.size();
            return {heard.begin() + static_cast<std::ptrdiff_t>(std::min(from, heard.size())), heard.end()};
        }

        Walk& walk;
        std::size_t& at;
        std::string command;
        Clock::time_point deadline;
    };

    // Judges a command's share of its frame's answer (the messages from `at`, which it moves past its own) and moves
    // the model on; the kinds of message the client document gives it.
    std::vector<std::string> judgePart(const Command& part, Answer& reply, std::size_t serialLines) {
        using K = Command::Kind;
        const auto take = [&](std::size_t count) { return reply.take(count); };
        const std::string what = describe(part);
        // The commands from "AlertAck" on act on the running configuration; with nothing running they are not answered.
        const bool running = model.running.has_value();
        switch (part.kind) {
            case K::Get: {
                const std::vector<json> answer = take(1);
                const std::optional<std::size_t> slot = slotNamed(part.name);
                const bool runs = running && (slot ? *slot == model.running->slot : part.name == model.running->name);
                if (!runs && !slot) {
                    expectNamed(answer, "Invalid or missing configuration '" + part.name + "' requested", what);
                    return {"errors"};
                }
                const json* got = answer.empty() ? nullptr : member(answer.front(), "Get/Configuration/Pelidor");
                if (got != nullptr && runs) checkRunningView(*got, what, part.name);
                if (got != nullptr && !runs) {
                    if (const std::optional<std::string> difference = differs(*got, model.slots[*slot])) {
                        fail("get: " + difference->substr(0, difference->find(':')), what + ": " + *difference);
                    }
                }
                return {"Get"};
            }
            case K::Export: {
                const std::vector<json> answer = take(1);
                const std::optional<std::size_t> slot = slotNamed(part.name);
                const json* exported = answer.empty() ? nullptr : member(answer.front(), "Export");
                if (exported != nullptr && !slot && *exported != json::array({part.name + ".kjc", ""})) {
                    fail("export", what + " of a name no slot carries gives " + exported->dump().substr(0, 200));
                }
                return {"Export"};
            }
            case K::Delete: {
                const std::vector<json> answer = take(1);
                // After a Start of its frame that configures its receiver (longer than 5 s), refused in that start's
                // name, and answered after its reply.
                // (A Start that failed may have failed within its 5 s: then the Delete is carried out as ever.)
                const bool startWindowShut =
                    frameStartFailed && (answer.empty() || !anyHolds(errorTexts(answer), "still starting"));
                if (!frameStartName.empty() && !startWindowShut) {
                    count("delete: after a Start in its frame, refused");
                    expectNamed(answer, "The engine is still starting the configuration '" + frameStartName + "'",
                                what);
                    return {"errors"};
                }
                const std::optional<std::size_t> slot = slotNamed(part.name);
                const bool refused = slot && running && model.running->slot == *slot;
                if (refused) {
                    count("delete: of the running slot");
                    expectNamed(answer, "The active configuration cannot be deleted", what);
                } else if (slot) {
                    // The file is emptied: the auto-start finds no slot of that name any more.
                    model.slots[*slot] = SlotModel{};
                }
                checkAnswerShowsWhatRuns(answer);
                return {refused ? "errors" : "state"};
            }
            case K::Query: {
                if (part.name.empty()) {
                    const std::vector<json> answer = take(1);
                    expectNamed(answer, "Invalid receiver query request", "a Query of the wrong kind");
                    return {"errors"};
                }
                const std::optional<std::size_t> slot = slotNamed(part.name);
                if (!slot) {
                    expectNamed(take(1), "Could not find configuration \"" + part.name + '"', what);
                    return {"errors"};
                }
                const json& pelidor = *model.slots[*slot].pelidor;
                return judgeQuery(take(1), textOf(pelidor, "IP"), textOf(pelidor, "Receiver"));
            }
            case K::QueryReceiver: {
                const std::string address = resolve(part.address);
                // A model the engine cannot query is refused with the reason.
                if (part.name != "KR3" && part.name != "KR760") {
                    expectNamed(take(1), "Receiver type not supported", what);
                    return {"errors"};
                }
                // Only a receiver that answers at a dotted address answers.
                return judgeQuery(take(1), isDottedAddress(address) ? address : "", part.name);
            }
            case K::Stop:
                // With nothing running the state message says so, and the auto-start stays as it was.
                checkStopped(take(1), what);
                return {"state"};
            case K::StopConfiguration: {
                const std::vector<json> answer = take(1);
                count(running ? "stopconfiguration: running" : "stopconfiguration: nothing runs");
                // What ran is not started again by the next start of the engine.
                if (running) model.autoStart.clear();
                model.running.reset();
                if (answer.size() == 1 && answer.front() != json::parse(R"({"StopConfiguration":true})")) {
                    fail("answer: stopconfiguration", "StopConfiguration is not answered true" + joined(answer));
                }
                return {"StopConfiguration"};
            }
            case K::Start: {
                const std::optional<std::size_t> slot = slotNamed(part.name);
                const bool configures =
                    slot && !(running && model.running->slot == *slot && model.running->objectInSlot);
                const std::vector<std::string> kinds = startNamed(part.name, take(1), serialLines);
                if (configures) frameStartName = part.name;
                frameStartFailed = kinds == std::vector<std::string>{"errors"};
                return kinds;
            }
            case K::CancelAutoStart: {
                const std::vector<json> answer = take(1);
                if (answer.size() == 1 && answer.front() != json::parse(R"({"CancelAutoStart":false})")) {
                    fail("answer: cancel",
                         "a CancelAutoStart with no start under way is not answered false" + joined(answer));
                }
                return {"CancelAutoStart"};
            }
            case K::AlertAck:
                // Stops what runs as a Stop does; it does not end the frame.
                if (part.port != 1) return {};
                checkStopped(take(1), what);
                return {"state"};
            case K::TidesReset: {
                if (!running) return refusedWhileNothingRuns("TidesReset");
                if (part.port != 1) return {};
                const std::vector<json> answer = take(1);
                count("tidesreset");
                expectValue(answer, json::parse(R"({"TidesReset":true})"), what);
                return {"TidesReset"};
            }
            case K::ClearNotifications: {
                if (!running) return refusedWhileNothingRuns("ClearNotifications");
                if (part.port != 1) return {};
                // Until the engine has a time (the walk's receivers give none; its own clock once its events have
                // waited for one) it is refused; which of the two it meets is not the walk's to judge.
                const std::vector<json> answer = take(1);
                if (answer.size() == 1 && hasErrors(answer.front())) {
                    count("clearnotifications: before the engine has a time");
                    expectNamed(answer, "Notifications cannot be cleared until the receiver has given the time", what);
                    return {"errors"};
                }
                count("clearnotifications: cleared");
                expectValue(answer, json::parse(R"({"ClearNotifications":true})"), what);
                if (!fs::exists(engine.path("Resources/clearNotificationTime.kif"))) {
                    fail("clearnotifications", "the notifications were cleared and their time was not kept");
                }
                return {"ClearNotifications"};
            }
            case K::Silence: {
                if (!running) return refusedWhileNothingRuns("SilenceNotification");
                if (!part.name.empty() || part.port == -1) return {};
                const std::vector<json> answer = take(1);
                // Whether it was recorded (it is once the engine has a time, whatever the event) is not the walk's to
                // judge.
                count("silencenotification");
                if (answer.size() == 1 && !member(answer.front(), "SilenceNotification")->is_boolean()) {
                    fail("answer: value", what + " is answered " + answer.front().dump());
                }
                return {"SilenceNotification"};
            }
            case K::Autostart: {
                if (!running) return refusedWhileNothingRuns("Autostart");
                const std::vector<json> answer = take(1);
                count(part.port == 1 ? "autostart: on" : "autostart: off");
                // The next start of the engine starts the running configuration's slot, by the name that slot has
                // now.
                model.autoStart = part.port == 1 ? textOf(*model.slots[model.running->slot].pelidor, "Name") : "";
                if (answer.size() == 1 && answer.front().contains("State")) {
                    checkState(answer.front()["State"], "the answer to Autostart");
                }
                return {"State"};
            }
            case K::AdminPin: {
                if (!running) return refusedWhileNothingRuns("AdminPIN");
                const std::vector<json> answer = take(1);
                count(part.name.empty() ? "pin: removed" : "pin: set");
                expectValue(answer, json{{"AdminPIN", part.name.empty() ? model.pin.has_value() : true}}, what);
                if (part.name.empty()) {
                    model.pin.reset();
                } else {
                    model.pin = part.name;
                }
                return {"AdminPIN"};
            }
            case K::ValidatePin: {
                if (!running) return refusedWhileNothingRuns("ValidatePIN");
                const std::vector<json> answer = take(1);
                const bool right = model.pin && !part.name.empty() && *model.pin == part.name;
                count(right ? "pin: validated" : "pin: refused");
                expectValue(answer, json{{"ValidatePIN", right}}, what);
                return {"ValidatePIN"};
            }
            case K::Action:
                if (!running) return refusedWhileNothingRuns("Action");
                return judgeAction(part, reply);
            default:
                return {};
        }
    }

    std::vector<std::string> judgeAction(const Command& part, Answer& reply) {
        const auto take = [&](std::size_t count) { return reply.take(count); };
        const std::string what = describe(part);
        if (part.name.empty()) {
            expectNamed(take(1), "Empty Action command received", what);
            return {"errors"};
        }
        if (part.name == "SpoofingCalibrate") {
            count("action: spoofing calibration");
            checkAnswerShowsWhatRuns(take(2));
            return {"Configuration", "state"};
        }
        if (part.name == "CardReboot") {
            count("action: card reboot");
            checkAnswerShowsWhatRuns(take(1));
            return {"CardReboot+Configuration"};
        }
        if (part.name == "ReceiverReboot" || part.name == "ReceiverFactoryReset") {
            // The fake KR3 comes back from a reboot and resets to its first settings: both answer true.
            count("action: " + part.name);
            const std::vector<json> answer = take(1);
            checkAnswerShowsWhatRuns(answer);
            if (model.running->model == "KR3" && answer.size() == 1 && answer.front().value(part.name, false) != true) {
                fail("answer: value", what + " of the fake KR3 is answered " + answer.front().dump().substr(0, 200));
            }
            return {"Configuration+" + part.name};
        }
        if (part.name == "ReceiverRemoteUpgrade") {
            // Answered by the upgrade's progress, a status of the file at a time, then whether the receiver was
            // updated: the fake KR3 loads a file it holds (and deletes it then); of a file it does not hold one status
            // (its error) comes; a name that cannot go into its command is answered false at once.
            const bool named = part.address.find(' ') == std::string::npos;
            const bool loads = named && model.filesAt[model.running->address].erase(part.address) > 0;
            count("action: remote upgrade of " + std::string(loads    ? "a file the receiver holds"
                                                             : named ? "a file it does not hold"
                                                                     : "a name that cannot go into its command"));
            const std::vector<json> answer = reply.takeThrough("KR3Updated");
            std::vector<std::string> kinds;
            for (std::size_t index = 0; index + 1 < answer.size(); ++index) {
                const std::string kind = kindOf(answer[index]);
                const bool progress = kind == "FWProgress+FWUpdate" || kind == "LuaProgress+LuaUpdate";
                kinds.push_back(named && progress && (loads || index == 0) ? kind : "a status of the file loaded");
            }
            if (named && !loads && answer.size() < 2) kinds.emplace_back("the status of a file not held");
            kinds.emplace_back("KR3Updated");
            if (!answer.empty() && answer.back() != json{{"KR3Updated", loads}}) {
                fail("answer: value", what + " is answered " + answer.back().dump().substr(0, 200) + " at its end");
            }
            return kinds;
        }
        if (part.name == "AutomaticLeverArmsCalibration") {
            // A KR3 calibrates no lever arms; the fake KR760 accepts the trigger of each mode the document names and
            // refuses a mode it does not name. Only "ApplyResult" that applied one reads the receiver's settings.
            const bool calibrated = model.running->model == "KR760" && isLeverArmMode(part.address);
            count("action: lever arms calibration, " + std::string(calibrated ? "calibrated" : "not calibrated"));
            const std::vector<json> answer = take(1);
            if (answer.size() == 1 && answer.front().value("LeverArmCalibrated", !calibrated) != calibrated) {
                fail("answer: value", what + " of a " + model.running->model + " is answered " +
                                          answer.front().dump().substr(0, 200) + ", expected " + json(calibrated).dump());
            }
            if (calibrated && part.address == "ApplyResult") {
                checkAnswerShowsWhatRuns(answer);
                return {"Configuration+LeverArmCalibrated"};
            }
            return {"LeverArmCalibrated"};
        }
        expectNamed(take(1), "Unknown Action: " + part.name, what);
        return {"errors"};
    }

    // A Stop (or an AlertAck) of what runs: the state message tells that nothing runs, and the auto-start file is
    // emptied.
    void checkStopped(const std::vector<json>& answer, const std::string& what) {
        count(what + (model.running ? " of what runs" : " with nothing running"));
        if (model.running) model.autoStart.clear();
        model.running.reset();
        checkAnswerShowsWhatRuns(answer);
    }
    // A command that acts on the running configuration, with nothing running: its frame's answer ends with one Errors
    // message that names each such command of the frame (runFrame takes it).
    std::vector<std::string> refusedWhileNothingRuns(const std::string& command) {
        count(command + ": refused, nothing runs");
        refusedCommands.push_back(command);
        return {};
    }
    void expectValue(const std::vector<json>& answer, const json& expected, const std::string& what) {
        if (answer.size() == 1 && answer.front() != expected) {
            fail("answer: value",
                 what + " is answered " + answer.front().dump().substr(0, 300) + ", expected " + expected.dump());
        }
    }
    // A Query asks the receiver at the address: one that answers is told by a state message with its serial number,
    // any other (away, of another model, no address) by an Errors message.
    std::vector<std::string> judgeQuery(const std::vector<json>& answer, const std::string& address,
                                        const std::string& receiverModel) {
        const bool answers = !address.empty() && startChecked(address, receiverModel);
        count(answers ? "query: a receiver that answers" : "query: no receiver answers");
        if (!answers) return {"errors"};
        const json* serial = answer.size() == 1 ? member(answer.front(), "State/LBand") : nullptr;
        if (answer.size() == 1 && (serial == nullptr || *serial != serialNumberOf(receiverModel))) {
            fail("answer: query", "a Query is not answered by a state message with the receiver's serial number " +
                                      serialNumberOf(receiverModel).dump() + joined(answer));
        }
        return {"state"};
    }

    // What the channel drops: a frame with an element of the wrong kind is answered up to it (its Get; the Delete after
    // it is not carried out), an Update with neither part is not answered; a frame over 10240 bytes ends the
    // connection with status 1009, one that is not UTF-8 with 1007, and another client then takes the channel.
    void dropped(const Command& command) {
        const std::string what = describe(command);
        if (command.name == "neither part") {
            count("dropped: an Update with neither part");
            client->post(R"({"Update":{"Pelidor":5,"Receiver":"x","Colour":"red"}})");
            awaitQuiet();
            expectAnswer(client->lastHeard(), {}, what);
            return;
        }
        if (command.name == "wrong kind") {
            count("dropped: the rest of a frame after an element of the wrong kind");
            const Command& get = command.parts.at(0);
            json frame = frameMember(get);
            frame["Start"] = json::array({5, ""});
            frame.update(frameMember(command.parts.at(1)));
            client->post(frame.dump());
            std::size_t at = 0;
            Answer answer{*this, at, "Get"};
            const std::vector<std::string> kinds = judgePart(get, answer, 0);
            if (failure) return;
            awaitQuiet();
            expectAnswer(client->lastHeard(), kinds, what);
            if (!failure) judgeTurns({{"Get", at}});
            return;
        }
        const bool tooLong = command.name == "too long";
        count(tooLong ? "dropped: a frame too long ends the connection" : "dropped: a frame not UTF-8 ends it");
        client->send(tooLong ? R"({"Get":")" + std::string(10300, 'x') + R"("})" : std::string("{\"Get\":\"\xff\xfe\"}"));
        const std::optional<json> answer = client->next(Clock::now() + answerDeadline);
        if (answer || !client->wasClosed() || client->closeStatus() != (tooLong ? 1009 : 1007)) {
            fail("client: closed", what + " is answered " + (answer ? answer->dump().substr(0, 200) : "nothing") +
                                       (client->wasClosed() ? ", closed with status " + std::to_string(client->closeStatus())
                                                            : ", and the connection stays") +
                                       ", expected a close with " + (tooLong ? "1009" : "1007"));
            return;
        }
        client.reset();
        takeTheChannel("a client after the connection ended");
    }

    // A new client takes the channel (the engine may take a moment to see the one before go: a client it turns away
    // meanwhile is told so at once) and is greeted with what runs.
    void takeTheChannel(const std::string& what) {
        const Clock::time_point deadline = Clock::now() + answerDeadline;
        while (Clock::now() < deadline && !failure) {
            auto next = std::make_unique<Channel>();
            std::optional<json> first = next->next(Clock::now() + answerDeadline);
            if (first && member(*first, "Mode") != nullptr) {
                client = std::move(next);
                std::optional<std::vector<json>> rest = client->answers();
                if (!rest) {
                    fail("greeting", "the greeting of " + what + " does not end" + joined(client->lastHeard()));
                    return;
                }
                rest->insert(rest->begin(), *first);
                expectGreeting(*rest, "the greeting of " + what);
                checkAnswerShowsWhatRuns(*rest);
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        fail("client", "no client takes the channel within " + std::to_string(answerDeadline.count()) + " s: " + what);
    }

    void secondClient(bool firstLeaves) {
        if (firstLeaves) {
            count("client: the first leaves, another takes the channel");
            client->leave();
            client.reset();
            takeTheChannel("a client that takes the channel");
            return;
        }
        count("client: a second one is turned away");
        checkSummary();
    }

    // A second client gets one summary (what runs, the state of the auto-start) and is closed.
    void checkSummary() {
        Channel second;
        std::optional<json> summary = second.next(Clock::now() + channelDeadline);
        if (!summary) {
            fail("client: summary",
                 "a second client gets no summary within " + std::to_string(channelDeadline.count()) + " s");
            return;
        }
        constexpr std::string_view summaryKind = "Configuration+Data+Parameters+PelidorVersion+State+Version";
        if (kindOf(*summary) != summaryKind) {
            fail("client: summary", "a second client gets " + kindOf(*summary) + ", expected a summary (" +
                                        std::string(summaryKind) + ")");
            return;
        }
        checkStateMessage(*summary, "the summary for a second client");
        if (failure) return;
        const json* configuration = member(*summary, "Configuration");
        if (configuration->is_null() != !model.running) {
            fail("client: summary", "the summary shows " + configuration->dump().substr(0, 200) + " while " +
                                        (model.running ? model.running->name : "nothing") + " runs");
            return;
        }
        if (model.running) {
            const json* pelidor = member(*configuration, "Pelidor");
            if (pelidor == nullptr) {
                fail("client: summary", "the summary's configuration has no \"Pelidor\" section");
                return;
            }
            checkRunningView(*pelidor, "the summary for a second client");
            if (failure) return;
        }
        if (second.next(Clock::now() + answerDeadline) || !second.wasClosed())
            fail("client: summary", "a second client is not closed after its summary");
    }

    // The engine ends on SIGTERM and is started again: the auto-start starts the slot it names.
    // The engine ends on a signal and is started again: the auto-start starts the slot it names, or "--config" the
    // configuration it names (the auto-start file as it is). A "--config" configuration that no slot carries, or
    // whose start fails, ends the engine with status 78; it is then started again without it.
    void restartEngine(int signal = SIGTERM, const std::string& configName = {}) {
        const std::optional<std::size_t> slot = slotNamed(configName.empty() ? model.autoStart : configName);
        if (slot) {
            const json& pelidor = *model.slots[*slot].pelidor;
            if (!receiverAt(textOf(pelidor, "IP"), textOf(pelidor, "Receiver"))) {
                // Its receiver is away: the start-up waits for it, which the window walks.
                if (configName.empty() && !leftOut.contains("window")) window("a Get of it");
                return;
            }
        }
        count(std::string(model.running ? "engine restart while running" : "engine restart") +
              (configName.empty() ? "" : " with --config") + " (" + signalName(signal) + ")");
        if (!endEngine(signal)) return;
        const std::size_t serialLines = serialNotStartedLines();
        model.running.reset();
        const std::string autoStartBefore = model.autoStart;
        if (!configName.empty()) {
            bool started = false;
            if (slot) {
                engine.start({"--config", configName});
                if (!engine.waitForPort(answerDeadline)) {
                    fail("engine", "the engine with --config did not open its port\n" + engine.errors());
                    return;
                }
                // What the start left out is traced as it sets up the outputs: judged once its start-up has ended (or
                // the engine, when the start fails).
                engine.waitForStartUp(receiverDeadline);
                started = startSlot(*slot, nullptr, false, serialLines);
                model.autoStart = autoStartBefore;
            } else {
                count("engine restart with --config of a name no slot carries");
                engine.start({"--config", configName});
            }
            if (!started) {
                const std::optional<int> status = engine.wait(receiverDeadline);
                if (status != 78) {
                    fail("engine: --config", "the engine whose --config configuration " +
                                                 std::string(slot ? "does not start" : "no slot carries") +
                                                 " ended with " + (status ? std::to_string(*status) : "no end") +
                                                 ", expected 78\n" + engine.errors().substr(0, 2000));
                    return;
                }
                // Started again as after any end, by its auto-start.
                endedAlready = true;
                restartEngine(SIGTERM, "");
                return;
            }
            if (!engine.waitForStartUp(receiverDeadline)) {
                fail("engine", "the engine's start-up with --config did not end\n" + engine.errors());
                return;
            }
            client = std::make_unique<Channel>();
            const std::optional<std::vector<json>> greeting = client->answers();
            if (!greeting) {
                fail("greeting", "no greeting for a client that connects" + joined(client->lastHeard()));
                return;
            }
            expectGreeting(*greeting, "the greeting after a start with --config");
            checkAnswerShowsWhatRuns(*greeting);
            return;
        }
        const std::vector<json> greeting = startEngine();
        if (failure) return;
        if (slot) {
            // The auto-start's outcome is traced, not answered: its failure is seen in what runs.
            if (!startSlot(*slot, nullptr, false, serialLines)) model.autoStart = autoStartBefore;
        }
        expectGreeting(greeting, "the greeting after a restart");
        checkAnswerShowsWhatRuns(greeting);
    }
    static std::string signalName(int signal) {
        return signal == SIGINT ? "SIGINT" : signal == SIGQUIT ? "SIGQUIT" : "SIGTERM";
    }
    // The engine ends within the deadline of a signal, with status 0 (a sanitizer's report would end it otherwise).
    bool endEngine(int signal = SIGTERM) {
        client.reset();
        if (std::exchange(endedAlready, false)) return true;
        engine.signal(signal);
        const std::optional<int> status = engine.wait(endDeadline);
        if (status != 0) {
            fail("engine: end", "the engine ended with " +
                                    (status ? std::to_string(*status)
                                            : "no end within " + std::to_string(endDeadline.count()) + " s") +
                                    " on " + signalName(signal) + "\n" + engine.errors().substr(0, 2000));
            return false;
        }
        return true;
    }

    // The engine starts again while the receiver of its auto-start is away: while the start waits, the client sends
    // a command, then cancels the start. Commands that would change what is being started are refused with an Errors
    // message that names it; the others are served. Cancelled, the start leaves nothing running and the auto-start
    // file as it was.
    void window(const std::string& during) {
        const std::optional<std::size_t> slot = slotNamed(model.autoStart);
        if (!slot) {
            restartEngine();
            return;
        }
        const json pelidor = *model.slots[*slot].pelidor;
        const std::string address = textOf(pelidor, "IP");
        count("window: " + during);
        if (!endEngine()) return;
        const FlagScope underWay(startUnderWay);
        // Its receiver goes away for the while.
        std::unique_ptr<FakeKR3> away;
        const bool receiverThere = receivers.contains(address);
        if (const auto found = receivers.find(address); found != receivers.end()) away = std::move(found->second);
        receivers.erase(address);
        away.reset();
        model.running.reset();
        engine.start();
        if (!engine.waitForPort(answerDeadline)) {
            fail("engine", "the engine did not open its port within " + std::to_string(answerDeadline.count()) +
                               " s\n" + engine.errors());
            return;
        }
        client = std::make_unique<Channel>();
        const std::optional<std::vector<json>> greeting = amidStatuses("AutoStartConnection",
                                                                       "the greeting of a "
                                                                       "client of the start-up",
                                                                       {"state"});
        if (!greeting) return;
        for (const json& message : *greeting) {
            if (const json* name = member(message, "State/Name"); name != nullptr && *name != model.autoStart) {
                fail("window: greeting", "the greeting names " + name->dump() + ", expected " + model.autoStart);
            }
        }
        const std::string refusal = "The engine is still starting";
        const auto refused = [&](const json& frame) {
            client->send(frame.dump());
            std::optional<std::vector<json>> replies = amidStatuses("Errors", "a command during the start-up");
            if (!replies) return;
            expectNamed(*replies, refusal, "a command during the start-up");
            if (!namesTheStart(replies->back(), pelidor)) {
                fail("window: refusal",
                     "the refusal during the start-up does not name what it starts" + joined(*replies));
            }
        };
        if (during == "an Update") {
            refused(json::parse(R"({"Update":{"Pelidor":{"Outputs":[]}}})"));
        } else if (during == "a Start of it") {
            refused(json{{"Start", json::array({model.autoStart, ""})}});
        } else if (during == "a Stop") {
            refused(json::parse(R"({"Stop":true})"));
        } else if (during == "a Save over it") {
            json over = pelidor;
            over["Colour"] = "green";
            refused(json{{"Save", {{"Configuration", {{"Pelidor", over}}}, {"OldName", model.autoStart}}}});
        } else if (during == "a Get of it") {
            client->send(json{{"Get", model.autoStart}}.dump());
            std::optional<std::vector<json>> replies = amidStatuses("Get", "a Get during the start-up");
            if (!replies) return;
            const json* got = replies ? member(replies->back(), "Get/Configuration/Pelidor") : nullptr;
            if (got == nullptr || differs(*got, model.slots[*slot])) {
                fail("window: get", "Get of the configuration being started does not show its file" +
                                        (replies ? joined(*replies) : std::string(" (no answer)")));
            }
        } else {
            // A Save of another configuration is served: stored into the first free slot, or refused as any Save
            // when that slot's file cannot be written.
            const bool free = std::ranges::any_of(model.slots, [](const SlotModel& s) { return !s.pelidor; });
            std::string other;
            for (const std::string& name : configurationNames) {
                if (!slotNamed(name)) other = name;
            }
            if (free && !other.empty()) {
                const json saved = json::parse(R"({"Name":")" + other + R"(","IP":")" + std::string(addressA) +
                                               R"(","Receiver":"KR3"})");
                client->send(json{{"Save", {{"Configuration", {{"Pelidor", saved}}}}}}.dump());
                std::optional<std::vector<json>> replies =
                    amidStatuses("List", "a Save of another configuration during the start-up");
                if (replies) {
                    store(saved, "", *replies, "a Save of another configuration during the start-up", false);
                }
            }
        }
        if (failure) return;
        client->send(R"({"CancelAutoStart":true})");
        std::optional<std::vector<json>> cancelled = amidStatuses("CancelAutoStart",
                                                                  "CancelAutoStart during the "
                                                                  "start-up");
        if (!cancelled) return;
        if (cancelled->back() != json::parse(R"({"CancelAutoStart":true})")) {
            fail("window: cancel", "CancelAutoStart during the start-up is not answered true" + joined(*cancelled));
            return;
        }
        if (!engine.waitForStartUp(answerDeadline)) {
            fail("window: cancel", "the start-up does not end within " + std::to_string(answerDeadline.count()) +
                                       " s of CancelAutoStart");
            return;
        }
        // Its receiver comes back, as it starts (holding the upgrade files again); where none was, none comes.
        if (receiverThere) {
            receivers[address] =
                std::make_unique<FakeKR3>(address, address == addressB ? refusingScenario() : holdingScenario());
            model.filesAt[address] = {upgradeFiles.begin(), upgradeFiles.end()};
        }
        // The start-up's last state message, then the walk's probe.
        const std::optional<std::vector<json>> rest = client->answers();
        if (!rest) {
            fail("window: cancel", "no answer after the start-up was cancelled" + joined(client->lastHeard()));
            return;
        }
        std::vector<json> state;
        std::ranges::copy_if(*rest, std::back_inserter(state),
                             [](const json& message) { return kindOf(message) != "AutoStartConnection"; });
        expectAnswer(state, {"state"}, "the end of a cancelled start-up");
        checkAnswerShowsWhatRuns(*rest);
    }

    // The answer to a command sent while a start waits: messages up to the one with the member, the start's statuses
    // among them, and otherwise exactly the kinds named before it (none unless given); nothing when it did not come
    // within the deadline.
    std::optional<std::vector<json>> amidStatuses(std::string_view path, const std::string& what,
                                                  const std::vector<std::string>& before = {}) {
        std::optional<std::vector<json>> messages = client->until(path);
        if (!messages) {
            fail("answer: late", what + " is not answered within " + std::to_string(answerDeadline.count()) + " s" +
                                     joined(client->lastHeard()));
            return std::nullopt;
        }
        std::vector<json> answer;
        for (std::size_t index = 0; index + 1 < messages->size(); ++index) {
            if (kindOf((*messages)[index]) != "AutoStartConnection") answer.push_back((*messages)[index]);
        }
        std::vector<std::string> kinds = before;
        kinds.push_back(kindOf(messages->back()));
        answer.push_back(messages->back());
        expectAnswer(answer, kinds, what);
        return messages;
    }

    // A Start of a configuration whose receiver is away waits for it while the channel serves: an Update behind it is
    // refused with an Errors message that names the start, and CancelAutoStart ends the wait. What ran runs on, and the
    // auto-start file is as it was.
    void startWaits(const std::string& name) {
        const std::optional<std::size_t> slot = slotNamed(name);
        if (!slot) return;
        const json& pelidor = *model.slots[*slot].pelidor;
        if (startChecked(textOf(pelidor, "IP"), textOf(pelidor, "Receiver")) ||
            (model.running && model.running->slot == *slot && model.running->objectInSlot)) {
            return;
        }
        if (textOf(pelidor, "Receiver") == "KR3" && receivers.contains(textOf(pelidor, "IP"))) return;
        count("start waits for its receiver");
        const FlagScope underWay(startUnderWay);
        client->send(json{{"Start", json::array({name, ""})}}.dump());
        if (!hearsTheWait("a Start")) return;
        servedWhileWaiting(*slot, "a Start");
        if (!failure) cancelTheWait("a Start");
    }

    // Whether a message names the configuration being started: its name and its receiver's address.
    static bool namesTheStart(const json& message, const json& pelidor) {
        const json* state = member(message, "State");
        return state != nullptr && state->is_object() &&
               state->value("Name", json()) == json(textOf(pelidor, "Name")) &&
               state->value("ReceiverIP", json()) == json(textOf(pelidor, "IP"));
    }

    // While a client's start waits for its receiver, a colliding command (an Update) is refused with the text that
    // tells how to cancel it, naming the configuration being started; a Get of that configuration shows its file.
    void servedWhileWaiting(std::size_t slot, const std::string& what) {
        const json& pelidor = *model.slots[slot].pelidor;
        client->send(R"({"Update":{"Pelidor":{"Outputs":[]}}})");
        const std::optional<std::vector<json>> refused =
            amidStatuses("Errors", "an Update while " + what + " waits for its receiver");
        if (!refused) return;
        expectNamed(*refused, "CancelAutoStart", "an Update while " + what + " waits for its receiver");
        if (!namesTheStart(refused->back(), pelidor)) {
            fail("wait: refusal", "the refusal while " + what + " waits does not name it" + joined(*refused));
            return;
        }
        const std::string name = textOf(pelidor, "Name");
        client->send(json{{"Get", name}}.dump());
        const std::optional<std::vector<json>> got = amidStatuses("Get", "a Get while " + what + " waits");
        if (!got) return;
        const json* shown = got ? member(got->back(), "Get/Configuration/Pelidor") : nullptr;
        // What ran runs on while the start waits: a Start of the running slot's newer file leaves its Get showing
        // what runs.
        if (shown != nullptr && model.running && model.running->slot == slot) {
            count("wait: a Start of the running slot's newer file");
            checkRunningView(*shown, "Get of the running slot \"" + name + "\" while " + what + " of its file waits",
                             name);
        } else if (shown == nullptr || differs(*shown, model.slots[slot])) {
            fail("wait: get", "Get of the configuration " + what + " waits for does not show its file" +
                                  (got ? joined(*got) : std::string(" (no answer)")));
        }
    }

    // The client that started what waits hears its status, "Connecting" first.
    bool hearsTheWait(const std::string& what) {
        std::optional<std::vector<json>> progress = amidStatuses("AutoStartConnection", "the wait of " + what);
        if (!progress) return false;
        if (memberText(progress->back(), "AutoStartConnection/State") != R"("Connecting")") {
            fail("wait: progress", "the wait of " + what + " does not begin with \"Connecting\"" + joined(*progress));
            return false;
        }
        return true;
    }

    // CancelAutoStart ends the wait at once: it is answered true, and the start ends with its reply, an Errors message
    // that says it was cancelled and whose state tells what runs.
    void cancelTheWait(const std::string& what) {
        client->send(R"({"CancelAutoStart":true})");
        // The start's thread ends it: its reply may come after the answer, and after the answers to what follows.
        const auto isReply = [](const json& message) {
            return anyHolds(errorTexts({message}), "Auto-Start sequence cancelled.");
        };
        const json answer = json::parse(R"({"CancelAutoStart":true})");
        std::optional<json> reply;
        bool answered = false;
        const Clock::time_point deadline = Clock::now() + answerDeadline;
        while (!answered || !reply) {
            std::optional<json> message = client->next(deadline);
            if (!message) {
                fail("answer: late", "CancelAutoStart while " + what + " waits, or the start's reply, did not come " +
                                         "within " + std::to_string(answerDeadline.count()) + " s" +
                                         joined(client->lastHeard()));
                return;
            }
            if (kindOf(*message) == "AutoStartConnection") continue;
            if (!answered && *message == answer) {
                answered = true;
            } else if (!reply && isReply(*message)) {
                reply = *message;
            } else {
                fail("wait: cancel", "CancelAutoStart while " + what +
                                         " waits is not answered true, with the start's "
                                         "reply \"Auto-Start sequence cancelled.\"" +
                                         joined({*message}));
                return;
            }
        }
        checkAnswerShowsWhatRuns({*reply});
        const std::optional<std::vector<json>> rest = client->answers();
        if (!rest) {
            fail("answer: late", "no answer after " + what + " was cancelled" + joined(client->lastHeard()));
            return;
        }
        std::vector<json> more;
        std::ranges::copy_if(*rest, std::back_inserter(more),
                             [](const json& message) { return kindOf(message) != "AutoStartConnection"; });
        expectAnswer(more, {}, "the end of " + what + " that was cancelled");
    }

    // An Update whose restart waits for a receiver that is away: its sections are saved, what ran stops (the
    // auto-start file emptied, the stop's state message first), and the restart waits as a Start does. Its
    // CancelAutoStart leaves nothing running.
    void restartWaits(const json& frame, std::size_t slot, const json& stored, std::vector<bool> completedTargets) {
        count("update: a restart that waits for its receiver");
        const FlagScope underWay(startUnderWay);
        client->send(frame.dump());
        const std::optional<json> stopped = client->next(Clock::now() + answerDeadline);
        if (!stopped || memberText(*stopped, "Mode") != R"("Configuration")" || hasErrors(*stopped)) {
            fail("answer: restart", "the restart that waits does not begin with the stop's state message" +
                                        (stopped ? joined({*stopped}) : std::string(" (no answer)")));
            return;
        }
        storeSlot(slot, stored, std::move(completedTargets));
        model.running.reset();
        model.autoStart.clear();
        checkAnswerShowsWhatRuns({*stopped});
        if (failure || !hearsTheWait("an Update's restart")) return;
        servedWhileWaiting(slot, "an Update's restart");
        if (!failure) cancelTheWait("an Update's restart");
    }

    // The receiver's own update: its address moves (the file follows it, and the configuration starts again there,
    // setting up its outputs as an Update does), or it does not follow the move (B's), or stays where it is.
    void moveReceiver(const std::string& target, const std::vector<json>* answered) {
        if (!model.running || model.running->model != "KR3") {
            if (answered == nullptr && model.running) return;
            if (answered == nullptr) {
                const std::optional<std::vector<json>> replies =
                    send(receiverUpdate(model.running ? model.running->address : std::string(addressA)));
                if (replies) refusedUpdate(*replies);
            }
            return;
        }
        RunningModel& running = *model.running;
        const std::string address = target == "stay" ? running.address : resolve(target);
        // A receiver moves only to an address no other receiver takes.
        if (address != running.address && model.receiversAt.contains(address)) return;
        std::optional<std::vector<json>> sent;
        if (answered == nullptr) {
            sent = send(receiverUpdate(address), receiverDeadline);
            if (!sent) return;
        }
        const std::vector<json>& replies = answered != nullptr ? *answered : *sent;
        // Answered by one message: the configuration with the receiver's settings read back (and its errors).
        expectAnswer(replies, {"Configuration"}, "a receiver update");
        if (address == running.address) {
            count("receiver update: stays");
            // Applied, it stores the slot again as it is: a Start of it then starts it again from the file.
            storeSlot(running.slot, *model.slots[running.slot].pelidor, model.slots[running.slot].completedTargets);
            expectReplies(replies, false, "a receiver update that does not move it");
            checkAnswerShowsWhatRuns(replies);
            return;
        }
        if (running.address == addressB) {
            count("receiver update: the receiver does not follow");
            expectReplies(replies, true, "a move the receiver does not follow");
            checkAnswerShowsWhatRuns(replies);
            return;
        }
        count(running.requested == running.outputs ? "receiver moves" : "receiver moves, outputs left out");
        const std::string kind = model.receiversAt[running.address];
        if (auto fake = receivers.find(running.address); fake != receivers.end()) {
            receivers[address] = std::move(fake->second);
            receivers.erase(fake);
        }
        model.receiversAt.erase(running.address);
        model.receiversAt[address] = kind;
        if (auto files = model.filesAt.extract(running.address)) {
            files.key() = address;
            model.filesAt.insert(std::move(files));
        }
        running.address = address;
        running.shown["IP"] = json(address).dump();
        // The file follows the receiver, whatever else became of the update.
        json pelidor = *model.slots[running.slot].pelidor;
        pelidor["IP"] = address;
        storeSlot(running.slot, std::move(pelidor), model.slots[running.slot].completedTargets);

        // The restart on the new address sets up the outputs as an Update does: of those last asked for, each that can
        // start runs and each that cannot is named.
        std::vector<Out> expected;
        std::vector<Out> cannot;
        for (const Out out : running.requested) {
            if (running.model == "KR3" && isSorkel(out)) continue;
            // A second of the same output is named as one that could not start.
            const bool twice = std::ranges::count(expected, out) > 0 && !createsNothing(out);
            if (twice) count("outputs: listed twice");
            (canStart(out) && !twice ? expected : cannot).push_back(out);
        }
        running.outputs = expected;
        running.setUp = expected;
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
    // An Update with nothing running is refused, naming itself.
    void refusedUpdate(const std::vector<json>& replies) {
        count("Update: refused, nothing runs");
        expectAnswer(replies, {"errors"}, "an Update with nothing running");
        expectNamed(replies, "Update needs a running configuration - please start one first",
                    "an Update with nothing running");
    }
    // A "Receiver" part of another setting than the address: one the receiver takes, one of the wrong kind, or one
    // it does not know.
    static json receiverSetting(const std::string& which) {
        return json::parse(which == "taken"        ? R"({"GNSS":{"ElevationMask":10}})"
                           : which == "wrong kind" ? R"({"GNSS":{"ElevationMask":"high"}})"
                                                   : R"({"Bogus":{"A":1}})");
    }
    // An Update's "Receiver" part: its address moves the receiver; any other setting is answered by one message,
    // the configuration with the receiver's settings read back, and when it had no errors the slot is stored again as
    // it is (whether the receiver took the setting is not the walk's to judge).
    void judgeReceiverPart(const Command& command, const std::vector<json>& replies) {
        if (!command.address.empty()) {
            moveReceiver(command.address, &replies);
            return;
        }
        expectAnswer(replies, {"Configuration"}, "the Receiver part of an Update");
        if (failure || !model.running) return;
        const bool errors = member(replies.front(), "Configuration/Receiver/Errors") != nullptr;
        count(errors ? "update: a receiver setting with errors" : "update: a receiver setting taken");
        if (!errors) {
            const std::size_t slot = model.running->slot;
            storeSlot(slot, *model.slots[slot].pelidor, model.slots[slot].completedTargets);
        }
        checkAnswerShowsWhatRuns(replies);
    }
    static std::string receiverUpdate(const std::string& address) {
        return R"({"Update":{"Receiver":{"IP":{"Mode":"Static","Address":")" + address +
               R"(","SubnetMask":"255.255.255.0","Gateway":"127.0.0.1","DNS":"127.0.0.53"}}}})";
    }

    void update(const Command& command) {
        const json members = json::parse(resolve(membersText(command.members)));
        json frame = {{"Update", {{"Pelidor", members}}}};
        const bool receiverPart =
            (!command.address.empty() || !command.name.empty()) && model.running && model.running->model == "KR3";
        if (receiverPart && !command.address.empty()) {
            frame["Update"]["Receiver"] = json::parse(receiverUpdate(resolve(command.address)))["Update"]["Receiver"];
        } else if (receiverPart) {
            frame["Update"]["Receiver"] = receiverSetting(command.name);
        }
        if (!model.running) {
            client->post(frame.dump());
            std::size_t at = 0;
            const std::vector<json> replies = Answer{*this, at, "Update"}.take(1);
            if (failure) return;
            expectNothingMore(at, "an Update with nothing running");
            refusedUpdate(replies);
            if (!failure) judgeTurns({{"Update", at}});
            return;
        }
        const std::size_t slot = model.running->slot;
        json sections = json::object();
        for (const auto& [key, value] : members.items()) {
            if (ofItsKind(key, value)) {
                sections[key] = value;
            } else {
                count("update: a section of the wrong kind");
            }
        }
        const SlotModel before = model.slots[slot];
        json merged = *before.pelidor;
        for (const auto& [key, value] : sections.items()) merged[key] = value;
        const std::optional<json> read = readDocument(merged);
        // Each section is applied as the engine read and stored it.
        if (read) {
            for (auto& [key, value] : sections.items()) value = read->at(key);
        }
        const json* modelMember = member(sections, "Receiver");
        const json* addressMember = member(sections, "IP");
        const bool restarts = read && ((modelMember != nullptr && *modelMember != model.running->model) ||
                                       (addressMember != nullptr && *addressMember != model.running->address));
        if (restarts && !nameTakenByOther(textOf(*read, "Name"), slot) &&
            !receiverAt(textOf(*read, "IP"), textOf(*read, "Receiver"))) {
            // The restart waits for a receiver that is away.
            if (startWaitsWalked()) {
                restartWaits(frame, slot, *read,
                             sections.contains("Targets") ? std::vector<bool>{} : model.slots[slot].completedTargets);
            }
            return;
        }
        const std::size_t serialLines = serialNotStartedLines();
        const std::string deadline = restarts || receiverPart ? "Update of the receiver" : "Update";
        // Read as the model takes it: the "Pelidor" part's messages, then the Receiver part's one message.
        client->post(frame.dump());
        std::size_t at = 0;
        Answer answer{*this, at, deadline};
        const std::size_t receiverMessages = receiverPart ? 1 : 0;
        if (!read || nameTakenByOther(textOf(*read, "Name"), slot)) {
            const std::vector<json> replies = answer.take(1);
            const std::vector<json> receiverReplies = answer.take(receiverMessages);
            if (failure) return;
            expectNothingMore(at, "an Update that cannot be stored");
            if (!failure) judgeTurns({{deadline, at}});
            count(read ? "update: a name another slot carries" : "update: no configuration");
            expectAnswer(replies, {"errors"}, "an Update that cannot be stored");
            expectNamed(replies, read ? "already exists" : "Invalid configuration file",
                        "an Update that cannot be stored");
            // The frame's other commands are carried out: the receiver part of the same Update.
            if (receiverPart && !failure) {
                count("update: refused, its receiver part carried out");
                judgeReceiverPart(command, receiverReplies);
            }
            return;
        }
        // "Outputs": null asks for no outputs.
        const json* outputsMember = member(sections, "Outputs");
        const bool nullOutputs = outputsMember != nullptr && outputsMember->is_null();

        std::vector<bool> completed;
        if (!sections.contains("Targets")) completed = before.completedTargets;
        // What the Update takes is stored as read (a KR3's navigation sentence output leaves "Outputs").
        json stored = *read;
        storeSlot(slot, stored, completed);
        RunningModel& running = *model.running;

        if (restarts) {
            // A restart: what ran stops (its state message), and the slot's file starts (one message); a Receiver part
            // is answered after them.
            const std::vector<json> replies = answer.take(2);
            answer.take(receiverMessages);
            if (failure) return;
            expectNothingMore(at, "an Update that restarts");
            if (!failure) judgeTurns({{deadline, at}});
            count(modelMember != nullptr && *modelMember != running.model ? "update: restart, another model"
                                                                          : "update: restart");
            model.running.reset();
            model.autoStart.clear();
            if (replies.empty() || memberText(replies.front(), "Mode") != R"("Configuration")") {
                fail("answer: restart", "the restart does not begin with the stop's state message" + joined(replies));
                return;
            }
            const std::vector<json> started(replies.begin() + 1, replies.end());
            // Its answer names the outputs that could not start.
            const bool runs = startSlot(slot, &started, true, serialLines);
            expectAnswer(replies, {"state", runs && !startNamedOutputs ? "state" : "errors"},
                         "an Update that restarts");
            checkAnswerShowsWhatRuns(started);
            return;
        }

        // In place: each named section applied on its own; a failed one keeps what ran.
        bool errors = false;
        std::vector<std::string> mustName;
        if (const json* name = member(sections, "Name")) {
            running.name = name->get<std::string>();
            running.shown["Name"] = canonical(*name);
        }
        if (const json* heading = member(sections, "Heading")) running.shown["Heading"] = canonical(*heading);
        if (const json* vessel = member(sections, "Vessel")) {
            const json* points = member(*vessel, "Reference");
            if (points != nullptr && points->is_array() && points->size() >= 2) {
                running.shown["Vessel"] = canonical(*vessel);
            } else {
                errors = true;
            }
        }
        if (const json* targets = member(sections, "Targets")) {
            // Placed also from the targets that run.
            std::set<std::uint64_t> runningIds;
            if (const auto shown = running.shown.find("Targets"); shown != running.shown.end()) {
                for (const json& target : json::parse(shown->second)) {
                    if (const json* id = member(target, "ID"); id != nullptr && id->is_number_integer()) {
                        runningIds.insert(id->get<std::uint64_t>());
                    }
                }
            }
            const TargetsTaken taken = takeTargets(*targets, runningIds);
            if (!taken.list) {
                errors = true;
            } else {
                model.slots[slot].completedTargets = taken.elements;
                runTargets(running, taken, *targets);
                mustName.insert(mustName.end(), taken.refusedIds.begin(), taken.refusedIds.end());
                errors = errors || !taken.refusedIds.empty();
            }
        }
        // Tides and GNSS are applied only when they differ from what runs (a missing section counts as null).
        const auto changed = [&running](const std::string& key, const json& value) {
            const auto shown = running.shown.find(key);
            return (shown == running.shown.end() ? std::string("null") : shown->second) != canonical(value);
        };
        // Either way what runs shows the section as sent, unless it was refused.
        if (const json* tides = member(sections, "Tides")) {
            if (!changed("Tides", *tides) || tides->is_null() || tidesComplete(*tides)) {
                running.shown["Tides"] = canonical(*tides);
            } else {
                // What ran stays, shown as null where it had none.
                running.shown.try_emplace("Tides", "null");
                errors = true;
                mustName.emplace_back("Tides is not configured correctly");
            }
        }
        if (const json* gnss = member(sections, "GNSS")) {
            const json* detection = member(*gnss, "ScintillationDetection");
            if (!changed("GNSS", *gnss) || (detection != nullptr && detection->is_string())) {
                running.shown["GNSS"] = canonical(*gnss);
            } else {
                running.shown.try_emplace("GNSS", "null");
                errors = true;
            }
        }
        if (const json* moxa = member(sections, "MoxaPc")) updateMoxa(*moxa, running, errors, mustName);
        if (const json* outputs = member(sections, "Outputs")) updateOutputs(*outputs, running, errors, mustName);
        // With a "Receiver" part, a "Pelidor" part applied without errors is answered by that part's message alone.
        const std::vector<json> replies = answer.take(errors || !receiverPart ? 1 : 0);
        const std::vector<json> receiverReplies = answer.take(receiverMessages);
        if (failure) return;
        expectNothingMore(at, "an Update in place");
        if (!failure) judgeTurns({{deadline, at}});
        if (nullOutputs) {
            count("update: outputs null");
            std::string answered = "null";
            for (auto reply = replies.rbegin(); reply != replies.rend(); ++reply) {
                if (const json* pelidor = member(*reply, "Configuration/Pelidor")) {
                    answered = memberText(*pelidor, "Outputs");
                    break;
                }
            }
            if (running.outputs.empty() && answered != "null") {
                fail("update: null outputs",
                     "\"Outputs\": null is shown by the answer as " + answered + joined(replies));
            }
        }
        count(errors ? "update: in place, with errors" : "update: in place");
        if (!running.requested.empty() && running.requested != running.outputs) count("update: outputs left out");
        expectAnswer(replies,
                     errors         ? std::vector<std::string>{"errors"}
                     : receiverPart ? std::vector<std::string>{}
                                    : std::vector<std::string>{"Configuration+Parameters"},
                     "an Update in place");
        const std::vector<std::string> texts = errorTexts(replies);
        for (const std::string& name : mustName) {
            if (!anyHolds(texts, name)) fail("update: named", "the answer does not name " + name + joined(replies));
        }
        for (const Out out : running.outputs) {
            // A second of the same output is named as one that could not start; the first runs.
            if (std::ranges::count(running.requested, out) > 1) continue;
            if (portIndex(out) >= 0 && anyHolds(texts, named(out) + " could not")) {
                fail("update: named", "the answer names " + symbolOf(out) + ", which runs" + joined(replies));
            }
        }
        checkAnswerShowsWhatRuns(replies);
        if (receiverPart && !failure) {
            count("update: with a receiver part");
            judgeReceiverPart(command, receiverReplies);
        }
    }

    // An Update of the outputs: those of the list not running are set up (each that cannot start is named), those
    // running that the list lacks are taken down. One that cannot be taken down (a monitoring file whose folder has
    // become a regular file) ends the update: "Error configuring outputs", the outputs not yet taken down run on, and
    // none of the list is set up.
    void updateOutputs(const json& sent, RunningModel& running, bool& errors, std::vector<std::string>& mustName) {
        const std::vector<Out> asked = outputsIn(&sent).value_or(std::vector<Out>{});
        std::vector<Out> wanted;
        for (const Out out : asked) {
            if (!(running.model == "KR3" && isSorkel(out))) wanted.push_back(out);
        }
        if (wanted == running.outputs) {
            running.requested = wanted;
            running.fromFile = true;
            return;
        }
        std::vector<Out> kept;
        for (std::size_t index = 0; index < running.outputs.size(); ++index) {
            const Out out = running.outputs[index];
            if (std::ranges::count(wanted, out) > 0) {
                kept.push_back(out);
                continue;
            }
            if (out == Out::FG && model.outIsFile) {
                count("update: an output that cannot be taken down");
                errors = true;
                mustName.emplace_back("Error configuring outputs");
                std::vector<Out> still = kept;
                still.insert(still.end(), running.outputs.begin() + static_cast<std::ptrdiff_t>(index),
                             running.outputs.end());
                running.setUp = setUpAfter(running.setUp, still);
                running.outputs = still;
                running.requested = wanted;
                running.fromFile = true;
                return;
            }
        }
        std::vector<Out> started;
        for (const Out out : wanted) {
            if (std::ranges::count(started, out) > 0 && !createsNothing(out)) {
                count("outputs: listed twice");
                errors = true;
                mustName.push_back(named(out) + " could not be started");
                continue;
            }
            if (canStart(out)) {
                started.push_back(out);
            } else {
                errors = true;
                mustName.push_back(named(out));
            }
        }
        running.setUp = setUpAfter(running.setUp, started);
        running.outputs = started;
        running.requested = wanted;
        running.fromFile = true;
    }

    // ---- the views ----

    static std::string slotFile(std::size_t slot) { return "Configurations/" + std::to_string(slot) + ".kjc"; }

    // A stored "Pelidor" section against the model's: each member as the client sent it last, the targets an Update
    // took in their completed form.
    static std::optional<std::string> differs(const json& stored, const SlotModel& expected) {
        const json& pelidor = *expected.pelidor;
        std::set<std::string> keys;
        for (const auto& [key, value] : pelidor.items()) keys.insert(key);
        if (stored.is_object()) {
            for (const auto& [key, value] : stored.items()) keys.insert(key);
        }
        for (const std::string& key : keys) {
            const std::string want = memberText(pelidor, key);
            const std::string have = memberText(stored, key);
            if (key == "Targets" && !expected.completedTargets.empty() && pelidor["Targets"].is_array()) {
                if (!targetsKept(member(stored, "Targets"), pelidor["Targets"], expected.completedTargets)) {
                    return key + ": " + have + ", expected " + want + " (the targets taken completed)";
                }
                continue;
            }
            if (want != have) return key + ": " + have + ", expected " + want;
        }
        return std::nullopt;
    }
    // Whether a list holds the targets sent, those taken in their completed form.
    static bool targetsKept(const json* kept, const json& sent, const std::vector<bool>& completed) {
        bool same = kept != nullptr && kept->is_array() && kept->size() == sent.size();
        for (std::size_t i = 0; same && i < sent.size(); ++i) {
            same = completed[i] ? isCompletedFormOf((*kept)[i], sent[i]) : canonical((*kept)[i]) == canonical(sent[i]);
        }
        return same;
    }

    // What runs, as Get of its slot shows it.
    void checkRunningView(const json& pelidor, const std::string& view,
                          std::optional<std::string> name = std::nullopt) {
        const std::optional<std::vector<Out>> listed = outputsIn(member(pelidor, "Outputs"));
        if (listed != model.running->outputs) {
            fail("get: outputs", view + " lists " +
                                     (listed ? describeOutputs(*listed) : memberText(pelidor, "Outputs")) +
                                     ", expected " + describeOutputs(model.running->outputs));
            return;
        }
        checkMoxaShown(pelidor, view);
        if (failure) return;
        // Every other member as what runs has it, those the engine does not know included.
        std::set<std::string> keys;
        for (const auto& [key, text] : model.running->shown) keys.insert(key);
        if (pelidor.is_object()) {
            for (const auto& [key, value] : pelidor.items()) keys.insert(key);
        }
        keys.erase("Outputs");
        keys.erase("MoxaPc");
        for (const std::string& key : keys) {
            // The targets that run are those taken, in their completed form.
            if (key == "Targets" && !model.running->completedTargets.empty()) {
                const json sent = json::parse(model.running->shown.at("Targets"));
                if (!targetsKept(member(pelidor, "Targets"), sent, model.running->completedTargets)) {
                    fail("get: Targets", view + " shows Targets " + memberText(pelidor, "Targets") + ", expected " +
                                             canonical(sent) + " (the targets taken completed)");
                    return;
                }
                continue;
            }
            const auto shown = model.running->shown.find(key);
            const std::string expected = key == "Name" && name                 ? json(*name).dump()
                                         : shown != model.running->shown.end() ? shown->second
                                                                               : std::string("missing");
            if (memberText(pelidor, key) != expected) {
                fail("get: " + key, view + " shows " + key + " " + memberText(pelidor, key) + ", expected " + expected);
                return;
            }
        }
    }

    void checkViews() {
        std::optional<std::string> runningSlotName;
        for (std::size_t slot = 0; slot < model.slots.size() && !failure; ++slot) {
            const SlotModel& expected = model.slots[slot];
            const std::string text =
                fs::is_directory(engine.path(slotFile(slot))) ? "" : engine.readFile(slotFile(slot));
            if (!expected.pelidor) {
                if (!text.empty()) fail("file: free slot", "slot " + std::to_string(slot) + " holds " + text);
                continue;
            }
            const std::string name = textOf(*expected.pelidor, "Name");
            const std::optional<json> file = parsed(text);
            const json* stored = file ? member(*file, "Configuration/Pelidor") : nullptr;
            if (stored == nullptr) {
                fail("file: slot", "slot " + std::to_string(slot) + " (" + name + ") holds " + text);
                continue;
            }
            if (const std::optional<std::string> difference = differs(*stored, expected)) {
                fail("file: " + difference->substr(0, difference->find(':')),
                     "the file of slot " + std::to_string(slot) + " (" + name + "): " + *difference);
                continue;
            }
            const std::optional<std::vector<json>> exported = send(json{{"Export", name}});
            if (!exported) return;
            const json* exportText = exported->size() == 1 ? member(exported->front(), "Export") : nullptr;
            const std::optional<json> exportedDocument = exportText != nullptr && exportText->is_array() &&
                                                                 exportText->size() == 2 && (*exportText)[1].is_string()
                                                             ? parsed((*exportText)[1].get<std::string>())
                                                             : std::nullopt;
            const json* exportedPelidor =
                exportedDocument ? member(*exportedDocument, "Configuration/Pelidor") : nullptr;
            if (exportedPelidor == nullptr) {
                fail("export", "no Export of " + name + joined(*exported));
                continue;
            }
            if (const std::optional<std::string> difference = differs(*exportedPelidor, expected)) {
                fail("export: " + difference->substr(0, difference->find(':')),
                     "the Export of " + name + ": " + *difference);
                continue;
            }
            const std::optional<std::vector<json>> got = send(json{{"Get", name}});
            if (!got) return;
            const json* gotPelidor = got->size() == 1 ? member(got->front(), "Get/Configuration/Pelidor") : nullptr;
            if (gotPelidor == nullptr) {
                fail("get", "no Get of " + name + joined(*got));
                continue;
            }
            // Get of the running configuration's slot shows what runs, whatever the slot is called now; Get of any
            // other shows the file.
            if (model.running && model.running->slot == slot) {
                runningSlotName = name;
                // Under the name the slot carries now.
                checkRunningView(*gotPelidor, "Get of the running configuration's slot \"" + name + '"', name);
                continue;
            }
            if (canonical(*gotPelidor) != canonical(*exportedPelidor)) {
                fail("stopped: Get equals Export",
                     "Get of " + name + joined(*got) + "\n    Export " + canonical(*exportedPelidor));
            }
        }
        if (failure) return;
        if (model.running && !runningSlotName) {
            fail("get: running", "no slot shows what runs");
            return;
        }
        // The name it was started by shows what runs while no slot carries it.
        if (model.running && !slotNamed(model.running->name)) {
            count("get: by the name it runs by, which no slot carries");
            const std::optional<std::vector<json>> got = send(json{{"Get", model.running->name}});
            if (!got) return;
            const json* gotPelidor = got->size() == 1 ? member(got->front(), "Get/Configuration/Pelidor") : nullptr;
            if (gotPelidor == nullptr) {
                fail("get: running", "no Get of \"" + model.running->name + "\", the name it runs by" + joined(*got));
                return;
            }
            checkRunningView(*gotPelidor, "Get of \"" + model.running->name + "\", the name it runs by");
            if (failure) return;
        }

        // A state message (the answer to a Delete of a name no slot carries) names what runs.
        const std::optional<std::vector<json>> state = send(json::parse(R"({"Delete":"?state"})"));
        if (!state) return;
        if (state->size() != 1) {
            fail("state", "a Delete of no configuration is not answered by one state message" + joined(*state));
            return;
        }
        checkStateMessage(state->front(), "the state message");
        if (failure) return;
        const json* shown = member(state->front(), "Configuration/Pelidor");
        if ((shown != nullptr) != model.running.has_value()) {
            fail("state: running", std::string("the state message ") +
                                       (shown ? "shows a configuration" : "shows none") + " while " +
                                       (model.running ? model.running->name : "nothing") + " runs");
            return;
        }
        if (shown != nullptr) checkRunningView(*shown, "the state message");
        if (failure) return;

        // What accepts on the monitoring ports is what is listed.
        std::vector<Out> running = model.running ? model.running->outputs : std::vector<Out>{};
        for (std::size_t port = 0; port < 3; ++port) {
            if (held[port]) continue;
            const bool listed = std::ranges::count(running, allOutputs[port]) > 0;
            if (EngineTest::portAccepts(ports[port]) != listed) {
                fail("running: ports", "the port of " + symbolOf(allOutputs[port]) +
                                           (listed ? " is listed and does not accept" : " accepts and is not listed"));
                return;
            }
        }
        // The tide output's port accepts exactly while what runs lists it.
        if (EngineTest::portAccepts(ports[5]) != (std::ranges::count(running, Out::TT) > 0)) {
            fail("running: ports", "the port of @TT " + std::string(std::ranges::count(running, Out::TT) > 0
                                                                        ? "is listed and does not accept"
                                                                        : "accepts and is not listed"));
            return;
        }
        // Nothing accepts, and nothing sends a datagram, where only outputs that create nothing go: the TCP and UDP
        // monitoring outputs' port, and the port a monitoring output gives as text.
        for (const std::uint16_t port : {ports[3], ports[4]}) {
            if (EngineTest::portAccepts(port)) {
                fail("running: ports",
                     "port " + std::to_string(port) + " accepts, where only outputs that create nothing go");
                return;
            }
        }
        if (std::optional<std::string> datagram = udpWatch->received()) {
            fail("running: ports", "a datagram came to port " + std::to_string(ports[3]) +
                                       ", where only outputs that create nothing go: " + datagram->substr(0, 200));
            return;
        }
        // The monitoring file is open exactly while what runs lists it; the one below a regular file never is.
        const bool fileListed = std::ranges::count(running, Out::FG) > 0;
        // (It writes to the file of the day, "status_<date>.txt", beside the name given.)
        const std::string stem = engine.path("Out/status").string();
        const bool fileOpen = std::ranges::any_of(openFiles(), [&](const std::string& file) {
            // Its folder may have become a regular file since: the file is open still, deleted.
            return file.starts_with(stem) && (file.ends_with(".txt") || file.ends_with(".txt (deleted)"));
        });
        if (fileOpen != fileListed) {
            fail("running: file", "the monitoring file " + stem + "_<date>.txt" +
                                      (fileListed ? " is listed and not open" : " is open and not listed"));
            return;
        }
        checkSummary();
        if (failure) return;
        const std::string autoStart =
            fs::exists(engine.path("Resources/autostart.kif")) ? engine.readFile("Resources/autostart.kif") : "";
        if (autoStart != model.autoStart) {
            fail("auto-start", "the auto-start file names \"" + autoStart + "\", expected \"" + model.autoStart + '"');
        }
    }

    // The files the engine holds open now.
    std::set<std::string> openFiles() const {
        std::set<std::string> files;
        const fs::path folder = "/proc/" + std::to_string(engine.processId()) + "/fd";
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
            std::error_code unread;
            const fs::path target = fs::read_symlink(entry.path(), unread);
            if (!unread) files.insert(target.string());
        }
        return files;
    }

    struct Model {
        std::array<SlotModel, slotCount> slots;
        // The administrator PIN set, if any.
        std::optional<std::string> pin;
        std::optional<RunningModel> running;
        std::string autoStart;
        // The receivers that answer, by address, and their model.
        std::map<std::string, std::string> receiversAt;
        // The upgrade files each fake KR3 holds, by its address (an upgrade deletes the file it loaded).
        std::map<std::string, std::set<std::string>> filesAt;
        // Which of the Moxa PC's lines its tool fails to set.
        std::array<bool, 2> lineFails{};
        bool outIsFile = false;
        std::set<std::size_t> blocked;
    };

    EngineTest::EngineProcess engine;
    TrelmarTools::FakeMoxaTool moxaTool;
    // The three monitoring WebSockets' ports, that of the TCP and UDP monitoring outputs, the one a monitoring
    // output gives as text, and the tide output's.
    std::array<std::uint16_t, 6> ports{};
    std::array<std::optional<TrelmarTools::HeldPort>, 3> held;
    std::map<std::string, std::unique_ptr<FakeKR3>> receivers;
    FakeKR760 kr760{std::string(addressK)};
    BridgeFeeders feeders{{std::string(addressA), std::string(addressB), std::string(addressM)}};
    std::unique_ptr<DatagramWatch> udpWatch;
    // A start that waits is under way: its state messages name what it starts.
    bool startUnderWay = false;
    // The last start, an Update's restart, named outputs that could not start.
    bool startNamedOutputs = false;
    // The engine has ended by itself (a "--config" start that failed): the next restart has nothing to end.
    bool endedAlready = false;
    // What ran is started again after a Start that failed, whose answer names that failure first.
    bool startFailureNamed = false;
    // The configuration a Start of the frame being judged configures a receiver for: the frame's later commands meet
    // its window.
    std::string frameStartName;
    bool frameStartFailed = false;
    // The commands of the frame being judged that were refused because nothing runs.
    std::vector<std::string> refusedCommands;
    std::unique_ptr<Channel> client;
    Model model;
    // The names whose last Start failed, until a Save or an Update stores them again: the generator starts them
    // seldom.
    std::set<std::string> failedStarts;
    std::optional<Failure> failure;
    // The tool's calls checked so far, and those the command is to make, in order.
    std::size_t moxaCallsSeen = 0;
    std::vector<std::string> moxaCalls;
    // What a Start is to name in the Moxa PC's trace, and how much of that trace has been read.
    std::vector<std::string> moxaTraced;
    std::size_t moxaTraceSeen = 0;
};

// ---- Walking, shrinking and reporting ---------------------------------------------------------------------------

struct Outcome {
    std::optional<Failure> failure;
    std::size_t failedAt = 0;           // the index of the command after which it failed
    std::chrono::milliseconds took{0};  // from the walk's beginning to its failure (or end)
};

// Walks the commands; with a generator, length commands that it chooses one by one from what the model holds,
// appended to commands as they are sent. With told, each command is written to the error stream with what then runs.
Outcome walk(std::vector<Command>& commands, bool told, Generator* generator, std::size_t length) {
    const auto walkBegan = std::chrono::steady_clock::now();
    const auto since = [&walkBegan] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - walkBegan);
    };
    Walk engine;
    for (std::size_t index = 0; index < (generator != nullptr ? length : commands.size()); ++index) {
        if (generator != nullptr) commands.push_back(generator->at(index, length, engine.seen()));
        const auto began = std::chrono::steady_clock::now();
        if (tallying) {
            ++commandsWalked;
            if (engine.runs()) ++commandsWhileRunning;
        }
        std::optional<Failure> failure = engine.run(commands[index]);
        if (told) {
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
            std::cerr << index + 1 << ". " << describe(commands[index]) << "\n   " << engine.summary() << " ("
                      << took.count() << " ms)\n";
        }
        if (failure) return {std::move(failure), index, since()};
    }
    if (std::optional<Failure> failure = engine.end()) return {std::move(failure), commands.size() - 1, since()};
    return {std::nullopt, 0, since()};
}
Outcome walk(const std::vector<Command>& commands, bool told = false) {
    std::vector<Command> walked = commands;
    return walk(walked, told, nullptr, 0);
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
        for (std::size_t at = 0; at < commands[index].members.size();) {
            const std::string& key = commands[index].members[at].first;
            const bool stores =
                commands[index].kind == Command::Kind::Save || commands[index].kind == Command::Kind::Import;
            if (stores && (key == "Name" || key == "IP" || key == "Receiver")) {
                ++at;
                continue;
            }
            std::vector<Command> candidate = commands;
            candidate[index].members.erase(candidate[index].members.begin() + static_cast<std::ptrdiff_t>(at));
            Outcome tried = walk(candidate);
            if (tried.failure && tried.failure->check == check && tried.failedAt + 1 == candidate.size()) {
                commands = std::move(candidate);
                outcome = std::move(tried);
            } else {
                ++at;
            }
        }
    }
    return {commands, outcome};
}


// When the suite's walks began: each failure tells how far into them it was seen.
const std::chrono::steady_clock::time_point runBegan = std::chrono::steady_clock::now();

// The line that tells a failure as soon as it is seen (before any shrinking): what broke the rule, after which
// command, and when.
std::string seen(const std::string& walked, std::size_t length, const Outcome& outcome) {
    const auto intoRun =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - runBegan);
    return walked + " breaks the rule (" + outcome.failure->check + ") after command " +
           std::to_string(outcome.failedAt + 1) + " of " + std::to_string(length) + ", " + seconds(outcome.took) +
           " into its walk, " + seconds(intoRun) + " into the run: " + outcome.failure->detail;
}

std::string report(const std::string& walked, std::size_t length, const std::vector<Command>& commands,
                   const Outcome& outcome) {
    std::ostringstream text;
    text << walked << " breaks the rule (" << outcome.failure->check << "); the shortest sequence of its " << length
         << " commands that still does, " << commands.size() << " commands:\n";
    for (std::size_t index = 0; index < commands.size(); ++index) {
        text << "  " << index + 1 << ". " << describe(commands[index]) << '\n';
    }
    text << "after command " << outcome.failedAt + 1 << ": " << outcome.failure->detail << '\n';
    return text.str();
}

// The share of the commands walked that were sent while a configuration ran.
std::string runningShare() {
    char text[96];
    std::snprintf(text, sizeof text, "%zu of %zu commands sent while a configuration ran (%.0f%%)",
                  commandsWhileRunning, commandsWalked,
                  commandsWalked == 0 ? 0.0
                                      : 100.0 * static_cast<double>(commandsWhileRunning) /
                                            static_cast<double>(commandsWalked));
    return text;
}

std::optional<std::uint64_t> environmentNumber(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return std::nullopt;
    return std::stoull(text);
}

// The kinds of command that TRELMAR_MODEL_LEAVE_OUT leaves out of every walk.
void readLeftOut() {
    if (const char* kinds = std::getenv("TRELMAR_MODEL_LEAVE_OUT")) {
        std::stringstream list(kinds);
        for (std::string kind; std::getline(list, kind, ',');) {
            if (!kind.empty()) leftOut.insert(kind);
        }
    }
}

// A failure is told at once, then (unless TRELMAR_MODEL_SHRINK is 0) made as short as it can be; one check reported
// once.
void reportFailure(const std::string& walked, const std::vector<Command>& commands, const Outcome& outcome,
                   std::set<std::string>& reported, std::size_t length = 0) {
    if (length == 0) length = commands.size();
    std::cerr << seen(walked, length, outcome) << '\n';
    if (environmentNumber("TRELMAR_MODEL_SHRINK") == 0 || !reported.insert(outcome.failure->check).second) {
        ADD_FAILURE() << walked << " breaks the rule as told above (" << outcome.failure->check << ")";
        return;
    }
    std::cerr << "shrinking it...\n";
    tallying = false;
    const auto [shortest, shortestOutcome] = shrink(commands, outcome);
    tallying = true;
    ADD_FAILURE() << report(walked, length, shortest, shortestOutcome);
}

TEST(SavedAndRunningModel, EveryCommandKeepsTheFileTheViewsAndWhatRunsInLine) {
    // The walk of the suite: a seed of 16 commands, most of them sent while a configuration runs, that moves the
    // receiver, restarts the engine with --config and stops and starts again (the pinned sequences take the other
    // roads that cost a receiver's time).
    std::vector<std::uint64_t> seeds{9050};
    std::size_t length = 16;
    std::optional<std::chrono::steady_clock::time_point> until;
    if (const std::optional<std::uint64_t> seed = environmentNumber("TRELMAR_MODEL_SEED")) {
        seeds = {*seed};
        length = 32;
    } else if (const std::optional<std::uint64_t> time = environmentNumber("TRELMAR_MODEL_SECONDS")) {
        until = std::chrono::steady_clock::now() + std::chrono::seconds(*time);
        seeds = {environmentNumber("TRELMAR_MODEL_FIRST_SEED").value_or(1000)};
        length = 32;
    }
    if (const std::optional<std::uint64_t> commands = environmentNumber("TRELMAR_MODEL_LENGTH")) length = *commands;
    readLeftOut();

    std::set<std::string> reported;
    commandsWalked = 0;
    commandsWhileRunning = 0;
    std::size_t walked = 0;
    for (std::size_t index = 0; index < seeds.size(); ++index) {
        const std::uint64_t seed = seeds[index];
        std::vector<Command> commands;
        Generator generator(seed);
        const Outcome outcome = walk(commands, (seeds.size() == 1 && !until) || environmentNumber("TRELMAR_MODEL_TELL") == 1,
                                     &generator, length);
        ++walked;
        if (outcome.failure) reportFailure("seed " + std::to_string(seed), commands, outcome, reported, length);
        if (until && std::chrono::steady_clock::now() < *until) seeds.push_back(seed + 1);
    }
    std::set<std::string> kinds;
    for (const auto& [kind, name] : kindNames()) kinds.insert(name);
    std::string kindList;
    for (const std::string& kind : kinds) kindList += (kindList.empty() ? "" : ",") + kind;
    std::printf("walked %zu seeds of %zu commands (kinds of command: %s); %s:\n", walked, length, kindList.c_str(),
                runningShare().c_str());
    for (const auto& [event, times] : tally) std::printf("  %5zu  %s\n", times, event.c_str());
}

// Sequences that once broke the rule, or that take the roads of faults the walk once missed, walked as they stand
// (PINNED).
TEST(SavedAndRunningModel, SequencesThatOnceBrokeTheRule) {
    using K = Command::Kind;
    const auto update = [](std::vector<std::pair<std::string, std::string>> members, std::string address = {}) {
        Command command{K::Update};
        command.members = std::move(members);
        command.address = std::move(address);
        return command;
    };
    const auto save = [](std::string name, std::string address, std::string outputs, std::string oldName = {}) {
        Command command{K::Save, std::move(oldName)};
        command.members = {{"Name", '"' + std::move(name) + '"'},
                           {"IP", '"' + std::move(address) + '"'},
                           {"Receiver", R"("KR3")"},
                           {"Outputs", std::move(outputs)},
                           {"Colour", R"("blue")"}};
        return command;
    };
    const auto part = [](K kind, std::string name = {}, int port = 0, std::string address = {}) {
        Command command{kind, std::move(name)};
        command.port = port;
        command.address = std::move(address);
        return command;
    };
    const auto inFrame = [](std::vector<Command> parts) {
        Command command{K::Frame};
        command.parts = std::move(parts);
        return command;
    };
    const auto dropped = [](std::string how, std::vector<Command> parts = {}) {
        Command command{K::Dropped, std::move(how)};
        command.parts = std::move(parts);
        return command;
    };
    const auto withReceiverPart = [](Command command, std::string setting) {
        command.name = std::move(setting);
        return command;
    };
    const auto imported = [](Command command, std::string how) {
        command.kind = K::Import;
        command.name = std::move(how);
        return command;
    };
    const auto tides = [](std::string model) {
        return R"({"GeoidModel":)" + model +
               R"(,"ReferencePoint":"Antenna","ReferenceHeight":1.5,"AveragingInterval":600})";
    };
    Command saveAndStart = save("Omega", "@IPA", "[@V1,@FG]");
    saveAndStart.members.emplace_back("Logging", R"({"Directory":"@REC","Age":5})");
    saveAndStart.start = true;
    const std::string vessel = R"({"Reference":[{"ID":1,"X":0,"Y":0},{"ID":2,"X":1.5,"Y":-2}]})";
    Command unknownModel = save("Delta", "@IPA", "[@V2]");
    unknownModel.members[2].second = R"("KR9")";
    Command kr760 = save("Alpha", "@IPK", "[@V0,@S6]");
    kr760.members[2].second = R"("KR760")";
    // The roads of faults the walk once missed: outputs that a Start reads one way and an Update another (a KR3's
    // navigation sentence output, a monitoring output whose port is text, a second navigation sentence output whose
    // version is text); a geoid model by its code; a Moxa PC section of another kind, and ports with keys that cannot
    // apply to them; a Save that renames the running configuration's slot; an unknown member that Updates carry along
    // in the file; a restart after an Update to null that could not take an output down; a Start that fails, in the
    // frame of a StopConfiguration. Between them, every command, frame and member that takes no receiver's time, on
    // the running configuration, a Query of the KR760 and a Start that waits for its receiver (the seed walks the
    // engine's restarts, the start-up that waits, an Update's restart).
    const std::vector<std::pair<std::string, std::vector<Command>>> sequences{
        {"roads once missed, and every command",
         {saveAndStart,
          update({{"Outputs", "[@V1,@VS,@SK,@FG]"}}),
          update({{"Outputs", "[@MW,@FG]"}}),
          update({{"Outputs", "[@V2,@FG]"}, {"Tides", tides("0")}}),
          update({{"Outputs", "[@SK,@SX]"}}),
          update({{"MoxaPc", "[1]"}}),
          update({{"MoxaPc", R"({"M1":{"Protocol":"RS422","BaudRate":9600},"M3":{"Protocol":"RS232"}})"}}),
          part(K::Get, "Omega"),
          part(K::Export, "Nowhere"),
          part(K::Query, ""),
          part(K::Action),
          part(K::Action, "Bogus"),
          part(K::Action, "SpoofingCalibrate"),
          part(K::Action, "CardReboot", 0, "Card2"),
          part(K::Action, "AutomaticLeverArmsCalibration", 0, "ApplyResult"),
          part(K::AdminPin, "1234"),
          part(K::ValidatePin, "1234"),
          part(K::ValidatePin, "98765"),
          part(K::AdminPin, ""),
          part(K::AdminPin, ""),
          part(K::TidesReset, "", 1),
          part(K::TidesReset),
          part(K::Silence, "", unknownEvent),
          part(K::Silence, "", 707),
          part(K::Silence, "x"),
          part(K::ClearNotifications, "", 1),
          part(K::ClearNotifications),
          part(K::AlertAck),
          part(K::Autostart),
          part(K::Autostart, "", 1),
          part(K::CancelAutoStart),
          imported(save("Delta", "@IPA", "[@V0]"), "broken"),
          imported(save("Delta", "@IPA", "[@VU,@BF]"), "flat"),
          inFrame({part(K::Get, "Omega"), part(K::Export, "Delta"), part(K::Delete, "Delta")}),
          inFrame({part(K::CancelAutoStart), part(K::Silence, "", unknownEvent), part(K::AdminPin, "98765")}),
          inFrame({part(K::Get, "Nowhere"), part(K::TidesReset, "", 1), part(K::ValidatePin, "98765"),
                   part(K::Autostart, "", 1)}),
          update({{"Heading", R"({"Source":"External","Address":"@IPM","Port":4001})"}}),
          update({{"Heading", R"({"Source":"External","Port":"COM7","BaudRate":4800,"DataBits":8,"StopBits":1,)"
                              R"("ParityBits":"None"})"}}),
          update({{"Tides", tides(R"("EGM08")")}}),
          update({{"Tides", tides(R"("USER","GeoidSeperation":12.5)")}}),
          update({{"Tides", tides(R"("USER")")}}),
          update({{"Tides", tides(R"("NATO")")}}),
          update({{"Tides", tides("1")}}),
          update({{"Targets", "[" + target13Utm + "," + target11FromTarget + "]"}}),
          update({{"MoxaPc", R"({"M1":{"Protocol":"rs422"},"M2":{"Protocol":"RS422"}})"}}),
          update({{"MoxaPc", R"({"M1":5})"}}),
          update({{"MoxaPc", "null"}}),
          update({{"Colour", R"("red")"}}),
          withReceiverPart(update({{"Colour", R"("green")"}}), "taken"),
          withReceiverPart(update({{"Heading", R"({"Source":"GNSS"})"}}), "wrong kind"),
          withReceiverPart(update({{"Vessel", vessel}}), "unknown"),
          update({{"Heading", R"({"Source":"INS","DisplayOffset":12})"}, {"GNSS", R"({"ScintillationDetection":5})"}}),
          update({{"GNSS", R"({"ScintillationDetection":"Enabled"})"}, {"Logging", R"({"Directory":"@NOTDIR"})"}}),
          update({{"Heading", R"("INS")"}, {"Targets", "[" + target10 + "," + target11FromVessel + "]"}}),
          update({{"Receiver", R"("KR3")"}, {"IP", R"("@IPA")"}}),
          update({{"Vessel", R"({"Reference":[{"ID":1,"X":0,"Y":0}]})"}, {"Outputs", R"("none")"}}),
          update({{"MoxaPc", R"({"M1":{"Protocol":"RS485"},"M4":{"BaudRate":9600}})"}}),
          part(K::MoxaFails, "", 1),
          update({{"MoxaPc", R"({"M2":{"Protocol":"RS232"}})"}}),
          part(K::MoxaWorks, "", 1),
          part(K::Hold, "", 1),
          update({{"Outputs", "[@V1,@VT,@S6,@BA,@SK]"}}),
          part(K::Free, "", 1),
          part(K::BlockSlot, "", 1),
          save("Delta", "@IPA", "[@V2]"),
          part(K::UnblockSlot, "", 1),
          unknownModel,
          save("Delta", "not an address", "[@V2]"),
          save("Delta", "@IPA", "[@V2]", "Nowhere"),
          part(K::Query, "Nowhere"),
          part(K::QueryReceiver, "KR1", 0, "@IPA"),
          part(K::QueryReceiver, "KR760", 0, "@IPK"),
          save("Away", "@IPK", "[@V2]"),
          part(K::StartWaits, "Away"),
          part(K::Delete, "Away"),
          update({{"Outputs", "[@TT,@V0,@TF,@TT,@FG,@BF,@VU,@MW]"}, {"Name", R"("Omega")"}}),
          save("Beta", "@IPA", "[@V0]", "Omega"),
          Command{K::OutBecomesFile},
          update({{"Outputs", "null"}}),
          Command{K::MoveReceiver, "", {}, "@IPM"},
          Command{K::OutBecomesFolder},
          save("Gamma", "@IPB", "[@FB]"),
          inFrame({part(K::StopConfiguration), part(K::Start, "Gamma")}),
          part(K::AlertAck, "", 1),
          part(K::Stop)}},
        // The roads on a running configuration that random walks reach seldom: a Delete of its slot, a Start of it
        // after its slot was stored again, Autostart after its slot was renamed, "--config" of another configuration
        // than the auto-start's, the receiver's actions (a reboot it comes back from, a factory reset, an upgrade of
        // a file, of a script, of a name that cannot go into its command, of a file it no longer holds), the frames
        // the channel drops or that end the connection, Updates that restart at another address and back, a
        // StopConfiguration beside a Start, and a move of the receiver while an output asked for (before
        // others) could not start; then a client that takes the channel, and the start-up that waits for the
        // auto-start's receiver.
        {"roads on what runs",
         {save("Alpha", "@IPA", "[@V0,@FG]"),
          part(K::Start, "Alpha"),
          save("Beta", "@IPA", "[@V1]"),
          part(K::Delete, "Alpha"),
          save("Alpha", "@IPA", "[@V2]", "Alpha"),
          part(K::Delete, "Alpha"),
          part(K::Start, "Alpha"),
          save("Gamma", "@IPA", "[@V2,@FG]", "Alpha"),
          part(K::Autostart, "", 1),
          part(K::Restart, "Beta", SIGTERM),
          part(K::Restart, "", SIGINT),
          part(K::Action, "ReceiverReboot"),
          part(K::Action, "ReceiverFactoryReset"),
          part(K::Action, "ReceiverRemoteUpgrade", 0, "trelmar.shex"),
          part(K::Action, "ReceiverRemoteUpgrade", 0, "trelmar.lua"),
          part(K::Action, "ReceiverRemoteUpgrade", 0, "trelmar.shex"),
          part(K::Action, "ReceiverRemoteUpgrade", 0, "a b"),
          dropped("wrong kind", {part(K::Get, "Gamma"), part(K::Delete, "Beta")}),
          dropped("neither part"),
          dropped("too long"),
          dropped("not UTF-8"),
          update({{"IP", R"("@IPB")"}}),
          update({{"IP", R"("@IPA")"}}),
          inFrame({part(K::StopConfiguration), part(K::Start, "Gamma")}),
          update({{"Outputs", "[@FB,@V1,@S6]"}}),
          Command{K::MoveReceiver, "", {}, "@IPM"},
          part(K::SecondClient, "", 1),
          part(K::Window, "a Save over it"),
          part(K::Stop)}},
        // A receiver update after an upgrade of a name that cannot go into the receiver's command: answered by its own
        // errors alone (the walks of 32 commands found it answered by the upgrade's).
        {"a receiver update after an upgrade refused",
         {save("Alpha", "@IPA", "[@V0]"),
          part(K::Start, "Alpha"),
          part(K::Action, "ReceiverRemoteUpgrade", 0, "a b"),
          Command{K::MoveReceiver, "", {}, "stay"}}},
        // A KR760's lever arms calibration in modes the document names and in one it does not: the fake KR760 answers
        // the first two, and only the result applied reads the receiver's settings. Its Start leaves out a serial line
        // that does not open, which no other Start of CI's walk does; its last command acts on what runs while nothing runs
        // (refused), as no other command of CI's walk does.
        {"a KR760's lever arms calibration",
         {kr760, part(K::Start, "Alpha"), part(K::Action, "AutomaticLeverArmsCalibration", 0, "Commence"),
          part(K::Action, "AutomaticLeverArmsCalibration", 0, "ApplyResult"),
          part(K::Action, "AutomaticLeverArmsCalibration", 0, "Start"), part(K::Stop), part(K::TidesReset, "", 1)}},
    };
    readLeftOut();
    std::set<std::string> reported;
    for (const auto& [name, commands] : sequences) {
        commandsWalked = 0;
        commandsWhileRunning = 0;
        const Outcome outcome = walk(commands, environmentNumber("TRELMAR_MODEL_TELL") == 1);
        if (outcome.failure) reportFailure("the sequence \"" + name + '"', commands, outcome, reported);
        std::printf("the sequence \"%s\": %s\n", name.c_str(), runningShare().c_str());
        // With --gtest_fail_fast the first sequence that breaks the rule ends the run.
        if (outcome.failure && GTEST_FLAG_GET(fail_fast)) break;
    }
}

}  // namespace

}  // namespace SavedAndRunningModelTestFile

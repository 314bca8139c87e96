// The fake KR3 over real sockets on 127.0.0.20 (and 127.0.0.21 as the address it moves to).

#include "fake-kr3/FakeKR3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "codecs/novatel/IdentityDecoders.h"
#include "fake-kr3/FrameFile.h"
#include "tools/RawLink.h"

namespace FakeKR3TestFile {

using namespace Halvorn::TestPeers;
using namespace std::chrono_literals;
using Halvorn::NovAtel::NBFMessage;
using ToolsTest::framesIn;
using ToolsTest::RawLink;

namespace {

// The tests run a FakeKR3 inside the test process and talk to it through RawLink sockets, on the
// command port, whose prompt is [ICOM7], and the data port, whose prompt is [ICOM6]. A test fills
// in its scenario first and then constructs the receiver from it. A link gathers text replies and
// binary frames in one growing buffer until clear(), so the helpers count prompts, cut out the
// last reply or pick frames by id. The tests share fixed addresses and ports and so cannot run
// side by side.
const std::string address = "127.0.0.20";
const std::string movedAddress = "127.0.0.21";
// A reply ends at its prompt with no line break after it; the next reply brings its own at the
// start.
const std::string ok = "\r\n<OK\r\n[ICOM7]";

std::string error(const std::string& text) { return "\r\n<ERROR:" + text + "\r\n[ICOM7]"; }

// Counts matches that do not overlap, resuming the search behind each one. The part must not be
// empty, or the search would stay in place and the loop would not end.
std::size_t countOf(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Sends one command framed as the engine frames it and waits for the reply's prompt.
void command(RawLink& link, const std::string& line) {
    // The buffer may still hold earlier prompts, so they are counted before sending: with two
    // there already, the wait ends at the third. Binary logs that follow the reply may still be on
    // their way when this returns.
    const std::size_t prompts = countOf(link.received(), "[ICOM7]");
    link.send("\r\n" + line + "\r\n");
    // A failed ASSERT leaves just this helper, not the test that called it.
    ASSERT_TRUE(link.readUntil([&](const std::string& bytes) { return countOf(bytes, "[ICOM7]") > prompts; })) << line;
}

// The reply text of the last command: the received bytes from the last "\r\n<" to the last prompt.
std::string lastReply(const std::string& bytes) {
    // Searching backwards from the prompt skips binary frames received after the reply. For a lone
    // OK reply the prompt is at 7 and the start at 0, which gives 7 + 7 - 0 = 14 bytes, the full
    // text. At least one prompt must have arrived.
    const auto end = bytes.rfind("[ICOM7]");
    const auto start = bytes.rfind("\r\n<", end);
    return bytes.substr(start, end + 7 - start);
}

std::vector<NBFMessage> framesWithId(const std::string& bytes, std::uint16_t id) {
    auto frames = framesIn(bytes);
    std::erase_if(frames, [&](const NBFMessage& frame) { return frame.getMessageId() != id; });
    return frames;
}

// The first frame of that id among the bytes received, once it has arrived.
NBFMessage awaitFrame(RawLink& link, std::uint16_t id) {
    // ASSERT cannot be used in a function that returns a value, so a timeout is recorded here and
    // the throw below keeps front() from being called on an empty vector. Clear the link
    // beforehand when an older frame with the same id may be in the buffer.
    EXPECT_TRUE(link.readUntil([&](const std::string& bytes) { return !framesWithId(bytes, id).empty(); })) << id;
    auto frames = framesWithId(link.received(), id);
    if (frames.empty()) throw std::runtime_error("no frame " + std::to_string(id));
    return frames.front();
}

// The defaulted comparison needs the period to match exactly, which holds for the whole seconds
// used here.
struct ListedLog {
    std::uint32_t port;
    std::uint16_t id;
    double period;
    bool operator==(const ListedLog&) const = default;
};

// LOGLIST read here with the engine's message readers, field by field as the receiver lays it out.
std::vector<ListedLog> logListOf(NBFMessage message) {
    // The message is a copy, so moving its read position does not disturb the caller's.
    message.rewind();
    // The first word is the number of entries and sizes the vector that the loop then fills.
    std::vector<ListedLog> logs(message.readUInt32());
    for (auto& log : logs) {
        log.port = message.readUInt32();
        log.id = message.readUInt16();
        // An entry takes 4 + 2 + 2 + 4 + 8 + 12 = 32 bytes. The parts that are not compared must
        // still be stepped over, or the next entry would be read from the wrong place.
        message.skip(2);
        message.readUInt32();
        log.period = message.readDouble();
        message.skip(12);
    }
    return logs;
}

TEST(FakeKR3Test, IdentityLogsOnRequestAreTheScenarioValues) {
    KR3Scenario scenario;
    scenario.version.components[1].softwareVersion = "0.16.3";
    scenario.halvornInfo.serialNumber = 4242;
    scenario.halvornInfo.serviceFlags = 0x200;
    FakeKR3 receiver(address, scenario);
    RawLink link(address, FakeKR3::commandPort);

    link.send("\r\nLOG VERSIONB ONCE\r\n");
    ASSERT_TRUE(link.readFrames(1));
    // The text reply comes before the requested log on the same link.
    EXPECT_EQ(link.received().substr(0, ok.size()), ok);
    auto version = framesIn(link.received()).at(0);
    ASSERT_EQ(version.getMessageId(), 37U);
    const auto components = Halvorn::NovAtel::decodeVERSION(version);
    ASSERT_EQ(components.size(), 2U);
    EXPECT_EQ(components[0].serialNumber, scenario.version.components[0].serialNumber);
    EXPECT_EQ(components[1].type, 0x3A7A000AU);
    EXPECT_EQ(components[1].softwareVersion, "0.16.3");

    // Without this the first frame in the buffer would still be the VERSION log.
    link.clear();
    link.send("\r\nLOG HALVORNINFOB ONCE\r\n");
    ASSERT_TRUE(link.readFrames(1));
    auto infoLog = framesIn(link.received()).at(0);
    const auto info = Halvorn::NovAtel::decodeHALVORNINFO(infoLog);
    EXPECT_EQ(info.serialNumber, 4242U);
    EXPECT_EQ(info.serviceBits, std::vector<std::uint32_t>{0x200});
}

TEST(FakeKR3Test, EveryFrameItSendsIsFoundByTheEngineFramer) {
    KR3Scenario scenario;
    scenario.initialCommands = {"TRACKSV GPS 0 GOODHEALTH", "INTERFACEMODE COM2 RTCM NONE OFF"};
    FakeKR3 receiver(address, scenario);
    RawLink link(address, FakeKR3::commandPort);
    for (const char* line :
         {"LOG ICOM7 LUASTATUSB", "LOG ICOM7 VERSIONB", "LOG ICOM7 LOGLISTB", "PPSCONTROL ENABLE POSITIVE 1.0 1000",
          "ANTENNAPOWER PRIMARY_ON_SECONDARY_OFF", "NTRIPCONFIG NCOM1 CLIENT V1 caster.example:2101 QMX08 QMX pw ALL",
          "ITPROGFILTCONFIG GPSL1 PF0 ENABLE NOTCHFILTER 1575.420000 0.5", "LOG ICOM7 RXCONFIGB", "LOG ICOM7 IPSTATUSB",
          "LOG ICOM7 DNSCONFIGB", "LOG RXSTATUSB", "LOG ICOM7 SKCALIBRATESTATUSB", "LOG SOFTLOADSTATUSB ONCHANGED",
          "LOG HALVORNINFOB ONCE"}) {
        command(link, line);
    }
    // SAVECONFIG has no log of its own: once it is answered, everything before it has been written.
    command(link, "SAVECONFIG");
    // The receiver's own record of what it wrote is the reference; the link may not have received
    // all of it yet, so the next step waits for that many frames.
    const auto sent = receiver.sentFrames("ICOM7");
    ASSERT_TRUE(link.readFrames(sent.size()));

    const auto found = framesIn(link.received());
    // Equal counts keep the index below in range and also catch a frame found where none was sent.
    ASSERT_EQ(found.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(found[i].getBytes(), sent[i]) << "frame " << i;
    // Fifteen commands were sent, and one frame for each would not be enough to pass.
    EXPECT_GT(sent.size(), 15U);
}

// The name becomes part of the test's name, so it must be unique among the rows and hold only
// letters, digits and underscores.
struct RefusalRow {
    const char* name;
    std::string line;
    std::string reply;
};

class FakeKR3RefusalTest : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(FakeKR3RefusalTest, AnswersAsANovAtelPort) {
    KR3Scenario scenario;
    // One file is held, so the rows can ask for a missing file and also for this one in other
    // letter case.
    scenario.files = {"fw.shex"};
    FakeKR3 receiver(address, scenario);
    RawLink link(address, FakeKR3::commandPort);
    command(link, GetParam().line);
    EXPECT_EQ(lastReply(link.received()), GetParam().reply);
}

// Fields are counted from the command word as field 1: in "LOG COM1 GPGGK ONTIME 1" the wrong log
// name is field 3. Two spaces in a row enclose an empty field, which is how the filter row gets
// its error in field 2. The last two rows are accepted and show that letter case does not matter.
INSTANTIATE_TEST_SUITE_P(
    Rows, FakeKR3RefusalTest,
    ::testing::Values(
        RefusalRow{"unknownCommand", "FOO", error("Invalid Message ID")},
        RefusalRow{"controlByte", "LOG\x01VERSIONB", error("Invalid Message ID")},
        RefusalRow{"filterWithoutBand", "ITPROGFILTCONFIG  PF0 DISABLE NOTCHFILTER  ",
                   error("Invalid Message. Field = 2")},
        RefusalRow{"spectrumBand", "ITSPECTRALANALYSIS POSTFILTER GPSL9 1000 1K 10 5",
                   error("Invalid Message. Field = 3")},
        RefusalRow{"trackedSystem", "TRACKSV QZSS 0 NEVER", error("Invalid Message. Field = 2")},
        RefusalRow{"trackedSignal", "TRACKSIGNAL GPSL2 ENABLE", error("Invalid Message. Field = 2")},
        RefusalRow{"logPort", "LOG COM9 GPGGA ONTIME 1", error("Invalid Message. Field = 2")},
        RefusalRow{"logName", "LOG COM1 GPGGK ONTIME 1", error("Invalid Message. Field = 3")},
        RefusalRow{"logNameWithoutPort", "LOG PPSCONTROLB", error("Invalid Message. Field = 2")},
        RefusalRow{"unlogPort", "UNLOG USB2 GPGGA", error("Invalid Message. Field = 2")},
        RefusalRow{"unlogAllPort", "UNLOGALL NCOM1", error("Invalid Message. Field = 2")},
        RefusalRow{"interfaceModePort", "INTERFACEMODE ICOM7 NONE NONE OFF", error("Invalid Message. Field = 2")},
        RefusalRow{"serialConfigPort", "SERIALCONFIG ICOM1 9600 N 8 1 N OFF", error("Invalid Message. Field = 2")},
        RefusalRow{"icomConfigPort", "ICOMCONFIG COM1 TCP :3001 ALL", error("Invalid Message. Field = 2")},
        RefusalRow{"softloadOfAFileNotHeld", "SOFTLOADFILE INTERNAL_FLASH other.shex",
                   error("Invalid Message. Field = 3")},
        RefusalRow{"deleteOfAFileNotHeld", "FILEDELETE other.shex", error("Invalid Message. Field = 2")},
        RefusalRow{"wordsCompareWithoutCase", "log icom7 versionb once", ok},
        RefusalRow{"heldFileNameWithoutCase", "FILEDELETE FW.SHEX", ok}),
    [](const auto& info) { return info.param.name; });

TEST(FakeKR3Test, ScenarioRulesOverrideTheAnswers) {
    KR3Scenario scenario;
    scenario.rules = {
        CommandRule::silent("SILENT"),
        CommandRule::silentOnce("SBASCONTROL ENABLE"),
        CommandRule::refuse("PPSCONTROL", "Busy", true),
        CommandRule::delayed("LOG VERSIONB ONCE", 100ms),
        CommandRule::close("CLOSE"),
    };
    FakeKR3 receiver(address, scenario);
    RawLink link(address, FakeKR3::commandPort);

    link.send("\r\nSILENT\r\n");
    // The command after the silent line serves as a marker: once its prompt is here, the silent
    // line has had its turn, and a single OK proves that it got no answer.
    command(link, "SAVECONFIG");
    EXPECT_EQ(link.received(), ok) << "the silent line gets no byte";

    link.clear();
    link.send("\r\nSBASCONTROL ENABLE\r\n");
    // The first send used up the one-time rule, so this one is answered: two OKs for three lines,
    // and one echoed setting.
    command(link, "SBASCONTROL ENABLE");  // the resend
    command(link, "SAVECONFIG");
    EXPECT_EQ(countOf(link.received(), ok), 2U);
    EXPECT_EQ(framesWithId(link.received(), 652).size(), 1U);

    link.clear();
    command(link, "PPSCONTROL ENABLE POSITIVE 1.0 1000");
    // The rule names just the command word but matches the line with its arguments. Comparing the
    // whole buffer also shows no echo of the refused setting.
    EXPECT_EQ(link.received(), error("Busy"));

    link.clear();
    // Both lines go out together and the first is held back for 100 ms; the refusal of the second
    // must not overtake it.
    link.send("\r\nLOG VERSIONB ONCE\r\n\r\nFOO\r\n");
    ASSERT_TRUE(link.readUntilContains(error("Invalid Message ID")));
    EXPECT_LT(link.received().find(ok), link.received().find("<ERROR")) << "a delayed answer keeps its place";

    link.send("\r\nCLOSE\r\n");
    EXPECT_TRUE(link.waitForEnd());
}

TEST(FakeKR3Test, EachPortServesOneClient) {
    FakeKR3 receiver(address);
    for (std::uint16_t port : {FakeKR3::dataPort, FakeKR3::commandPort}) {
        RawLink first(address, port);
        RawLink second(address, port);
        EXPECT_TRUE(second.waitForEnd()) << "port " << port;
        // command() waits for the [ICOM7] prompt, so it works on the command port alone.
        if (port == FakeKR3::commandPort) {
            command(first, "SAVECONFIG");
            EXPECT_EQ(first.received(), ok) << "the first client is still served";
        }
    }
    // The loop's links are closed by now, which frees the port for this client.
    RawLink link(address, FakeKR3::commandPort);
    command(link, "SAVECONFIG");
    EXPECT_EQ(link.received(), ok) << "the port serves the next client once the first has gone";
    // The count is kept per port: the client turned away at the data port is not in it.
    EXPECT_EQ(receiver.clientsTurnedAway("ICOM7"), 1U);
}

TEST(FakeKR3Test, LogListFollowsLogAndUnlogAll) {
    FakeKR3 receiver(address);
    RawLink link(address, FakeKR3::commandPort);
    command(link, "LOG COM1 GPGGA ONTIME 1");
    command(link, "LOG RXSTATUSB");
    command(link, "LOG VERSIONB ONCE");
    link.clear();
    command(link, "LOG ICOM7 LOGLISTB");
    auto listed = logListOf(awaitFrame(link, 5));
    // Port 32 is COM1 and 10400 is this link's ICOM7; ids 218 and 93 are the GPGGA and RXSTATUS
    // logs requested above. The log requested without a trigger is listed with period 0.
    EXPECT_NE(std::find(listed.begin(), listed.end(), ListedLog{32, 218, 1.0}), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), ListedLog{10400, 93, 0.0}), listed.end())
        << "a log request without a port is for this port";
    EXPECT_TRUE(std::none_of(listed.begin(), listed.end(), [](const ListedLog& log) { return log.id == 37; }))
        << "ONCE requests are not listed";

    command(link, "UNLOGALL COM1");
    // awaitFrame() returns the first match in the buffer, which would otherwise be the list from
    // before UNLOGALL.
    link.clear();
    command(link, "LOG ICOM7 LOGLISTB");
    listed = logListOf(awaitFrame(link, 5));
    EXPECT_TRUE(std::none_of(listed.begin(), listed.end(), [](const ListedLog& log) { return log.port == 32; }));
    // An empty list would pass the check above by itself; the logs of ICOM7 must have survived.
    EXPECT_FALSE(listed.empty());
}

TEST(FakeKR3Test, SettingIsEchoedAndListedByRXConfig) {
    FakeKR3 receiver(address);
    RawLink link(address, FakeKR3::commandPort);
    command(link, "PPSCONTROL ENABLE POSITIVE 1.0 1000");
    ASSERT_TRUE(link.readFrames(1));
    EXPECT_EQ(link.received().substr(0, ok.size()), ok);
    auto echo = framesIn(link.received()).at(0);
    ASSERT_EQ(echo.getMessageId(), 613U);
    // Rewinds first, so it can read the echoed log and the one unpacked from RXCONFIG alike. The
    // four fields are the command's arguments in their order.
    const auto readPPS = [](NBFMessage& log) {
        log.rewind();
        EXPECT_EQ(log.readUInt32(), 1U);
        EXPECT_EQ(log.readUInt32(), 1U);
        EXPECT_EQ(log.readDouble(), 1.0);
        EXPECT_EQ(log.readUInt32(), 1000U);
    };
    readPPS(echo);

    link.clear();
    command(link, "LOG ICOM7 RXCONFIGB");
    ASSERT_TRUE(link.readFrames(1));
    const auto configs = framesWithId(link.received(), 128);
    ASSERT_EQ(configs.size(), 1U);
    // With one setting stored there is one RXCONFIG frame, and its sequence number is 0.
    EXPECT_EQ(configs[0].getSequence(), 0U);
    // The RXCONFIG frame carries the setting's own log inside it; unpacked, it must read the same
    // as the echo.
    auto stored = NBFMessage::fromRXCONFIG(configs[0]);
    ASSERT_EQ(stored.getMessageId(), 613U);
    readPPS(stored);
}

TEST(FakeKR3Test, ColdStartClosesBothLinksAndRefusesConnectionsForTheRebootTime) {
    KR3Scenario scenario;
    // Short enough for a quick test, but both connection attempts below have to happen before it
    // has passed.
    scenario.timings.reboot = 300ms;
    FakeKR3 receiver(address, scenario);
    RawLink data(address, FakeKR3::dataPort);
    RawLink link(address, FakeKR3::commandPort);

    // Taken before the send, so the measured time covers the whole reboot and cannot come out too
    // short.
    const auto sentAt = std::chrono::steady_clock::now();
    link.send("\r\nFRESET COLDSTART\r\n");
    EXPECT_TRUE(link.waitForEnd());
    EXPECT_EQ(link.received(), ok);
    EXPECT_TRUE(data.waitForEnd());
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_THROW((RawLink{address, FakeKR3::commandPort}), std::runtime_error);
    EXPECT_THROW((RawLink{address, FakeKR3::dataPort}), std::runtime_error);

    ASSERT_TRUE(receiver.waitUntilListening(ToolsTest::failsafe));
    EXPECT_GE(std::chrono::steady_clock::now() - sentAt, scenario.timings.reboot);
    // The old links ended with the reset, so the restarted receiver needs a new one.
    RawLink again(address, FakeKR3::commandPort);
    command(again, "LOG LUASTATUSB");
    ASSERT_TRUE(again.readFrames(1));
    auto status = framesIn(again.received()).at(0);
    status.rewind();
    status.readUInt32();
    EXPECT_EQ(status.readString(256), "autoexec.lua");
    EXPECT_EQ(status.readUInt32(), 2U);
}

TEST(FakeKR3Test, CommandLogHoldsEveryLineOnceInOrder) {
    FakeKR3 receiver(address);
    RawLink data(address, FakeKR3::dataPort);
    RawLink link(address, FakeKR3::commandPort);
    // One command is split over two sends and has two 0x05 bytes in front. It must be logged once,
    // whole and without those bytes.
    link.send("\r\nLOG VERSIONB ONCE\r\n\r\n\x05\x05SAVE");
    link.send("CONFIG\r\n\r\nFOO\r\n");
    ASSERT_TRUE(link.readUntil([](const std::string& bytes) { return countOf(bytes, "[ICOM7]") == 3; }));
    data.send("\x05");
    data.send("SAVECONFIG\r\n");
    // Waiting for the data port's answer before the next command fixes the order of entries across
    // the two ports.
    ASSERT_TRUE(data.readUntilContains("[ICOM6]"));
    command(link, "LOG ICOM7 LOGLISTB");

    const auto logged = receiver.commandLog();
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& entry : logged) lines.emplace_back(entry.port, entry.line);
    EXPECT_EQ(lines, (std::vector<std::pair<std::string, std::string>>{{"ICOM7", "LOG VERSIONB ONCE"},
                                                                       {"ICOM7", "SAVECONFIG"},
                                                                       {"ICOM7", "FOO"},
                                                                       {"ICOM6", "SAVECONFIG"},
                                                                       {"ICOM7", "LOG ICOM7 LOGLISTB"}}));
    // Entries with equal times count as sorted, so commands logged within the same millisecond
    // pass.
    EXPECT_TRUE(std::is_sorted(logged.begin(), logged.end(),
                               [](const LoggedCommand& a, const LoggedCommand& b) { return a.timeMs < b.timeMs; }));
    // The lone 0x05 byte got no answer, and the reply carries the prompt of the port it came in
    // on.
    EXPECT_EQ(data.received(), "\r\n<OK\r\n[ICOM6]");
}

TEST(FakeKR3Test, LongOperationsReportWhenTheirTimeHasPassed) {
    KR3Scenario scenario;
    scenario.timings.script = 20ms;
    scenario.timings.calibration = 20ms;
    scenario.timings.softloadPace = 10ms;
    scenario.calibrationPasses = false;
    scenario.files = {"fw.shex"};
    FakeKR3 receiver(address, scenario);
    RawLink link(address, FakeKR3::commandPort);

    command(link, "LUA START \"factoryreset.lua\"");
    // The OK comes at once and the report frame when the operation's time has passed, so it needs
    // a wait of its own.
    ASSERT_TRUE(link.readFrames(1));
    auto script = framesIn(link.received()).at(0);
    ASSERT_EQ(script.getMessageId(), 2152U);
    script.rewind();
    script.readUInt32();
    EXPECT_EQ(script.readString(256), "factoryreset.lua");
    EXPECT_EQ(script.readUInt32(), 2U);

    link.clear();
    command(link, "SKCALIBRATE START ALL");
    ASSERT_TRUE(link.readFrames(1));
    auto status = framesIn(link.received()).at(0);
    ASSERT_EQ(status.getMessageId(), 93U);
    status.rewind();
    status.skip(4);
    // This word is the number of 16-byte groups that follow; the loop reads four of them and must
    // not run past the end.
    ASSERT_GE(status.readUInt32(), 4U);
    std::vector<std::uint32_t> words;
    for (int i = 0; i < 4; ++i) {
        // The first word of each group is kept and the other 12 bytes are skipped, so words[3]
        // belongs to the fourth group, where bit 24 reports the failed calibration.
        words.push_back(status.readUInt32());
        status.skip(12);
    }
    EXPECT_NE(words[3] & (1U << 24), 0U) << "calibration failed";

    link.clear();
    command(link, "SOFTLOADFILE INTERNAL_FLASH fw.shex");
    ASSERT_TRUE(link.readFrames(3));
    std::vector<std::uint32_t> statuses;
    for (auto& frame : framesWithId(link.received(), 1235)) {
        frame.rewind();
        statuses.push_back(frame.readUInt32());
    }
    // The order matters as well: the frames are collected as they arrived, and the load must end
    // with status 2.
    EXPECT_EQ(statuses, (std::vector<std::uint32_t>{3, 8, 2}));
}

TEST(FakeKR3Test, StaticAddressChangeMovesTheReceiver) {
    FakeKR3 receiver(address);
    {
        // The block closes this link before the receiver is looked for at its new address.
        RawLink link(address, FakeKR3::commandPort);
        command(link, "IPCONFIG STATIC 127.0.0.20 255.255.0.0 127.0.0.1");
        ASSERT_TRUE(link.readFrames(1));
        EXPECT_EQ(framesIn(link.received()).at(0).getMessageId(), 1243U) << "same address: echoed, link kept";

        // Unlike the first command, this one names another address, so the link is dropped.
        link.send("\r\nIPCONFIG STATIC " + movedAddress + " 255.255.255.0 127.0.0.1\r\n");
        EXPECT_TRUE(link.waitForEnd());
    }
    ASSERT_TRUE(receiver.waitUntilListening(ToolsTest::failsafe));
    EXPECT_EQ(receiver.address(), movedAddress);
    // The receiver has left the old address, so connecting there is refused.
    EXPECT_THROW((RawLink{address, FakeKR3::commandPort}), std::runtime_error);

    RawLink moved(movedAddress, FakeKR3::commandPort);
    command(moved, "LOG ICOM7 IPSTATUSB");
    ASSERT_TRUE(moved.readFrames(1));
    auto status = framesIn(moved.received()).at(0);
    status.rewind();
    EXPECT_EQ(status.readUInt32(), 1U);
    EXPECT_EQ(status.readUInt32(), 2U);
    EXPECT_EQ(status.readString(16), movedAddress);
    // The mask is that of the second command; the first one had set a different one.
    EXPECT_EQ(status.readString(16), "255.255.255.0");
}

TEST(FakeKR3Test, DataPortSendsQueuedFramesInOrderHeldUntilReleased) {
    const auto capture = readFrameFile(std::string(TRELMAR_TEST_DATA_DIR) + "/novatel/rxstatus.gps");
    ASSERT_EQ(capture.size(), 3U);
    FakeKR3 receiver(address);
    receiver.queueFrames(capture, 10ms);  // waits for a client

    RawLink data(address, FakeKR3::dataPort);
    ASSERT_TRUE(data.readFrames(3));
    std::string expected;
    for (const auto& frame : capture) expected.append(reinterpret_cast<const char*>(frame.data()), frame.size());
    // Comparing the bytes, not just the frames, shows that nothing else was sent on the data port.
    EXPECT_EQ(data.received(), expected);

    const std::vector<Bytes> more{logFrame(SoftloadStatusBody{3}), logFrame(SoftloadStatusBody{2})};
    receiver.queueFrames(more, 0ms, true);
    RawLink link(address, FakeKR3::commandPort);
    // The answered command gives the receiver a full round trip in which a frame that is not held
    // would have gone out.
    command(link, "SAVECONFIG");
    EXPECT_EQ(data.poll().size(), expected.size()) << "held frames wait";
    // The receiver's own record confirms it: only the three capture frames have been written to
    // the data port.
    EXPECT_EQ(receiver.sentFrames("ICOM6").size(), 3U);

    receiver.releaseFrames();
    // Three capture frames are in the buffer already, so the released ones are numbers 4 and 5, at
    // index 3 and 4.
    ASSERT_TRUE(data.readFrames(5));
    const auto found = framesIn(data.received());
    EXPECT_EQ(found[3].getBytes(), more[0]);
    EXPECT_EQ(found[4].getBytes(), more[1]);
}

}  // namespace

}  // namespace FakeKR3TestFile

// The fake-kr3 program on 127.0.0.22: scenario file in, JSON-lines command log out, control lines on its input,
// epochs of its own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/novatel/SolutionDecoders.h"
#include "core/JSON.h"
#include "core/TemporaryDirectory.h"
#include "net/LoopbackSocket.h"
#include "tools/ChildProgram.h"
#include "tools/RawLink.h"

namespace FakeKR3ProgramTestFile {

#ifndef FAKE_KR3_PROGRAM
#error "FAKE_KR3_PROGRAM must name the fake-kr3 program"
#endif

using Halvorn::String::JSON;
using ToolsTest::framesIn;
using ToolsTest::Program;
using ToolsTest::RawLink;

namespace {

// The tests run the program as a child process, steer it with control lines on its standard input,
// and check the lines it prints, the bytes on its two TCP ports and its exit code. A test that
// needs the server waits for the "ready" line first, because connecting earlier could be refused.
// The tests share one address, so a program has to be gone before the next one starts: exitCode()
// waits for that, and the Program destructor kills what is left after a failed assertion.
const std::string address = "127.0.0.22";
const std::string capture = std::string(TRELMAR_TEST_DATA_DIR) + "/novatel/rxstatus.gps";

TEST(FakeKR3ProgramTest, ServesWritesTheCommandLogAndObeysItsControlLines) {
    TemporaryDirectory directory;
    const auto scenario = directory.path() / "scenario.json";
    std::ofstream(scenario) << R"({"rules": [{"line": "FOO", "action": "refuse", "text": "Scripted"}]})";
    const auto commandLog = directory.path() / "commands.jsonl";

    Program program(FAKE_KR3_PROGRAM, {address, scenario.string(), commandLog.string()});
    ASSERT_EQ(program.readLine(), "ready " + address);

    RawLink link(address, 3007);
    link.send("\r\nFOO\r\n\r\nLOG VERSIONB ONCE\r\n");
    ASSERT_TRUE(link.readFrames(1));
    // The 28 bytes are the whole refusal plus the line break that opens the next reply, so the
    // second command's answer must follow directly. The rule's text replaces the receiver's own
    // message for an unknown command.
    EXPECT_EQ(link.received().substr(0, 28), "\r\n<ERROR:Scripted\r\n[ICOM7]\r\n");

    program.write("queue " + capture + " 5");
    EXPECT_EQ(program.readLine(), "queued 3");
    // The capture was queued before this client connected, and its three frames must still reach
    // it.
    RawLink data(address, 3006);
    ASSERT_TRUE(data.readFrames(3));
    program.write("hold " + capture);
    EXPECT_EQ(program.readLine(), "held 3");
    program.write("release");
    EXPECT_EQ(program.readLine(), "released");
    // The link is not cleared in between, so the count is cumulative: three queued frames plus
    // three held and released ones.
    ASSERT_TRUE(data.readFrames(6));
    EXPECT_EQ(framesIn(data.received()).size(), 6U);

    // A file that cannot be read costs one error line; the program goes on, as its answer to
    // "close" shows.
    program.write("queue /nonexistent/file");
    EXPECT_EQ(program.readLine().substr(0, 6), "error ");
    program.write("close");
    EXPECT_EQ(program.readLine(), "closed");
    EXPECT_TRUE(link.waitForEnd());
    program.write("stop");
    EXPECT_EQ(program.exitCode(), 0);

    // The log is read after the exit, when the program can write nothing more to it.
    std::ifstream log(commandLog);
    std::vector<JSON> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(JSON::parse(line));
    // The refused command is logged as well; the blank lines around the commands are not.
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0].at("port").get<std::string>(), "ICOM7");
    EXPECT_EQ(lines[0].at("line").get<std::string>(), "FOO");
    EXPECT_EQ(lines[1].at("line").get<std::string>(), "LOG VERSIONB ONCE");
    // Both commands came in one send and may carry the same time, hence not strictly less.
    EXPECT_LE(lines[0].at("time").get<std::uint64_t>(), lines[1].at("time").get<std::uint64_t>());
}

// The bad values include a latitude beyond 90 degrees, a heading of exactly 360, which is already
// out of range, and text where a number belongs.
TEST(FakeKR3ProgramTest, MistakesInTheScenarioEndItWithTheirReason) {
    for (const char* text : {R"({"times": {"reboot": 5}})", R"({"position": {"latitude": 90.5}})",
                             R"({"position": {"heading": 360}})", R"({"position": {"height": "high"}})"}) {
        SCOPED_TRACE(text);
        TemporaryDirectory directory;
        const auto scenario = directory.path() / "scenario.json";
        std::ofstream(scenario) << text;
        Program program(FAKE_KR3_PROGRAM, {address, scenario.string(), (directory.path() / "commands.jsonl").string()});
        // The empty line means that its output ended without "ready". Standard error is not
        // captured here, so the reason does not show up in it. A passed failsafe also reads as
        // empty, which is why the exit code is checked too.
        EXPECT_EQ(program.readLine(), "");
        EXPECT_EQ(program.exitCode(), 1);
    }
}

TEST(FakeKR3ProgramTest, AnAddressItCannotListenOnLeavesNoCommandLog) {
    // Its command port taken by another listener on its own address.
    const int taken = TrelmarTools::listenOn(address, 3007, 1);
    ASSERT_GE(taken, 0);
    // The first address comes from a block reserved for documentation, so an ordinary machine
    // cannot bind it. The second is local, but its command port is held by the listener above.
    for (const std::string& where : {std::string("192.0.2.1"), address}) {
        SCOPED_TRACE(where == address ? where + ", its port 3007 taken" : where + ", not of this machine");
        // A new directory for each round keeps a log left by the first from being found in the
        // second.
        TemporaryDirectory directory;
        const auto commandLog = directory.path() / "commands.jsonl";
        // Standard error is merged into the output so that readLine() can see the reason for the
        // failure.
        Program program(FAKE_KR3_PROGRAM, {where, "-", commandLog.string()}, Program::Errors::WithOutput);
        EXPECT_THAT(program.readLine(), testing::StartsWith("fake-kr3: "));
        EXPECT_EQ(program.exitCode(), 1);
        EXPECT_FALSE(std::filesystem::exists(commandLog));
    }
    ::close(taken);
}

TEST(FakeKR3ProgramTest, SendsEpochsOfItsScenarioPositionByItself) {
    TemporaryDirectory directory;
    const auto scenario = directory.path() / "scenario.json";
    std::ofstream(scenario) << R"({"position": {"latitude": -33.85, "longitude": 151.25, "height": 12.5,)"
                               R"( "undulation": 22.0, "heading": 271.5}})";
    Program program(FAKE_KR3_PROGRAM, {address, scenario.string(), (directory.path() / "commands.jsonl").string()});
    ASSERT_EQ(program.readLine(), "ready " + address);

    // In turn: no count, no number, a negative count, a zero interval, trailing letters and one
    // argument too many. None may start epochs, or the six frames expected below would be mixed
    // with others.
    for (const char* wrong : {"epochs", "epochs x", "epochs -1", "epochs 3 0", "epochs 3 10x", "epochs 1 2 3"}) {
        program.write(wrong);
        EXPECT_EQ(program.readLine().substr(0, 6), "error ") << wrong;
    }
    RawLink data(address, 3006);
    program.write("epochs 3 20");
    EXPECT_EQ(program.readLine(), "epochs 3");
    ASSERT_TRUE(data.readFrames(6));
    auto frames = framesIn(data.received());
    ASSERT_EQ(frames.size(), 6U);

    // Each epoch: the satellites, then the solution at the scenario's position with its heading, later each time.
    double previous = -1.0;
    // An epoch is two frames, so epoch 2 is frames 4 and 5.
    for (std::size_t epoch = 0; epoch < 3; ++epoch) {
        SCOPED_TRACE(epoch);
        ASSERT_EQ(frames[2 * epoch].getMessageId(), Halvorn::NovAtel::satelliteSignalsMessageId);
        const auto signals = Halvorn::NovAtel::decodeSatelliteSignals(frames[2 * epoch]);
        EXPECT_EQ(signals.satellites.size(), 9U);
        ASSERT_EQ(frames[2 * epoch + 1].getMessageId(), Halvorn::NovAtel::positionSolutionMessageId);
        const auto solution =
            Halvorn::NovAtel::decodeSolution(frames[2 * epoch + 1], Halvorn::NovAtel::receiverKindWithValue24);
        EXPECT_NEAR(solution.position.getFirst() * 180.0 / M_PI, -33.85, 1e-9);
        EXPECT_NEAR(solution.position.getSecond() * 180.0 / M_PI, 151.25, 1e-9);
        EXPECT_DOUBLE_EQ(solution.position.getThird(), 12.5);
        EXPECT_DOUBLE_EQ(solution.undulation, 22.0);
        EXPECT_TRUE(solution.flags[0]) << "primary";
        EXPECT_TRUE(solution.flags[5]) << "heading";
        EXPECT_NEAR(solution.angle26 * 180.0 / M_PI, 271.5, 1e-4);
        EXPECT_EQ(solution.usedSatellites.size(), 9U);
        // Weeks are turned into seconds so that the time keeps rising across a week's end: week 1,
        // second 0 gives 604800, more than second 604799 of week 0.
        const double time = solution.time.week * 604800.0 + solution.time.seconds;
        EXPECT_GT(time, previous);
        previous = time;
    }

    // A new count replaces the epochs still to come; 0 ends them: after it, only frames queued later go out.
    program.write("epochs 1000 20");
    EXPECT_EQ(program.readLine(), "epochs 1000");
    // Six frames are there already, so eight means that the long run has begun before it is
    // stopped.
    ASSERT_TRUE(data.readFrames(8));
    program.write("epochs 0");
    EXPECT_EQ(program.readLine(), "epochs 0");
    // Two separate rounds leave a gap in which an epoch that was not cancelled could slip out
    // between the captures.
    for (int twice = 0; twice < 2; ++twice) {
        program.write("queue " + capture);
        EXPECT_EQ(program.readLine(), "queued 3");
    }
    const auto isEpochLog = [](const Halvorn::NovAtel::NBFMessage& frame) {
        return frame.getMessageId() == Halvorn::NovAtel::satelliteSignalsMessageId ||
               frame.getMessageId() == Halvorn::NovAtel::positionSolutionMessageId;
    };
    // How many epochs of the long run got out is unknown, so the wait counts the six capture
    // frames instead of the total.
    ASSERT_TRUE(data.readUntil([&](const std::string& bytes) {
        return std::ranges::count_if(framesIn(bytes), [&](const auto& frame) { return !isEpochLog(frame); }) == 6;
    }));
    frames = framesIn(data.received());
    ASSERT_GE(frames.size(), 6U);
    // An epoch sent between or after the captures would fall among the last six frames and fail
    // here.
    EXPECT_TRUE(std::none_of(frames.end() - 6, frames.end(), isEpochLog));
    program.write("stop");
    EXPECT_EQ(program.exitCode(), 0);
}

TEST(FakeKR3ProgramTest, HelpPrintsTheUsageAndAWrongCallToo) {
    Program help(FAKE_KR3_PROGRAM, {"--help"});
    EXPECT_EQ(help.readLine(), "usage: fake-kr3 <address> <scenario file, or - for the defaults> <command log file>");
    std::string text;
    // The limit of 40 lines ends the loop if the last expected line is not printed.
    for (int line = 0; line < 40 && text.find(R"("error <reason>")") == std::string::npos; ++line) {
        text += help.readLine() + "\n";
    }
    EXPECT_NE(text.find("epochs <count> [interval ms]"), std::string::npos) << text;
    EXPECT_EQ(help.exitCode(), 0);

    Program wrong(FAKE_KR3_PROGRAM, {});
    EXPECT_EQ(wrong.readLine(), "") << "the usage goes to standard error";
    // A wrong call exits with 2, apart from the 1 of a failed start.
    EXPECT_EQ(wrong.exitCode(), 2);
}

TEST(FakeKR3ProgramTest, EndOfInputStopsIt) {
    TemporaryDirectory directory;
    Program program(FAKE_KR3_PROGRAM, {address, "-", (directory.path() / "commands.jsonl").string()});
    ASSERT_EQ(program.readLine(), "ready " + address);
    // The pipes are close-on-exec, so the child holds no copy of the write end and this close
    // gives it end of file.
    program.closeInput();
    EXPECT_EQ(program.exitCode(), 0);
}

}  // namespace

}  // namespace FakeKR3ProgramTestFile

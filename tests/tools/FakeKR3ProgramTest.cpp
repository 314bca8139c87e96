// The fake-kr3 program on 127.0.0.22: scenario file in, JSON-lines command log out, control lines on its input.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/JSON.h"
#include "core/TemporaryDirectory.h"
#include "tools/ChildProgram.h"
#include "tools/RawLink.h"

#ifndef FAKE_KR3_PROGRAM
#error "FAKE_KR3_PROGRAM must name the fake-kr3 program"
#endif

using Halvorn::String::JSON;
using ToolsTest::framesIn;
using ToolsTest::Program;
using ToolsTest::RawLink;

namespace {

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
    EXPECT_EQ(link.received().substr(0, 28), "\r\n<ERROR:Scripted\r\n[ICOM7]\r\n");

    program.write("queue " + capture + " 5");
    EXPECT_EQ(program.readLine(), "queued 3");
    RawLink data(address, 3006);
    ASSERT_TRUE(data.readFrames(3));
    program.write("hold " + capture);
    EXPECT_EQ(program.readLine(), "held 3");
    program.write("release");
    EXPECT_EQ(program.readLine(), "released");
    ASSERT_TRUE(data.readFrames(6));
    EXPECT_EQ(framesIn(data.received()).size(), 6U);

    program.write("queue /nonexistent/file");
    EXPECT_EQ(program.readLine().substr(0, 6), "error ");
    program.write("close");
    EXPECT_EQ(program.readLine(), "closed");
    EXPECT_TRUE(link.waitForEnd());
    program.write("stop");
    EXPECT_EQ(program.exitCode(), 0);

    std::ifstream log(commandLog);
    std::vector<JSON> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(JSON::parse(line));
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0].at("port").get<std::string>(), "ICOM7");
    EXPECT_EQ(lines[0].at("line").get<std::string>(), "FOO");
    EXPECT_EQ(lines[1].at("line").get<std::string>(), "LOG VERSIONB ONCE");
    EXPECT_LE(lines[0].at("time").get<std::uint64_t>(), lines[1].at("time").get<std::uint64_t>());
}

TEST(FakeKR3ProgramTest, MistakesInTheScenarioEndItWithTheirReason) {
    TemporaryDirectory directory;
    const auto scenario = directory.path() / "scenario.json";
    std::ofstream(scenario) << R"({"times": {"reboot": 5}})";
    Program program(FAKE_KR3_PROGRAM, {address, scenario.string(), (directory.path() / "commands.jsonl").string()});
    EXPECT_EQ(program.readLine(), "");
    EXPECT_EQ(program.exitCode(), 1);
}

TEST(FakeKR3ProgramTest, EndOfInputStopsIt) {
    TemporaryDirectory directory;
    Program program(FAKE_KR3_PROGRAM, {address, "-", (directory.path() / "commands.jsonl").string()});
    ASSERT_EQ(program.readLine(), "ready " + address);
    program.closeInput();
    EXPECT_EQ(program.exitCode(), 0);
}

}  // namespace

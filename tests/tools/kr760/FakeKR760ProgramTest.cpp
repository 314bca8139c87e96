// The fake-kr760 program on 127.0.0.54: scenario file in, "ready", then every request it takes as a JSON line.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/JSON.h"
#include "core/TemporaryDirectory.h"
#include "tools/ChildProgram.h"
#include "tools/RawLink.h"
#include "tools/kr760/HttpExchange.h"

namespace FakeKR760ProgramTestFile {

#ifndef FAKE_KR760_PROGRAM
#error "FAKE_KR760_PROGRAM must name the fake-kr760 program"
#endif

using Halvorn::String::JSON;
using ToolsTest::exchange;
using ToolsTest::Program;
using ToolsTest::RawLink;
using ToolsTest::request;

namespace {

// Starts the fake-kr760 program as a child process and drives it from outside, over HTTP on port
// 80, a raw command link on port 5001 and its own input and output. The ready line, the request
// log and the answers to commands all come back through one output, so they have to be read in the
// order they were written.
const std::string address = "127.0.0.54";

TEST(FakeKR760ProgramTest, LogsEveryRequestOnceInOrder) {
    TemporaryDirectory directory;
    const auto scenario = directory.path() / "scenario.json";
    std::ofstream(scenario) << R"({"resources": {"/api/gnss/elevation": 12}})";
    Program program(FAKE_KR760_PROGRAM, {address, scenario.string()});
    ASSERT_EQ(program.readLine(), "ready " + address);

    // The scenario key is in lower case and the request is not. A body of 12 instead of the
    // built-in 10 shows that the file was applied and that letter case is ignored.
    EXPECT_EQ(exchange(address, 80, request("GET", "/api/GNSS/elevation", address)).body, "12");
    EXPECT_EQ(
        exchange(address, 80, request("POST", "/api/gnss/elevation", address, {"Content-Type: application/json"}, "15"))
            .status,
        200);
    RawLink command(address, 5001);
    command.send("\r\nLOG USB2 RAWALMB\r\n");
    // Without this wait the GET below, on a connection of its own, could be logged ahead of the
    // command.
    ASSERT_TRUE(command.readUntilContains("[ICOM1]"));
    EXPECT_EQ(exchange(address, 80, request("GET", "/api/nothing", address)).status, 404);

    std::vector<JSON> lines;
    for (int i = 0; i < 4; ++i) lines.push_back(JSON::parse(program.readLine()));
    EXPECT_EQ(lines[0].at("method").get<std::string>(), "GET");
    EXPECT_EQ(lines[0].at("target").get<std::string>(), "/api/GNSS/elevation");
    EXPECT_EQ(lines[0].at("headers").at("Host").get<std::string>(), address);
    EXPECT_EQ(lines[1].at("method").get<std::string>(), "POST");
    EXPECT_EQ(lines[1].at("headers").at("Content-Type").get<std::string>(), "application/json");
    EXPECT_EQ(lines[1].at("body").get<std::string>(), "15");
    EXPECT_EQ(lines[2].at("port").get<std::string>(), "ICOM1");
    EXPECT_EQ(lines[2].at("line").get<std::string>(), "LOG USB2 RAWALMB");
    EXPECT_EQ(lines[3].at("target").get<std::string>(), "/api/nothing");
    // Equal times pass, since two requests can fall within one clock step.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_LE(lines[i - 1].at("time").get<std::uint64_t>(), lines[i].at("time").get<std::uint64_t>());
    }

    program.write("notify RxInfo 0");
    EXPECT_EQ(program.readLine(), "notified");
    // Only the prefix is compared, which leaves the wording of the error free.
    program.write("status /api/status/nothing Gnss {}");
    EXPECT_EQ(program.readLine().substr(0, 6), "error ");
    program.write("stop");
    EXPECT_EQ(program.exitCode(), 0);
}

TEST(FakeKR760ProgramTest, AScenarioNamingAResourceTheReceiverLacksEndsIt) {
    TemporaryDirectory directory;
    const auto scenario = directory.path() / "scenario.json";
    std::ofstream(scenario) << R"({"resources": {"/api/gnss/elevatoin": 12}})";
    Program program(FAKE_KR760_PROGRAM, {address, scenario.string()});
    // The misspelt key names no resource, so the program ends before any ready line.
    EXPECT_EQ(program.readLine(), "");
    EXPECT_EQ(program.exitCode(), 1);
}

}  // namespace

}  // namespace FakeKR760ProgramTestFile

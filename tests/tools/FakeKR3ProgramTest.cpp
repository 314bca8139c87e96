// The fake-kr3 program on 127.0.0.22: scenario file in, JSON-lines command log out, control lines on its input.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/JSON.h"
#include "core/TemporaryDirectory.h"
#include "tools/RawLink.h"

#ifndef FAKE_KR3_PROGRAM
#error "FAKE_KR3_PROGRAM must name the fake-kr3 program"
#endif

extern char** environ;

using Halvorn::String::JSON;
using ToolsTest::framesIn;
using ToolsTest::RawLink;

namespace {

const std::string address = "127.0.0.22";
const std::string capture = std::string(TRELMAR_TEST_DATA_DIR) + "/novatel/rxstatus.gps";

// The program with pipes to its standard input and output.
class Program {
public:
    explicit Program(const std::vector<std::string>& arguments) {
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        std::vector<char*> argv;
        std::string program = FAKE_KR3_PROGRAM;
        argv.push_back(program.data());
        std::vector<std::string> copies = arguments;
        for (auto& argument : copies) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        toProgram = input[1];
        fromProgram = output[0];
        if (spawned != 0) throw std::runtime_error("cannot start " + program);
    }
    ~Program() {
        if (toProgram >= 0) ::close(toProgram);
        if (pid > 0 && !exited) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(fromProgram);
    }

    void write(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(toProgram, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void closeInput() {
        ::close(toProgram);
        toProgram = -1;
    }
    // The next line it prints; empty when it ends or the failsafe passes first.
    std::string readLine() {
        const auto deadline = std::chrono::steady_clock::now() + ToolsTest::failsafe;
        for (;;) {
            if (auto end = buffered.find('\n'); end != std::string::npos) {
                std::string line = buffered.substr(0, end);
                buffered.erase(0, end + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd watched{fromProgram, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0) return {};
            char chunk[512];
            const ssize_t count = ::read(fromProgram, chunk, sizeof chunk);
            if (count <= 0) return {};
            buffered.append(chunk, static_cast<std::size_t>(count));
        }
    }
    int exitCode() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        exited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid = -1;
    int toProgram = -1;
    int fromProgram = -1;
    bool exited = false;
    std::string buffered;
};

TEST(FakeKR3ProgramTest, ServesWritesTheCommandLogAndObeysItsControlLines) {
    TemporaryDirectory directory;
    const auto scenario = directory.path() / "scenario.json";
    std::ofstream(scenario) << R"({"rules": [{"line": "FOO", "action": "refuse", "text": "Scripted"}]})";
    const auto commandLog = directory.path() / "commands.jsonl";

    Program program({address, scenario.string(), commandLog.string()});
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
    Program program({address, scenario.string(), (directory.path() / "commands.jsonl").string()});
    EXPECT_EQ(program.readLine(), "");
    EXPECT_EQ(program.exitCode(), 1);
}

TEST(FakeKR3ProgramTest, EndOfInputStopsIt) {
    TemporaryDirectory directory;
    Program program({address, "-", (directory.path() / "commands.jsonl").string()});
    ASSERT_EQ(program.readLine(), "ready " + address);
    program.closeInput();
    EXPECT_EQ(program.exitCode(), 0);
}

}  // namespace

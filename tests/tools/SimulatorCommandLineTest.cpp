// The simulators' programs given a command line they cannot serve: an address that is no dotted IPv4 address (which
// would have them listen on every interface) gets their usage, and a scenario file they cannot read is named, with
// the line where it went wrong.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/TemporaryDirectory.h"
#include "tools/ChildProgram.h"

namespace SimulatorCommandLineTestFile {

#ifndef FAKE_KR3_PROGRAM
#error "FAKE_KR3_PROGRAM must name the fake-kr3 program"
#endif
#ifndef FAKE_KR760_PROGRAM
#error "FAKE_KR760_PROGRAM must name the fake-kr760 program"
#endif
#ifndef SIGNALR_HUB_PROGRAM
#error "SIGNALR_HUB_PROGRAM must name the signalr-hub program"
#endif

using testing::HasSubstr;
using testing::Not;
using ToolsTest::Program;

namespace {

struct Outcome {
    std::optional<int> status;
    std::string printed;  // output and errors
};

// The program with its input closed at once: the receivers end at the end of their input, after "ready" when they
// took the command line.
Outcome run(const std::string& program, const std::vector<std::string>& arguments) {
    Program child(program, arguments, Program::Errors::WithOutput);
    child.closeInput();
    Outcome result;
    result.printed = child.readRest();
    result.status = child.exitCodeWithin();
    return result;
}

TEST(SimulatorCommandLineTest, AnAddressThatIsNoDottedIPv4AddressGetsTheUsage) {
    struct Case {
        const char* program;
        std::vector<std::string> arguments;
        const char* usage;
    };
    const std::vector<Case> cases{
        {FAKE_KR3_PROGRAM, {"notanip", "-", "/dev/null"}, "usage: fake-kr3"},
        {FAKE_KR3_PROGRAM, {"127.0.0.300", "-", "/dev/null"}, "usage: fake-kr3"},
        {FAKE_KR3_PROGRAM, {"127.0.0", "-", "/dev/null"}, "usage: fake-kr3"},
        {FAKE_KR3_PROGRAM, {"localhost", "-", "/dev/null"}, "usage: fake-kr3"},
        {FAKE_KR3_PROGRAM, {"::1", "-", "/dev/null"}, "usage: fake-kr3"},
        {FAKE_KR3_PROGRAM, {"", "-", "/dev/null"}, "usage: fake-kr3"},
        {FAKE_KR3_PROGRAM, {"127.0.0.17 ", "-", "/dev/null"}, "usage: fake-kr3"},
        {FAKE_KR760_PROGRAM, {"127.0.0.300", "-"}, "usage: fake-kr760"},
        {SIGNALR_HUB_PROGRAM, {"notanip", "0", "/hub"}, "usage: signalr-hub"},
        {SIGNALR_HUB_PROGRAM, {"127.0.0.1", "99999", "/hub"}, "usage: signalr-hub"},
        {SIGNALR_HUB_PROGRAM, {"127.0.0.1", "port", "/hub"}, "usage: signalr-hub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " '" + c.arguments[0] + "' '" + c.arguments[1] + "'");
        const Outcome result = run(c.program, c.arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_THAT(result.printed, HasSubstr(c.usage));
        EXPECT_THAT(result.printed, Not(testing::ContainsRegex("(^|\n)ready ")));
    }
}

TEST(SimulatorCommandLineTest, AScenarioFileItCannotReadIsNamedWithTheLine) {
    TemporaryDirectory directory;
    const std::string broken = (directory.path() / "broken.json").string();
    // The colon after "times" is missing, on the third line.
    std::ofstream(broken) << "{\n  \"position\": {\"latitude\": 51.5},\n  \"times\" {\"reboot\": 5}\n}\n";
    const std::string missing = (directory.path() / "missing.json").string();
    struct Case {
        const char* program;
        std::vector<std::string> arguments;
        std::string says;
    };
    const std::vector<Case> cases{
        {FAKE_KR3_PROGRAM, {"127.0.0.17", broken, "/dev/null"}, "fake-kr3: scenario " + broken + ", line 3: "},
        {FAKE_KR3_PROGRAM, {"127.0.0.17", missing, "/dev/null"},
         "fake-kr3: cannot read scenario " + missing + ": No such file or directory"},
        {FAKE_KR760_PROGRAM, {"127.0.0.17", broken}, "fake-kr760: scenario " + broken + ", line 3: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const Outcome result = run(c.program, c.arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_THAT(result.printed, HasSubstr(c.says));
        EXPECT_THAT(result.printed, Not(testing::ContainsRegex("(^|\n)ready ")));
    }
}

}  // namespace

}  // namespace SimulatorCommandLineTestFile

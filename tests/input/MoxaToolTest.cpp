/*
 * Checks the Moxa tool wrapper against a fake executable that notes its calls and can be told to
 * fail, hang or vanish. A test builds a MoxaTool on the fake's folder, sends a command directly or
 * through the port functions, then compares the returned value, the argument lines the fake noted
 * and the failure line in the MOXAPC trace channel. The fake has to be changed before the call it
 * should affect, because the tool runs during that call. The trace log and the engine-wide tool
 * belong to the whole process, so the tests redirect the one and reset the other.
 */
#include "input/MoxaTool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../../tools/fake-moxa/FakeMoxaTool.h"
#include "core/TemporaryDirectory.h"
#include "input/MoxaFunctions.h"
#include "input/MoxaTestSupport.h"

namespace MoxaToolTestFile {

using namespace Trelmar::Input;
using namespace std::chrono_literals;
using MoxaTest::TraceFolder;
using testing::ElementsAre;
using testing::IsEmpty;
using TrelmarTools::FakeMoxaTool;

namespace {

// Compared with the whole message after the time stamp, so a change of one character in the
// engine's text makes the counts zero.
constexpr const char* failedLine = "Sending command to moxa pc Failed";

class MoxaToolTest : public testing::Test {
protected:
    TraceFolder trace;
    FakeMoxaTool fake;
};

struct AvailabilityCase {
    // Shown by SCOPED_TRACE, so that a failure names its row.
    const char* name;
    std::function<std::filesystem::path(FakeMoxaTool&)> prepare;  // gives the folder the tool is built with
    bool available;
    // Empty where the folder test alone decides and the tool is not run.
    std::vector<std::string> calls;
    std::size_t failedLines;
};

TEST_F(MoxaToolTest, AvailabilityIsDecidedOnceFromTheFolderAndTheProbe) {
    // The rows follow the order of the checks: the path itself, the file in it, then the exit
    // status of the probe "-p 0". Only a probe that ran and failed leaves a failure line.
    const AvailabilityCase cases[] = {
        {"no folder", [](FakeMoxaTool&) { return std::filesystem::path(); }, false, {}, 0},
        {"relative folder", [](FakeMoxaTool& tool) { return tool.folder().relative_path(); }, false, {}, 0},
        {"missing folder", [](FakeMoxaTool& tool) { return tool.folder() / "absent"; }, false, {}, 0},
        {"folder without the tool",
         [](FakeMoxaTool& tool) {
             // The fake is changed first and its folder returned afterwards, so the tool is built
             // on the changed state.
             tool.remove();
             return tool.folder();
         },
         false,
         {},
         0},
        {"tool not executable",
         [](FakeMoxaTool& tool) {
             tool.makeNotExecutable();
             return tool.folder();
         },
         false,
         {},
         0},
        {"probe exits with 1",
         [](FakeMoxaTool& tool) {
             tool.setExitStatus(1);
             return tool.folder();
         },
         false,
         {"-p 0"},
         1},
        {"probe exits with 0", [](FakeMoxaTool& tool) { return tool.folder(); }, true, {"-p 0"}, 0},
    };
    for (const AvailabilityCase& row : cases) {
        SCOPED_TRACE(row.name);
        // A new log and a new fake for each row, so that counts and calls start from nothing and
        // no row sees those of the row before.
        TraceFolder rowTrace;
        FakeMoxaTool rowFake;
        MoxaTool tool(row.prepare(rowFake));
        EXPECT_EQ(moxaControllerAvailable(tool), row.available);
        EXPECT_EQ(rowFake.calls(), row.calls);
        EXPECT_EQ(rowTrace.count("MOXAPC", failedLine), row.failedLines);
        // Decided: a second call runs nothing, even once the tool would answer otherwise.
        rowFake.setExitStatus(row.available ? 1 : 0);
        EXPECT_EQ(moxaControllerAvailable(tool), row.available);
        EXPECT_EQ(rowFake.calls(), row.calls);
    }
}

TEST_F(MoxaToolTest, AFolderThatCannotBeExaminedThrowsAndIsTestedAgain) {
    // A name longer than the system allows fails the folder test with something other than "not found".
    MoxaTool tool(std::filesystem::path("/") / std::string(5000, 'm'));
    // The exception leaves no decision behind: the second call examines the folder again and
    // throws again instead of answering false.
    EXPECT_THROW(moxaControllerAvailable(tool), std::filesystem::filesystem_error);
    EXPECT_THROW(moxaControllerAvailable(tool), std::filesystem::filesystem_error);
}

// COM1 and COM2 become -p 0 and -p 1, RS232 and RS422 become -m 0 and -m 3. The names must match
// exactly: lower case, a trailing blank or an unknown name gives false without running the tool.
TEST_F(MoxaToolTest, PortProtocolsMapToTheToolsPortAndModeNumbers) {
    struct Case {
        const char* port;
        const char* protocol;
        bool result;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"COM2", "RS422", true, {"-p 1 -m 3"}}, {"COM1", "RS232", true, {"-p 0 -m 0"}},
        {"COM1", "RS422", true, {"-p 0 -m 3"}}, {"COM2", "RS232", true, {"-p 1 -m 0"}},
        {"COM2", "rs422", false, {}},           {"COM3", "RS232", false, {}},
        {"com1", "RS232", false, {}},           {"COM1", "RS485", false, {}},
        {"COM1 ", "RS232", false, {}},          {"", "", false, {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(std::string(row.port) + " " + row.protocol);
        FakeMoxaTool rowFake;
        MoxaTool tool(rowFake.folder());
        EXPECT_EQ(setMoxaPortProtocol(tool, row.port, row.protocol), row.result);
        EXPECT_EQ(rowFake.calls(), row.calls);
    }
}

TEST_F(MoxaToolTest, ANonZeroExitIsAFailureWithItsLogLine) {
    MoxaTool tool(fake.folder());
    fake.setExitStatus(4);
    EXPECT_FALSE(setMoxaPortProtocol(tool, "COM1", "RS422"));
    EXPECT_THAT(fake.calls(), ElementsAre("-p 0 -m 3"));
    EXPECT_EQ(trace.count("MOXAPC", failedLine), 1U);

    // The same tool object recovers at once, and the count staying at 1 shows that a success
    // writes no failure line.
    fake.setExitStatus(0);
    EXPECT_TRUE(sendMoxaCommand(tool, {"-p", "1", "-m", "0"}));
    EXPECT_EQ(trace.count("MOXAPC", failedLine), 1U);
}

TEST_F(MoxaToolTest, ArgumentsReachTheToolUnchangedWithoutAShell) {
    MoxaTool tool(fake.folder());
    // A shell would expand these; the tool gets them as they are and refuses them.
    EXPECT_FALSE(sendMoxaCommand(tool, {"-p", "0;", "touch", fake.folder().string() + "/hacked", "$(id)"}));
    // The fake's log joins the arguments with blanks, so this line alone does not show where one
    // ends; the missing file below shows that nothing ran touch.
    EXPECT_THAT(fake.calls(), ElementsAre("-p 0; touch " + fake.folder().string() + "/hacked $(id)"));
    EXPECT_FALSE(std::filesystem::exists(fake.folder() / "hacked"));
}

TEST_F(MoxaToolTest, TheToolInheritsOnlyTheConsole) {
    // A descriptor opened without close-on-exec, as the socket library opens its sockets.
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    // dup2 gives a descriptor without close-on-exec, and the fixed number 200 can be looked for by
    // name in the listing.
    const int inherited = ::dup2(socket, 200);
    ::close(socket);
    ASSERT_EQ(inherited, 200);

    MoxaTool tool(fake.folder());
    EXPECT_TRUE(sendMoxaCommand(tool, {"-p", "0"}));
    ::close(inherited);

    std::ifstream listing(fake.folder() / "descriptors.log");
    std::vector<std::string> descriptors;
    for (std::string line; std::getline(listing, line);) descriptors.push_back(line);
    // Finding standard error proves that the listing was really written; without it, the absence
    // of 200 would prove nothing.
    EXPECT_THAT(descriptors, testing::Contains("2"));
    EXPECT_THAT(descriptors, testing::Not(testing::Contains("200")));
}

TEST_F(MoxaToolTest, AToolThatHangsIsStoppedWithItsChildrenAfterTheLimit) {
    const std::filesystem::path before = std::filesystem::current_path();
    // The limit leaves the fake's shell time to start its child and write its id, even on a loaded machine.
    MoxaTool tool(fake.folder(), 2s);
    fake.setSleeping(true);

    // Returns only once the 2 s limit has passed, and counts as a failure like a non-zero exit.
    EXPECT_FALSE(sendMoxaCommand(tool, {"-p", "0"}));
    EXPECT_EQ(trace.count("MOXAPC", failedLine), 1U);
    // Reaped: this process has no child left.
    int status = 0;
    // waitpid would give 0 for a child still running and its id for one that had ended unreaped;
    // -1 with ECHILD means there is none at all.
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // The tool's own child went with it (or waits only to be reaped by whoever adopted it).
    const std::optional<pid_t> sleeper = fake.sleeper();
    ASSERT_TRUE(sleeper.has_value());
    // The end of the sleeper is not tied to the return of the call, hence the wait. A stat file
    // that cannot be read means the process is gone; otherwise its third field is the state, Z for
    // a zombie.
    EXPECT_TRUE(MoxaTest::eventually([&] {
        std::ifstream stat("/proc/" + std::to_string(*sleeper) + "/stat");
        std::string pid, name, state;
        return !(stat >> pid >> name >> state) || state == "Z";
    }));
    EXPECT_EQ(std::filesystem::current_path(), before);
}

TEST_F(MoxaToolTest, RunningTheToolLeavesTheWorkingDirectoryAlone) {
    const std::filesystem::path before = std::filesystem::current_path();
    MoxaTool tool(fake.folder());
    ASSERT_TRUE(moxaControllerAvailable(tool));
    ASSERT_TRUE(setMoxaPortProtocol(tool, "COM2", "RS422"));
    EXPECT_EQ(std::filesystem::current_path(), before);
    // Successful runs leave the channel empty, not merely free of the failure line.
    EXPECT_THAT(trace.lines("MOXAPC"), IsEmpty());
}

// An unusable setting reads as an empty path, the same value that stands for no folder at all.
TEST_F(MoxaToolTest, TheSettingsFileNamesAnAbsoluteFolder) {
    struct Case {
        const char* name;
        std::optional<std::string> contents;  // none: no file
        std::filesystem::path folder;
    };
    const Case cases[] = {
        {"no file", std::nullopt, ""},
        {"empty file", "", ""},
        {"other keys only", "Tool=/opt/moxa\n", ""},
        {"empty value", "Folder=\n", ""},
        {"relative folder", "Folder=opt/moxa\n", ""},
        {"absolute folder", "Folder=/opt/moxa\n", "/opt/moxa"},
        {"comments, blanks, spaces and CRLF", "# Moxa IO Controller\r\n\r\n  Folder = /opt/moxa io \r\n",
         "/opt/moxa io"},
        {"first Folder line wins", "Folder=/a\nFolder=/b\n", "/a"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TemporaryDirectory resources;
        const std::filesystem::path file = resources.path() / MoxaTool::settingsFileName;
        // Without contents the file is not created, which differs from the row with an empty file.
        // Binary mode keeps the CRLF bytes as written.
        if (row.contents) std::ofstream(file, std::ios::binary) << *row.contents;
        EXPECT_EQ(MoxaTool::readFolderSetting(file), row.folder);
    }
}

TEST_F(MoxaToolTest, TheEngineWideToolIsOffUntilOneIsSet) {
    EXPECT_TRUE(getMoxaTool()->getFolder().empty());
    EXPECT_FALSE(moxaControllerAvailable());

    setMoxaTool(std::make_shared<MoxaTool>(fake.folder()));
    EXPECT_TRUE(moxaControllerAvailable());
    EXPECT_TRUE(setMoxaPortProtocol("COM1", "RS232"));
    // The probe ran once, for the availability question; setting the port then added its own call.
    EXPECT_THAT(fake.calls(), ElementsAre("-p 0", "-p 0 -m 0"));

    // Puts the process-wide setting back, so that later tests do not find a tool whose folder has
    // gone.
    setMoxaTool(nullptr);
    EXPECT_FALSE(moxaControllerAvailable());
}

}  // namespace

}  // namespace MoxaToolTestFile

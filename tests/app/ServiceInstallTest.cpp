// scripts/install-service.sh against a root of the test's own: who owns what it lays out, what the service's user
// may write there (never the program), a rerun that keeps what the engine saved, and the engine run as that user
// from the layout. The script creates the service's user (a name of the test's own, removed afterwards); it runs
// only as root, as the tests do in CI.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/EngineProcess.h"
#include "core/SQLiteDatabase.h"
#include "core/TemporaryDirectory.h"
#include "support/ShellCommand.h"

namespace ServiceInstallTestFile {

namespace {

namespace fs = std::filesystem;
using TestSupport::CommandRun;
using TestSupport::quoted;
using TestSupport::runCommand;

const fs::path installScript = fs::path(TRELMAR_SOURCE_DIR) / "scripts" / "install-service.sh";

// An IERS list that holds up to 2100, so that the table is laid out whatever the machine's tzdata holds.
constexpr const char* currentLeapSecondList =
    "#@\t6311433600\n"
    "2272060800\t10\t# 1 Jan 1972\n"
    "3692217600\t37\t# 1 Jan 2017\n";

void writeFile(const fs::path& path, std::string_view contents, fs::perms permissions = fs::perms(0644)) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
    fs::permissions(path, permissions);
}

struct ServiceUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Runs body in a child process with the user's identity and groups and the service's file-creation mask (the
// unit's UMask=); the child's exit status is what body returns.
int asUser(const ServiceUser& user, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::initgroups(user.name.c_str(), user.gid) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
            ::setresuid(user.uid, user.uid, user.uid) != 0) {
            ::_exit(125);
        }
        ::umask(027);
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The errno of a failed call, 0 for a success.
int errorOf(int result) { return result < 0 ? errno : 0; }

struct PathEntry {
    std::string path;  // below the root
    bool directory;
    std::string owner;
    std::string group;
    unsigned mode;
};

std::vector<PathEntry> installedLayout(const std::string& user) {
    return {
        {"etc", true, "root", "root", 0755},
        {"etc/systemd", true, "root", "root", 0755},
        {"etc/systemd/system", true, "root", "root", 0755},
        {"etc/systemd/system/trelmar.service", false, "root", "root", 0644},
        {"opt", true, "root", "root", 0755},
        // The engine creates its tides and scintillation databases (with their journals) beside the program; the
        // sticky bit keeps the user from removing or replacing what it does not own.
        {"opt/trelmar", true, "root", user, 01770},
        {"opt/trelmar/trelmar", false, "root", user, 0750},
        {"opt/trelmar/Common", true, "root", user, 0750},
        {"opt/trelmar/Resources", true, user, user, 0750},
        {"opt/trelmar/Resources/LeapSeconds.lsf", false, user, user, 0640},
        {"opt/trelmar/Configurations", true, user, user, 0750},
        {"opt/trelmar/Log", true, user, user, 0750},
        {"opt/trelmar/Log/Trace", true, user, user, 0750},
        {"opt/trelmar/Log/Archive", true, user, user, 0750},
        {"opt/trelmar/Log/Data", true, user, user, 0750},
    };
}

std::string octal(unsigned mode) {
    std::ostringstream text;
    text << std::oct << std::setw(4) << std::setfill('0') << mode;
    return text.str();
}

std::string userName(uid_t uid) {
    const passwd* entry = ::getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string groupName(gid_t gid) {
    const group* entry = ::getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

class ServiceInstall : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "installing the service needs root (the tests run as root in CI)";
        // The service's user reaches the layout through it, as it reaches / on a machine.
        fs::permissions(root, fs::perms(0755));
        user.name = "trelmar-t" + std::to_string(::getpid());
        removeUser();  // left by a run that was killed
        writeFile(own / "leap-seconds.list", currentLeapSecondList);
    }

    void TearDown() override {
        if (!user.name.empty()) removeUser();
    }

    void removeUser() const {
        runCommand("userdel " + user.name);
        runCommand("getent group " + user.name + " && groupdel " + user.name);
    }

    CommandRun install(const fs::path& program, const std::string& extra = "") {
        CommandRun run = runCommand("bash " + quoted(installScript) + " --root " + quoted(root) + " --user " +
                                    user.name + " --program " + quoted(program) + " --leap-seconds-list " +
                                    quoted(own / "leap-seconds.list") + extra);
        if (const passwd* entry = ::getpwnam(user.name.c_str())) {
            user.uid = entry->pw_uid;
            user.gid = entry->pw_gid;
        }
        return run;
    }

    fs::path opt() const { return root / "opt" / "trelmar"; }

    // Every path below the root is one of the layout's or of extra, with the owner and mode named there.
    void expectLayout(const std::vector<PathEntry>& extra = {}) const {
        std::vector<PathEntry> expected = installedLayout(user.name);
        expected.insert(expected.end(), extra.begin(), extra.end());
        std::set<std::string> expectedPaths;
        for (const PathEntry& entry : expected) {
            SCOPED_TRACE(entry.path);
            expectedPaths.insert(entry.path);
            struct stat status {};
            ASSERT_EQ(::lstat((root / entry.path).c_str(), &status), 0) << "missing";
            EXPECT_EQ(S_ISDIR(status.st_mode), entry.directory);
            EXPECT_EQ(S_ISREG(status.st_mode), !entry.directory);
            EXPECT_EQ(userName(status.st_uid), entry.owner);
            EXPECT_EQ(groupName(status.st_gid), entry.group);
            EXPECT_EQ(octal(status.st_mode & 07777), octal(entry.mode));
        }
        std::set<std::string> found;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
            found.insert(fs::relative(entry.path(), root).generic_string());
        }
        EXPECT_EQ(found, expectedPaths);
    }

    // The engine as the service starts it: the user's identity and mask, the program in the layout.
    int runEngineAsUser(const std::vector<std::string>& arguments) {
        const fs::path output = own / "engine.out";
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const fs::path program = opt() / "trelmar";
        const TestSupport::CommandLine command(program.string(), arguments);
        const int status = asUser(user, [&] {
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
            ::execv(command.program(), command.argv());
            return 126;
        });
        ::close(fd);
        engineOutput = EngineTest::readWholeFile(output);
        return status;
    }

    TemporaryDirectory rootDirectory;
    TemporaryDirectory ownDirectory;
    const fs::path& root = rootDirectory.path();
    const fs::path& own = ownDirectory.path();  // the test's own files, which the service's user cannot reach (0700)
    ServiceUser user;
    std::string engineOutput;
};

TEST_F(ServiceInstall, LaysOutWhatTheEngineWritesForTheUserAndTheProgramForRoot) {
    const CommandRun first = install(TRELMAR_ENGINE_BINARY);
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_THAT(first.output, testing::HasSubstr("Created the system user " + user.name));
    // Not laid out for this machine's systemd: it says what to run where systemd runs the machine.
    EXPECT_THAT(first.output, testing::HasSubstr("systemctl daemon-reload && systemctl enable --now trelmar"));
    ASSERT_NE(user.uid, 0U);
    expectLayout();
    EXPECT_EQ(EngineTest::readWholeFile(opt() / "trelmar"), EngineTest::readWholeFile(TRELMAR_ENGINE_BINARY));
    EXPECT_EQ(EngineTest::readWholeFile(root / "etc/systemd/system/trelmar.service"),
              EngineTest::readWholeFile(fs::path(TRELMAR_SOURCE_DIR) / "packaging/trelmar.service"));
    EXPECT_THAT(EngineTest::readWholeFile(opt() / "Resources/LeapSeconds.lsf"),
                testing::StartsWith("2100-01-01 00:00:00\n57754,18\n"));

    // The user may neither change the program or the unit nor put another program in its place, but may create
    // its databases, with their rollback journals, beside the program.
    const fs::path program = opt() / "trelmar";
    const fs::path unit = root / "etc/systemd/system/trelmar.service";
    EXPECT_EQ(asUser(user, [&] { return errorOf(::access(program.c_str(), W_OK)); }), EACCES);
    EXPECT_EQ(asUser(user, [&] { return errorOf(::open(program.c_str(), O_WRONLY)); }), EACCES);
    EXPECT_EQ(asUser(user, [&] { return errorOf(::open(unit.c_str(), O_WRONLY)); }), EACCES);
    EXPECT_EQ(asUser(user, [&] { return errorOf(::unlink(program.c_str())); }), EPERM);
    const fs::path replacement = opt() / "replacement";
    EXPECT_EQ(asUser(user,
                     [&] {
                         const int fd = ::open(replacement.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0750);
                         if (fd < 0) return 100;
                         ::close(fd);
                         const int renamed = errorOf(::rename(replacement.c_str(), program.c_str()));
                         ::unlink(replacement.c_str());
                         return renamed;
                     }),
              EPERM);
    EXPECT_EQ(asUser(user, [&] { return errorOf(::rename(program.c_str(), replacement.c_str())); }), EPERM);
    EXPECT_EQ(asUser(user,
                     [&] {
                         try {
                             Halvorn::Core::SQLiteDatabase tides(
                                 opt() / "Tides.db", Halvorn::Core::SynchronousOff | Halvorn::Core::JournalTruncate, 1);
                             if (!tides.open()) return 1;
                             tides.createTable("Heights", {"Time INTEGER", "Height REAL"});
                             return 0;
                         } catch (const std::exception&) {
                             return 2;
                         }
                     }),
              0);
    EXPECT_TRUE(fs::exists(opt() / "Tides.db-journal"));
    fs::remove(opt() / "Tides.db");
    fs::remove(opt() / "Tides.db-journal");

    // The engine run by the user from the layout creates its event store and trace, for the user and its group.
    ASSERT_EQ(runEngineAsUser({"--help"}), 0) << engineOutput;
    const std::vector<PathEntry> engineFiles{
        {"opt/trelmar/Log/Events.db", false, user.name, user.name, 0640},
        {"opt/trelmar/Log/Trace/General.log", false, user.name, user.name, 0640},
    };
    expectLayout(engineFiles);

    // An update: another program, the same saved configuration, event store and trace.
    const fs::path saved = opt() / "Configurations/0.kjc";
    EXPECT_EQ(asUser(user,
                     [&] {
                         std::ofstream(saved) << R"({"Name":"Harbour"})";
                         return 0;
                     }),
              0);
    const std::string events = EngineTest::readWholeFile(opt() / "Log/Events.db");
    const std::string trace = EngineTest::readWholeFile(opt() / "Log/Trace/General.log");
    const std::string table = EngineTest::readWholeFile(opt() / "Resources/LeapSeconds.lsf");
    const fs::path update = own / "trelmar-update";
    writeFile(update, "#!/bin/sh\nexit 0\n", fs::perms(0755));

    const CommandRun second = install(update);
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_THAT(second.output, testing::Not(testing::HasSubstr("Created the system user")));
    std::vector<PathEntry> kept = engineFiles;
    kept.push_back({"opt/trelmar/Configurations/0.kjc", false, user.name, user.name, 0640});
    expectLayout(kept);
    EXPECT_EQ(EngineTest::readWholeFile(opt() / "trelmar"), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(EngineTest::readWholeFile(saved), R"({"Name":"Harbour"})");
    EXPECT_EQ(EngineTest::readWholeFile(opt() / "Log/Events.db"), events);
    EXPECT_EQ(EngineTest::readWholeFile(opt() / "Log/Trace/General.log"), trace);
    EXPECT_EQ(EngineTest::readWholeFile(opt() / "Resources/LeapSeconds.lsf"), table);
}

// The install that the README described before: everything handed to the user, the program among it, and what the
// engine created as root readable by everybody. A run of the script puts it right and keeps what the engine wrote.
TEST_F(ServiceInstall, PutsRightALayoutThatGaveTheUserEverything) {
    ASSERT_EQ(install(TRELMAR_ENGINE_BINARY).status, 0);
    const std::string events = "the event store";
    writeFile(opt() / "Log/Events.db", events);
    writeFile(opt() / "Common/pelidor.kif", "2.1");
    ASSERT_EQ(runCommand("chown -R " + user.name + ":" + user.name + " " + quoted(opt()) + " && find " + quoted(opt()) +
                         " -type d -exec chmod 0755 {} + && chmod 0755 " + quoted(opt() / "trelmar"))
                  .status,
              0);

    const CommandRun rerun = install(TRELMAR_ENGINE_BINARY);
    ASSERT_EQ(rerun.status, 0) << rerun.output;
    expectLayout({{"opt/trelmar/Log/Events.db", false, user.name, user.name, 0640},
                  {"opt/trelmar/Common/pelidor.kif", false, "root", user.name, 0640}});
    EXPECT_EQ(EngineTest::readWholeFile(opt() / "Log/Events.db"), events);
}

// What the script refuses, and what it leaves alone then.
TEST_F(ServiceInstall, RefusesALinkInPlaceOfAFolderAnotherUserAndTheDefaultRootForATestUser) {
    ASSERT_EQ(install(TRELMAR_ENGINE_BINARY).status, 0);
    // A folder the service's user owns may be replaced by it: root follows no link that it put there.
    const fs::path elsewhere = own / "elsewhere";
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms(0700));
    fs::remove_all(opt() / "Log");
    fs::create_directory_symlink(elsewhere, opt() / "Log");
    const CommandRun linked = install(TRELMAR_ENGINE_BINARY);
    EXPECT_EQ(linked.status, 1);
    EXPECT_THAT(linked.output, testing::HasSubstr(opt().string() + "/Log is a link: move it away and run again"));
    struct stat status {};
    ASSERT_EQ(::stat(elsewhere.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0U);
    EXPECT_EQ(status.st_mode & 07777, 0700U);
    EXPECT_TRUE(fs::is_empty(elsewhere));

    const std::string script = quoted(installScript) + " --program " + quoted(TRELMAR_ENGINE_BINARY);
    const CommandRun notRoot = runCommand("setpriv --reuid=" + user.name + " --regid=" + user.name +
                                          " --init-groups bash " + script + " --root " + quoted(root));
    EXPECT_EQ(notRoot.status, 1);
    EXPECT_THAT(notRoot.output, testing::HasSubstr("install-service.sh: run it as root"));

    for (const std::string& machineRoot : {std::string(), std::string(" --root /")}) {
        const CommandRun testUserOnThisMachine = runCommand("bash " + script + machineRoot + " --user " + user.name);
        EXPECT_EQ(testUserOnThisMachine.status, 1) << machineRoot;
        EXPECT_THAT(testUserOnThisMachine.output, testing::HasSubstr("the unit runs as trelmar")) << machineRoot;
    }
}

}  // namespace

}  // namespace ServiceInstallTestFile

// scripts/leap-seconds.sh, which lays out the engine's leap-second table from the IERS list of Debian's tzdata: run
// on a copy of that list and on broken variants of it, with the table it writes read back by LeapSecondManager.

#include "core/LeapSecondManager.h"

#include "core/TemporaryDirectory.h"
#include "support/CommandLine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace LeapSecondListTestFile {

using namespace Halvorn::Core;
using testing::HasSubstr;
using testing::Not;
namespace fs = std::filesystem;

namespace {

const fs::path script = fs::path(TRELMAR_SOURCE_DIR) / "scripts" / "leap-seconds.sh";
const fs::path tzdataList = fs::path(TRELMAR_TEST_DATA_DIR) / "leap-seconds" / "leap-seconds.list";
const fs::path deps = fs::path(TRELMAR_SOURCE_DIR) / "scripts" / "deps.sh";

// Seconds since 1970: 2026-01-01 00:00:00, while the copy holds; 2026-06-28 00:00:00, its expiry.
const std::string beforeExpiry = "1767225600";
const std::string atExpiry = "1782604800";

// What the copy gives: its expiry, then the leap seconds from the GPS epoch on, GPS-UTC = TAI-UTC - 19.
const std::string expectedTable =
    "2026-06-28 00:00:00\n44786,1\n45151,2\n45516,3\n46247,4\n47161,5\n47892,6\n48257,7\n48804,8\n49169,9\n"
    "49534,10\n50083,11\n50630,12\n51179,13\n53736,14\n54832,15\n56109,16\n57204,17\n57754,18\n";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at == std::string::npos) throw std::logic_error("not in the list: " + from);
    return text.replace(at, from.size(), to);
}

struct ScriptRun {
    int status = -1;
    std::string output;
    std::string errors;
};

// A shell script under the given shell, with the given variables added to the environment; its output and errors
// land in files of the directory.
ScriptRun runShell(const fs::path& directory, const std::string& shell, const fs::path& path,
                   const std::vector<std::string>& arguments, const std::vector<std::string>& variables = {}) {
    std::vector<std::string> all{path.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const TestSupport::CommandLine command(shell, all);
    // The given variables replace those of the same name: a shell takes the last of two.
    std::vector<std::string> environment = variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view inherited(*variable);
        const std::string_view name = inherited.substr(0, inherited.find('=') + 1);
        if (std::none_of(variables.begin(), variables.end(),
                         [name](const std::string& given) { return given.starts_with(name); })) {
            environment.emplace_back(inherited);
        }
    }
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const fs::path output = directory / "script.out";
    const fs::path errors = directory / "script.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, command.program(), &actions, nullptr, command.argv(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ScriptRun run;
    if (spawned != 0) return run;
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.output = readFile(output);
    run.errors = readFile(errors);
    fs::remove(output);
    fs::remove(errors);
    return run;
}

// The script as the run script starts it, under /bin/sh.
ScriptRun runScript(const fs::path& directory, const std::vector<std::string>& arguments) {
    return runShell(directory, "/bin/sh", script, arguments);
}

// The files of the directory besides the table: an interrupted or refused lay-out must leave none behind.
std::vector<std::string> otherFiles(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        if (entry.path().filename() != "LeapSeconds.lsf") names.push_back(entry.path().filename().string());
    return names;
}

GPSTime gpsAt(std::int32_t day, double utcSeconds, double leapSeconds) {
    return MJDTime(day, utcSeconds, TimeFrame::UTC, leapSeconds).toGPSTime();
}

// Stand-ins for apt-get and sudo (for a test run by another user than root) in the directory's bin/: apt-get records
// what it is asked in apt-get.asked, says `says` on its error output and ends with `status`; its upgrade of tzdata
// copies `upgraded` over `list`. Returns the PATH that finds them first.
std::string standInPackageTools(const fs::path& directory, const fs::path& list, const fs::path& upgraded, int status,
                                const std::string& says) {
    const fs::path bin = directory / "bin";
    fs::create_directory(bin);
    writeFile(bin / "apt-get", "#!/bin/sh\necho \"$*\" >> '" + (directory / "apt-get.asked").string() +
                                   "'\ncase \"$*\" in *only-upgrade*) cp '" + upgraded.string() + "' '" +
                                   list.string() + "' ;; esac\nprintf '%s' '" + says + "' >&2\nexit " +
                                   std::to_string(status) + "\n");
    writeFile(bin / "sudo", "#!/bin/sh\nexec \"$@\"\n");
    for (const char* name : {"apt-get", "sudo"}) fs::permissions(bin / name, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    return "PATH=" + bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

// What the stand-in apt-get was asked of tzdata: the other packages a build needs may be missing on the machine of
// the test.
std::string askedOfTzdata(const fs::path& directory) {
    std::string tzdata;
    std::istringstream lines(readFile(directory / "apt-get.asked"));
    for (std::string line; std::getline(lines, line);)
        if (line.find("tzdata") != std::string::npos) tzdata += line + "\n";
    return tzdata;
}

}  // namespace

TEST(LeapSecondListTest, LaysOutTheTableThatTheEngineReads) {
    TemporaryDirectory directory;
    const fs::path table = directory.path() / "LeapSeconds.lsf";
    const ScriptRun run = runScript(directory.path(), {tzdataList.string(), table.string(), beforeExpiry});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_THAT(run.output, HasSubstr("laid out"));
    EXPECT_THAT(run.output, HasSubstr("up to 2026-06-28 00:00:00, GPS-UTC 18 s since 2017-01-01"));
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(readFile(table), expectedTable);
    EXPECT_EQ(fs::status(table).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_THAT(otherFiles(directory.path()), testing::IsEmpty());

    LeapSecondManager leapSeconds;
    std::ifstream input(table);
    ASSERT_TRUE(leapSeconds.load(input, DateTime(2026, 1, 1, 0, 0, 0)));
    struct Case {
        const char* when;
        GPSTime time;
        double count;
    };
    const std::vector<Case> cases{
        {"1981-07-01 00:00:00 UTC, the first leap second after the GPS epoch", gpsAt(44786, 0.0, 1), 1},
        {"1999-01-01 00:00:00 UTC", gpsAt(51179, 0.0, 13), 13},
        {"2016-12-31 12:00:00 UTC", gpsAt(57753, 43200.0, 17), 17},
        {"2017-01-01 00:00:00 UTC", gpsAt(57754, 0.0, 18), 18},
        {"2026-01-01 00:00:00 UTC", gpsAt(61041, 0.0, 18), 18},
    };
    for (const Case& c : cases) EXPECT_EQ(leapSeconds.getLeapSeconds(c.time), c.count) << c.when;
    EXPECT_TRUE(leapSeconds.isLeapSecondAt(GPSTime(1930, 17.0))) << "2016-12-31 23:59:60 UTC";
}

// A table that holds as long as the list, and has not expired, is kept and named as current: one laid out by hand
// from a later list, too, once the list of the machine's tzdata has expired.
TEST(LeapSecondListTest, ReplacesOnlyATableThatHoldsLess) {
    struct Case {
        const char* name;
        const char* table;  // nullptr: none
        bool replaced;
        std::string now = beforeExpiry;
    };
    const std::vector<Case> cases{
        {"no table", nullptr, true},
        {"an earlier limit", "2026-06-27 23:59:59\n57754,18\n", true},
        {"a limit the engine cannot read", "soon\n57754,18\n", true},
        {"an empty file", "", true},
        {"the list's own limit", "2026-06-28 00:00:00\n57754,18\n", false},
        {"a later limit written back by the engine", "2026-07-12 00:00:00\n57204,17\n57754,18\n", false},
        {"a later limit as the engine also reads it", "\r\n2027-01-01T00:00:00.5\r\n57754,18\r\n", false},
        {"a table laid out by hand that holds past now, the list having expired", "2100-01-01 00:00:00\n57754,18\n",
         false, atExpiry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory directory;
        const fs::path table = directory.path() / "LeapSeconds.lsf";
        if (c.table != nullptr) writeFile(table, c.table);
        const ScriptRun run = runScript(directory.path(), {tzdataList.string(), table.string(), c.now});
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(readFile(table), c.replaced ? expectedTable : std::string(c.table));
        EXPECT_THAT(run.output, HasSubstr(c.replaced ? "laid out" : table.string() + " kept: current up to "));
        EXPECT_THAT(otherFiles(directory.path()), testing::IsEmpty());
    }
}

// Over a table that is still current (one laid out by hand from a later list), a list that is missing or malformed
// lays out nothing either, but the table is kept and named as current, with what is wrong with the list: it stays in
// use, and the run succeeds.
TEST(LeapSecondListTest, AListThatIsMissingExpiredOrMalformedLaysOutNothingAndSaysWhy) {
    const std::string copy = readFile(tzdataList);
    const std::string expiryLine = "#@\t3991593600\n";
    const std::string lastEntry = "3692217600      37      # 1 Jan 2017\n";
    // Where the table is to go: a file holding an earlier table, a folder of that name, a folder that is missing.
    enum class TableAt { earlierTable, folder, missingFolder };
    struct Case {
        const char* name;
        std::string list;  // empty: no list at all
        std::string now;
        const char* says;
        TableAt table = TableAt::earlierTable;
    };
    const std::vector<Case> cases{
        {"no list", "", beforeExpiry, "eap-second list at"},
        {"expired", copy, atExpiry, "expired on 2026-06-28 00:00:00"},
        {"without its expiry line", replaced(copy, expiryLine, ""), beforeExpiry, "has no expiry line"},
        {"an expiry that is no number", replaced(copy, expiryLine, "#@\tsoon\n"), beforeExpiry,
         "malformed expiry line 71"},
        {"a count that is no number", replaced(copy, lastEntry, "3692217600\tthirty-seven\n"), beforeExpiry,
         "malformed at line 113"},
        {"a third number", replaced(copy, lastEntry, "3692217600 37 1\n"), beforeExpiry, "malformed at line 113"},
        {"a leap second that is not at midnight", replaced(copy, lastEntry, "3692217601\t37\n"), beforeExpiry,
         "malformed at line 113 (not a midnight)"},
        {"a date out of order", replaced(copy, lastEntry, "3644697600\t37\n"), beforeExpiry,
         "malformed at line 113 (not later than the line before)"},
        {"no leap second at all", "#@\t3991593600\n# nothing else\n", beforeExpiry, "holds no leap second"},
        {"a leap second after its own expiry (2026-06-28)",
         replaced(copy, lastEntry, lastEntry + "3991852800\t38\t# 1 Jul 2026\n"), beforeExpiry,
         "malformed at line 114 (a leap second after its expiry, 2026-06-28 00:00:00)"},
        {"a table that is a folder", copy, beforeExpiry, "A folder has the table's name", TableAt::folder},
        {"a table in a folder that is missing", copy, beforeExpiry, "No folder ", TableAt::missingFolder},
    };
    // Its limit has passed: a current one is kept over a list that cannot serve (below).
    const std::string earlierTable = "2025-12-31 00:00:00\n57754,18\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory directory;
        const fs::path list = directory.path() / "leap-seconds.list";
        if (!c.list.empty()) writeFile(list, c.list);
        fs::path table = directory.path() / "LeapSeconds.lsf";
        if (c.table == TableAt::earlierTable) writeFile(table, earlierTable);
        if (c.table == TableAt::folder) fs::create_directory(table);
        if (c.table == TableAt::missingFolder) table = directory.path() / "Resources" / "LeapSeconds.lsf";
        const ScriptRun run = runScript(directory.path(), {list.string(), table.string(), c.now});
        EXPECT_EQ(run.status, 1);
        EXPECT_THAT(run.errors, HasSubstr(c.says));
        EXPECT_THAT(run.errors, HasSubstr(table.string() + " not laid out"));
        // A machine whose list has expired has no newer tzdata to install.
        EXPECT_THAT(run.errors, Not(HasSubstr("apt-get install")));
        EXPECT_EQ(run.output, "");
        if (c.table == TableAt::earlierTable) {
            EXPECT_EQ(readFile(table), earlierTable);
        }
        if (c.table == TableAt::folder) {
            EXPECT_TRUE(fs::is_empty(table)) << "nothing left inside the folder";
        }
        if (c.table == TableAt::earlierTable && c.now == beforeExpiry) {
            const std::string byHand = "2100-01-01 00:00:00\n57754,18\n";
            writeFile(table, byHand);
            const ScriptRun overCurrent = runScript(directory.path(), {list.string(), table.string(), c.now});
            EXPECT_EQ(overCurrent.status, 0);
            EXPECT_THAT(overCurrent.output,
                        testing::StartsWith(table.string() + " kept: current up to 2100-01-01 00:00:00 ("));
            EXPECT_THAT(overCurrent.output, HasSubstr(c.says));
            EXPECT_THAT(overCurrent.output, HasSubstr(list.string()));
            EXPECT_EQ(overCurrent.errors, "");
            EXPECT_EQ(readFile(table), byHand);
        }
        std::vector<std::string> others = otherFiles(directory.path());
        std::erase(others, "leap-seconds.list");
        EXPECT_THAT(others, testing::IsEmpty());
    }
}

// The questions asked of a list before anything is laid out from it, and nothing is laid out either way. Has it
// expired (scripts/deps.sh, before it brings tzdata up)? Only a well-formed list that has answers yes, with its
// expiry. What is wrong with it (the install, of a list that root reads for the service's user)? Nothing, for a
// well-formed list, expired or not; for any other, what.
TEST(LeapSecondListTest, TellsWhetherTheListHasExpiredAndWhatIsWrongWithIt) {
    const std::string copy = readFile(tzdataList);
    struct Case {
        const char* name;
        std::string list;  // empty: no list at all
        std::string now;
        int status;
        const char* output;
        const char* wrong;  // what --check says; empty: nothing
    };
    const std::vector<Case> cases{
        {"expired at its expiry", copy, atExpiry, 0, "2026-06-28 00:00:00\n", ""},
        {"expired since", copy, "1797000000", 0, "2026-06-28 00:00:00\n", ""},
        {"current", copy, beforeExpiry, 1, "", ""},
        {"no list", "", atExpiry, 1, "", "is missing\n"},
        {"malformed", replaced(copy, "#@\t3991593600\n", "#@\tsoon\n"), atExpiry, 1, "",
         "has a malformed expiry line 71\n"},
        {"a file that is no list", "root:$y$j9T$secret:19000:0:99999:7:::\n", atExpiry, 1, "",
         "is malformed at line 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory directory;
        const fs::path list = directory.path() / "leap-seconds.list";
        if (!c.list.empty()) writeFile(list, c.list);
        const ScriptRun run = runScript(directory.path(), {"--expired", list.string(), c.now});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.errors, "");
        const ScriptRun check = runScript(directory.path(), {"--check", list.string()});
        EXPECT_EQ(check.status, *c.wrong == '\0' ? 0 : 1);
        EXPECT_EQ(check.output, c.wrong);
        EXPECT_EQ(check.errors, "");
        std::vector<std::string> others = otherFiles(directory.path());
        std::erase(others, "leap-seconds.list");
        EXPECT_THAT(others, testing::IsEmpty());
    }
}

// scripts/deps.sh before a build: an installed tzdata whose list has expired is brought up to the registry's
// version, with one line saying so, and a machine whose registry cannot be reached, or has no newer tzdata, goes on
// to the build once it has said plainly how to lay the table out by hand; a package tool held up by another install
// is named as that. apt-get (and sudo) are stand-ins that record what they are asked; the upgrade brings the list the
// row names.
TEST(LeapSecondListTest, DepsBringsUpATzdataWhoseListHasExpired) {
    const std::string copy = readFile(tzdataList);
    const std::string current = replaced(copy, "#@\t3991593600\n", "#@\t6311433600\n");
    const char* handRoute = "still expired: lay out the leap-second table by hand from a current leap-seconds.list";
    struct Case {
        const char* name;
        std::string list;
        int aptStatus;         // what the stand-in apt-get answers
        std::string upgraded;  // the list after the stand-in's upgrade of tzdata; empty: as it was
        const char* says;
        const char* asked;  // what apt-get is asked of tzdata
        const char* errors;
        std::string aptSays = "";  // what the stand-in apt-get says on its error output
    };
    const std::vector<Case> cases{
        {"expired on 2026-06-28", copy, 0, current,
         "expired on 2026-06-28 00:00:00: bringing tzdata up to the registry's",
         "install -y -qq --only-upgrade tzdata\n", ""},
        {"current until 2100", current, 0, "", "", "", ""},
        {"expired, and no registry to reach", copy, 100, "", "expired on 2026-06-28 00:00:00", "", handRoute},
        {"expired, and the registry holds no newer tzdata", copy, 0, "", "expired on 2026-06-28 00:00:00",
         "install -y -qq --only-upgrade tzdata\n", handRoute},
        {"expired, and the package tool's lock held by another install", copy, 100, "",
         "expired on 2026-06-28 00:00:00", "", "apt-get found its lock held by another install",
         "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory directory;
        const fs::path list = directory.path() / "leap-seconds.list";
        writeFile(list, c.list);
        const fs::path upgraded = directory.path() / "upgraded.list";
        writeFile(upgraded, c.upgraded.empty() ? c.list : c.upgraded);
        const ScriptRun run = runShell(directory.path(), "/bin/bash", deps, {"build"},
                                       {"TRELMAR_LEAP_SECONDS_LIST=" + list.string(),
                                        standInPackageTools(directory.path(), list, upgraded, c.aptStatus, c.aptSays)});
        EXPECT_EQ(run.status, 0) << run.errors;
        if (*c.says == '\0') {
            EXPECT_THAT(run.output, Not(HasSubstr("tzdata")));
        } else {
            EXPECT_THAT(run.output, HasSubstr("The leap-second list of tzdata "));
            EXPECT_THAT(run.output, HasSubstr(c.says));
        }
        EXPECT_EQ(askedOfTzdata(directory.path()), c.asked);
        if (*c.errors == '\0') {
            EXPECT_THAT(run.errors, Not(HasSubstr("tzdata")));
            EXPECT_THAT(run.errors, Not(HasSubstr("leap-second")));
        } else {
            // Said once; nothing advises apt-get install.
            const std::size_t at = run.errors.find(c.errors);
            EXPECT_NE(at, std::string::npos) << run.errors;
            if (at != std::string::npos) {
                EXPECT_EQ(run.errors.find(c.errors, at + 1), std::string::npos) << run.errors;
            }
            EXPECT_THAT(run.errors, Not(HasSubstr("apt-get install")));
        }
        if (c.errors == handRoute) {
            // With the service guide's route (docs/service.md) for the run directory and for the installed service.
            EXPECT_THAT(run.errors, HasSubstr("sh scripts/leap-seconds.sh FILE run/Resources/LeapSeconds.lsf"));
            EXPECT_THAT(run.errors, HasSubstr("./scripts/install-service.sh --program /opt/trelmar/trelmar "
                                              "--leap-seconds-list FILE"));
        } else {
            EXPECT_THAT(run.errors, Not(HasSubstr(handRoute)));
        }
    }
}

// The run script on a machine whose tzdata's list has expired, once the runtime's table was laid out by hand from a
// current list: the table is kept and named as current, the registry is not asked again, and nothing says that a
// list has expired. cmake is a stand-in whose build makes a program that says it ran.
TEST(LeapSecondListTest, RunKeepsATableLaidOutByHandAndAsksTheRegistryNothing) {
    TemporaryDirectory directory;
    const fs::path list = directory.path() / "leap-seconds.list";
    writeFile(list, "#@\t3692217600\n2272060800\t10\t# 1 Jan 1972\n");
    const fs::path runtime = directory.path() / "run";
    fs::create_directories(runtime / "Resources");
    const fs::path table = runtime / "Resources" / "LeapSeconds.lsf";
    const std::string byHand = "2100-01-01 00:00:00\n57754,18\n";
    writeFile(table, byHand);
    const std::string path = standInPackageTools(directory.path(), list, list, 0, "");
    writeFile(directory.path() / "bin" / "cmake",
              "#!/bin/sh\nif [ \"$1\" = --build ]; then\n    mkdir -p \"$2/src/app\"\n"
              "    printf '#!/bin/sh\\necho the engine ran with \"$*\"\\n' > \"$2/src/app/trelmar\"\n"
              "    chmod 0755 \"$2/src/app/trelmar\"\nfi\n");
    fs::permissions(directory.path() / "bin" / "cmake", fs::perms::owner_all);

    const ScriptRun run =
        runShell(directory.path(), "/bin/bash", fs::path(TRELMAR_SOURCE_DIR) / "scripts" / "run.sh", {"--help"},
                 {"TRELMAR_LEAP_SECONDS_LIST=" + list.string(),
                  "TRELMAR_RELEASE_BUILD_DIR=" + (directory.path() / "build").string(),
                  "TRELMAR_RUNTIME_DIR=" + runtime.string(), path});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_THAT(run.output, HasSubstr("the engine ran with --help"));
    EXPECT_THAT(run.output, HasSubstr(table.string() + " kept: current up to 2100-01-01 00:00:00"));
    EXPECT_EQ(readFile(table), byHand);
    EXPECT_EQ(askedOfTzdata(directory.path()), "");
    EXPECT_THAT(run.output + run.errors, Not(HasSubstr("expired")));
}

}  // namespace LeapSecondListTestFile

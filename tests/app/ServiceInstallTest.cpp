// scripts/install-service.sh against a root of the test's own: who owns what it lays out, what the service's user
// may write there (never the program), a rerun that keeps what the engine saved, and the engine run as that user
// from the layout. The script creates the service's user (a name of the test's own, removed afterwards); it runs
// only as root, as the tests do in CI. What another user runs (the engine, the script) is a copy below a folder of
// the test's own that every user may enter, since the checkout may lie in one that they may not (root's home).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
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

const fs::path sourceDirectory = TRELMAR_SOURCE_DIR;
const fs::path installScript = sourceDirectory / "scripts" / "install-service.sh";
// What an administrator of the service reads: the commands run as root that the tests below run as written.
const fs::path serviceGuide = sourceDirectory / "docs" / "service.md";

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

// Takes the user's identity and groups for the rest of this process.
bool becomeUser(const ServiceUser& user) {
    return ::initgroups(user.name.c_str(), user.gid) == 0 && ::setresgid(user.gid, user.gid, user.gid) == 0 &&
           ::setresuid(user.uid, user.uid, user.uid) == 0;
}

// Runs body in a child process with the user's identity and groups and the service's file-creation mask (the
// unit's UMask=); the child's exit status is what body returns.
int asUser(const ServiceUser& user, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (!becomeUser(user)) ::_exit(125);
        ::umask(027);
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A process of the user's that runs body until it is stopped (killed and reaped; on destruction at the latest). It
// counts as started once body calls started(), as a service that still runs does right away.
class UserProcess {
public:
    using Body = std::function<void(const std::function<void()>& started)>;
    // As a service that still runs: started right away, and nothing more.
    static void waitsUntilKilled(const std::function<void()>& started) {
        started();
        for (;;) ::pause();
    }

    explicit UserProcess(const ServiceUser& user, const Body& body = waitsUntilKilled) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            if (!becomeUser(user)) ::_exit(125);
            body([&] { ::close(ready[1]); });
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
    }
    ~UserProcess() { stop(); }
    UserProcess(const UserProcess&) = delete;
    UserProcess& operator=(const UserProcess&) = delete;

    void stop() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

private:
    pid_t pid = -1;
};

// The processes of the uid that still run, by their real or effective user id (a zombie holds nothing, and is left
// out).
std::vector<std::string> processesOf(uid_t uid) {
    std::vector<std::string> pids;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status(entry.path() / "status");
        bool zombie = false;
        bool ofTheUid = false;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("State:")) zombie = line.find("(zombie)") != std::string::npos;
            if (line.starts_with("Uid:")) {
                std::istringstream ids(line.substr(4));
                uid_t real = 0;
                uid_t effective = 0;
                ids >> real >> effective;
                ofTheUid = real == uid || effective == uid;
            }
        }
        if (ofTheUid && !zombie) pids.push_back(pid);
    }
    return pids;
}

// Ends every process of the user (the test's clean-up), also once the user is removed: kill(-1) from the user's ids
// reaches each one of them at once.
void endProcessesOf(const ServiceUser& user) {
    if (user.uid == 0) return;  // kill(-1) as root would end every process
    for (int round = 0; round < 100 && !processesOf(user.uid).empty(); ++round) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
                ::setresuid(user.uid, user.uid, user.uid) != 0) {
                ::_exit(125);
            }
            ::_exit(::kill(-1, SIGKILL) == 0 ? 0 : 1);
        }
        if (child > 0) ::waitpid(child, nullptr, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A process of the user's that keeps changing its pid: it forks and the parent ends, for ever. Each one appends a byte
// to the file given through a descriptor opened before, so that the file grows while any of them runs.
UserProcess::Body changesItsPid(const fs::path& heartbeat) {
    return [heartbeat](const std::function<void()>& started) {
        const int fd = ::open(heartbeat.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        started();
        for (;;) {
            if (::fork() > 0) ::_exit(0);
            if (::write(fd, ".", 1) < 0) ::_exit(1);
            ::usleep(1000);
        }
    };
}

// Whether the file stops growing: its size, and again 300 ms later, are the same.
bool stopsGrowing(const fs::path& file) {
    const std::uintmax_t size = fs::file_size(file);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return fs::file_size(file) == size;
}

// The live threads of the uid's processes (by any of their user ids), each as "pid/tid": a process whose first thread
// has ended (a zombie leader) counts by the threads it still runs.
std::vector<std::string> liveThreadsOf(uid_t uid) {
    std::vector<std::string> threads;
    std::error_code error;
    for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code taskError;
        for (const fs::directory_entry& task : fs::directory_iterator(process.path() / "task", taskError)) {
            std::ifstream status(task.path() / "status");
            bool zombie = false;
            bool ofTheUid = false;
            for (std::string line; std::getline(status, line);) {
                if (line.starts_with("State:")) zombie = line.find('Z') != std::string::npos;
                if (line.starts_with("Uid:")) {
                    std::istringstream ids(line.substr(4));
                    for (uid_t id = 0; ids >> id;) ofTheUid = ofTheUid || id == uid;
                }
            }
            if (ofTheUid && !zombie) threads.push_back(pid + "/" + task.path().filename().string());
        }
    }
    return threads;
}

// A process of the user's whose first thread ends (its leader shows State: Z) while the others send the signal given
// to every other process of its user (kill(-1) reaches them all), for ever, from six threads at once.
UserProcess::Body zombieLeaderSignallingOthers(int signal) {
    return [signal](const std::function<void()>& started) {
        for (int thread = 0; thread < 6; ++thread) {
            std::thread([signal] {
                for (;;) ::kill(-1, signal);
            }).detach();
        }
        started();
        ::syscall(SYS_exit, 0);  // the first thread alone
    };
}

// A process of the service's user that keeps swapping each folder named (below the program's folder) for a symbolic
// link to the target, and back, until it is destroyed; the folders are back in place then. A folder swapped out waits
// beside the program, outside every folder that the install walks. It counts as started once it has swapped each
// folder once.
class FolderSwapper {
public:
    FolderSwapper(const ServiceUser& user, const fs::path& programFolder, const std::vector<std::string>& folders,
                  const fs::path& target)
        : swapped(asideOf(programFolder, folders)), process(user, [this, target](const std::function<void()>& started) {
              for (bool once = false;; once = true) {
                  for (const auto& [folder, aside] : swapped) {
                      if (::rename(folder.c_str(), aside.c_str()) != 0) continue;
                      ::symlink(target.c_str(), folder.c_str());
                      ::unlink(folder.c_str());
                      ::rename(aside.c_str(), folder.c_str());
                  }
                  if (!once) started();
              }
          }) {}
    ~FolderSwapper() {
        process.stop();
        for (const auto& [folder, aside] : swapped) {
            if (fs::is_symlink(folder)) fs::remove(folder);
            if (fs::exists(aside)) fs::rename(aside, folder);
        }
    }
    FolderSwapper(const FolderSwapper&) = delete;
    FolderSwapper& operator=(const FolderSwapper&) = delete;

private:
    // Each folder and where it waits while swapped out.
    static std::vector<std::pair<fs::path, fs::path>> asideOf(const fs::path& programFolder,
                                                              const std::vector<std::string>& folders) {
        std::vector<std::pair<fs::path, fs::path>> pairs;
        for (const std::string& folder : folders) {
            std::string name = folder;
            std::replace(name.begin(), name.end(), '/', '-');
            pairs.emplace_back(programFolder / folder, programFolder / ("." + name + "-aside"));
        }
        return pairs;
    }

    std::vector<std::pair<fs::path, fs::path>> swapped;
    UserProcess process;
};

// The lines of a tmpfiles.d file, each as its fields; comments and empty lines left out.
std::vector<std::vector<std::string>> tmpfilesLines(const std::string& text) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream input(text);
    for (std::string line; std::getline(input, line);) {
        std::istringstream fields(line);
        std::vector<std::string> split;
        for (std::string field; fields >> field;) split.push_back(field);
        if (!split.empty() && !split.front().starts_with("#")) lines.push_back(split);
    }
    return lines;
}

// A copy of the repository's scripts and unit in the folder, as a clone holds them.
void copyScripts(const fs::path& clone) {
    for (const char* folder : {"scripts", "packaging"}) {
        fs::create_directories(clone / folder);
        fs::copy(sourceDirectory / folder, clone / folder, fs::copy_options::recursive);
    }
}

// The repository's leap-second script, which first runs the shell text given where another user than root runs it to
// lay out a table: the step of the install that runs as the service's user does what the test chooses.
std::string leapSecondScriptThatFirstRuns(const std::string& text) {
    return "#!/bin/sh\nif [ \"$(id -u)\" != 0 ] && [ \"${1#--}\" = \"$1\" ]; then\n:\n" + text + "\nfi\n" +
           EngineTest::readWholeFile(sourceDirectory / "scripts/leap-seconds.sh");
}

// Copies into the folder the shared libraries that the program loads from elsewhere than the system's folders (the
// test build's own, below the checkout), for LD_LIBRARY_PATH.
void copyLibraries(const fs::path& program, const fs::path& folder) {
    fs::create_directories(folder);
    std::istringstream lines(runCommand("ldd " + quoted(program)).output);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t arrow = line.find("=> /");
        if (arrow == std::string::npos) continue;
        const std::string library = line.substr(arrow + 3, line.find(" (", arrow) - arrow - 3);
        if (library.starts_with("/usr/") || library.starts_with("/lib")) continue;
        fs::copy_file(library, folder / fs::path(library).filename(), fs::copy_options::overwrite_existing);
        fs::permissions(folder / fs::path(library).filename(), fs::perms(0755));
    }
}

// Every path below the folder that the uid does not own.
std::vector<std::string> notOwnedBy(const fs::path& folder, uid_t uid) {
    std::vector<std::string> others;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        struct stat status {};
        if (::lstat(entry.path().c_str(), &status) != 0 || status.st_uid != uid) {
            others.push_back(fs::relative(entry.path(), folder).generic_string());
        }
    }
    return others;
}

// The errno of a failed call, 0 for a success.
int errorOf(int result) { return result < 0 ? errno : 0; }

struct PathEntry {
    std::string path;  // below the root
    bool directory;
    std::string owner;
    std::string group;
    unsigned mode;      // of a link: none
    bool link = false;  // a symbolic link
};

std::vector<PathEntry> installedLayout(const std::string& user) {
    return {
        {"etc", true, "root", "root", 0755},
        {"etc/systemd", true, "root", "root", 0755},
        {"etc/systemd/system", true, "root", "root", 0755},
        {"etc/systemd/system/trelmar.service", false, "root", "root", 0644},
        {"etc/tmpfiles.d", true, "root", "root", 0755},
        {"etc/tmpfiles.d/trelmar.conf", false, "root", "root", 0644},
        {"opt", true, "root", "root", 0755},
        // The engine creates its tides and scintillation databases (with their journals) beside the program; the
        // sticky bit keeps the user from removing or replacing what it does not own.
        {"opt/trelmar", true, "root", user, 01770},
        {"opt/trelmar/trelmar", false, "root", user, 0750},
        {"opt/trelmar/Common", true, "root", user, 0750},
        {"opt/trelmar/Resources", true, "root", user, 01770},
        // The leap-second table that root made, and the engine's, a link to it until the engine moves its limit on.
        {"opt/trelmar/Common/LeapSeconds.lsf", false, "root", user, 0640},
        {"opt/trelmar/Resources/LeapSeconds.lsf", false, user, user, 0, true},
        {"opt/trelmar/Configurations", true, user, user, 0750},
        // Root's, so that the user may rename nothing above a line of the layout; the engine creates what they hold.
        {"opt/trelmar/Log", true, "root", user, 01770},
        {"opt/trelmar/Log/Trace", true, "root", user, 01770},
        {"opt/trelmar/Log/Archive", true, "root", user, 01770},
        {"opt/trelmar/Log/Data", true, "root", user, 01770},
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

// Who holds a path, and its mode: "owner:group 0640" ("missing" for none); a link is not followed.
std::string ownerAndMode(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return "missing";
    return userName(status.st_uid) + ":" + groupName(status.st_gid) + " " + octal(status.st_mode & 07777);
}

// find as a stand-in, first on the PATH of the install: root's runs are the real find's. A run of another user's (a
// listing of the service's user) runs the shell text given, then prints one record of the folder it is given, in the
// format asked (owner, mode, type and path; or number of links, type and path): of root's for Common, of its own
// user's elsewhere, with the mode and number of links that the text may have set.
std::string standInFind(const std::string& real, const std::string& text) {
    return "#!/bin/sh\n[ \"$(id -u)\" != 0 ] || exec " + real +
           " \"$@\"\n"
           "case $1 in */Common) owner=root ;; *) owner=$(id -un) ;; esac\nlinks=1 mode=750\n" +
           text +
           "\ncase $* in\n"
           "*%u*%m*) printf '%s %s f %s\\0' \"$owner\" \"$mode\" \"$1\" ;;\n"
           "*%n*) printf '%s f %s\\0' \"$links\" \"$1\" ;;\n"
           "*) exec " +
           real + " \"$@\" ;;\nesac\n";
}

// Whether the process has stopped (state T), or is gone.
bool stoppedOrGone(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const std::size_t state = line.rfind(") ");
    return state == std::string::npos || line.compare(state + 2, 1, "T") == 0;
}

// Rewrites, for ever, in the writable memory of every other process of this user that it may write
// (/proc/PID/mem), each record of a listing of the folder given (a path ending in '/') that is still there: the number
// before the record's type ("<number> f <folder>...") becomes the text given, so that what reads the record reads the
// text as that field. Each process is stopped meanwhile, so that what is rewritten is what it holds then.
[[noreturn]] void rewriteRecordsOfOthers(const std::string& folder, const std::string& text) {
    const std::string type = " f " + folder;
    const std::string rewritten = text + " f ";
    for (;;) {
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(::getpid())) continue;
            const int memory = ::open(("/proc/" + pid + "/mem").c_str(), O_RDWR | O_CLOEXEC);
            if (memory < 0) continue;
            const pid_t process = std::stoi(pid);
            if (::kill(process, SIGSTOP) != 0) {
                ::close(memory);
                continue;
            }
            while (!stoppedOrGone(pid)) ::sched_yield();
            std::ifstream maps("/proc/" + pid + "/maps");
            for (std::string line; std::getline(maps, line);) {
                unsigned long begin = 0;
                unsigned long end = 0;
                char permissions[5] = {};
                if (std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, permissions) != 3 ||
                    std::string_view(permissions).substr(0, 2) != "rw" || end - begin > (64UL << 20)) {
                    continue;
                }
                std::string bytes(end - begin, '\0');
                const ssize_t count = ::pread(memory, bytes.data(), bytes.size(), static_cast<off_t>(begin));
                if (count <= 0) continue;
                bytes.resize(static_cast<std::size_t>(count));
                for (std::size_t at = bytes.find(type); at != std::string::npos; at = bytes.find(type, at + 1)) {
                    std::size_t field = at;
                    while (field > 0 && at - field < 8 && std::isdigit(static_cast<unsigned char>(bytes[field - 1]))) {
                        --field;
                    }
                    const std::size_t recordEnd = bytes.find('\0', at);
                    if (field < at && recordEnd != std::string::npos && field + rewritten.size() < recordEnd) {
                        ::pwrite(memory, rewritten.data(), rewritten.size(), static_cast<off_t>(begin + field));
                    }
                }
            }
            ::kill(process, SIGCONT);
            ::close(memory);
        }
    }
}

// The lines of the service's guide's sh blocks between the heading given and the next heading (of the whole guide for
// none), block by block, without the indentation of a block in a list item.
std::vector<std::vector<std::string>> guideBlocks(const std::string& heading) {
    std::istringstream guide(EngineTest::readWholeFile(serviceGuide));
    std::vector<std::vector<std::string>> blocks;
    bool inSection = heading.empty();
    std::size_t indentation = std::string::npos;  // of the block's fence, in a block
    for (std::string line; std::getline(guide, line);) {
        const std::size_t text = line.find_first_not_of(' ');
        if (line.starts_with("#") && !heading.empty()) {
            inSection = line == heading;
        } else if (indentation == std::string::npos && inSection && text != std::string::npos &&
                   line.substr(text) == "```sh") {
            indentation = text;
            blocks.emplace_back();
        } else if (indentation != std::string::npos && text != std::string::npos && line.substr(text) == "```") {
            indentation = std::string::npos;
        } else if (indentation != std::string::npos) {
            blocks.back().push_back(line.substr(std::min(indentation, line.size())));
        }
    }
    return blocks;
}

// Each text in the line replaced as the pairs say, in their order.
std::string replaced(std::string line, const std::vector<std::pair<std::string, std::string>>& pairs) {
    for (const auto& [text, with] : pairs) {
        for (std::size_t at = line.find(text); at != std::string::npos; at = line.find(text, at + with.size())) {
            line.replace(at, text.size(), with);
        }
    }
    return line;
}

// systemctl as a stand-in: it records what it is asked in systemctl.log beside it and keeps the unit's state in the
// file state beside it, which is-active prints (succeeding for active only), stop makes inactive and a start active.
constexpr const char* standInSystemctl = R"sh(#!/bin/sh
folder=$(dirname "$0")
echo "$*" >> "$folder/systemctl.log"
case $1 in
is-active) state=$(cat "$folder/state"); echo "$state"; [ "$state" = active ] ;;
stop) echo inactive > "$folder/state" ;;
start | restart) echo active > "$folder/state" ;;
esac
)sh";

class ServiceInstall : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "installing the service needs root (the tests run as root in CI)";
        // The service's user reaches the layout through it, as it reaches / on a machine.
        fs::permissions(root, fs::perms(0755));
        fs::permissions(shared, fs::perms(0755));
        user.name = "trelmar-t" + std::to_string(::getpid());
        removeUser(user.name);  // left by a run that was killed
        writeFile(own / "leap-seconds.list", currentLeapSecondList);
    }

    void TearDown() override {
        // Only while the user is there: once removed, its uid may be another test's user's.
        const passwd* entry = ::getpwnam(user.name.c_str());
        if (entry != nullptr && entry->pw_uid == user.uid) endProcessesOf(user);
        if (!user.name.empty()) removeUser(user.name);
        if (!cloneOwner.empty()) removeUser(cloneOwner);
    }

    static void removeUser(const std::string& name) {
        runCommand("userdel " + name);
        runCommand("getent group " + name + " && groupdel " + name);
    }

    // The command line of an install below the test's root; environment goes before it (variables for the script),
    // script names the install script of another clone.
    std::string installCommand(const fs::path& program, const std::string& extra = "",
                               const std::string& environment = "", const fs::path& script = installScript) const {
        return environment + "bash " + quoted(script) + " --root " + quoted(root) + " --user " + user.name +
               " --program " + quoted(program) + " --leap-seconds-list " + quoted(own / "leap-seconds.list") + extra;
    }

    CommandRun install(const fs::path& program, const std::string& extra = "") {
        return runInstall(installCommand(program, extra));
    }

    // A command line that runs the script; the service's user is known once the script created it.
    CommandRun runInstall(const std::string& command) {
        CommandRun run = runCommand(command);
        if (const passwd* entry = ::getpwnam(user.name.c_str())) {
            user.uid = entry->pw_uid;
            user.gid = entry->pw_gid;
        }
        return run;
    }

    fs::path opt() const { return root / "opt" / "trelmar"; }

    // Lines of the guide's commands, as root runs them below the test's root: the paths of the layout, the unit and
    // the backup below it, the scripts of this checkout, the test's user for the service's; systemctl is not run.
    std::string belowTheRoot(const std::vector<std::string>& lines) const {
        const std::string install = installCommand(TRELMAR_ENGINE_BINARY);
        std::string script;
        for (const std::string& line : lines) {
            script +=
                replaced(line + " ", {{"systemctl ", ": "},
                                      {" -C / ", " -C " + root.string() + " "},
                                      {"/root/trelmar-backup", (own / "backup").string()},
                                      {"/root/ntrip.conf", (own / "ntrip.conf").string()},
                                      {" /opt/", " " + root.string() + "/opt/"},
                                      {" /etc/", " " + root.string() + "/etc/"},
                                      {"./scripts/install-service.sh", install.substr(0, install.find(" --program "))},
                                      {"./scripts/uninstall-service.sh",
                                       "bash " + (sourceDirectory / "scripts/uninstall-service.sh").string() +
                                           " --root " + quoted(root) + " --user " + user.name},
                                      {"./scripts/service-user.sh",
                                       (sourceDirectory / "scripts/service-user.sh").string() + " --user " + user.name},
                                      {"userdel trelmar", "userdel " + user.name},
                                      {"-u trelmar ", "-u " + user.name + " "}}) +
                "\n";
        }
        return script;
    }

    // Runs the guide's block as root pastes it into a shell (each line whatever the last one did), below the test's
    // root; the environment goes before it.
    CommandRun runBlock(const std::vector<std::string>& block, const std::string& environment = "") {
        writeFile(own / "block.sh", belowTheRoot(block));
        return runCommand(environment + "bash " + quoted(own / "block.sh"));
    }

    // A clone of the repository's scripts and unit that an ordinary user of the test's own owns (cloneOwner).
    fs::path cloneOfAnOrdinaryUser() {
        cloneOwner = "trelmar-o" + std::to_string(::getpid());
        removeUser(cloneOwner);
        EXPECT_EQ(runCommand("useradd --user-group --no-create-home --shell /usr/sbin/nologin " + cloneOwner).status,
                  0);
        const fs::path clone = shared / "clone";
        copyScripts(clone);
        EXPECT_EQ(runCommand("chown -R " + cloneOwner + ": " + quoted(clone)).status, 0);
        return clone;
    }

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
            EXPECT_EQ(S_ISREG(status.st_mode), !entry.directory && !entry.link);
            EXPECT_EQ(S_ISLNK(status.st_mode), entry.link);
            EXPECT_EQ(userName(status.st_uid), entry.owner);
            EXPECT_EQ(groupName(status.st_gid), entry.group);
            if (!entry.link) {
                EXPECT_EQ(octal(status.st_mode & 07777), octal(entry.mode));
            }
        }
        std::set<std::string> found;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
            found.insert(entry.path().lexically_relative(root).generic_string());
        }
        EXPECT_EQ(found, expectedPaths);
    }

    // The engine as the service starts it: the user's identity and mask, the program in the layout, with copies of
    // the test build's libraries that the user may read.
    int runEngineAsUser(const std::vector<std::string>& arguments) {
        const fs::path output = own / "engine.out";
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const fs::path program = opt() / "trelmar";
        const fs::path libraries = shared / "lib";
        copyLibraries(program, libraries);
        const TestSupport::CommandLine command(program.string(), arguments);
        const int status = asUser(user, [&] {
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
            ::setenv("LD_LIBRARY_PATH", libraries.c_str(), 1);
            ::execv(command.program(), command.argv());
            return 126;
        });
        ::close(fd);
        engineOutput = EngineTest::readWholeFile(output);
        return status;
    }

    TemporaryDirectory rootDirectory;
    TemporaryDirectory ownDirectory;
    TemporaryDirectory sharedDirectory;
    const fs::path& root = rootDirectory.path();
    const fs::path& own = ownDirectory.path();  // the test's own files, which the service's user cannot reach (0700)
    const fs::path& shared = sharedDirectory.path();  // what other users run, which they may reach (0755)
    ServiceUser user;
    std::string cloneOwner;  // an ordinary user of the test's own, once created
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
    // The layout that systemd applies again at every boot: the project's, for the service's user.
    std::vector<std::vector<std::string>> layoutLines =
        tmpfilesLines(EngineTest::readWholeFile(sourceDirectory / "packaging/trelmar.tmpfiles.conf"));
    ASSERT_FALSE(layoutLines.empty());
    for (std::vector<std::string>& fields : layoutLines) {
        for (std::size_t column = 3; column < std::min<std::size_t>(fields.size(), 5); ++column) {
            if (fields[column] == "trelmar") fields[column] = user.name;
        }
    }
    EXPECT_EQ(tmpfilesLines(EngineTest::readWholeFile(root / "etc/tmpfiles.d/trelmar.conf")), layoutLines);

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

// The install that the README once described: everything handed to the user, the program among it, and what the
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

    // Root takes no right away while a process of the user may hold it (the old service): the rerun ends every
    // process of the user first.
    const UserProcess service(user);
    const CommandRun rerun = install(TRELMAR_ENGINE_BINARY);
    ASSERT_EQ(rerun.status, 0) << rerun.output;
    EXPECT_THAT(rerun.output, testing::HasSubstr("Ended every process of the user " + user.name));
    EXPECT_THAT(processesOf(user.uid), testing::IsEmpty());
    expectLayout({{"opt/trelmar/Log/Events.db", false, user.name, user.name, 0640},
                  {"opt/trelmar/Common/pelidor.kif", false, "root", user.name, 0640}});
    EXPECT_EQ(EngineTest::readWholeFile(opt() / "Log/Events.db"), events);
}

// A program folder of the user's own (a layout made by hand) lets the user rename what is in it, Common that root
// walks among them: it is an earlier layout too, put right only once no process of the user runs.
TEST_F(ServiceInstall, TakesAProgramFolderOfTheUsersOwnForAnEarlierLayout) {
    ASSERT_EQ(install(TRELMAR_ENGINE_BINARY).status, 0);
    ASSERT_EQ(::chown(opt().c_str(), user.uid, user.gid), 0);
    const UserProcess service(user);
    const CommandRun rerun = install(TRELMAR_ENGINE_BINARY);
    ASSERT_EQ(rerun.status, 0) << rerun.output;
    EXPECT_THAT(rerun.output, testing::HasSubstr("Ended every process of the user " + user.name));
    EXPECT_THAT(processesOf(user.uid), testing::IsEmpty());
    expectLayout();
}

// Modes that let the service's user change what root owns make an earlier layout too, put right only once no process
// of the user runs: a folder in Common that the group may write (the user could replace a file there that the engine
// only reads), and a program folder without the sticky bit (the user could rename the program).
TEST_F(ServiceInstall, TakesModesThatLetTheUserChangeWhatRootOwnsForAnEarlierLayoutAndPutsThemRight) {
    const fs::path program = own / "trelmar-update";
    writeFile(program, "#!/bin/sh\nexit 0\n", fs::perms(0755));
    ASSERT_EQ(install(program).status, 0);
    struct Case {
        const char* name;
        std::function<void()> layOut;
        std::vector<PathEntry> after;  // besides the layout
    };
    const std::vector<Case> cases{
        {"a folder in Common that the group may write, holding a file of root's",
         [&] {
             fs::create_directory(opt() / "Common/Fleet");
             ASSERT_EQ(::chown((opt() / "Common/Fleet").c_str(), 0, user.gid), 0);
             fs::permissions(opt() / "Common/Fleet", fs::perms(0770));
             writeFile(opt() / "Common/Fleet/pelidor.kif", "2.1", fs::perms(0664));
         },
         {{"opt/trelmar/Common/Fleet", true, "root", user.name, 0750},
          {"opt/trelmar/Common/Fleet/pelidor.kif", false, "root", user.name, 0640}}},
        {"a program folder without the sticky bit", [&] { fs::permissions(opt(), fs::perms(0770)); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.layOut();
        const UserProcess service(user);
        const CommandRun rerun = install(program);
        ASSERT_EQ(rerun.status, 0) << rerun.output;
        EXPECT_THAT(rerun.output, testing::HasSubstr("Ended every process of the user " + user.name));
        expectLayout(c.after);
        fs::remove_all(opt() / "Common/Fleet");
    }
}

// A process of the service's user keeps swapping folders of Configurations, Log and Common for symbolic links to a
// folder of root's while root reruns the install, with an earlier layout and without one. A walk by path that such a
// link leads away would reach a file of root's there, of the name of one in each folder swapped: that file keeps its
// owner and mode in every run, and every run ends as ever (one with an earlier layout ends the swapping process
// first).
TEST_F(ServiceInstall, FoldersSwappedForLinksWhileTheInstallRunsLeadRootToNoFileOfItsOwn) {
    const fs::path program = own / "trelmar-update";
    writeFile(program, "#!/bin/sh\nexit 0\n", fs::perms(0755));
    ASSERT_EQ(install(program).status, 0);
    const fs::path roots = own / "roots";
    fs::create_directory(roots);
    const fs::path secret = roots / "held.kjc";
    writeFile(secret, "root's", fs::perms(0600));
    const std::vector<std::string> swapped{"Configurations/Fleet", "Log/Data/Fleet", "Common/Fleet/Harbour"};
    for (const std::string& folder : swapped) {
        fs::create_directories(opt() / folder);
        writeFile(opt() / folder / "held.kjc", "the engine's");
    }
    const std::string configurations = quoted(opt() / "Configurations/Fleet");
    const std::string common = quoted(opt() / "Common/Fleet");
    // The layout as a rerun leaves it, Common/Fleet among it.
    const std::string laidOut = "chown -R " + user.name + ": " + configurations + " " +
                                quoted(opt() / "Log/Data/Fleet") + " && chown -R root:" + user.name + " " + common +
                                " && chmod 0750 " + common + " " + common + "/Harbour && chmod 0640 " + common +
                                "/Harbour/held.kjc";
    struct Layout {
        const char* name;
        std::string command;  // run after laidOut
    };
    const std::vector<Layout> layouts{
        {"no earlier layout", "true"},
        {"a configuration that root copied in", "chown root: " + configurations + "/held.kjc"},
        {"a folder in Common that the group may write, holding one of the user's",
         "chmod 0770 " + common + " && chown -R " + user.name + ": " + common + "/Harbour"},
    };
    for (int round = 1; round <= 6; ++round) {
        for (const Layout& layout : layouts) {
            SCOPED_TRACE(std::string(layout.name) + ", run " + std::to_string(round));
            ASSERT_EQ(runCommand(laidOut + " && " + layout.command).status, 0);
            CommandRun rerun;
            {
                const FolderSwapper swapper(user, opt(), swapped, roots);
                rerun = install(program);
            }
            EXPECT_EQ(ownerAndMode(secret), "root:root 0600") << rerun.output;
            EXPECT_EQ(rerun.status, 0) << rerun.output;
        }
    }

    ASSERT_EQ(runCommand(laidOut).status, 0);
    const CommandRun rerun = install(program);
    ASSERT_EQ(rerun.status, 0) << rerun.output;
    std::vector<PathEntry> folders;
    for (const char* folder : {"Configurations/Fleet", "Log/Data/Fleet"}) {
        folders.push_back({"opt/trelmar/" + std::string(folder), true, user.name, user.name, 0750});
        folders.push_back({"opt/trelmar/" + std::string(folder) + "/held.kjc", false, user.name, user.name, 0640});
    }
    folders.push_back({"opt/trelmar/Common/Fleet", true, "root", user.name, 0750});
    folders.push_back({"opt/trelmar/Common/Fleet/Harbour", true, "root", user.name, 0750});
    folders.push_back({"opt/trelmar/Common/Fleet/Harbour/held.kjc", false, "root", user.name, 0640});
    expectLayout(folders);
}

// What root does by path below /opt/trelmar, where the service's user may write (the program's folder among it),
// could be led by the user's moves to any file of the system: root hands nothing over there by path, and what it
// lists there it lists read-only (find -P, which follows no link, with no action but printing). Stand-ins for find,
// chown and chmod on the PATH record who runs each with what; an earlier layout makes the rerun take every step it
// has.
TEST_F(ServiceInstall, RootChangesNothingByPathBelowTheLayout) {
    ASSERT_EQ(install(TRELMAR_ENGINE_BINARY).status, 0);
    writeFile(opt() / "Configurations/copied.kjc", "a configuration that root copied in");
    const fs::path tools = shared / "tools";
    fs::create_directory(tools);
    const fs::path log = shared / "tools.log";
    writeFile(log, "", fs::perms(0666));
    for (const char* tool : {"find", "chown", "chmod"}) {
        const CommandRun real = runCommand(std::string("command -v ") + tool);
        ASSERT_EQ(real.status, 0) << tool;
        writeFile(tools / tool,
                  "#!/bin/sh\necho \"$(id -u) " + std::string(tool) + " $*\" >> " + quoted(log) + "\nexec " +
                      real.output.substr(0, real.output.find('\n')) + " \"$@\"\n",
                  fs::perms(0755));
    }
    const CommandRun rerun =
        runInstall(installCommand(TRELMAR_ENGINE_BINARY, "", "PATH=" + quoted(tools) + ":\"$PATH\" "));
    ASSERT_EQ(rerun.status, 0) << rerun.output;
    EXPECT_EQ(ownerAndMode(opt() / "Configurations/copied.kjc"), user.name + ":" + user.name + " 0640");

    std::vector<std::string> byRoot;
    bool listed = false;
    std::istringstream lines(EngineTest::readWholeFile(log));
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" find ") != std::string::npos && line.find(opt().string()) != std::string::npos) listed = true;
        if (!line.starts_with("0 ") || line.find(opt().string()) == std::string::npos) continue;
        const bool readOnly =
            line.starts_with("0 find -P ") &&
            std::ranges::none_of(
                std::vector<std::string>{"-exec", "-ok", "-delete", "-fprint", "-fls"},
                [&](const std::string& action) { return line.find(" " + action) != std::string::npos; });
        if (!readOnly) byRoot.push_back(line);
    }
    EXPECT_TRUE(listed) << "the stand-ins were not run";
    EXPECT_THAT(byRoot, testing::IsEmpty());
}

// Where systemd runs the machine (a stand-in systemctl here), an earlier layout is put right only once the service is
// stopped, in whatever state but inactive it is: a unit waiting to restart after a failure (activating) would be
// started meanwhile. A service that ran, or was about to, is started again on every way out, a refusal among them,
// and the install says so; a failed one is left stopped. The processes of the user are ended in any state.
TEST_F(ServiceInstall, StopsTheServiceForAnEarlierLayoutUnlessInactiveAndStartsWhatRanOnEveryWayOut) {
    ASSERT_EQ(install(TRELMAR_ENGINE_BINARY).status, 0);
    const fs::path systemd = own / "systemd";
    fs::create_directory(systemd);
    writeFile(systemd / "systemctl", standInSystemctl, fs::perms(0755));
    struct Case {
        const char* name;
        const char* state;  // what systemctl is-active says at first
        bool userRuns;      // a process of the user runs meanwhile (a check run as the user, or a shell of the user's)
        bool linked;        // a file of several links in Log, which ends the install
        int status;
        const char* asked;  // of systemctl, in order
        const char* says;
    };
    const std::vector<Case> cases{
        {"a service that runs, a process of the user and a file of several links", "active", true, true, 1,
         "is-active trelmar\nstop trelmar\nstart trelmar\n",
         "Started the service trelmar again, after the install failed"},
        {"a unit waiting to restart", "activating", false, false, 0,
         "is-active trelmar\nstop trelmar\ndaemon-reload\nenable trelmar\nstart trelmar\n",
         "Started the service trelmar again, on the new program"},
        {"a service that failed", "failed", false, false, 0,
         "is-active trelmar\nstop trelmar\ndaemon-reload\nenable trelmar\nis-active trelmar\n",
         "The service trelmar starts at boot"},
        {"a service that is stopped, and a process of the user", "inactive", true, false, 0,
         "is-active trelmar\ndaemon-reload\nenable trelmar\nis-active trelmar\n", "Ended every process of the user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier layout: a file of root's in a folder that the engine writes.
        fs::remove(opt() / "Log/Data/left");
        fs::remove(opt() / "Log/Data/left-linked");
        writeFile(opt() / "Log/Data/left", "root's");
        if (c.linked) fs::create_hard_link(opt() / "Log/Data/left", opt() / "Log/Data/left-linked");
        writeFile(systemd / "state", std::string(c.state) + "\n");
        fs::remove(systemd / "systemctl.log");
        std::unique_ptr<UserProcess> process;
        if (c.userRuns) process = std::make_unique<UserProcess>(user);
        const CommandRun rerun = runInstall(
            installCommand(TRELMAR_ENGINE_BINARY, "", "TRELMAR_SYSTEMCTL=" + quoted(systemd / "systemctl") + " "));
        process.reset();
        EXPECT_EQ(rerun.status, c.status) << rerun.output;
        EXPECT_EQ(EngineTest::readWholeFile(systemd / "systemctl.log"), c.asked);
        EXPECT_THAT(rerun.output, testing::HasSubstr(c.says));
    }
}

// The state files that an engine run as root left beside the program become the user's, so that the service may
// write them again; nothing else of root's there changes hands, and no link there is followed.
TEST_F(ServiceInstall, GivesTheUserTheStateFilesThatAnEngineRunAsRootLeftAndNothingElse) {
    ASSERT_EQ(install(TRELMAR_ENGINE_BINARY).status, 0);
    const fs::path secret = own / "secret";
    writeFile(secret, "root's", fs::perms(0600));
    std::vector<PathEntry> handedOver;
    for (const char* database : {"Tides.db", "SDZ4.db"}) {
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
            const std::string name = std::string(database) + suffix;
            if (name == "Tides.db-wal") {
                fs::create_symlink(secret, opt() / name);
                continue;
            }
            writeFile(opt() / name, "state");
            handedOver.push_back({"opt/trelmar/" + name, false, user.name, user.name, 0640});
        }
    }
    writeFile(opt() / "Tides.db.old", "root's");

    const CommandRun rerun = install(TRELMAR_ENGINE_BINARY);
    ASSERT_EQ(rerun.status, 0) << rerun.output;
    struct stat status {};
    ASSERT_EQ(::stat(secret.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0U);
    EXPECT_EQ(octal(status.st_mode & 07777), octal(0600));
    fs::remove(opt() / "Tides.db-wal");
    handedOver.push_back({"opt/trelmar/Tides.db.old", false, "root", "root", 0644});
    expectLayout(handedOver);
}

// A hard link is one more name of the file it links to, which would change hands with it: root hands over no file of
// several links, neither a state file beside the program nor one in a folder of an earlier layout that it walks, and
// names the link; the file of root's that it names keeps its owner and mode. A name that the user chose reaches
// root's terminal escaped, whatever root's locale: a control character in it could be a command to the terminal, and a
// bidirectional or zero-width one could make it read as other text.
TEST_F(ServiceInstall, HandsOverNoHardLinkToAFileOfRootsAndNamesIt) {
    ASSERT_EQ(install(TRELMAR_ENGINE_BINARY).status, 0);
    const fs::path secret = own / "secret";
    writeFile(secret, "root's", fs::perms(0640));
    struct Case {
        const char* name;
        const char* link;      // below the program's folder
        bool commonOfTheUser;  // Common and what it holds given to the user, as an earlier layout did
        const char* named;     // how the message names it, below the program's folder, if not by the link
    };
    const std::vector<Case> cases{
        {"a state file beside the program", "Tides.db", false, nullptr},
        {"a file of root's in a folder that the engine writes", "Log/held", false, nullptr},
        {"a folder that the engine only reads, given to the user", "Common/held", true, nullptr},
        {"a name with control characters", "Log/held\033]0;root\a", false, "Log/held\\E]0;root\\a'"},
        {"a name with bidirectional and zero-width characters", "Log/held\u202e\u200bgol.txt", false,
         "Log/held\\342\\200\\256\\342\\200\\213gol.txt'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.commonOfTheUser) {
            writeFile(opt() / "Common/pelidor.kif", "2.1");
            ASSERT_EQ(runCommand("chown -R " + user.name + ": " + quoted(opt() / "Common")).status, 0);
        }
        const fs::path link = opt() / c.link;
        fs::create_hard_link(secret, link);
        // An administrator's locale, in which most characters outside ASCII are printable.
        const CommandRun rerun = runInstall(installCommand(TRELMAR_ENGINE_BINARY, "", "LC_ALL=C.UTF-8 "));
        EXPECT_EQ(rerun.status, 1) << rerun.output;
        if (c.named == nullptr) {
            EXPECT_THAT(rerun.output, testing::HasSubstr(link.string() + " has several links"));
        } else {
            EXPECT_THAT(rerun.output, testing::HasSubstr("$'" + opt().string() + "/" + c.named + " has several links"));
            EXPECT_EQ(rerun.output.find_first_of("\033\a"), std::string::npos) << rerun.output;
            EXPECT_EQ(rerun.output.find("\xe2\x80"), std::string::npos) << rerun.output;
        }
        EXPECT_EQ(ownerAndMode(secret), "root:root 0640");
        fs::remove(link);
    }
}

// Root takes nothing from a process of the service's user. A listing of the user's (as the install made one before
// root listed the folders itself; a stand-in find) or a step that lays out the leap-second table as that user (the
// leap-second script, as the install ran it before root made the table itself) may print a field that runs a command
// where bash's arithmetic reads it, print nothing, be killed or not end: no command runs (no marker file appears),
// and the install ends as ever, with an earlier layout too (whose process of the user it ends): the user's listing and
// step are run no more.
TEST_F(ServiceInstall, ListingsAndStepsOfTheUserGoneWrongRunNothingAndDecideNothing) {
    const fs::path program = own / "trelmar-update";
    writeFile(program, "#!/bin/sh\nexit 0\n", fs::perms(0755));
    ASSERT_EQ(install(program).status, 0);
    const fs::path clone = shared / "clone";
    copyScripts(clone);
    const fs::path bin = shared / "bin";
    fs::create_directory(bin);
    const CommandRun real = runCommand("command -v find");
    ASSERT_EQ(real.status, 0);
    const fs::path marker = own / "marker";
    const std::string runs = "$(>" + marker.string() + ")";
    const std::string inASubscript = "0*BASH_VERSINFO[" + runs + "]";
    struct Case {
        const char* name;
        std::string userFind;  // what a find run as the service's user does first
        std::string userStep;  // what a step that lays out the table as the user does first
        bool earlierLayout;    // a file of root's in Log, while a process of the user runs
    };
    const std::vector<Case> cases{
        {"a number of links that runs a command", "links='" + runs + "'", "", false},
        {"a number of links that runs a command in a subscript", "links='" + inASubscript + "'", "", false},
        {"a mode that runs a command", "mode='" + runs + "'", "", false},
        {"a mode that runs a command in a subscript", "mode='" + inASubscript + "'", "", false},
        {"an empty listing", "exit 0", "", true},
        {"a listing killed", "kill -KILL $$", "", true},
        {"a listing that does not end", "exec sleep 60", "", true},
        {"a step that prints commands", "", "printf '%s\\n' '" + runs + "' '" + inASubscript + "'", false},
        {"a step killed", "", "kill -KILL $$", false},
        {"a step that does not end", "", "exec sleep 60", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(bin / "find", standInFind(real.output.substr(0, real.output.find('\n')), c.userFind),
                  fs::perms(0755));
        writeFile(clone / "scripts/leap-seconds.sh", leapSecondScriptThatFirstRuns(c.userStep), fs::perms(0755));
        std::unique_ptr<UserProcess> process;
        if (c.earlierLayout) {
            writeFile(opt() / "Log/Data/left", "root's");
            process = std::make_unique<UserProcess>(user);
        }
        // A listing or step that does not end holds up an install that waits for it: it is cut off then.
        const CommandRun rerun = runInstall(installCommand(
            program, "", "PATH=" + quoted(bin) + ":\"$PATH\" timeout 40 ", clone / "scripts/install-service.sh"));
        process.reset();
        EXPECT_FALSE(fs::exists(marker)) << rerun.output;
        EXPECT_EQ(rerun.status, 0) << rerun.output;
        EXPECT_THAT(rerun.output, testing::HasSubstr("Installed"));
        EXPECT_THAT(rerun.output, testing::Not(testing::HasSubstr(inASubscript)));
        fs::remove(opt() / "Log/Data/left");
        fs::remove(marker);
    }
}

// A process of the service's user may write the memory of the user's other processes (/proc/PID/mem) wherever Yama
// lets it. One does so while root reruns the install: in each record of a listing of Log that a process of the user
// still holds (printed to root through a pipe, as the install listed the folders before root listed them itself), the
// number before the type becomes an arithmetic expression that runs a command. Root runs nothing of it.
TEST_F(ServiceInstall, AProcessOfTheUserRewritingWhatItsStepsHoldRunsNothingOfRoots) {
    std::string scope = "0";
    std::ifstream("/proc/sys/kernel/yama/ptrace_scope") >> scope;
    if (scope != "0") {
        GTEST_SKIP() << "Yama's ptrace_scope is " << scope
                     << ": a process may not write the memory of another process of its user";
    }
    ASSERT_EQ(install(TRELMAR_ENGINE_BINARY).status, 0);
    // Listings long enough to be caught on their way: 2000 files of long names.
    const fs::path log = opt() / "Log";
    ASSERT_EQ(asUser(user,
                     [&] {
                         for (int file = 0; file < 2000; ++file) {
                             const fs::path path = log / (std::to_string(file) + std::string(200, 'x'));
                             const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
                             if (fd < 0) return 1;
                             ::close(fd);
                         }
                         return 0;
                     }),
              0);
    const fs::path marker = own / "marker";
    const UserProcess rewriter(user, [&](const std::function<void()>& started) {
        started();
        rewriteRecordsOfOthers(log.string() + "/", "0*BASH_VERSINFO[$(>" + marker.string() + ")]");
    });
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("run " + std::to_string(round));
        const CommandRun rerun = install(TRELMAR_ENGINE_BINARY);
        EXPECT_EQ(rerun.status, 0) << rerun.output;
        ASSERT_FALSE(fs::exists(marker)) << rerun.output;
    }
}

// No step of the install runs as the service's user, and nothing of the user's outlives the install. The clone's
// leap-second script and a find first on root's PATH, where another user than root runs them, write down their
// environment and leave a process in a session of their own behind: nothing is written down, no process of the user
// runs after the install, and the table is laid out all the same, with nothing of root's environment reaching the user.
TEST_F(ServiceInstall, NoStepOfTheInstallRunsAsTheUserAndNothingOfTheUsersOutlivesIt) {
    ASSERT_EQ(install(TRELMAR_ENGINE_BINARY).status, 0);
    fs::remove(opt() / "Resources/LeapSeconds.lsf");
    const fs::path reports = shared / "reports";
    fs::create_directory(reports);
    fs::permissions(reports, fs::perms(01777));
    const std::string step = "tr '\\0' '\\n' </proc/$$/environ >" + quoted(reports) +
                             "/$$\nsetsid sh -c 'while :; do sleep 1; done' </dev/null >/dev/null 2>&1 &";
    const fs::path clone = shared / "clone";
    copyScripts(clone);
    writeFile(clone / "scripts/leap-seconds.sh", leapSecondScriptThatFirstRuns(step), fs::perms(0755));
    const fs::path bin = shared / "bin";
    fs::create_directory(bin);
    const CommandRun real = runCommand("command -v find");
    ASSERT_EQ(real.status, 0);
    writeFile(bin / "find",
              "#!/bin/sh\n[ \"$(id -u)\" = 0 ] || { " + step + "\n}\nexec " +
                  real.output.substr(0, real.output.find('\n')) + " \"$@\"\n",
              fs::perms(0755));

    const CommandRun rerun = runInstall(installCommand(
        TRELMAR_ENGINE_BINARY, "", "TRELMAR_ADMINISTRATORS_TOKEN=root-only PATH=" + quoted(bin) + ":\"$PATH\" ",
        clone / "scripts/install-service.sh"));
    ASSERT_EQ(rerun.status, 0) << rerun.output;
    std::vector<std::string> ranAsTheUser;
    for (const fs::directory_entry& entry : fs::directory_iterator(reports)) {
        ranAsTheUser.push_back(EngineTest::readWholeFile(entry.path()));
    }
    EXPECT_THAT(ranAsTheUser, testing::IsEmpty());
    EXPECT_THAT(processesOf(user.uid), testing::IsEmpty());
    EXPECT_THAT(EngineTest::readWholeFile(opt() / "Resources/LeapSeconds.lsf"),
                testing::StartsWith("2100-01-01 00:00:00\n57754,18\n"));
}

// A process of the user that keeps changing its pid (it forks and its parent ends, for ever) runs while root puts an
// earlier layout right (Common and what it holds given to the user): the install ends it, and every other process of
// the user, before it takes the user's rights away, since a right taken away reaches no descriptor held open already.
TEST_F(ServiceInstall, EndsEveryProcessOfTheUserBeforePuttingAnEarlierLayoutRight) {
    ASSERT_EQ(install(TRELMAR_ENGINE_BINARY).status, 0);
    writeFile(opt() / "Common/pelidor.kif", "2.1");
    ASSERT_EQ(runCommand("chown -R " + user.name + ": " + quoted(opt() / "Common")).status, 0);
    const fs::path heartbeat = shared / "heartbeat";
    writeFile(heartbeat, "", fs::perms(0666));
    const UserProcess process(user, changesItsPid(heartbeat));
    const CommandRun rerun = install(TRELMAR_ENGINE_BINARY);
    EXPECT_EQ(rerun.status, 0) << rerun.output;
    EXPECT_TRUE(stopsGrowing(heartbeat)) << "a process of the user runs on\n" << rerun.output;
    EXPECT_THAT(processesOf(user.uid), testing::IsEmpty());
    EXPECT_EQ(ownerAndMode(opt() / "Common/pelidor.kif"), "root:" + user.name + " 0640");
}

// What a step that lays out the table as the service's user (the leap-second script, as the install ran it before
// root made the table itself) would say first: whether it can open the terminal the install runs on, who holds the
// list it is given and its folder, and what it reads there.
constexpr const char* userStepReport = R"sh(
if (: </dev/tty) 2>/dev/null; then echo "the service's user has root's terminal" >&2; fi
echo "the list as the service's user finds it, and its folder:" >&2
stat -c '%U:%G %a %F' "$1" "$(dirname "$1")" >&2
echo "what the service's user reads there:" >&2
cat "$1" >&2
)sh";

// The guide's hand route for the service's leap-second table where tzdata's list has expired: the script again,
// with the installed program and a list copied in by hand that only root may read; the paths are the caller's. Root
// makes the table itself (the user reads nothing of the list), and what is said of it names the file given. A link
// named as the list is
// refused: another user who may change the folder it lies in could point it at any file of root's. Once laid out, the
// table is kept over the expired list, and named as current. Whatever file the name leads to when it is read (one
// swapped in meanwhile, say), the service's user gets nothing of one that is no leap-second list; the table is kept
// then too. Run from a terminal too, no step runs as the user.
TEST_F(ServiceInstall, LaysOutTheTableFromAListGivenByHandWithPathsFromTheCallersFolder) {
    const fs::path expired = own / "expired.list";
    writeFile(expired, "#@\t3692217600\n2272060800\t10\t# 1 Jan 1972\n");
    const CommandRun first = install(TRELMAR_ENGINE_BINARY, " --leap-seconds-list " + quoted(expired));
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_THAT(first.output, testing::HasSubstr("expired on 2017-01-01 00:00:00"));
    EXPECT_FALSE(fs::exists(opt() / "Resources/LeapSeconds.lsf"));

    const fs::path clone = shared / "clone";
    copyScripts(clone);
    writeFile(clone / "scripts/leap-seconds.sh", leapSecondScriptThatFirstRuns(userStepReport), fs::perms(0755));
    const auto byHandCommand = [&](const std::string& list) {
        return "cd " + quoted(own) + " && bash " + quoted(clone / "scripts/install-service.sh") + " --root " +
               quoted(fs::relative(root, own)) + " --user " + user.name + " --program " +
               quoted(fs::relative(opt() / "trelmar", own)) + " --leap-seconds-list " + list;
    };
    const auto byHandWith = [&](const std::string& list) { return runInstall(byHandCommand(list)); };
    fs::permissions(own / "leap-seconds.list", fs::perms(0600));
    const CommandRun byHand = byHandWith("leap-seconds.list");
    ASSERT_EQ(byHand.status, 0) << byHand.output;
    EXPECT_THAT(byHand.output, testing::Not(testing::HasSubstr("the list as the service's user finds it")));
    // What is said of root's copy names the file given.
    EXPECT_THAT(byHand.output, testing::HasSubstr((opt() / "Resources/LeapSeconds.lsf").string() + " laid out from " +
                                                  (own / "leap-seconds.list").string() + ": up to 2100-01-01"));
    expectLayout();
    const std::string table = EngineTest::readWholeFile(opt() / "Resources/LeapSeconds.lsf");
    EXPECT_THAT(table, testing::StartsWith("2100-01-01 00:00:00\n57754,18\n"));
    EXPECT_EQ(EngineTest::readWholeFile(opt() / "trelmar"), EngineTest::readWholeFile(TRELMAR_ENGINE_BINARY));

    const CommandRun update = install(TRELMAR_ENGINE_BINARY, " --leap-seconds-list " + quoted(expired));
    ASSERT_EQ(update.status, 0) << update.output;
    EXPECT_THAT(update.output, testing::HasSubstr((opt() / "Resources/LeapSeconds.lsf").string() +
                                                  " kept: current up to 2100-01-01 00:00:00"));
    EXPECT_THAT(update.output, testing::Not(testing::HasSubstr("expired on")));
    EXPECT_EQ(EngineTest::readWholeFile(opt() / "Resources/LeapSeconds.lsf"), table);

    writeFile(own / "secret", "root's", fs::perms(0600));
    fs::create_symlink(own / "secret", own / "linked.list");
    const CommandRun linked = byHandWith("linked.list");
    EXPECT_EQ(linked.status, 1) << linked.output;
    EXPECT_THAT(linked.output,
                testing::HasSubstr("--leap-seconds-list " + (own / "linked.list").string() + " is a link"));
    EXPECT_THAT(linked.output, testing::Not(testing::HasSubstr("the list as the service's user finds it")));

    writeFile(own / "notes", "a secret of root's\n", fs::perms(0600));
    const CommandRun notAList = byHandWith("notes");
    EXPECT_EQ(notAList.status, 0) << notAList.output;
    EXPECT_THAT(notAList.output, testing::Not(testing::HasSubstr("a secret of root's")));
    EXPECT_THAT(notAList.output, testing::Not(testing::HasSubstr("the list as the service's user finds it")));
    EXPECT_THAT(notAList.output, testing::HasSubstr((opt() / "Resources/LeapSeconds.lsf").string() +
                                                    " kept: current up to 2100-01-01 00:00:00 (the leap-second list " +
                                                    (own / "notes").string() + " is malformed at line 1)"));
    EXPECT_EQ(EngineTest::readWholeFile(opt() / "Resources/LeapSeconds.lsf"), table);
    expectLayout();

    writeFile(own / "from-a-terminal.sh", byHandCommand("leap-seconds.list") + "\n");
    const CommandRun fromATerminal =
        runInstall("script -qec " + quoted(fs::path("bash " + (own / "from-a-terminal.sh").string())) + " /dev/null");
    EXPECT_EQ(fromATerminal.status, 0) << fromATerminal.output;
    EXPECT_THAT(fromATerminal.output, testing::Not(testing::HasSubstr("the list as the service's user finds it")));
}

// A leap-second list that the install refuses (a link, a file that it cannot read: a folder, or one that does not
// exist) is refused before anything changes: the program, the layout (an earlier one left as it is) and the unit stay
// as they were.
TEST_F(ServiceInstall, ARefusedLeapSecondListChangesNothing) {
    const fs::path before = own / "trelmar-before";
    writeFile(before, "#!/bin/sh\n# before\n", fs::perms(0755));
    const fs::path after = own / "trelmar-after";
    writeFile(after, "#!/bin/sh\n# after\n", fs::perms(0755));
    ASSERT_EQ(install(before).status, 0);
    const fs::path unit = root / "etc/systemd/system/trelmar.service";
    const fs::path layout = root / "etc/tmpfiles.d/trelmar.conf";
    for (const fs::path& file : {unit, layout}) {
        writeFile(file, EngineTest::readWholeFile(file) + "# as it was\n");
    }
    const std::string unitBefore = EngineTest::readWholeFile(unit);
    const std::string layoutBefore = EngineTest::readWholeFile(layout);
    const std::string table = EngineTest::readWholeFile(opt() / "Resources/LeapSeconds.lsf");
    // An earlier layout, which the layout puts right.
    writeFile(opt() / "Log/Data/left", "root's");
    fs::create_symlink(own / "leap-seconds.list", own / "linked.list");
    fs::create_directory(own / "folder.list");
    struct Case {
        const char* name;
        fs::path list;
        std::string says;
    };
    const std::vector<Case> cases{
        {"a link", own / "linked.list", "is a link: name the file itself"},
        {"a folder", own / "folder.list", "could not be read"},
        {"a file that does not exist", own / "missing.list", "does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandRun refused = install(after, " --leap-seconds-list " + quoted(c.list));
        EXPECT_EQ(refused.status, 1) << refused.output;
        EXPECT_THAT(refused.output,
                    testing::HasSubstr("install-service.sh: --leap-seconds-list " + c.list.string() + " " + c.says));
        EXPECT_EQ(EngineTest::readWholeFile(opt() / "trelmar"), "#!/bin/sh\n# before\n");
        EXPECT_EQ(EngineTest::readWholeFile(unit), unitBefore);
        EXPECT_EQ(EngineTest::readWholeFile(layout), layoutBefore);
        EXPECT_EQ(ownerAndMode(opt() / "Log/Data/left"), "root:root 0644");
        EXPECT_EQ(EngineTest::readWholeFile(opt() / "Resources/LeapSeconds.lsf"), table);
    }
}

// The program given (the one installed already, as the guide's restore gives it) may be a file of the service's user's,
// in a folder the user may write, as an earlier layout or a backup of one leaves it: a link that the user put in its
// place, or a hard link (one more name of a file of root's, as the user may make one where fs.protected_hardlinks is
// 0), is refused, and no file of the layout holds what the name leads to.
TEST_F(ServiceInstall, InstallsNoFileThatTheProgramsNameLeadsTo) {
    ASSERT_EQ(install(TRELMAR_ENGINE_BINARY).status, 0);
    const fs::path program = opt() / "trelmar";
    const std::string installed = EngineTest::readWholeFile(program);
    writeFile(own / "secret", "a-secret-of-roots\n", fs::perms(0700));
    struct Case {
        const char* name;
        std::function<void()> layIn;  // in place of the user's program
    };
    const std::vector<Case> cases{
        {"a link that the user put in place of its program",
         [&] {
             ASSERT_EQ(asUser(user,
                              [&] {
                                  return ::unlink(program.c_str()) == 0 &&
                                                 ::symlink((own / "secret").c_str(), program.c_str()) == 0
                                             ? 0
                                             : 1;
                              }),
                       0);
         }},
        {"a hard link to a file of root's",
         [&] {
             fs::remove(program);
             fs::create_hard_link(own / "secret", program);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(program);
        writeFile(program, installed, fs::perms(0750));
        ASSERT_EQ(::chown(program.c_str(), user.uid, user.gid), 0);
        c.layIn();
        const CommandRun rerun = install(program);
        EXPECT_EQ(rerun.status, 1) << rerun.output;
        EXPECT_THAT(rerun.output, testing::HasSubstr("install-service.sh: --program " + program.string()));
        // What the user laid in stays as it was, and no other file holds what it leads to.
        EXPECT_NE(ownerAndMode(program), "root:" + user.name + " 0750");
        EXPECT_EQ(runCommand("grep -rlF --exclude=trelmar a-secret-of-roots " + quoted(root)).output, "")
            << rerun.output;
    }
}

// cmake as a stand-in: it configures a build folder and builds a program that says who built it.
constexpr const char* standInCmake = R"sh(#!/bin/sh
if [ "$1" = --build ]; then
    printf '#!/bin/sh\n# built by %s\n' "$(id -un)" > "$2/src/app/trelmar"
    chmod 0755 "$2/src/app/trelmar"
    echo built >> "$2/.ninja_log"
else
    while [ "$1" != -B ]; do shift; done
    mkdir -p "$2/src/app" "$2/CMakeFiles"
    echo rules > "$2/CMakeFiles/rules.ninja"
fi
)sh";

// From a clone that an ordinary user owns, the install builds the release build as that user, so that the clone
// holds nothing of root's afterwards and the user's own builds go on; a build folder that holds files of another
// user's (a build made as root, by the run script or an earlier install) is named, and nothing is built in it.
TEST_F(ServiceInstall, BuildsAsTheOwnerOfTheCloneAndLeavesItNothingOfRoots) {
    const fs::path clone = cloneOfAnOrdinaryUser();
    const passwd* owner = ::getpwnam(cloneOwner.c_str());
    ASSERT_NE(owner, nullptr);
    const uid_t ownerUid = owner->pw_uid;
    const fs::path bin = shared / "bin";
    fs::create_directory(bin);
    writeFile(bin / "cmake", standInCmake, fs::perms(0755));
    const std::string command = "PATH=" + quoted(bin) +
                                ":\"$PATH\" TRELMAR_LEAP_SECONDS_LIST=" + quoted(own / "leap-seconds.list") + " bash " +
                                quoted(clone / "scripts/install-service.sh") + " --root " + quoted(root) + " --user " +
                                user.name + " --leap-seconds-list " + quoted(own / "leap-seconds.list");

    // A release build that root made (./scripts/run.sh as root) before any install: named as what it is, before
    // anything is made for the service (its user among it).
    fs::create_directories(clone / "build/release");
    writeFile(clone / "build/release/.ninja_log", "root's");
    const CommandRun rootsBuild = runInstall(command);
    EXPECT_EQ(rootsBuild.status, 1) << rootsBuild.output;
    EXPECT_THAT(rootsBuild.output, testing::HasSubstr("build/release"));
    EXPECT_THAT(rootsBuild.output, testing::HasSubstr("a build made as root"));
    EXPECT_EQ(::getpwnam(user.name.c_str()), nullptr) << "the service's user was created before the build was checked";
    EXPECT_FALSE(fs::exists(root / "opt"));
    fs::remove_all(clone / "build");

    const CommandRun built = runInstall(command);
    ASSERT_EQ(built.status, 0) << built.output;
    EXPECT_EQ(EngineTest::readWholeFile(opt() / "trelmar"), "#!/bin/sh\n# built by " + cloneOwner + "\n");
    EXPECT_TRUE(fs::exists(clone / "build/release/.ninja_log"));
    EXPECT_THAT(notOwnedBy(clone, ownerUid), testing::IsEmpty());
    expectLayout();

    writeFile(clone / "build/release/.ninja_deps", "root's");
    const CommandRun leftOver = runInstall(command);
    EXPECT_EQ(leftOver.status, 1);
    EXPECT_THAT(leftOver.output, testing::HasSubstr("build/release/.ninja_deps"));
    EXPECT_THAT(notOwnedBy(clone, ownerUid), testing::ElementsAre("build/release/.ninja_deps"));
}

// apt-get as a stand-in: it records what it is asked in apt-get.asked beside it.
constexpr const char* standInAptGet = R"sh(#!/bin/sh
echo "$*" >> "$(dirname "$0")/apt-get.asked"
)sh";

// The update as the guide has it (the install again from the clone, which builds the program) on a machine whose
// tzdata holds an expired leap-second list, once the service's table was laid out by hand from a current list: the
// table is kept and named as current, the registry is not asked for tzdata, and nothing says that a list has expired.
// A malformed list over that table keeps it and names it too; a list named that does not exist ends the install before
// anything changes, the table among it. The lists here are tzdata's as the update finds them: every user may read
// them.
TEST_F(ServiceInstall, TheUpdateKeepsATableLaidOutByHandAndAsksTheRegistryNothing) {
    const fs::path program = own / "trelmar-update";
    writeFile(program, "#!/bin/sh\nexit 0\n", fs::perms(0755));
    ASSERT_EQ(install(program).status, 0);
    const fs::path tablePath = opt() / "Resources/LeapSeconds.lsf";
    const std::string table = EngineTest::readWholeFile(tablePath);
    ASSERT_THAT(table, testing::StartsWith("2100-01-01 00:00:00\n"));

    const fs::path clone = cloneOfAnOrdinaryUser();
    const fs::path bin = shared / "bin";
    fs::create_directory(bin);
    writeFile(bin / "cmake", standInCmake, fs::perms(0755));
    writeFile(bin / "apt-get", standInAptGet, fs::perms(0755));
    const fs::path lists = shared / "lists";
    fs::create_directory(lists);
    writeFile(lists / "tzdata.list", "#@\t3692217600\n2272060800\t10\t# 1 Jan 1972\n");
    writeFile(lists / "malformed.list", "#@\tsoon\n2272060800\t10\n");
    const std::string kept = tablePath.string() + " kept: current up to 2100-01-01 00:00:00";
    struct Case {
        const char* name;
        fs::path list;
        int status;
        std::string says;
    };
    const std::vector<Case> cases{
        {"an expired list", lists / "tzdata.list", 0,
         kept + ", the leap-second list " + (lists / "tzdata.list").string() + " up to 2017-01-01 00:00:00"},
        {"no list", lists / "missing.list", 1,
         "install-service.sh: --leap-seconds-list " + (lists / "missing.list").string() + " does not exist"},
        {"a malformed list", lists / "malformed.list", 0,
         kept + " (the leap-second list " + (lists / "malformed.list").string() + " has a malformed expiry line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(bin / "apt-get.asked");
        const CommandRun update =
            runInstall("PATH=" + quoted(bin) + ":\"$PATH\" TRELMAR_LEAP_SECONDS_LIST=" + quoted(c.list) + " bash " +
                       quoted(clone / "scripts/install-service.sh") + " --root " + quoted(root) + " --user " +
                       user.name + " --leap-seconds-list " + quoted(c.list));
        EXPECT_EQ(update.status, c.status) << update.output;
        EXPECT_THAT(update.output, testing::HasSubstr(c.says));
        EXPECT_THAT(update.output, testing::Not(testing::HasSubstr("expired")));
        EXPECT_THAT(update.output, testing::Not(testing::HasSubstr("not laid out")));
        const std::string asked =
            fs::exists(bin / "apt-get.asked") ? EngineTest::readWholeFile(bin / "apt-get.asked") : "";
        EXPECT_THAT(asked, testing::Not(testing::HasSubstr("tzdata")));
        EXPECT_EQ(EngineTest::readWholeFile(tablePath), table);
    }
}

// The trace archives and the daily files of Log/Data are removed by the layout once they are older than its age for
// them (by their time of modification), as systemd-tmpfiles --clean does each day, through descriptors and with no
// command run as the service's user; traces still written and the event store stay. An administrator sets the age in
// the installed layout file, and the next install keeps it.
TEST_F(ServiceInstall, TheLayoutRemovesOldArchivesAndDailyFilesAtTheAgeTheAdministratorSets) {
    ASSERT_EQ(install(TRELMAR_ENGINE_BINARY).status, 0);
    const fs::path installed = root / "etc/tmpfiles.d/trelmar.conf";
    const auto now = fs::file_time_type::clock::now();
    const auto daysAgo = [&](int days) { return now - std::chrono::hours(24 * days); };
    const auto layIn = [&](const std::vector<std::pair<std::string, int>>& files) {
        ASSERT_EQ(asUser(user,
                         [&] {
                             for (const auto& [name, age] : files) {
                                 writeFile(opt() / name, "kept a while", fs::perms(0640));
                                 fs::last_write_time(opt() / name, daysAgo(age));
                             }
                             return 0;
                         }),
                  0);
    };
    // The daily clean-up, with the ids of the test's user in place of its name (which the test's root does not know).
    const auto clean = [&] {
        const CommandRun cleaned =
            runCommand("sed 's/" + user.name + "/" + std::to_string(user.uid) + "/g' " + quoted(installed) +
                       " | systemd-tmpfiles --clean --root=" + quoted(root) + " -");
        EXPECT_EQ(cleaned.status, 0) << cleaned.output;
    };
    layIn({{"Log/Archive/General_1.log", 100},
           {"Log/Archive/General_2.log", 20},
           {"Log/Data/BAM_2020_01_01.txt", 100},
           {"Log/Data/BAM_2020_01_02.txt", 20},
           {"Log/Trace/General.log", 100},
           {"Log/Events.db", 100}});
    clean();
    EXPECT_FALSE(fs::exists(opt() / "Log/Archive/General_1.log"));
    EXPECT_TRUE(fs::exists(opt() / "Log/Archive/General_2.log"));
    EXPECT_FALSE(fs::exists(opt() / "Log/Data/BAM_2020_01_01.txt"));
    EXPECT_TRUE(fs::exists(opt() / "Log/Data/BAM_2020_01_02.txt"));
    EXPECT_TRUE(fs::exists(opt() / "Log/Trace/General.log"));
    EXPECT_TRUE(fs::exists(opt() / "Log/Events.db"));

    // Archives kept 10 days: the administrator's age, which a rerun of the install keeps.
    ASSERT_EQ(runCommand("sed -i '\\|/Log/Archive |s|m:90d|m:10d|' " + quoted(installed)).status, 0);
    ASSERT_THAT(EngineTest::readWholeFile(installed), testing::HasSubstr("m:10d"));
    const CommandRun rerun = install(TRELMAR_ENGINE_BINARY);
    ASSERT_EQ(rerun.status, 0) << rerun.output;
    clean();
    EXPECT_FALSE(fs::exists(opt() / "Log/Archive/General_2.log"));
    EXPECT_TRUE(fs::exists(opt() / "Log/Data/BAM_2020_01_02.txt"));
}

// What a process run as the service's user records of itself where the guide's steps run it, then it runs the rest of
// its command line: the targets of its descriptors, whether it can open a controlling terminal, its folder and its
// environment, in a file of its process id in the folder given. With stop, a process that it starts first stops
// itself (as a process of the user may stop any other), and it waits for that process.
std::string stepProbe(const fs::path& reports, bool stop) {
    // Its process id as /proc has it (in a PID namespace of its own, $$ is 1).
    return "#!/bin/sh\nread -r self rest </proc/self/stat\n" + std::string(stop ? "sh -c 'kill -STOP $$'\n" : "") +
           "fds=$(for fd in /proc/$self/fd/*; do readlink \"$fd\"; done)\n{\n" +
           "printf 'fd %s\\n' $fds\n"
           "if (: </dev/tty) 2>/dev/null; then echo 'a controlling terminal'; fi\n"
           "echo \"folder $(pwd)\"\n"
           "tr '\\0' '\\n' </proc/$self/environ | sed 's/^/environment /'\n} > " +
           quoted(reports) + "/$self\nexec \"$@\"\n";
}

// The guide's commands that run as the service's user (laying in ntrip.conf, checking the Moxa tool, and whatever
// else the guide runs that way), run as root in a folder that the user may not enter (as root's home is). As a cron
// job of root's runs them (PATH=/usr/bin:/bin, no terminal), each ends 0 and does its work. Run from root's terminal,
// with a secret of root's in its environment, the user's process has no terminal among its descriptors nor one it
// could open, runs from /, and has nothing of root's environment. A process of the user stopped (SIGSTOP) holds
// nothing of root's: the step still ends.
TEST_F(ServiceInstall, TheStepsRunAsTheUserHaveNothingOfRootsAndEndFromCronAsFromATerminal) {
    ASSERT_EQ(install(TRELMAR_ENGINE_BINARY).status, 0);
    writeFile(own / "ntrip.conf", "Host=caster\nPassword=secret\n", fs::perms(0600));
    const fs::path reports = shared / "reports";
    for (const fs::path& folder : {reports, shared / "stopped"}) {
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms(01777));
    }
    writeFile(shared / "probe", stepProbe(reports, false), fs::perms(0755));
    writeFile(shared / "stops", stepProbe(shared / "stopped", true), fs::perms(0755));
    writeFile(shared / "mx-uart-ctl", "#!/bin/sh\necho \"mx-uart-ctl $*\"\n", fs::perms(0755));

    // The lines that run a command as the user, the backup's and restore's aside: the probe goes before the
    // command.
    const std::string runs = "./scripts/service-user.sh run ";
    std::vector<std::string> steps;
    for (const std::vector<std::string>& block : guideBlocks("")) {
        for (const std::string& line : block) {
            if (line.find(runs) != std::string::npos && line.find(" tar ") == std::string::npos) steps.push_back(line);
        }
    }
    ASSERT_EQ(steps.size(), 2U);
    // The probe goes after the options of run (--input, which asks for root's input).
    const auto step = [&](const std::string& line, const fs::path& probe, const std::string& limit = "") {
        const std::string options = line.find(runs + "--input ") != std::string::npos ? runs + "--input " : runs;
        return belowTheRoot({replaced(line, {{options, options + limit + probe.string() + " "},
                                             {"/opt/moxa/bin/mx-uart-ctl", (shared / "mx-uart-ctl").string()}})});
    };
    const std::string fromOwn = "cd " + quoted(own) + " && timeout 30 env -i HOME=/root LOGNAME=root SHELL=/bin/sh ";
    const std::string rootsPath = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin ";
    const auto fromATerminal = [&](const std::string& line, const fs::path& probe, const std::string& limit = "") {
        writeFile(own / "step.sh", step(line, probe, limit));
        return runCommand(fromOwn + rootsPath + "TRELMAR_ADMINISTRATORS_TOKEN=root-only script -qec " +
                          quoted(fs::path("sh " + (own / "step.sh").string())) + " /dev/null");
    };
    for (const std::string& line : steps) {
        SCOPED_TRACE(line);
        writeFile(own / "ntrip.conf", "Host=caster\nPassword=secret\n", fs::perms(0600));
        writeFile(own / "step.sh", step(line, "env"));
        const CommandRun fromCron = runCommand(fromOwn + "PATH=/usr/bin:/bin sh " + quoted(own / "step.sh"));
        EXPECT_EQ(fromCron.status, 0) << fromCron.output;
        if (line.find("ntrip.conf") != std::string::npos) fs::remove(opt() / "Resources/ntrip.conf");
        writeFile(own / "ntrip.conf", "Host=caster\nPassword=secret\n", fs::perms(0600));
        const CommandRun ran = fromATerminal(line, shared / "probe");
        EXPECT_EQ(ran.status, 0) << ran.output;
    }
    EXPECT_EQ(EngineTest::readWholeFile(opt() / "Resources/ntrip.conf"), "Host=caster\nPassword=secret\n");
    std::size_t recorded = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(reports)) {
        ++recorded;
        const std::string report = EngineTest::readWholeFile(entry.path());
        SCOPED_TRACE(report);
        EXPECT_THAT(report, testing::Not(testing::HasSubstr("fd /dev/pts")));
        EXPECT_THAT(report, testing::Not(testing::HasSubstr("fd /dev/tty")));
        EXPECT_THAT(report, testing::Not(testing::HasSubstr("a controlling terminal")));
        EXPECT_THAT(report, testing::HasSubstr("\nfolder /\n"));
        EXPECT_THAT(report, testing::Not(testing::HasSubstr("TRELMAR_ADMINISTRATORS_TOKEN")));
    }
    EXPECT_EQ(recorded, steps.size());

    const auto began = std::chrono::steady_clock::now();
    const CommandRun stopped = fromATerminal(steps.front(), shared / "stops", "--seconds 3 ");
    EXPECT_NE(stopped.status, 124) << "a step whose process the user stopped did not end\n" << stopped.output;
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(25));
}

// The guide's backup, below the test's root. A file of the user's that is 4 EiB long and takes no space (a sparse
// file, in a tmpfs of the backup's own mount namespace: the test's file system may not hold one that long) holds it
// up no longer than a moment, and what the backup takes holds nothing that the service's user may not read: a file of
// several links in the user's folders that is one more name of a file of root's (as the user may make one where
// fs.protected_hardlinks is 0) leaves its text out of every archive.
TEST_F(ServiceInstall, TheGuidesBackupEndsBesideAnEndlessSparseFileAndTakesNothingTheUserCannotRead) {
    ASSERT_EQ(install(TRELMAR_ENGINE_BINARY).status, 0);
    const std::vector<std::vector<std::string>> blocks = guideBlocks("## Back up and restore");
    ASSERT_FALSE(blocks.empty());
    writeFile(own / "backup.sh", belowTheRoot(blocks[0]));
    writeFile(own / "sparse.sh", "mount -t tmpfs -o mode=0750,uid=" + std::to_string(user.uid) +
                                     ",gid=" + std::to_string(user.gid) + " tmpfs " + quoted(opt() / "Log/Data") +
                                     " && setpriv --reuid=" + user.name + " --regid=" + user.name +
                                     " --clear-groups truncate -s 4E " + quoted(opt() / "Log/Data/huge") + " && bash " +
                                     quoted(own / "backup.sh") + "\n");
    const CommandRun sparse =
        runCommand("timeout 60 unshare --mount --propagation private sh " + quoted(own / "sparse.sh"));
    EXPECT_EQ(sparse.status, 0) << sparse.output;
    const std::string archives = "find " + quoted(own) + " -path '*backup*' -name '*.tar.gz' -exec ";
    EXPECT_EQ(runCommand(archives + "tar -tzf {} \\; | grep -c Log/Data/huge").output, "1\n");

    writeFile(own / "secret", "a-secret-of-roots\n", fs::perms(0600));
    fs::create_hard_link(own / "secret", opt() / "Log/held");
    runCommand("rm -rf " + quoted(own) + "/backup*");
    const CommandRun linked = runBlock(blocks[0]);
    EXPECT_EQ(runCommand(archives + "zcat {} + | grep -ac a-secret-of-roots").output, "0\n") << linked.output;
}

// The guide's backup and restore, below the test's root: the drop-ins of systemctl edit are state too, taken with
// the rest and put back with it. A restore run again (the folder set aside by the last one still there) sets the live
// folder aside in turn and never unpacks over it: what changed since the backup is not in the restored folder.
TEST_F(ServiceInstall, TheGuidesRestorePutsBackTheDropInsAndNeverUnpacksOverTheLiveFolder) {
    ASSERT_EQ(install(TRELMAR_ENGINE_BINARY).status, 0);
    const fs::path dropIns = root / "etc/systemd/system/trelmar.service.d";
    const std::string options = "[Service]\nExecStart=\nExecStart=/opt/trelmar/trelmar --config Harbour\n";
    fs::create_directories(dropIns);
    writeFile(dropIns / "override.conf", options);
    const fs::path saved = opt() / "Configurations/0.kjc";
    const auto save = [&](const fs::path& file, const std::string& text) {
        return asUser(user, [&] {
            writeFile(file, text, fs::perms(0640));
            return 0;
        });
    };
    ASSERT_EQ(save(saved, R"({"Name":"Harbour"})"), 0);
    const std::vector<std::vector<std::string>> blocks = guideBlocks("## Back up and restore");
    ASSERT_EQ(blocks.size(), 2U);
    const CommandRun backup = runBlock(blocks[0]);
    ASSERT_EQ(backup.status, 0) << backup.output;
    // What changes after the backup: the drop-in goes, the configuration is another.
    fs::remove_all(dropIns);
    ASSERT_EQ(save(saved, R"({"Name":"Anchorage"})"), 0);

    for (int restore = 1; restore <= 2; ++restore) {
        SCOPED_TRACE("restore " + std::to_string(restore));
        ASSERT_EQ(save(opt() / "Configurations/after.kjc", R"({"Name":"Since"})"), 0);
        const CommandRun restored = runBlock(blocks[1]);
        EXPECT_EQ(restored.status, 0) << restored.output;
        EXPECT_EQ(EngineTest::readWholeFile(dropIns / "override.conf"), options);
        EXPECT_EQ(EngineTest::readWholeFile(saved), R"({"Name":"Harbour"})");
        EXPECT_EQ(ownerAndMode(saved), user.name + ":" + user.name + " 0640");
        EXPECT_FALSE(fs::exists(opt() / "Configurations/after.kjc")) << restored.output;
        EXPECT_EQ(ownerAndMode(opt() / "trelmar"), "root:" + user.name + " 0750");
    }
}

// The guide's way of reading a trace file: what the engine wrote there (which the service's user may choose) reaches
// root's terminal with its control characters and every byte outside ASCII escaped.
TEST_F(ServiceInstall, TheGuidesTraceReadingShowsControlCharactersEscaped) {
    ASSERT_EQ(install(TRELMAR_ENGINE_BINARY).status, 0);
    ASSERT_EQ(asUser(user,
                     [&] {
                         writeFile(opt() / "Log/Trace/General.log",
                                   "Started\n\033]0;root@vessel\a\033[2J\xe2\x80\xae\xe2\x80\x8broot@vessel:~# \n",
                                   fs::perms(0640));
                         return 0;
                     }),
              0);
    std::vector<std::string> reading;
    for (const std::vector<std::string>& block : guideBlocks("## Day to day")) {
        for (const std::string& line : block) {
            if (line.find("Log/Trace/General.log") != std::string::npos) reading.push_back(line);
        }
    }
    ASSERT_EQ(reading.size(), 1U);
    writeFile(own / "reading.sh", belowTheRoot(reading));
    const CommandRun read = runCommand("timeout 3 sh " + quoted(own / "reading.sh"));
    EXPECT_THAT(read.output, testing::HasSubstr("Started"));
    EXPECT_EQ(read.output.find_first_of("\033\a"), std::string::npos) << read.output;
    EXPECT_EQ(read.output.find("\xe2\x80"), std::string::npos) << read.output;
    EXPECT_THAT(read.output, testing::HasSubstr("^[]0;root@vessel^G"));
}

// The guide's uninstall, below the test's root: it ends every process of the service's user before it removes the
// user (one that keeps changing its pid among them), so that none runs on with the freed uid, and it removes the
// folders that restores set aside (with the secrets they hold) with the rest.
TEST_F(ServiceInstall, TheGuidesUninstallLeavesNoProcessOfTheUserAndNoFolderSetAside) {
    ASSERT_EQ(install(TRELMAR_ENGINE_BINARY).status, 0);
    const uid_t uid = user.uid;
    const fs::path aside = root / "opt/trelmar.replaced.x1Y2z3";
    fs::create_directories(aside / "trelmar/Resources");
    writeFile(aside / "trelmar/Resources/ntrip.conf", "Password=secret\n", fs::perms(0600));
    const fs::path heartbeat = shared / "heartbeat";
    writeFile(heartbeat, "", fs::perms(0666));
    const UserProcess process(user, changesItsPid(heartbeat));
    const std::vector<std::vector<std::string>> blocks = guideBlocks("## Uninstall");
    ASSERT_EQ(blocks.size(), 1U);
    const CommandRun uninstall = runBlock(blocks[0]);
    EXPECT_EQ(uninstall.status, 0) << uninstall.output;
    EXPECT_TRUE(stopsGrowing(heartbeat)) << "a process of the user runs on";
    EXPECT_THAT(processesOf(uid), testing::IsEmpty());
    EXPECT_EQ(::getpwnam(user.name.c_str()), nullptr);
    EXPECT_FALSE(fs::exists(opt()));
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_FALSE(fs::exists(root / "etc/tmpfiles.d/trelmar.conf"));
    EXPECT_FALSE(fs::exists(root / "etc/systemd/system/trelmar.service"));
}

// A process of the service's user puts a symbolic link to a folder of root's in place of each folder of the layout that
// it can rename, one after the other (Log, the folders below it, and the others below the program's); the folder of
// root's holds files last written 200 days ago, with the names of the layout's folders below it. Root's
// systemd-tmpfiles --clean (each day), --create (at each boot) and --remove, with the installed file and the machine's
// paths (the test's root mounted on /opt in a mount namespace of its own), leave every file of root's as it was.
TEST_F(ServiceInstall, TheUsersLinksInPlaceOfTheLayoutsFoldersLeadRootsTmpfilesToNoFileOfItsOwn) {
    ASSERT_EQ(install(TRELMAR_ENGINE_BINARY).status, 0);
    const fs::path roots = own / "roots";
    const std::vector<std::string> rootsFiles{"old.txt", "Data/old.txt", "Archive/old.txt", "Trace/old.txt"};
    writeFile(own / "tmpfiles.sh",
              "mount --bind " + quoted(root / "opt") + " /opt && for mode in clean create remove; " +
                  "do systemd-tmpfiles --$mode - < " + quoted(root / "etc/tmpfiles.d/trelmar.conf") + "; done\n");
    for (const char* folder :
         {"Log", "Log/Trace", "Log/Archive", "Log/Data", "Resources", "Configurations", "Common"}) {
        SCOPED_TRACE(folder);
        for (const std::string& file : rootsFiles) {
            fs::create_directories((roots / file).parent_path());
            writeFile(roots / file, "root's");
            fs::last_write_time(roots / file, fs::file_time_type::clock::now() - std::chrono::hours(24 * 200));
        }
        const fs::path path = opt() / folder;
        const fs::path aside = opt() / ".aside";
        const int swapped = asUser(user, [&] {
            if (::rename(path.c_str(), aside.c_str()) != 0) return 1;
            return ::symlink(roots.c_str(), path.c_str()) == 0 ? 0 : 2;
        });
        const CommandRun applied =
            runCommand("unshare --mount --propagation private sh " + quoted(own / "tmpfiles.sh"));
        for (const std::string& file : rootsFiles) {
            EXPECT_EQ(ownerAndMode(roots / file), "root:root 0644")
                << "after a swap of " << folder << ": " << swapped << "\n"
                << applied.output;
        }
        if (swapped == 0) {
            fs::remove(path);
            fs::rename(aside, path);
        }
    }
}

// A process of the user whose first thread has ended (a zombie leader) while another one kills, or stops, every other
// process of the user as fast as it finds them: ending the user's processes ends it all the same, each of 3 times, in a
// bounded time, and no thread of the user is left.
TEST_F(ServiceInstall, EndingTheUsersProcessesEndsAZombieLeaderThatKillsOrStopsWhatEndsIt) {
    ASSERT_EQ(install(TRELMAR_ENGINE_BINARY).status, 0);
    const std::string end =
        "bash " + quoted(sourceDirectory / "scripts/service-user.sh") + " --user " + user.name + " end";
    for (const int signal : {SIGKILL, SIGSTOP}) {
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE(std::string(signal == SIGKILL ? "kills" : "stops") + ", round " + std::to_string(round));
            UserProcess attacker(user, zombieLeaderSignallingOthers(signal));
            ASSERT_THAT(liveThreadsOf(user.uid), testing::Not(testing::IsEmpty()));
            const auto began = std::chrono::steady_clock::now();
            const CommandRun ended = runCommand("timeout 60 " + end);
            EXPECT_EQ(ended.status, 0) << ended.output;
            EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15));
            EXPECT_THAT(liveThreadsOf(user.uid), testing::IsEmpty()) << ended.output;
            attacker.stop();
        }
    }
}

// The guide's uninstall beside such a process (one that kills what ends it): it ends it and leaves nothing of the
// service's: no thread of the user, no user, no layout, unit or tmpfiles.d file.
TEST_F(ServiceInstall, TheGuidesUninstallEndsAZombieLeaderThatKillsWhatEndsItAndLeavesNothingOfTheService) {
    ASSERT_EQ(install(TRELMAR_ENGINE_BINARY).status, 0);
    const uid_t uid = user.uid;
    UserProcess attacker(user, zombieLeaderSignallingOthers(SIGKILL));
    const std::vector<std::vector<std::string>> blocks = guideBlocks("## Uninstall");
    ASSERT_EQ(blocks.size(), 1U);
    const CommandRun uninstall = runBlock(blocks[0], "timeout 120 ");
    EXPECT_EQ(uninstall.status, 0) << uninstall.output;
    EXPECT_THAT(liveThreadsOf(uid), testing::IsEmpty()) << uninstall.output;
    attacker.stop();
    EXPECT_EQ(::getpwnam(user.name.c_str()), nullptr) << uninstall.output;
    EXPECT_FALSE(fs::exists(opt()));
    EXPECT_FALSE(fs::exists(root / "etc/tmpfiles.d/trelmar.conf"));
    EXPECT_FALSE(fs::exists(root / "etc/systemd/system/trelmar.service"));
}

// The uninstall removes nothing while a process of the user may still run: where ending them fails (a stand-in for
// the ending, in a clone of the scripts), it says so and leaves the user, the layout, the unit and the tmpfiles.d file;
// run again once they can be ended, it removes them all.
TEST_F(ServiceInstall, TheUninstallRemovesNothingUntilTheUsersProcessesHaveEnded) {
    ASSERT_EQ(install(TRELMAR_ENGINE_BINARY).status, 0);
    const fs::path clone = shared / "clone";
    copyScripts(clone);
    writeFile(clone / "scripts/service-user.sh", "#!/bin/sh\necho 'a thread left: 4242/4243 (held, D)' >&2\nexit 1\n",
              fs::perms(0755));
    const std::string uninstall =
        "bash " + quoted(clone / "scripts/uninstall-service.sh") + " --root " + quoted(root) + " --user " + user.name;
    const CommandRun refused = runCommand(uninstall);
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_THAT(refused.output, testing::HasSubstr("4242/4243 (held, D)"));
    EXPECT_THAT(refused.output, testing::HasSubstr("nothing more is removed"));
    EXPECT_NE(::getpwnam(user.name.c_str()), nullptr);
    expectLayout();

    fs::copy_file(sourceDirectory / "scripts/service-user.sh", clone / "scripts/service-user.sh",
                  fs::copy_options::overwrite_existing);
    const CommandRun removed = runCommand(uninstall);
    EXPECT_EQ(removed.status, 0) << removed.output;
    EXPECT_EQ(::getpwnam(user.name.c_str()), nullptr);
    EXPECT_FALSE(fs::exists(opt()));
    EXPECT_FALSE(fs::exists(root / "etc/tmpfiles.d/trelmar.conf"));
    EXPECT_FALSE(fs::exists(root / "etc/systemd/system/trelmar.service"));
    EXPECT_THAT(removed.output, testing::HasSubstr("/root/trelmar.previous"));
    // What the user's uid still owns is named with the command that lists it on every file system (/tmp, /dev/shm).
    EXPECT_THAT(removed.output, testing::HasSubstr("-prune -o -uid " + std::to_string(user.uid) + " -print)"));
    EXPECT_THAT(removed.output, testing::Not(testing::HasSubstr("\necho"))) << removed.output;
}

// A step run as the user gets no descriptor of root's but its input and output: not one above 254, not root's input
// when that is no terminal (a script fed to root's shell, whose next line the step would read) unless the step asks
// for it, and its output through a pipe, not the file of root's that it goes to.
TEST_F(ServiceInstall, AStepGetsNoDescriptorOfRootsAndNoInputItDidNotAskFor) {
    ASSERT_EQ(install(TRELMAR_ENGINE_BINARY).status, 0);
    const std::string run =
        "bash " + quoted(sourceDirectory / "scripts/service-user.sh") + " --user " + user.name + " run ";
    writeFile(own / "secret", "a-secret-of-roots\n", fs::perms(0600));
    writeFile(own / "high.sh",
              "exec 300<" + quoted(own / "secret") + " && " + run + "bash -c 'cat <&300; ls -l /proc/self/fd/'\n");
    const CommandRun high = runCommand("cd / && bash " + quoted(own / "high.sh"));
    EXPECT_THAT(high.output, testing::Not(testing::HasSubstr("a-secret-of-roots"))) << high.output;
    EXPECT_THAT(high.output, testing::Not(testing::HasSubstr(own.string()))) << high.output;

    writeFile(own / "steps.sh", run + "sh -c 'read -r line; echo \"the step read: $line\"'\necho root\\'s next line\n");
    const CommandRun fed = runCommand("cd / && bash < " + quoted(own / "steps.sh"));
    EXPECT_THAT(fed.output, testing::Not(testing::HasSubstr("the step read: echo"))) << fed.output;
    EXPECT_THAT(fed.output, testing::HasSubstr("root's next line")) << fed.output;

    writeFile(own / "account", "Password=asked for\n", fs::perms(0600));
    const CommandRun asked = runCommand("cd / && " + run + "--input cat < " + quoted(own / "account"));
    EXPECT_EQ(asked.status, 0) << asked.output;
    EXPECT_THAT(asked.output, testing::HasSubstr("Password=asked for"));
    const CommandRun toAFile =
        runCommand("cd / && " + run + "sh -c 'readlink /proc/self/fd/0 /proc/self/fd/1' > " + quoted(own / "written"));
    EXPECT_EQ(toAFile.status, 0) << toAFile.output;
    EXPECT_THAT(EngineTest::readWholeFile(own / "written"), testing::MatchesRegex("/dev/null\npipe:.*\n"));
}

// A process of the user outside a step takes the step's output descriptor from it (pidfd_getfd, as a process of the
// same user may where the kernel lets it trace it) and writes to it for ever, as a process taken over could after the
// step has ended: what it writes reaches the file that root's output goes to only while the step runs, and run ends.
TEST_F(ServiceInstall, AStepsOutputTakenByAnotherProcessOfTheUserReachesNothingOfRootsOnceTheStepHasEnded) {
    std::string scope = "0";
    std::ifstream("/proc/sys/kernel/yama/ptrace_scope") >> scope;
    if (scope != "0") GTEST_SKIP() << "Yama's ptrace_scope is " << scope << ": no process takes another's descriptor";
    ASSERT_EQ(install(TRELMAR_ENGINE_BINARY).status, 0);
    const UserProcess taker(user, [](const std::function<void()>& started) {
        started();
        std::set<pid_t> taken{::getpid()};
        std::vector<int> descriptors;
        for (;;) {
            std::error_code error;
            for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
                const std::string name = entry.path().filename().string();
                if (name.find_first_not_of("0123456789") != std::string::npos) continue;
                const pid_t pid = std::stoi(name);
                if (taken.contains(pid)) continue;
                const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
                if (process < 0) continue;
                const int output = static_cast<int>(::syscall(SYS_pidfd_getfd, process, 1, 0));
                ::close(process);
                if (output < 0) continue;
                taken.insert(pid);
                descriptors.push_back(output);
            }
            for (const int output : descriptors) {
                if (::write(output, "after the step\n", 15) < 0) continue;
            }
            ::usleep(1000);
        }
    });
    const fs::path archive = own / "archive";
    const auto began = std::chrono::steady_clock::now();
    const CommandRun run =
        runCommand("cd / && bash " + quoted(sourceDirectory / "scripts/service-user.sh") + " --user " + user.name +
                   " run sh -c 'echo in the step; sleep 1' > " + quoted(archive));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    const std::uintmax_t size = fs::file_size(archive);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(fs::file_size(archive), size) << "the file grew after the step had ended";
    // The taker may write before the step's own line: that line reaches the file all the same.
    EXPECT_THAT(EngineTest::readWholeFile(archive), testing::HasSubstr("in the step\n"));
}

// The guide's backup, its step as the user preceded by a probe that records the step's descriptors: none of them is
// the archive that root writes.
TEST_F(ServiceInstall, TheGuidesBackupLeavesTheStepNoDescriptorOfTheArchive) {
    ASSERT_EQ(install(TRELMAR_ENGINE_BINARY).status, 0);
    const fs::path reports = shared / "reports";
    fs::create_directory(reports);
    fs::permissions(reports, fs::perms(01777));
    writeFile(shared / "probe", stepProbe(reports, false), fs::perms(0755));
    std::vector<std::string> block = guideBlocks("## Back up and restore").at(0);
    for (std::string& line : block)
        line = replaced(line,
                        {{" run --seconds 3600 tar ", " run --seconds 3600 " + (shared / "probe").string() + " tar "}});
    const CommandRun backup = runBlock(block);
    ASSERT_EQ(backup.status, 0) << backup.output;
    std::string recorded;
    for (const fs::directory_entry& entry : fs::directory_iterator(reports)) {
        recorded += EngineTest::readWholeFile(entry.path());
    }
    EXPECT_THAT(recorded, testing::HasSubstr("fd "));
    EXPECT_THAT(recorded, testing::Not(testing::HasSubstr("trelmar.tar.gz"))) << recorded;
    EXPECT_GT(fs::file_size(own / "backup/trelmar.tar.gz"), 0U);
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

    // The user runs a clone of its own reach.
    copyScripts(shared / "clone");
    const CommandRun notRoot = runCommand("setpriv --reuid=" + user.name + " --regid=" + user.name +
                                          " --init-groups bash " + quoted(shared / "clone/scripts/install-service.sh") +
                                          " --program " + quoted(TRELMAR_ENGINE_BINARY) + " --root " + quoted(root));
    EXPECT_EQ(notRoot.status, 1);
    EXPECT_THAT(notRoot.output, testing::HasSubstr("install-service.sh: run it as root"));

    const std::string script = quoted(installScript) + " --program " + quoted(TRELMAR_ENGINE_BINARY);
    for (const std::string& machineRoot : {std::string(), std::string(" --root /")}) {
        const CommandRun testUserOnThisMachine = runCommand("bash " + script + machineRoot + " --user " + user.name);
        EXPECT_EQ(testUserOnThisMachine.status, 1) << machineRoot;
        EXPECT_THAT(testUserOnThisMachine.output, testing::HasSubstr("the unit runs as trelmar")) << machineRoot;
    }
}

}  // namespace

}  // namespace ServiceInstallTestFile

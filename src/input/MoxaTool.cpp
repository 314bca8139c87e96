#include "input/MoxaTool.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/FileStream.h"
#include "core/StringUtils.h"
#include "input/MoxaTrace.h"
#include "socketcomms/ScopeExit.h"

namespace Trelmar::Input {

namespace fs = std::filesystem;
using Halvorn::SocketComms::ScopeExit;

namespace {

constexpr std::string_view folderKey = "Folder";

// Through the system call: this C library's header declares the wrapper without C linkage.
int openProcessDescriptor(pid_t process) { return static_cast<int>(::syscall(SYS_pidfd_open, process, 0U)); }

std::string systemMessage(int error) { return std::system_category().message(error); }

std::string commandText(const std::vector<std::string>& arguments) {
    std::string text = MoxaTool::programName;
    for (const std::string& argument : arguments) text += " " + argument;
    return text;
}

// Waits until the process behind the descriptor has ended; false when the time ran out first.
bool waitForExit(int processDescriptor, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd entry{processDescriptor, POLLIN, 0};
        const int ready = ::poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

MoxaTool::MoxaTool(fs::path folder, std::chrono::milliseconds runLimit)
    : folder(std::move(folder)), runLimit(runLimit) {}

fs::path MoxaTool::readFolderSetting(const fs::path& settingsFile) {
    Halvorn::Core::InputFile stream(settingsFile);
    std::string line;
    while (std::getline(stream, line)) {
        const std::string_view text = Halvorn::String::trim(line);
        if (text.empty() || text.front() == '#') continue;
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos || Halvorn::String::trim(text.substr(0, equals)) != folderKey) continue;
        const fs::path value(Halvorn::String::trim(text.substr(equals + 1)));
        // A relative folder would depend on where the engine was started from.
        return value.is_absolute() ? value : fs::path();
    }
    return {};
}

bool MoxaTool::isAvailable() {
    std::lock_guard lock(availabilityMutex);
    if (available) return *available;
    bool answer = false;
    // fs::is_directory and fs::is_regular_file report a missing path as false and throw for any other failure,
    // which leaves the answer undecided.
    if (!folder.empty() && folder.is_absolute() && fs::is_directory(folder)) {
        const fs::path program = getProgramPath();
        if (fs::is_regular_file(program) && ::access(program.c_str(), X_OK) == 0) answer = run({"-p", "0"});
    }
    available = answer;
    return answer;
}

bool MoxaTool::run(const std::vector<std::string>& arguments) {
    const std::optional<std::string> failure = execute(arguments);
    if (!failure) return true;
    traceMoxaPC(commandText(arguments) + ": " + *failure);
    traceMoxaPC("Sending command to moxa pc Failed");
    return false;
}

std::optional<std::string> MoxaTool::execute(const std::vector<std::string>& arguments) {
    const std::string program = getProgramPath().string();
    std::vector<char*> argumentVector;
    argumentVector.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argumentVector.push_back(const_cast<char*>(argument.c_str()));
    argumentVector.push_back(nullptr);

    posix_spawnattr_t attributes;
    if (const int error = ::posix_spawnattr_init(&attributes); error != 0) {
        return "could not be started: " + systemMessage(error);
    }
    ScopeExit destroyAttributes([&attributes] { ::posix_spawnattr_destroy(&attributes); });
    // A process group of its own, so that a tool that hangs is stopped together with whatever it started; no
    // blocked signals and default handling of those the engine ignores or handles, whatever the calling thread
    // has set for itself.
    sigset_t noSignals;
    ::sigemptyset(&noSignals);
    sigset_t defaultSignals;
    ::sigemptyset(&defaultSignals);
    for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD}) ::sigaddset(&defaultSignals, signal);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawnattr_setsigmask(&attributes, &noSignals);
    ::posix_spawnattr_setsigdefault(&attributes, &defaultSignals);

    // Only the console is handed down: the engine's sockets (the library opens them without close-on-exec) would
    // otherwise stay open in the tool, so a port the engine closes could still accept while the tool runs.
    posix_spawn_file_actions_t actions;
    if (const int error = ::posix_spawn_file_actions_init(&actions); error != 0) {
        return "could not be started: " + systemMessage(error);
    }
    ScopeExit destroyActions([&actions] { ::posix_spawn_file_actions_destroy(&actions); });
    ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    pid_t child = -1;
    if (const int error = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argumentVector.data(), environ);
        error != 0) {
        return "could not be started: " + systemMessage(error);
    }

    // The child stays unreaped until the waitpid below, so neither its process id nor its group can be reused
    // while it is being waited for or killed.
    std::optional<std::string> failure;
    const int processDescriptor = openProcessDescriptor(child);
    if (processDescriptor < 0) {
        failure = "could not be waited for: " + systemMessage(errno);
    } else {
        if (!waitForExit(processDescriptor, runLimit)) {
            failure = "still running after " + std::to_string(runLimit.count()) + " ms, stopped";
        }
        ::close(processDescriptor);
    }
    if (failure) ::kill(-child, SIGKILL);

    int status = 0;
    pid_t reaped = -1;
    do {
        reaped = ::waitpid(child, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (failure) return failure;
    if (reaped != child) return "could not be waited for: " + systemMessage(errno);
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0) return std::nullopt;
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return "ended abnormally";
}

}  // namespace Trelmar::Input

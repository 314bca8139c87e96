#pragma once

// Runs the real engine binary end to end: a temporary runtime directory laid out as the run script does
// (the program, Resources/, Common/, Log/), the process started with its output captured, a wait for the
// configuration port, signals, the exit code. Tests that use it take the ctest resource lock "port9090".
//
// The engine opens its configuration port before its start-up has ended, and a client of that moment is sent the
// state the start-up ends in after its greeting. So that every test meets that moment, the run with
// TRELMAR_TEST_HOLD_STARTUP=1 in its environment holds the start-up of each engine that has nothing to start (no
// argument, no auto-start file) open from the moment its port opens: as a service manager that reads its
// notifications late holds it, at its "ready". The hold ends when a client of the test sends its first frame, which
// then waits until the start-up has ended, or when the test waits for anything else of the engine.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>

#include "app/NotifySocket.h"
#include "core/JSON.h"
#include "support/CommandLine.h"

#ifndef TRELMAR_ENGINE_BINARY
#error "TRELMAR_ENGINE_BINARY must name the engine program"
#endif

extern char** environ;

namespace EngineTest {

constexpr std::uint16_t configurationPort = 9090;
// Only a guard against a hung engine: every wait ends as soon as its condition holds.
constexpr std::chrono::seconds failsafe{60};

// Whether something accepts TCP connections on 127.0.0.1:port right now.
inline bool portAccepts(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

inline std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A "Save" frame's configuration: the receiver model at the address, and one monitoring output over WebSocket on
// the port.
inline std::string monitoredConfiguration(std::string_view name, std::string_view address, std::string_view model,
                                          std::uint16_t monitoringPort) {
    return R"({"Configuration":{"Pelidor":{"Name":")" + std::string(name) + R"(","IP":")" + std::string(address) +
           R"(","Receiver":")" + std::string(model) + R"(","Outputs":[{"Type":"VMS","OutputMethod":"WebSocket","Port":)" +
           std::to_string(monitoringPort) + "}]}}}";
}

// Whether this run holds the engines' start-ups open (see above).
inline bool startUpsHeldInThisRun() {
    const char* value = std::getenv("TRELMAR_TEST_HOLD_STARTUP");
    return value != nullptr && std::string_view(value) == "1";
}

// An engine's start-up held at its "ready": a notify socket whose queue is full. Once released, it takes every
// notification the engine sends from then on.
class StartUpHold {
public:
    StartUpHold() { manager.fill(); }

    const std::string& notifySocket() const { return manager.name(); }

    void release() {
        if (reader.joinable()) return;
        reader = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) manager.receive(std::chrono::milliseconds(50));
        });
    }

private:
    NotifySocket manager{NotifySocket::Kind::Abstract};
    std::jthread reader;
};

class EngineProcess {
public:
    // Lays out a fresh runtime directory with a link to the engine program (the program's directory is the
    // runtime directory, since the engine takes its directory from the path it was started by).
    EngineProcess() {
        std::string pattern = (std::filesystem::temp_directory_path() / "trelmar-engine-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root = pattern;
        std::filesystem::create_directories(root / "Resources");
        std::filesystem::create_directories(root / "Common");
        std::filesystem::create_directories(root / "Log");
        std::filesystem::create_symlink(TRELMAR_ENGINE_BINARY, program());
    }

    ~EngineProcess() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        forgetHold();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
        std::filesystem::remove(stdoutPath(), ignored);
        std::filesystem::remove(stderrPath(), ignored);
    }

    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    const std::filesystem::path& directory() const { return root; }
    std::filesystem::path program() const { return root / "trelmar"; }
    std::filesystem::path path(std::string_view relative) const { return root / relative; }

    // Writes a file below the runtime directory, creating its directories.
    void writeFile(std::string_view relative, std::string_view contents) const {
        std::filesystem::path file = path(relative);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;
    }
    std::string readFile(std::string_view relative) const { return readWholeFile(path(relative)); }

    // Sets a variable of the engine's environment for the starts that follow, over the test's own environment.
    void setEnvironment(const std::string& name, std::string value) { environment[name] = std::move(value); }

    // Starts the engine with the arguments; its standard output and error go to files of the test.
    void start(const std::vector<std::string>& arguments = {}) {
        if (pid > 0) throw std::logic_error("engine already started");
        const TestSupport::CommandLine command(program().string(), arguments);
        startUpsBefore = startUpsEnded();
        forgetHold();
        if (startUpsHeldInThisRun() && arguments.empty() && !environment.contains("NOTIFY_SOCKET") &&
            !std::filesystem::exists(path("Resources/autostart.kif"))) {
            hold = std::make_unique<StartUpHold>();
            std::lock_guard lock(heldMutex());
            held().push_back(this);
        }

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // Nothing else of the test process (its peers' sockets and terminals, the test runner's files) reaches it.
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        // The engine starts as from a shell: no blocked signals, default dispositions.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGQUIT);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        // The working directory is the test's, not the runtime directory: the engine must not rely on it.
        std::vector<std::string> variables;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string_view entry(*variable);
            if (!environment.contains(std::string(entry.substr(0, entry.find('='))))) variables.emplace_back(entry);
        }
        for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
        if (hold) variables.push_back("NOTIFY_SOCKET=" + hold->notifySocket());
        std::vector<char*> envp;
        for (std::string& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        int error = ::posix_spawn(&pid, command.program(), &actions, &attributes, command.argv(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (error != 0) {
            pid = -1;
            throw std::runtime_error("posix_spawn failed: " + std::to_string(error));
        }
    }

    // Waits until the configuration port accepts connections; false when the engine ended first.
    bool waitForPort(std::chrono::seconds limit = failsafe) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!running()) return false;
            if (portAccepts(configurationPort)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Waits until standard output holds text; false when the engine ended without it.
    bool waitForOutput(std::string_view text, std::chrono::seconds limit = failsafe) {
        return waitFor([&] { return output().find(text) != std::string::npos; }, limit);
    }

    // Waits until the trace file of the channel holds text (for lines that are not echoed; "General" gets
    // "Trelmar Version ..." once start-up is complete); false when the engine ended without it.
    bool waitForTrace(std::string_view channel, std::string_view text, std::chrono::seconds limit = failsafe) {
        return waitFor([&] { return traceLog(channel).find(text) != std::string::npos; }, limit);
    }

    // Waits until the start-up of this run has ended (the engine then traces its version line); false when the engine
    // ended (or the limit passed) without it.
    bool waitForStartUp(std::chrono::seconds limit = failsafe) {
        return waitFor([&] { return startUpsEnded() > startUpsBefore; }, limit);
    }

    // Lets every held start-up end, and waits until it has (see above).
    static void endHeldStartUps() {
        std::vector<EngineProcess*> engines;
        {
            std::lock_guard lock(heldMutex());
            engines.swap(held());
        }
        for (EngineProcess* engine : engines) engine->waitForStartUp();
    }

    // Waits until the condition holds; false when the engine ended (or the limit passed) without it.
    template <typename Condition>
    bool waitFor(Condition condition, std::chrono::seconds limit = failsafe) {
        releaseHold();
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition()) return true;
            if (!running()) return condition();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // The engine's process id while it runs (or until it has been reaped); -1 otherwise.
    pid_t processId() const { return pid; }

    void signal(int number) {
        releaseHold();
        if (pid > 0) ::kill(pid, number);
    }

    // Whether the engine still runs; reaps it when it has ended.
    bool running() {
        if (pid <= 0) return false;
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == 0) return true;
        if (done == pid) record(status);
        return false;
    }

    // The exit code once the engine has ended (128 + n for a death by signal n); empty on time-out.
    std::optional<int> wait(std::chrono::seconds limit = failsafe) {
        releaseHold();
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (running()) {
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return exitCode;
    }

    // Starts the engine and waits for its end.
    std::optional<int> run(const std::vector<std::string>& arguments = {}) {
        start(arguments);
        return wait();
    }

    // The number of threads the running engine has now; 0 when it does not run.
    int threadCount() const {
        if (pid <= 0) return 0;
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
        }
        return 0;
    }

    std::string output() const { return readWholeFile(stdoutPath()); }
    std::string errors() const { return readWholeFile(stderrPath()); }
    std::string traceLog(std::string_view channel) const {
        return readFile("Log/Trace/" + std::string(channel) + ".log");
    }

private:
    // The version lines in the trace so far: one for each start-up that has ended in this directory.
    std::size_t startUpsEnded() const {
        const std::string trace = traceLog("General");
        std::size_t lines = 0;
        for (auto at = trace.find(",Trelmar Version "); at != std::string::npos;
             at = trace.find(",Trelmar Version ", at + 1)) {
            ++lines;
        }
        return lines;
    }

    static std::mutex& heldMutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<EngineProcess*>& held() {
        static std::vector<EngineProcess*> engines;
        return engines;
    }
    void releaseHold() {
        if (hold) hold->release();
        std::lock_guard lock(heldMutex());
        std::erase(held(), this);
    }
    void forgetHold() {
        releaseHold();
        hold.reset();
    }

    std::filesystem::path stdoutPath() const { return root.parent_path() / (root.filename().string() + ".out"); }
    std::filesystem::path stderrPath() const { return root.parent_path() / (root.filename().string() + ".err"); }

    void record(int status) {
        if (WIFEXITED(status)) exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) exitCode = 128 + WTERMSIG(status);
        pid = -1;
    }

    std::filesystem::path root;
    std::map<std::string, std::string> environment;
    pid_t pid = -1;
    std::optional<int> exitCode;
    std::size_t startUpsBefore = 0;
    std::unique_ptr<StartUpHold> hold;
};

// A configuration client on the engine's WebSocket port.
class ClientConnection {
public:
    explicit ClientConnection(std::uint16_t port = configurationPort)
        : session("127.0.0.1", port), request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPRequest::HTTP_1_1) {
        socket = std::make_unique<Poco::Net::WebSocket>(session, request, response);
    }

    void sendText(std::string_view text) {
        EngineProcess::endHeldStartUps();
        socket->sendFrame(text.data(), static_cast<int>(text.size()), Poco::Net::WebSocket::FRAME_TEXT);
    }

    // The next text frame; empty when the engine closed the connection or nothing came within the limit.
    std::optional<std::string> receiveText(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
        if (!unread.empty()) {
            std::string text = std::move(unread.front());
            unread.pop_front();
            return text;
        }
        socket->setReceiveTimeout(
            Poco::Timespan(static_cast<long>(limit.count() / 1000), static_cast<long>(limit.count() % 1000) * 1000));
        std::vector<char> buffer(1 << 20);
        while (true) {
            int flags = 0;
            int received = 0;
            try {
                received = socket->receiveFrame(buffer.data(), static_cast<int>(buffer.size()), flags);
            } catch (const Poco::TimeoutException&) {
                return std::nullopt;
            } catch (const Poco::Net::NetException&) {
                return std::nullopt;
            }
            int opcode = flags & Poco::Net::WebSocket::FRAME_OP_BITMASK;
            if (received <= 0 && opcode != Poco::Net::WebSocket::FRAME_OP_TEXT) return std::nullopt;
            if (opcode == Poco::Net::WebSocket::FRAME_OP_CLOSE) return std::nullopt;
            if (opcode == Poco::Net::WebSocket::FRAME_OP_TEXT) return std::string(buffer.data(), received);
        }
    }

    // Sends a ping and waits for the engine's pong, as a client's keepalive does; false when none came within the
    // limit or the connection ended. Text frames that come meanwhile are kept for receiveText.
    bool ping(std::chrono::milliseconds limit) {
        constexpr std::string_view payload = "keepalive";
        socket->sendFrame(payload.data(), static_cast<int>(payload.size()),
                          int{Poco::Net::WebSocket::FRAME_FLAG_FIN} | Poco::Net::WebSocket::FRAME_OP_PING);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::vector<char> buffer(1 << 20);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            socket->setReceiveTimeout(
                Poco::Timespan(static_cast<long>(left.count() / 1000), static_cast<long>(left.count() % 1000) * 1000));
            int flags = 0;
            int received = 0;
            try {
                received = socket->receiveFrame(buffer.data(), static_cast<int>(buffer.size()), flags);
            } catch (const Poco::TimeoutException&) {
                return false;
            } catch (const Poco::Net::NetException&) {
                return false;
            }
            const int opcode = flags & Poco::Net::WebSocket::FRAME_OP_BITMASK;
            if (opcode == Poco::Net::WebSocket::FRAME_OP_PONG) {
                return std::string_view(buffer.data(), static_cast<std::size_t>(received)) == payload;
            }
            if (opcode == Poco::Net::WebSocket::FRAME_OP_TEXT) unread.emplace_back(buffer.data(), received);
            if (opcode == Poco::Net::WebSocket::FRAME_OP_CLOSE || received <= 0) return false;
        }
        return false;
    }

    void close() { socket->shutdown(); }

private:
    // Text frames read while a ping waited for its pong.
    std::deque<std::string> unread;
    Poco::Net::HTTPClientSession session;
    Poco::Net::HTTPRequest request;
    Poco::Net::HTTPResponse response;
    std::unique_ptr<Poco::Net::WebSocket> socket;
};

// The next message of the configuration channel that has the member, within the limit; other messages are skipped.
inline std::optional<Halvorn::String::JSON> nextMessageWith(ClientConnection& pelidor, std::string_view member,
                                                            std::chrono::seconds limit = failsafe) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto text = pelidor.receiveText(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        if (!text) return std::nullopt;
        Halvorn::String::JSON message = Halvorn::String::JSON::parse(*text);
        if (message.find(member) != nullptr) return message;
    }
    return std::nullopt;
}

// The next state message ("Mode") of the configuration channel within the limit; other messages are skipped.
inline std::optional<Halvorn::String::JSON> nextStateMessage(ClientConnection& pelidor,
                                                             std::chrono::seconds limit = failsafe) {
    return nextMessageWith(pelidor, "Mode", limit);
}

// Everything the engine sends a client that has just connected, up to the end of its start-up, in order: the greeting
// (the state message, and the running configuration's document), and for a client greeted before the start-up had
// ended also the start-up's status, and the state and document it ends in. So a client may connect as soon as the port
// accepts, and reads each reply to its commands in turn. The engine sends all of that before it traces the end of its
// start-up; the answer to a probe sent after it (the export of a name that no slot holds) marks the end of it. Empty
// when the engine sent nothing or ended first.
inline std::vector<Halvorn::String::JSON> readGreeting(EngineProcess& engine, ClientConnection& pelidor) {
    using Halvorn::String::JSON;
    constexpr std::string_view probe = R"({"Export":"?greeting"})";
    constexpr std::string_view probed = R"({"Export":["?greeting.kjc",""]})";
    // Read first, so that a client that connects before the start-up has ended is greeted before it ends.
    std::optional<std::string> text = pelidor.receiveText(failsafe);
    if (!text || !engine.waitForStartUp()) return {};
    pelidor.sendText(probe);
    std::vector<JSON> messages;
    for (; text && *text != probed; text = pelidor.receiveText(failsafe)) messages.push_back(JSON::parse(*text));
    if (!text) return {};
    return messages;
}

// The state message that the greeting ends in (see readGreeting); empty when there is none.
inline std::optional<Halvorn::String::JSON> greet(EngineProcess& engine, ClientConnection& pelidor) {
    std::optional<Halvorn::String::JSON> state;
    for (Halvorn::String::JSON& message : readGreeting(engine, pelidor)) {
        if (message.find("Mode") != nullptr) state = std::move(message);
    }
    return state;
}

}  // namespace EngineTest

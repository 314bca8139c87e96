#pragma once

// Helpers for tests of the socket servers: an encoder that records what it is told, and child processes
// (the python3-websockets client, curl) whose output lines the test reads as they come.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "socketcomms/BaseEncoder.h"
#include "support/LineReader.h"

extern char** environ;

namespace Halvorn::SocketComms::Testing {

using namespace std::chrono_literals;

// Long enough never to fail a sound run on a loaded machine; only a broken server waits it out.
constexpr auto patience = 20s;

class RecordingEncoder : public BaseEncoder {
public:
    using ConnectHook = std::function<void(ISocketConnection&)>;
    using ReceiveHook = std::function<void(std::string_view, ISocketConnection&)>;

    // Hooks may be set while the server runs: they are swapped and read under the recorder's lock.
    void setConnectHook(ConnectHook hook) {
        std::lock_guard lock(mutex);
        connectHook = std::move(hook);
    }
    void setReceiveHook(ReceiveHook hook) {
        std::lock_guard lock(mutex);
        receiveHook = std::move(hook);
    }

    // Recorded after the base class listed the client, so a test that saw the connect can broadcast to it.
    void onClientConnect(ISocketConnection& connection) override {
        ConnectHook hook;
        {
            std::lock_guard lock(mutex);
            hook = connectHook;
        }
        if (hook) hook(connection);
        {
            std::lock_guard lock(mutex);
            live.push_back(&connection);
        }
        BaseEncoder::onClientConnect(connection);
        {
            std::lock_guard lock(mutex);
            ++connects;
        }
        changed.notify_all();
    }
    void onClientDisconnect(ISocketConnection& connection) override {
        BaseEncoder::onClientDisconnect(connection);
        {
            std::lock_guard lock(mutex);
            ++disconnects;
            std::erase(live, &connection);
        }
        changed.notify_all();
    }
    void onClientReceived(std::string_view data, ISocketConnection& connection) override {
        ReceiveHook hook;
        {
            std::lock_guard lock(mutex);
            received.emplace_back(data);
            hook = receiveHook;
        }
        changed.notify_all();
        if (hook) hook(data, connection);
    }

    using BaseEncoder::sendAll;

    // Waits until the predicate, evaluated under the recorder's lock, holds; false after `patience`.
    template <typename Predicate>
    bool waitFor(Predicate predicate) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, patience, [&] { return predicate(*this); });
    }

    int connectCount() {
        std::lock_guard lock(mutex);
        return connects;
    }
    int disconnectCount() {
        std::lock_guard lock(mutex);
        return disconnects;
    }
    std::vector<std::string> receivedChunks() {
        std::lock_guard lock(mutex);
        return received;
    }
    ISocketConnection* liveConnection(std::size_t index) {
        std::lock_guard lock(mutex);
        return index < live.size() ? live[index] : nullptr;
    }

    // Fields read by predicates (under the lock).
    int connects = 0;
    int disconnects = 0;
    std::vector<ISocketConnection*> live;
    std::vector<std::string> received;

private:
    std::mutex mutex;
    std::condition_variable changed;
    ConnectHook connectHook;
    ReceiveHook receiveHook;
};

// Tells whether the threads it marked have ended: a thread-local destructor runs only when its thread exits,
// so a thread that was counted as ended can no longer touch anything.
class ThreadEndProbe {
public:
    // Marks the calling thread (once; a thread that marks again is not counted twice).
    void markCurrentThread() {
        Marker& marker = threadMarker();
        if (marker.counts == counts) return;
        marker.counts = counts;
        counts->marked.fetch_add(1);
    }
    int markedThreads() const { return counts->marked.load(); }
    int endedThreads() const { return counts->ended.load(); }

private:
    struct Counts {
        std::atomic<int> marked{0};
        std::atomic<int> ended{0};
    };
    // Shared with the markers, so a thread that outlives the probe still counts into live memory.
    struct Marker {
        std::shared_ptr<Counts> counts;
        ~Marker() {
            if (counts) counts->ended.fetch_add(1);
        }
    };
    static Marker& threadMarker() {
        thread_local Marker marker;
        return marker;
    }

    std::shared_ptr<Counts> counts = std::make_shared<Counts>();
};

// The number of threads this process has now.
inline int threadCountOfThisProcess() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    }
    return 0;
}

// Text of `size` bytes whose character i is 'a' + i % 26.
inline std::string patternText(std::size_t size) {
    std::string text(size, 'a');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

// A child process with its stdout in a pipe; stderr is inherited so its complaints show in the test log.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& arguments) {
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
        output = pipeEnds[0];
        reader.emplace(output);
        if (failed != 0) throw std::runtime_error("cannot start " + arguments[0]);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(output);
    }

    static std::vector<std::string> webSocketClient(std::initializer_list<std::string> arguments) {
        std::vector<std::string> all{"/usr/bin/python3", TRELMAR_SOURCE_DIR "/tools/ws-client/ws_client.py"};
        all.insert(all.end(), arguments);
        return all;
    }

    // The next output line, or nothing when the output ended or `timeout` passed.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = patience) {
        auto line = reader->readLine(timeout);
        if (line) lines.push_back(*line);
        return line;
    }

    // Reads lines until one equals `expected`; false when the output ended or the patience ran out first.
    bool waitForLine(std::string_view expected) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            auto line = readLine(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
            if (!line) return false;
            if (*line == expected) return true;
        }
        return false;
    }

    // Everything the child writes until it ends.
    std::string readAll() {
        std::string all;
        while (auto line = readLine()) all += *line + "\n";
        return all;
    }

    int exitCode() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::vector<std::string>& linesSoFar() const { return lines; }

private:
    pid_t pid = -1;
    int output = -1;
    std::optional<TrelmarTesting::LineReader> reader;
    std::vector<std::string> lines;
};

}  // namespace Halvorn::SocketComms::Testing

/*
 * Checks that a save cut off by SIGKILL leaves one of two complete documents on disk. A child
 * process runs the save loop on a path while the parent counts inotify events in its directory and
 * kills it at a chosen count. The test then compares the file's bytes with both documents and
 * reopens it, for twelve rounds on the same path, and finally clears the configuration.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "configuration/Configuration.h"
#include "configuration/SaveLoopDocuments.h"
#include "core/TemporaryDirectory.h"

namespace CrashSafeSaveTestFile {

namespace {

using Trelmar::Configuration::Configuration;

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Runs the save loop on path and kills it with SIGKILL as soon as the directory has reported `events` file
// events after the first save, so that the kill lands at varying points inside a save.
void killDuringSaves(const std::filesystem::path& path, int events) {
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        close(output[1]);
        execl(SAVE_LOOP_PROGRAM, SAVE_LOOP_PROGRAM, path.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and the read for the ready bytes then comes up short.
        _exit(127);
    }
    // With its own write end still open, the parent would never see end of file if the child died
    // before writing.
    close(output[1]);
    char ready[8] = {};
    const bool started = read(output[0], ready, 6) == 6;
    close(output[0]);

    int seen = 0;
    const int watcher = inotify_init1(IN_CLOEXEC);
    if (started && watcher >= 0 &&
        inotify_add_watch(watcher, path.parent_path().c_str(),
                          IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE) >= 0) {
        alignas(inotify_event) char buffer[4096];
        while (seen < events) {
            const ssize_t length = read(watcher, buffer, sizeof buffer);
            if (length <= 0) {
                break;
            }
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                // Records vary in length: a fixed header followed by len bytes of name.
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                // One read can deliver several events, so seen may end above the requested count.
                ++seen;
            }
        }
    }
    // The kill and waitpid come before the assertions, so a failed round leaves no child running
    // or unreaped.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (watcher >= 0) {
        close(watcher);
    }
    ASSERT_TRUE(started) << "the save loop did not start";
    ASSERT_GE(seen, events);
    ASSERT_TRUE(WIFSIGNALED(status));
}

TEST(CrashSafeSave, KillDuringSaveLeavesOldOrNewDocument) {
    TemporaryDirectory directory;
    const std::filesystem::path path = directory.path() / "0.kjc";
    const std::string alpha = saveLoopDocument(0).toPrettyString();
    const std::string bravo = saveLoopDocument(1).toPrettyString();

    for (int round = 0; round < 12; ++round) {
        // Rounds 0 to 7 wait for 1 to 8 events, and rounds 8 to 11 for 1 to 4 again.
        killDuringSaves(path, 1 + round % 8);
        const std::string text = readFile(path);
        ASSERT_TRUE(text == alpha || text == bravo)
            << "round " << round << ": file holds " << text.size() << " bytes of neither document";
        Configuration reloaded(path);
        EXPECT_TRUE(reloaded.isValid());
    }

    Configuration(path).clear();
    Configuration reloaded(path);
    EXPECT_FALSE(reloaded.isValid());
    EXPECT_TRUE(readFile(path).empty());
}

}  // namespace

}  // namespace CrashSafeSaveTestFile

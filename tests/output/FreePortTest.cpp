// The free ports that tests give the outputs and servers they start later: below the range the system draws
// ephemeral ports from, free on every interface, and never given to two holders while both live, in one process
// or in two, nor kept from their user by another. The reservations themselves are shown on a range of one port,
// taken from the shared one so that no other test comes near it.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "output/OutputTestSupport.h"

namespace FreePortTestFile {

using OutputTesting::freePort;
using TrelmarTools::PortReservations;

std::vector<std::uint16_t> takePorts(std::size_t count) {
    std::vector<std::uint16_t> ports;
    while (ports.size() < count) ports.push_back(freePort());
    return ports;
}

// Reads exactly `size` bytes, or fewer when the writer closes first; how many were read.
std::size_t readAll(int descriptor, void* into, std::size_t size) {
    std::size_t received = 0;
    while (received < size) {
        const ssize_t got = ::read(descriptor, static_cast<char*>(into) + received, size - received);
        if (got <= 0) break;
        received += static_cast<std::size_t>(got);
    }
    return received;
}

// A process of its own that runs `work` with the write end of a pipe and then ends; the parent keeps the read end.
class ChildWork {
public:
    explicit ChildWork(const std::function<bool(int)>& work) {
        int link[2];
        if (::pipe(link) != 0) throw std::runtime_error("pipe failed");
        child = ::fork();
        if (child < 0) throw std::runtime_error("fork failed");
        if (child == 0) {
            ::close(link[0]);
            bool done = false;
            try {
                done = work(link[1]);
            } catch (const std::exception&) {
            }
            ::_exit(done ? 0 : 1);
        }
        ::close(link[1]);
        output = link[0];
    }
    ~ChildWork() {
        ::close(output);
        if (child > 0) ended();
    }
    ChildWork(const ChildWork&) = delete;
    ChildWork& operator=(const ChildWork&) = delete;

    int reading() const { return output; }

    // Ends the child at once.
    void kill() const { ::kill(child, SIGKILL); }

    // Whether the child's work succeeded; waits for its end.
    bool ended() {
        int status = -1;
        const bool reaped = ::waitpid(child, &status, 0) == child;
        child = -1;
        return reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t child = -1;
    int output = -1;
};

TEST(FreePortTest, APortGivenLiesBelowTheEphemeralRangeAndIsFreeOnEveryInterface) {
    const std::uint16_t port = freePort();
    // So neither another server bound to port 0 nor an outgoing connection takes it before its server binds it.
    EXPECT_LT(port, TrelmarTools::ephemeralPorts().first);
    // The engine's servers listen on every interface.
    EXPECT_NO_THROW(::close(TrelmarTools::listenOn("0.0.0.0", port, 1)));
}

// Ports taken while the earlier ones are held, here and in a process of its own while this one holds its own.
TEST(FreePortTest, NoTwoHoldersAreGivenTheSamePortInOneProcessOrInTwo) {
    constexpr std::size_t perProcess = 300;
    const std::vector<std::uint16_t> ours = takePorts(perProcess);
    std::vector<std::uint16_t> theirs(perProcess);
    const std::size_t size = theirs.size() * sizeof(std::uint16_t);
    {
        ChildWork child([&](int link) {
            const std::vector<std::uint16_t> taken = takePorts(perProcess);
            return ::write(link, taken.data(), size) == static_cast<ssize_t>(size);
        });
        ASSERT_EQ(readAll(child.reading(), theirs.data(), size), size);
        ASSERT_TRUE(child.ended());
    }
    std::set<std::uint16_t> distinct(ours.begin(), ours.end());
    EXPECT_EQ(distinct.size(), perProcess) << "a port was given twice in one process";
    distinct.insert(theirs.begin(), theirs.end());
    EXPECT_EQ(distinct.size(), 2 * perProcess) << "a port was given twice";
}

// The holder of the one port of a range is another process: the port is not given while it lives, and is once it
// has ended, without a word from it.
TEST(FreePortTest, APortIsGivenAgainOnlyOnceItsHoldingProcessEnded) {
    TemporaryDirectory folder;
    const std::uint16_t port = freePort();
    const PortReservations reservations(folder.path() / "ports", {port, port});
    int release[2];
    ASSERT_EQ(::pipe(release), 0);
    {
        ChildWork holder([&](int link) {
            ::close(release[1]);
            const std::uint16_t taken = reservations.take();
            if (::write(link, &taken, sizeof taken) != sizeof taken) return false;
            char ignored = 0;
            return ::read(release[0], &ignored, 1) == 0;  // until the parent closes its end
        });
        ::close(release[0]);
        // Closed before the holder is waited for, however this block is left.
        std::unique_ptr<int, void (*)(int*)> releasing(&release[1], [](int* end) { ::close(*end); });
        std::uint16_t taken = 0;
        ASSERT_EQ(readAll(holder.reading(), &taken, sizeof taken), sizeof taken);
        EXPECT_EQ(taken, port);
        EXPECT_THROW(reservations.take(), std::runtime_error);
        releasing.reset();
        ASSERT_TRUE(holder.ended());
    }
    EXPECT_EQ(reservations.take(), port);
    EXPECT_THROW(reservations.take(), std::runtime_error) << "given twice in one process";
}

// Whatever holds the port on some address keeps it from being given: a server on one address would keep the
// engine's server from binding it on every interface, as would a connection from it.
TEST(FreePortTest, APortBoundOnAnyAddressIsPassedOver) {
    struct Case {
        const char* name;
        std::function<int(std::uint16_t)> hold;  // a descriptor that holds the port
    };
    const int peer = TrelmarTools::listenOn("127.0.0.1", 0, 4);
    const std::vector<Case> cases{
        {"a server on 127.0.0.1", [](std::uint16_t port) { return TrelmarTools::listenOn("127.0.0.1", port, 1); }},
        {"a server on every interface", [](std::uint16_t port) { return TrelmarTools::listenOn("0.0.0.0", port, 1); }},
        {"a connection from the port",
         [&](std::uint16_t port) {
             const int link = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_in from{};
             from.sin_family = AF_INET;
             from.sin_port = htons(port);
             from.sin_addr = TrelmarTools::requireDottedIPv4("127.0.0.1");
             sockaddr_in to = from;
             to.sin_port = htons(TrelmarTools::boundPort(peer));
             if (::bind(link, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
                 ::connect(link, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                 throw std::runtime_error("cannot connect from the port");
             }
             return link;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        const std::uint16_t port = freePort();
        const PortReservations reservations(folder.path() / "ports", {port, port});
        const int held = c.hold(port);
        EXPECT_THROW(reservations.take(), std::runtime_error);
        ::close(held);
    }
    ::close(peer);
}

// A user other than the one the tests run as.
constexpr uid_t otherUser = 65534;

// The permission bits of a file, in octal: "700".
std::string permissions(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return "none: the file is missing";
    char text[8];
    std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(status.st_mode & 07777));
    return text;
}

// The reservations are kept in a folder that no other user can write: one that is missing is made so, and one that
// another user could have made or could write is refused, however it came to be there.
TEST(FreePortTest, ReservationsAreKeptOnlyInAFolderOfTheUsersOwn) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;  // what lies at the folder's path before the reservations
        bool accepted;
        bool asRoot = false;  // only root can give a folder to another user
    };
    const auto folderOfMode = [](mode_t mode) {
        return [mode](const fs::path& path) {
            fs::create_directory(path);
            fs::permissions(path, static_cast<fs::perms>(mode));
        };
    };
    const std::vector<Case> cases{
        {"missing", [](const fs::path&) {}, true},
        {"a folder of the user's own, 0700", folderOfMode(0700), true},
        {"a folder of the user's own that others may read, 0755", folderOfMode(0755), false},
        {"a folder that every user may write, 01777", folderOfMode(01777), false},
        {"a folder of another user, 0700",
         [&](const fs::path& path) {
             folderOfMode(0700)(path);
             if (::chown(path.c_str(), otherUser, otherUser) != 0) throw std::runtime_error("chown failed");
         },
         false, true},
        {"a link to a folder of the user's own, 0700",
         [&](const fs::path& path) {
             folderOfMode(0700)(path.string() + "-target");
             fs::create_directory_symlink(path.string() + "-target", path);
         },
         false},
        {"a regular file", [](const fs::path& path) { std::ofstream(path) << "20000\n"; }, false},
    };
    const std::uint16_t port = freePort();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asRoot && ::geteuid() != 0) continue;
        TemporaryDirectory temporary;
        const fs::path folder = temporary.path() / "ports";
        c.make(folder);
        if (!c.accepted) {
            EXPECT_THROW((PortReservations(folder, {port, port})), std::runtime_error);
            continue;
        }
        const PortReservations reservations(folder, {port, port});
        EXPECT_EQ(reservations.take(), port);
        EXPECT_EQ(permissions(folder), "700");
        const fs::path lockFile = folder / std::to_string(port);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lockFile)));
        EXPECT_EQ(permissions(lockFile), "600") << "the lock file is open to other users";
    }
}

// Another user, who can reach the folder, cannot take its ports from the tests by locking their files.
TEST(FreePortTest, AnotherUserCannotHoldTheUsersPorts) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user";
    TemporaryDirectory temporary;
    std::filesystem::permissions(temporary.path(), std::filesystem::perms(0755));
    const std::string folder = (temporary.path() / "ports").string();
    const std::uint16_t port = freePort();
    const PortReservations reservations(folder, {port, port});
    int release[2];
    ASSERT_EQ(::pipe(release), 0);
    ChildWork other([&](int link) {
        ::close(release[1]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(otherUser) != 0 || ::setuid(otherUser) != 0) return false;
        const std::string file = folder + "/" + std::to_string(port);
        const int held = ::open(file.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
        const char holds = held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        if (::write(link, &holds, 1) != 1) return false;
        char ignored = 0;
        return ::read(release[0], &ignored, 1) == 0;  // until the parent closes its end
    });
    ::close(release[0]);
    std::unique_ptr<int, void (*)(int*)> releasing(&release[1], [](int* end) { ::close(*end); });
    char holds = 0;
    ASSERT_EQ(readAll(other.reading(), &holds, 1), 1u);
    EXPECT_EQ(holds, 'n') << "the other user locked the port's file";
    EXPECT_EQ(reservations.take(), port);
    releasing.reset();
    EXPECT_TRUE(other.ended());
}

// A file named after a port that is no regular file (a fifo, which an open for reading waits on until a writer
// comes) is passed over at once.
TEST(FreePortTest, AFileNamedAfterAPortThatIsNoRegularFileIsPassedOverWithoutWaiting) {
    TemporaryDirectory temporary;
    const std::filesystem::path folder = temporary.path() / "ports";
    const std::uint16_t port = freePort();
    const PortReservations reservations(folder, {port, port});
    ASSERT_EQ(::mkfifo((folder / std::to_string(port)).c_str(), 0600), 0);
    ChildWork taker([&](int link) {
        char outcome = 'p';
        try {
            reservations.take();
        } catch (const std::runtime_error&) {
            outcome = 'n';
        }
        return ::write(link, &outcome, 1) == 1;
    });
    pollfd answer{taker.reading(), POLLIN, 0};
    const int timeout = static_cast<int>(std::chrono::milliseconds(OutputTesting::patience).count());
    if (::poll(&answer, 1, timeout) != 1) {
        taker.kill();
        FAIL() << "take() still waits on the fifo named " << port;
    }
    char outcome = 0;
    ASSERT_EQ(readAll(taker.reading(), &outcome, 1), 1u);
    EXPECT_EQ(outcome, 'n') << "the fifo was taken for the port's lock file";
    EXPECT_TRUE(taker.ended());
}

// The folder is the one checked when the reservations were made: a link that later takes its name leads no lock
// file elsewhere.
TEST(FreePortTest, ALinkThatTakesTheFoldersNameLeadsNoLockFileElsewhere) {
    namespace fs = std::filesystem;
    TemporaryDirectory temporary;
    const fs::path folder = temporary.path() / "ports";
    const fs::path elsewhere = temporary.path() / "elsewhere";
    fs::create_directory(elsewhere);
    const std::uint16_t port = freePort();
    const PortReservations reservations(folder, {port, port});
    fs::rename(folder, temporary.path() / "moved");
    fs::create_directory_symlink(elsewhere, folder);
    EXPECT_EQ(reservations.take(), port);
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "a lock file was made in the link's target";
    EXPECT_TRUE(fs::is_regular_file(temporary.path() / "moved" / std::to_string(port)));
    EXPECT_THROW(reservations.take(), std::runtime_error) << "given twice in one process";
}

}  // namespace FreePortTestFile

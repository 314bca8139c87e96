/*
 * Runs real serial ports against pseudo-terminals, with the test playing the far side of the line.
 * A map file gives each pseudo-terminal a COM name, the port opens it by that name, and its own
 * threads then hand bytes to a recording encoder or manager and errors to an error log. Tests wait
 * on these recorders or on gates instead of sleeping, because callbacks arrive on the port's
 * threads. The cases go from configuration and opening, through data, full queues and hang-ups, to
 * closing and destroying the port from various threads.
 */
#include "socketcomms/SerialPort.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/TemporaryDirectory.h"
#include "socketcomms/BaseEncoder.h"
#include "socketcomms/SerialPortCatalogue.h"
#include "support/Waitable.h"

namespace SerialPortTestFile {

using namespace Halvorn::SocketComms;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::StartsWith;

namespace {

// The limit for waiting on something that should happen soon. A passing test does not use it up,
// so it can be generous towards slow machines.
constexpr auto patience = 5s;

// The far side of a serial line: the master of a pseudo-terminal whose slave the port opens.
class PseudoTerminal {
public:
    PseudoTerminal() {
        int slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        // The name must be taken while the slave is still open, and it is copied at once because
        // ttyname may reuse its buffer at the next call.
        device = ::ttyname(slave);
        // Only the port keeps the slave open, so that its close is the line's close.
        ::close(slave);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    // Goes through hangUp(), so a line that a test has already hung up is not closed a second
    // time.
    ~PseudoTerminal() { hangUp(); }
    // A copy would close the same descriptor number twice, and by then the number could belong to
    // another file.
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::filesystem::path& path() const { return device; }
    int farSide() const { return master; }

    // The master does not block, so more bytes than the terminal can buffer would give a short
    // count and fail the assertion. A failed ASSERT leaves only this function; the calling test
    // goes on.
    void write(std::string_view bytes) const {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    // Everything the port writes until `count` bytes have come, or what came before the patience ran out.
    std::string read(std::size_t count) const {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (received.size() < count && std::chrono::steady_clock::now() < deadline) {
            // Waits in slices of 50 ms, so the deadline is checked again even when the line stays
            // silent.
            pollfd wait{master, POLLIN, 0};
            if (::poll(&wait, 1, 50) <= 0) {
                continue;
            }
            char buffer[4096];
            // Never takes more than is still missing, so later bytes stay in the terminal for the
            // next call: after read(3) returns "123", a following read(1) can return "6".
            const ssize_t got = ::read(master, buffer, std::min(sizeof buffer, count - received.size()));
            if (got > 0) {
                received.append(buffer, std::size_t(got));
            }
        }
        return received;
    }

    // On Linux, asking the master gives the settings of the slave, so they can be checked while
    // the port holds the slave for itself.
    termios settings() const {
        termios current{};
        ::tcgetattr(master, &current);
        return current;
    }

    // Closing the master is what the port sees as a lost line. Setting the descriptor to -1 makes
    // a second call, such as the destructor's, do nothing.
    void hangUp() {
        if (master >= 0) {
            ::close(master);
            master = -1;
        }
    }

private:
    int master = -1;
    std::filesystem::path device;
};

using TrelmarTesting::Waitable;

// Records what the port reports and lets the test wait for it. The two hooks let a test act from
// inside a callback, on whichever thread the port uses for it.
class RecordingEncoder : public IEncoder, public Waitable {
public:
    void onClientConnect(ISocketConnection& connection) override {
        update([this] { ++connects; });
        if (onConnect) {
            onConnect(connection);
        }
    }
    void onClientDisconnect(ISocketConnection&) override {
        update([this] { ++disconnects; });
    }
    void onClientReceived(std::string_view data, ISocketConnection& connection) override {
        std::string sofar;
        // The copy is made in the same update as the append, so the hook sees the bytes as they
        // stood after its own chunk, even if another thread adds more before the hook runs.
        update([&] {
            received.append(data);
            sofar = received;
        });
        if (onReceived) {
            onReceived(sofar, connection);
        }
    }
    // Waits for the length and only then compares, so wrong bytes fail at once instead of using up
    // the wait. The expected text is everything since the encoder was made, not just the latest
    // chunk.
    bool waitForReceived(const std::string& expected) {
        return waitUntil([&] { return received.size() >= expected.size(); }) && snapshot() == expected;
    }
    // Returns a copy taken under the lock, so the caller can compare or print it while the port's
    // threads go on appending.
    std::string snapshot() {
        std::lock_guard lock(mutex);
        return received;
    }

    int connects = 0;
    int disconnects = 0;
    std::string received;
    // Both hooks are read without the lock, so the tests set them before they connect the port.
    std::function<void(ISocketConnection&)> onConnect;
    // Runs on the port's thread after each chunk is recorded, with everything received so far (chunks may
    // split anywhere).
    std::function<void(const std::string&, ISocketConnection&)> onReceived;
};

// Stands in for the port's other kind of receiver, which takes bytes but gets no connect or
// disconnect calls.
class RecordingManager : public IMessageManager, public Waitable {
public:
    // Claims that a message is always waiting. A port that tried to send from the manager's queue
    // would therefore call getNextMessage() and leave a trace in `taken`.
    std::size_t getQueuedCount() const override { return 1; }
    void clearQueue() override {}
    std::vector<std::byte> getNextMessage() override {
        ++taken;
        return {std::byte('x')};
    }
    void onData(std::span<const std::byte> bytes) override {
        update([&] { received.append(reinterpret_cast<const char*>(bytes.data()), bytes.size()); });
        // Throws after recording, so the test can see that the chunk arrived and then watch how
        // the port copes. The next byte ends the failure: "#BESTPOS!" throws, "#BESTPOS!$" does
        // not.
        if (received.ends_with("!")) {
            throw std::runtime_error("subscriber failed");
        }
    }
    void resetFraming() override { ++resets; }

    std::atomic<int> taken{0};
    std::atomic<int> resets{0};
    std::string received;
};

// The time comes from the steady clock because the gaps between errors are measured, and a change
// of the system time must not alter them.
struct RecordedError {
    SerialPortError kind;
    std::string message;
    std::chrono::steady_clock::time_point at;
};

// The port itself hands out one last error; this keeps the whole sequence, so a test can check the
// order, number and spacing of errors.
class ErrorLog : public Waitable {
public:
    void attach(SerialPort& port) {
        port.setErrorObserver([this](SerialPortError kind, const std::string& message) {
            update([&] { errors.push_back({kind, message, std::chrono::steady_clock::now()}); });
        });
    }
    // Copies the texts under the lock, so matchers work on a list that no longer changes while the
    // port may still be reporting.
    std::vector<std::string> messages() {
        std::lock_guard lock(mutex);
        std::vector<std::string> texts;
        for (const auto& error : errors) {
            texts.push_back(error.message);
        }
        return texts;
    }
    std::vector<RecordedError> errors;
};

// A gate one thread waits at until another opens it.
class Gate : public Waitable {
public:
    // A gate stays open once opened, so it does not matter whether open() or pass() comes first.
    void open() {
        update([this] { opened = true; });
    }
    // Returns false if the gate was not opened in time, so tests assert on it where going on would
    // make no sense.
    bool pass() {
        return waitUntil([this] { return opened; });
    }
    bool opened = false;
};

// Linux lists each thread of the process as one entry here, the caller included. The number means
// something only when compared with an earlier count.
std::size_t threadCount() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{});
}

// Threads that were joined may linger in the task list for a moment after the join returns.
bool threadsBackTo(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // Waits for the exact count; fewer threads than before would be as wrong as more.
    while (threadCount() != count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Runs the action on another thread and waits for it. An action that hangs leaves the port in a state that
// no destructor can clean up, so the test program ends at once instead of hanging until it is killed.
void finishes(std::function<void()> action) {
    // Shared with the thread, because the promise must live until set_value() has returned there,
    // which may be after this function has left.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // Detached, since joining a thread whose action hangs would hang the test as well.
    std::thread([done, action = std::move(action)] {
        action();
        done->set_value();
    }).detach();
    if (finished.wait_for(patience) != std::future_status::ready) {
        // Standard output: the test may be capturing the error stream.
        std::printf("%s: the port did not finish closing\n",
                    testing::UnitTest::GetInstance()->current_test_info()->name());
        // _Exit flushes no streams, so the message has to be pushed out first or it could be lost.
        std::fflush(stdout);
        std::_Exit(1);
    }
}

// Adds up the time of all threads in the process, so a busy thread inside the port shows up
// although the test's own thread is asleep.
double processCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A usable baseline from which each test changes only what it is about. Fields not set here keep
// their defaults; the limit on connection attempts, for one, is 3, as
// FailedOpensCountUntilTheLimit shows.
SerialConfiguration lineSettings(std::string name = "COM3") {
    SerialConfiguration configuration;
    configuration.portName = std::move(name);
    configuration.baudRate = 9600;
    configuration.dataBits = 8;
    configuration.stopBits = 1;
    configuration.parity = 0;
    return configuration;
}

// Points the catalogue at a private directory, so COM names lead to pseudo-terminals and not to
// the machine's own devices. A test has to call map() before it connects, as the directory starts
// without a map file.
class SerialPortTest : public testing::Test {
protected:
    void SetUp() override {
        SerialPortCatalogue::setResourcesDirectory(resources.path());
        // A sanitizer starts its helper thread with the first thread of the program; let that happen here,
        // not inside a count of the port's threads.
        std::thread([] {}).join();
    }
    void TearDown() override { SerialPortCatalogue::setResourcesDirectory({}); }

    // Replaces the whole map at each call. The file is closed on return, and since the catalogue
    // reads it at every lookup, the next connect() already uses the new devices.
    void map(const std::vector<std::pair<std::string, std::filesystem::path>>& ports) {
        std::ofstream file(resources.path() / SerialPortCatalogue::mapFileName);
        for (const auto& [name, device] : ports) {
            file << name << "=" << device.string() << "\n";
        }
    }

    TemporaryDirectory resources;
};

TEST_F(SerialPortTest, UnusableConfigurationIsRecordedAndNeverOpens) {
    PseudoTerminal line;
    map({{"COM3", line.path()}});
    struct Case {
        const char* name;
        std::function<void(SerialConfiguration&)> change;
    };
    // Each row spoils one field of a usable configuration. 14400 lies between two accepted rates,
    // so a mere range check would let it through.
    const Case cases[] = {
        {"baud 14400", [](auto& c) { c.baudRate = 14400; }}, {"baud 230400", [](auto& c) { c.baudRate = 230400; }},
        {"baud 0", [](auto& c) { c.baudRate = 0; }},         {"5 data bits", [](auto& c) { c.dataBits = 5; }},
        {"6 data bits", [](auto& c) { c.dataBits = 6; }},    {"9 data bits", [](auto& c) { c.dataBits = 9; }},
        {"no name", [](auto& c) { c.portName.clear(); }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        SerialConfiguration configuration = lineSettings();
        row.change(configuration);
        RecordingEncoder encoder;
        SerialPort port(configuration, encoder);
        // The error is there straight after construction, before anyone has called connect().
        EXPECT_EQ(port.getLastError().kind, SerialPortError::ConfigurationError);
        EXPECT_EQ(port.getLastError().message, "Invalid configuration parameters");
        port.connect();
        EXPECT_FALSE(port.isConnected());
        EXPECT_EQ(encoder.connects, 0);
        EXPECT_EQ(port.getLastError().message, "Invalid configuration parameters");
        // Only free ports are listed, so this shows that the refused connect() did not keep the
        // device open.
        EXPECT_THAT(discoverCOMPorts(), ElementsAre("COM3"));
    }
    // The counterpart to the rows above: eight rates with two sizes give 16 combinations that must
    // all pass. No device is opened for them.
    for (std::uint32_t rate : {1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 115200u}) {
        for (std::int16_t bits : {std::int16_t(7), std::int16_t(8)}) {
            SerialConfiguration configuration = lineSettings();
            configuration.baudRate = rate;
            configuration.dataBits = bits;
            EXPECT_TRUE(configuration.isUsable()) << rate << " " << bits;
        }
    }
}

// The first four fields are requested, `speed` and `flags` are what the device must then hold, and
// the last two are what reading it back must give. The read values differ from the request where
// the port replaces an unknown one.
struct LineCase {
    std::uint32_t baudRate;
    std::int16_t dataBits, stopBits;
    std::uint32_t parity;
    speed_t speed;
    tcflag_t flags;  // the size, stop and parity flags the device must hold
    std::int16_t readStopBits;
    std::uint32_t readParity;
};

// Whether a pseudo-terminal keeps these control flags: recent kernels hold every pty at 8 data bits without
// parity, where a real line takes what it is given.
bool ptyKeeps(tcflag_t flags) {
    PseudoTerminal line;
    // O_NOCTTY keeps the line from becoming the controlling terminal of the test program, which
    // closing the master could otherwise end with a SIGHUP.
    const int slave = ::open(line.path().c_str(), O_RDWR | O_NOCTTY);
    termios settings{};
    ::tcgetattr(slave, &settings);
    // tcsetattr reports success if it could carry out any part of the request, so the flags are
    // read back and compared instead of trusting its result.
    settings.c_cflag = (settings.c_cflag & ~(CSIZE | PARENB | PARODD)) | flags;
    ::tcsetattr(slave, TCSANOW, &settings);
    ::tcgetattr(slave, &settings);
    ::close(slave);
    return (settings.c_cflag & (CSIZE | PARENB | PARODD)) == flags;
}

class SerialPortSettingsTest : public SerialPortTest {
protected:
    // Opens a port with one row's settings, checks the device from the far side, then closes the
    // port and checks what the port's own reader makes of the same device.
    void checkSettings(const LineCase& row) {
        SCOPED_TRACE(row.baudRate);
        PseudoTerminal line;
        map({{"COM3", line.path()}});
        SerialConfiguration configuration = lineSettings();
        configuration.baudRate = row.baudRate;
        configuration.dataBits = row.dataBits;
        configuration.stopBits = row.stopBits;
        configuration.parity = row.parity;
        RecordingEncoder encoder;
        SerialPort port(configuration, encoder);
        port.connect();
        ASSERT_TRUE(port.isConnected()) << port.getLastError().message;

        const termios settings = line.settings();
        EXPECT_EQ(::cfgetospeed(&settings), row.speed);
        EXPECT_EQ(settings.c_cflag & (CSIZE | CSTOPB | PARENB | PARODD), row.flags);
        // No flow control of either kind may be on. With IXON, for example, the bytes 0x11 and
        // 0x13 in binary data would be swallowed as start and stop signals.
        EXPECT_EQ(settings.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(settings.c_iflag & (IXON | IXOFF), 0u);
        // Held by the port: nobody else reads its settings.
        EXPECT_EQ(SerialPort::getSerialConfiguration("COM3"), SerialConfiguration{});

        port.close();
        // Reading back works only after the close, because the reader needs the device free. The
        // settings survive it since the master keeps the pseudo-terminal alive.
        const SerialConfiguration readBack = SerialPort::getSerialConfiguration("COM3");
        EXPECT_EQ(readBack.portName, "COM3");
        EXPECT_EQ(readBack.baudRate, row.baudRate);
        EXPECT_EQ(readBack.dataBits, row.dataBits);
        EXPECT_EQ(readBack.stopBits, row.readStopBits);
        EXPECT_EQ(readBack.parity, row.readParity);
        // A terminal does not store these three values, so they cannot come from the device and
        // are expected at fixed numbers.
        EXPECT_EQ(readBack.maxConnectAttempts, 3u);
        EXPECT_EQ(readBack.readBufferSize, 1024u);
        EXPECT_EQ(readBack.maxWriteQueue, 1000u);
    }
};

// These rows stay at 8 data bits without parity, which pseudo-terminals hold even on kernels that
// fix those settings, so no skip is needed.
TEST_F(SerialPortSettingsTest, SpeedAndStopBitsReachTheDeviceAndReadBack) {
    const LineCase cases[] = {
        {1200, 8, 1, 0, B1200, CS8, 1, 0},
        {115200, 8, 2, 0, B115200, CS8 | CSTOPB, 2, 0},
        {38400, 8, 3, 5, B38400, CS8, 1, 0},  // unknown values give one stop bit and no parity
    };
    for (const LineCase& row : cases) {
        checkSettings(row);
    }
}

TEST_F(SerialPortSettingsTest, DataBitsAndParityReachTheDeviceAndReadBack) {
    if (!ptyKeeps(CS7 | PARENB | PARODD)) {
        GTEST_SKIP() << "this kernel holds pseudo-terminals at 8 data bits without parity";
    }
    // Parity 1 is odd, which needs PARENB and PARODD; parity 2 is even, which is PARENB alone.
    const LineCase cases[] = {
        {4800, 7, 2, 1, B4800, CS7 | CSTOPB | PARENB | PARODD, 2, 1},
        {57600, 7, 1, 2, B57600, CS7 | PARENB, 1, 2},
    };
    for (const LineCase& row : cases) {
        checkSettings(row);
    }
}

TEST_F(SerialPortTest, SettingTheLineRefusesIsAFailedOpenThatReleasesIt) {
    // The opposite condition to the test above: a refusal can be provoked only where the kernel
    // forces 8 data bits, so that asking for 7 fails.
    if (ptyKeeps(CS7)) {
        GTEST_SKIP() << "this kernel's pseudo-terminals take every setting";
    }
    PseudoTerminal line;
    map({{"COM3", line.path()}});
    SerialConfiguration configuration = lineSettings();
    configuration.dataBits = 7;
    // With a limit of one, the second connect() below shows that a refused setting has used up an
    // attempt just as a missing device would.
    configuration.maxConnectAttempts = 1;
    RecordingEncoder encoder;
    SerialPort port(configuration, encoder);
    port.connect();
    EXPECT_FALSE(port.isConnected());
    EXPECT_EQ(port.getLastError().kind, SerialPortError::ConnectError);
    EXPECT_EQ(port.getLastError().message, "set_option: Invalid argument");
    EXPECT_EQ(encoder.connects, 0);
    // The device was already open when the setting failed; being listed as free proves that it was
    // closed again.
    EXPECT_THAT(discoverCOMPorts(), ElementsAre("COM3"));
    port.connect();
    EXPECT_EQ(port.getLastError().message, "Maximum connection attempts exceeded");
}

TEST_F(SerialPortTest, FailedOpensCountUntilTheLimit) {
    PseudoTerminal line;
    const auto missing = resources.path() / "ttyUSB9";
    map({{"COM3", missing}});
    RecordingEncoder encoder;
    SerialPort port(lineSettings("COM3"), encoder);
    ErrorLog log;
    log.attach(port);
    // Five calls against a limit of 3: the first three try the device and fail, the last two are
    // refused without trying.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port.connect();
    }
    const std::string failed = "Failed to open port COM3: No such file or directory";
    const std::string exhausted = "Maximum connection attempts exceeded";
    EXPECT_THAT(log.messages(), ElementsAre(failed, failed, failed, exhausted, exhausted));
    EXPECT_EQ(port.getLastError().kind, SerialPortError::ConnectError);

    // The limit holds even once the device is there.
    map({{"COM3", line.path()}});
    port.connect();
    EXPECT_FALSE(port.isConnected());
    EXPECT_EQ(port.getLastError().message, exhausted);
    EXPECT_EQ(encoder.connects, 0);

    // A name the catalogue does not know is a failed open as well.
    SerialConfiguration unmapped = lineSettings("COM4");
    unmapped.maxConnectAttempts = 1;
    // The count belongs to each port object: this one still makes its own first attempt although
    // the port above has used up its limit.
    SerialPort unknown(unmapped, encoder);
    unknown.connect();
    EXPECT_EQ(unknown.getLastError().message, "Failed to open port COM4: No such file or directory");
    unknown.connect();
    EXPECT_EQ(unknown.getLastError().message, exhausted);
}

TEST_F(SerialPortTest, SuccessfulOpenResetsTheCount) {
    PseudoTerminal line;
    const auto missing = resources.path() / "ttyUSB9";
    SerialConfiguration configuration = lineSettings();
    configuration.maxConnectAttempts = 2;
    RecordingEncoder encoder;
    SerialPort port(configuration, encoder);

    map({{"COM3", missing}});
    port.connect();
    map({{"COM3", line.path()}});
    port.connect();
    ASSERT_TRUE(port.isConnected());
    port.close();

    // The count starts from zero again, so two failures fit the limit of 2 and the third call is
    // refused. Had the failure before the successful open still counted, the second call here
    // would already report the limit.
    map({{"COM3", missing}});
    port.connect();
    port.connect();
    EXPECT_THAT(port.getLastError().message, StartsWith("Failed to open port COM3: "));
    port.connect();
    EXPECT_EQ(port.getLastError().message, "Maximum connection attempts exceeded");
}

TEST_F(SerialPortTest, PortsHeldElsewhereAreBusyAndNotListed) {
    PseudoTerminal held, free, ours;
    map({{"COM1", held.path()},
         {"COM2", resources.path() / "ttyUSB9"},
         {"COM3", free.path()},
         {"COM10", ours.path()},
         {"ttyGPS", free.path()}});
    // COM2 is missing because its device does not exist, and ttyGPS because of its name, although
    // its device is free. The order is that of text, which puts COM10 before COM3.
    EXPECT_THAT(discoverCOMPorts(), ElementsAre("COM1", "COM10", "COM3"));

    // Another process holds COM1 the way every engine does.
    int ready[2];
    // Two pipes keep the processes in step: `ready` tells the test that the lock attempt is over,
    // and `release` keeps the child alive until the test closes its end.
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    // The child has to close its own copy of release[1], or its last read would never see the end
    // of the pipe. It uses plain system calls and leaves with _exit, so nothing the test framework
    // had buffered or registered runs twice.
    if (holder == 0) {
        ::close(release[1]);
        ::close(ready[0]);
        const int descriptor = ::open(held.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        const char status = descriptor >= 0 && ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &status, 1);
        char ignored;
        (void)!::read(release[0], &ignored, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char status = 0;
    // Blocks until the child has reported. As the parent has closed its own write end, a child
    // that died early gives a count of 0 and a failed assertion instead of a hang.
    ASSERT_EQ(::read(ready[0], &status, 1), 1);
    ASSERT_EQ(status, 'y');

    EXPECT_THAT(discoverCOMPorts(), ElementsAre("COM10", "COM3"));
    // A held device and a missing one both give an empty configuration; only the free COM3 is
    // read.
    EXPECT_EQ(SerialPort::getSerialConfiguration("COM1"), SerialConfiguration{});
    EXPECT_EQ(SerialPort::getSerialConfiguration("COM2"), SerialConfiguration{});
    EXPECT_EQ(SerialPort::getSerialConfiguration("COM3").portName, "COM3");
    RecordingEncoder encoder;
    SerialPort busy(lineSettings("COM1"), encoder);
    busy.connect();
    EXPECT_FALSE(busy.isConnected());
    EXPECT_EQ(busy.getLastError().message, "Failed to open port COM1: Device or resource busy");

    // A port this engine holds is not free either, until it closes.
    SerialPort port(lineSettings("COM10"), encoder);
    port.connect();
    ASSERT_TRUE(port.isConnected());
    // Two ports are now taken in different ways, COM1 by the child and COM10 by this process, and
    // both have to be left out.
    EXPECT_THAT(discoverCOMPorts(), ElementsAre("COM3"));
    port.close();
    EXPECT_THAT(discoverCOMPorts(), ElementsAre("COM10", "COM3"));

    ::close(release[1]);
    ::close(ready[0]);
    // The child's lock goes away when it exits, so the list is checked only after waitpid has
    // confirmed the exit.
    int exitStatus = 0;
    ::waitpid(holder, &exitStatus, 0);
    EXPECT_THAT(discoverCOMPorts(), ElementsAre("COM1", "COM10", "COM3"));
}

TEST_F(SerialPortTest, EncoderGetsReadBytesInOrderAndEveryWrittenMessage) {
    PseudoTerminal line;
    map({{"COM3", line.path()}});
    RecordingEncoder encoder;
    SerialPort port(lineSettings(), encoder);
    // The observer runs on a thread of the port, so the test needs its own lock around the bytes
    // it collects.
    std::mutex observed;
    std::string observedBytes;
    port.setDataObserver([&](const char* bytes, std::size_t count) {
        std::lock_guard lock(observed);
        observedBytes.append(bytes, count);
    });
    port.send("early", DataType::Text);
    EXPECT_EQ(port.getLastError().kind, SerialPortError::StateError);
    EXPECT_EQ(port.getLastError().message, "Port Not Open");

    // The encoder may greet the far side as soon as it hears of the port.
    encoder.onConnect = [](ISocketConnection& connection) { connection.send("hello", DataType::Text); };
    port.connect();
    ASSERT_TRUE(port.isConnected());
    EXPECT_EQ(encoder.connects, 1);
    EXPECT_EQ(line.read(5), "hello");
    // The encoder is told of written messages as well as read ones, so its own greeting comes back
    // to it here.
    ASSERT_TRUE(encoder.waitForReceived("hello"));

    // Bytes a terminal would interpret (CR, LF, ^C, NUL, DEL) come through untouched.
    const std::string incoming = std::string("$GPHDT,1.0,T*00\r\n") + std::string("\x03\x00\x7f\xff", 4) + "tail";
    // Split after "$GPHDT,1.0", in the middle of a sentence, to show that separate writes arrive
    // joined and in order.
    line.write(incoming.substr(0, 10));
    line.write(incoming.substr(10));
    ASSERT_TRUE(encoder.waitForReceived("hello" + incoming)) << encoder.snapshot();

    port.send("to the line\r\n", DataType::Text);
    port.send(std::string("\x00\x01", 2), DataType::Binary);
    const std::string outgoing = std::string("to the line\r\n") + std::string("\x00\x01", 2);
    // Comparing both messages as one string also shows that they left in the order of the calls,
    // with nothing added between them.
    EXPECT_EQ(line.read(outgoing.size()), outgoing);
    ASSERT_TRUE(encoder.waitForReceived("hello" + incoming + outgoing)) << encoder.snapshot();
    {
        std::lock_guard lock(observed);
        // Unlike the encoder, the data observer hears only what came in from the line, not what
        // was sent.
        EXPECT_EQ(observedBytes, incoming);
    }
    // Still the error from the early send: later successes do not clear the last error.
    EXPECT_EQ(port.getLastError().message, "Port Not Open");

    port.close();
    // The second close must do nothing, which the single disconnect below confirms.
    port.close();
    EXPECT_FALSE(port.isConnected());
    EXPECT_EQ(encoder.disconnects, 1);
    EXPECT_EQ(encoder.connects, 1);
}

TEST_F(SerialPortTest, ManagerModeOnlyReads) {
    PseudoTerminal line;
    map({{"COM3", line.path()}});
    RecordingManager manager;
    SerialPort port(lineSettings(), manager);
    // While the port is closed, that is the error reported, even in manager mode. The refusal to
    // send at all appears only once the port is open, as checked further down.
    port.send("x", DataType::Text);
    EXPECT_EQ(port.getLastError().message, "Port Not Open");

    port.connect();
    ASSERT_TRUE(port.isConnected());
    // The manager is told to forget half-received data once at each connect: 1 here, 2 after the
    // port has been reopened.
    EXPECT_EQ(manager.resets, 1);
    line.write("#BESTPOS");
    ASSERT_TRUE(manager.waitUntil([&] { return manager.received == "#BESTPOS"; }));
    port.send("x", DataType::Text);
    EXPECT_EQ(port.getLastError().kind, SerialPortError::StateError);
    EXPECT_EQ(port.getLastError().message, "Send Method Only Available in IEncoder");

    // A failing subscriber costs its chunk only: reading goes on.
    line.write("!");
    ASSERT_TRUE(manager.waitUntil([&] { return manager.received == "#BESTPOS!"; }));
    line.write("$");
    ASSERT_TRUE(manager.waitUntil([&] { return manager.received == "#BESTPOS!$"; }));
    // Checked after "$" has arrived, so the error was recorded without ending the read thread.
    EXPECT_EQ(port.getLastError().kind, SerialPortError::IOError);
    EXPECT_EQ(port.getLastError().message, "Read Thread Exception: subscriber failed");

    port.close();
    port.connect();
    ASSERT_TRUE(port.isConnected());
    EXPECT_EQ(manager.resets, 2);
    line.write("A");
    ASSERT_TRUE(manager.waitUntil([&] { return manager.received == "#BESTPOS!$A"; }));
    // Nothing was taken although the manager claimed a waiting message throughout.
    EXPECT_EQ(manager.taken, 0);
}

TEST_F(SerialPortTest, DataObserverMayAnswerOnThePortEvenWhenTheAnswerFails) {
    PseudoTerminal line;
    map({{"COM3", line.path()}});
    SerialConfiguration configuration = lineSettings();
    configuration.maxWriteQueue = 0;  // every answer is refused, which records an error
    RecordingEncoder encoder;
    SerialPort port(configuration, encoder);
    // The answer is sent from inside the callback. If the port held a lock here that send() or the
    // recording of an error also needs, the thread would block on itself and the waits below would
    // fail.
    port.setDataObserver([&](const char*, std::size_t) { port.send("answer", DataType::Text); });
    port.connect();
    ASSERT_TRUE(port.isConnected());

    line.write("first");
    ASSERT_TRUE(encoder.waitForReceived("first")) << encoder.snapshot();
    // The second chunk proves that the thread came back from the first refused answer and is still
    // reading.
    line.write(" second");
    ASSERT_TRUE(encoder.waitForReceived("first second")) << encoder.snapshot();
    EXPECT_EQ(port.getLastError().message, "Serial Port Write Queue is full");
}

TEST_F(SerialPortTest, FullWriteQueueDropsNewMessagesWithoutGrowing) {
    PseudoTerminal line;
    map({{"COM3", line.path()}});
    SerialConfiguration configuration = lineSettings();
    configuration.maxWriteQueue = 2;
    RecordingEncoder encoder;
    Gate writing, resume;
    encoder.onReceived = [&](const std::string& sofar, ISocketConnection&) {
        // Holds the write thread inside the callback for "1", so nothing leaves the queue while
        // the test fills it.
        if (sofar == "1") {
            writing.open();
            resume.pass();
        }
    };
    SerialPort port(configuration, encoder);
    port.connect();
    ASSERT_TRUE(port.isConnected());

    port.send("1", DataType::Text);
    ASSERT_TRUE(writing.pass());  // the write thread holds "1" and the queue is empty
    port.send("2", DataType::Text);
    // "1" has already left the queue, so "2" and "3" fill the limit of 2. "4" and "5" are then
    // refused, and the line later shows "123".
    EXPECT_TRUE(port.enqueue("3", 1));
    EXPECT_EQ(port.getLastError().kind, SerialPortError::None);
    port.send("4", DataType::Text);
    EXPECT_EQ(port.getLastError().kind, SerialPortError::StateError);
    EXPECT_EQ(port.getLastError().message, "Serial Port Write Queue is full");
    // enqueue() tells its caller of the refusal through the return value.
    EXPECT_FALSE(port.enqueue("5", 1));
    resume.open();

    EXPECT_EQ(line.read(3), "123");
    // With the queue drained, new messages are accepted again; the refused ones do not turn up
    // late.
    port.send("6", DataType::Text);
    EXPECT_EQ(line.read(1), "6");
}

TEST_F(SerialPortTest, HungUpLineReportsWithoutSpinningAndReconnects) {
    auto line = std::make_unique<PseudoTerminal>();
    map({{"COM3", line->path()}});
    RecordingEncoder encoder;
    SerialPort port(lineSettings(), encoder);
    ErrorLog log;
    log.attach(port);
    port.connect();
    ASSERT_TRUE(port.isConnected());

    line->hangUp();
    // Measuring starts once the first error is in, so the time spent waiting for the hang-up to be
    // noticed is left out.
    ASSERT_TRUE(log.waitUntil([&] { return !log.errors.empty(); }));
    const double cpuBefore = processCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    // From the first to the fifth error there are about four pauses, some 0.4 s, which is long
    // enough to tell a sleeping thread from a spinning one.
    ASSERT_TRUE(log.waitUntil([&] { return log.errors.size() >= 5; }));
    const double cpuSeconds = processCpuSeconds() - cpuBefore;
    const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    // A spinning read thread would burn about as much processor time as passed on the clock.
    EXPECT_LT(cpuSeconds, wallSeconds / 2) << cpuSeconds << " s of processor time in " << wallSeconds << " s";
    {
        std::lock_guard lock(log.mutex);
        for (std::size_t i = 0; i < log.errors.size(); ++i) {
            EXPECT_EQ(log.errors[i].kind, SerialPortError::IOError);
            EXPECT_THAT(log.errors[i].message, StartsWith("Read Error: "));
            // The first error has no predecessor. Each later one must come at least 95 ms after
            // the one before, which keeps a dead line to about ten reports a second.
            if (i > 0) {
                EXPECT_GE(log.errors[i].at - log.errors[i - 1].at, 95ms);
            }
        }
    }
    EXPECT_TRUE(port.isConnected());  // the owner decides when to reopen

    // A message for the dead line is lost, reported as such and never as written.
    port.send("lost", DataType::Text);
    // Read errors keep arriving meanwhile, so the write error can stand anywhere in the list and
    // getLastError() might already show another one.
    ASSERT_TRUE(log.waitUntil([&] {
        return std::any_of(log.errors.begin(), log.errors.end(),
                           [](const auto& error) { return error.message.starts_with("Write Thread Exception: "); });
    }));
    EXPECT_THAT(log.messages(), testing::Contains("Write Thread Exception: write_some: Input/output error"));
    EXPECT_EQ(encoder.snapshot(), "");

    port.close();
    EXPECT_EQ(encoder.disconnects, 1);
    line = std::make_unique<PseudoTerminal>();
    // The new pseudo-terminal may have another device path, so the name has to be mapped again
    // before the port reconnects.
    map({{"COM3", line->path()}});
    port.connect();
    ASSERT_TRUE(port.isConnected());
    EXPECT_EQ(encoder.connects, 2);
    line->write("again");
    EXPECT_TRUE(encoder.waitForReceived("again"));
    port.send("back", DataType::Text);
    EXPECT_EQ(line->read(4), "back");
}

TEST_F(SerialPortTest, CloseAndDestructionEndEveryThreadPromptly) {
    struct Case {
        const char* name;
        bool stallWrite;
        bool destroy;
    };
    const Case cases[] = {
        {"close while the read blocks", false, false},
        {"destruction while the read blocks", false, true},
        {"close while the line takes no more bytes", true, false},
        {"destruction while the line takes no more bytes", true, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        PseudoTerminal line;
        map({{"COM3", line.path()}});
        RecordingEncoder encoder;
        // Counted before the port exists, so threads started by its constructor would be noticed
        // too.
        const std::size_t before = threadCount();
        auto port = std::make_unique<SerialPort>(lineSettings(), encoder);
        port->connect();
        ASSERT_TRUE(port->isConnected());
        // An open port runs three threads of its own; all three must be gone again at the end of
        // the row.
        ASSERT_EQ(threadCount(), before + 3);
        if (row.stallWrite) {
            // Far more than a terminal buffers, and the far side never reads.
            port->send(std::string(4 << 20, 'x'), DataType::Binary);
            // One byte on the far side shows that the write of the 4 MiB has begun. The rest
            // cannot fit, so the close below meets a write that is stuck halfway.
            ASSERT_TRUE(line.read(1) == "x");
        }
        // The destructor reports a thread that does not end in time on the error stream, so an
        // empty capture means that every thread ended promptly.
        testing::internal::CaptureStderr();
        finishes([&] {
            if (row.destroy) {
                port.reset();
            } else {
                port->close();
            }
        });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(threadsBackTo(before));
        EXPECT_EQ(encoder.disconnects, 1);
        EXPECT_EQ(encoder.snapshot(), "");  // the stalled message was never reported as written
        // In the rows that destroy the port there is nothing left to ask. In the others, breaking
        // off a blocked read or write by closing must not count as an error.
        if (port) {
            EXPECT_EQ(port->getLastError().kind, SerialPortError::None);
        }
    }
}

TEST_F(SerialPortTest, CloseFromThePortsOwnThreads) {
    struct Case {
        const char* name;
        bool fromWriteThread;
        bool ownerClosesToo;
    };
    const Case cases[] = {
        {"read thread", false, false},
        {"write thread", true, false},
        {"read thread while the owner closes", false, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        PseudoTerminal line;
        map({{"COM3", line.path()}});
        RecordingEncoder encoder;
        Gate inside, proceed;
        encoder.onReceived = [&](const std::string& sofar, ISocketConnection& connection) {
            // Closes the port from the very thread that is running the callback. That thread
            // cannot join itself, so close() has to leave the joining to a later call.
            if (sofar.ends_with("bye")) {
                inside.open();
                proceed.pass();
                connection.close();
            }
        };
        // Declared after the encoder and the gates, so it is destroyed before them and its threads
        // cannot call into objects that are gone.
        SerialPort port(lineSettings(), encoder);
        port.connect();
        ASSERT_TRUE(port.isConnected());
        if (row.fromWriteThread) {
            port.send("bye", DataType::Text);
        } else {
            line.write("bye");
        }
        ASSERT_TRUE(inside.pass());
        // From here the callback's close and, in the last row, the owner's close run at the same
        // time in either order. The port must still report one disconnect.
        proceed.open();
        if (row.ownerClosesToo) {
            finishes([&] { port.close(); });
        }
        ASSERT_TRUE(encoder.waitUntil([&] { return encoder.disconnects == 1; }));
        // Closing once more after the port has closed itself must return promptly and add no
        // disconnect; the total below stays at 2 for two connects.
        finishes([&] { port.close(); });
        EXPECT_FALSE(port.isConnected());

        // The thread that closed is joined when the port opens again.
        port.connect();
        ASSERT_TRUE(port.isConnected());
        line.write("hi");
        // The recorder now holds "byehi", which no longer ends in "bye", so the hook does not
        // close the port a second time.
        EXPECT_TRUE(encoder.waitUntil([&] { return encoder.received.ends_with("hi"); }));
        port.close();
        EXPECT_EQ(encoder.connects, 2);
        EXPECT_EQ(encoder.disconnects, 2);
    }
}

TEST_F(SerialPortTest, EncoderMayRefuseThePortWhileItConnects) {
    // Turns every client away, so the port is refused from within its own connect() call.
    class Refusing : public BaseEncoder {
    public:
        bool acceptClient(ISocketConnection&) override { return false; }
    };
    PseudoTerminal line;
    map({{"COM3", line.path()}});
    Refusing encoder;
    const std::size_t before = threadCount();
    SerialPort port(lineSettings(), encoder);
    port.connect();
    // By the time connect() returns, the refusal must have taken full effect: not connected, no
    // threads left and the device free for others.
    EXPECT_FALSE(port.isConnected());
    EXPECT_TRUE(threadsBackTo(before));
    EXPECT_THAT(discoverCOMPorts(), ElementsAre("COM3"));
}

TEST_F(SerialPortTest, DestructionFromInsideItsOwnCallback) {
    PseudoTerminal line;
    map({{"COM3", line.path()}});
    RecordingEncoder encoder;
    auto port = std::make_unique<SerialPort>(lineSettings(), encoder);
    std::mutex portMutex;
    encoder.onReceived = [&](const std::string& sofar, ISocketConnection&) {
        if (sofar == "drop") {
            // The lock is held until the destructor has returned, so the test's own look at `port`
            // at the end has to wait for that.
            std::lock_guard lock(portMutex);
            port.reset();
        }
    };
    const std::size_t before = threadCount();
    port->connect();
    line.write("drop");
    ASSERT_TRUE(encoder.waitUntil([&] { return encoder.disconnects == 1; }));
    EXPECT_TRUE(threadsBackTo(before));
    // The disconnect may be reported while the destructor is still running on the port's thread.
    // Taking the lock waits for it to finish before the test ends and its locals go away.
    std::lock_guard lock(portMutex);
    EXPECT_EQ(port, nullptr);
}

// The destructor tells when a thread does not end within its 100 ms: here the read thread, which closed the
// port from a callback and then stays in it until the warning has been seen.
TEST_F(SerialPortTest, DestructorWarnsAboutAThreadThatDoesNotEnd) {
    PseudoTerminal line;
    map({{"COM3", line.path()}});
    RecordingEncoder encoder;
    Gate closed, warned;
    encoder.onReceived = [&](const std::string& sofar, ISocketConnection& connection) {
        // The order matters: the port is closed first, then the test is told, and the thread stays
        // in the callback. The destructor thus meets a port that is already closed but whose read
        // thread still runs.
        if (sofar == "bye") {
            connection.close();
            closed.open();
            warned.pass();
        }
    };
    auto port = std::make_unique<SerialPort>(lineSettings(), encoder);
    port->connect();
    line.write("bye");
    ASSERT_TRUE(closed.pass());

    // A pipe is used because the warning must be seen while the destructor is still at work; a
    // capture would hand over its text only when it ends.
    int errorPipe[2];
    ASSERT_EQ(::pipe(errorPipe), 0);
    const int savedError = ::dup(STDERR_FILENO);
    ::dup2(errorPipe[1], STDERR_FILENO);
    ::close(errorPipe[1]);
    const std::string warning = "Warning: Read thread had to be forcefully terminated\n";
    std::string written;
    std::thread watcher([&] {
        char buffer[256];
        ssize_t count;
        while ((count = ::read(errorPipe[0], buffer, sizeof buffer)) > 0) {
            written.append(buffer, std::size_t(count));
            // Searches all text so far and not just the latest piece, since the warning may arrive
            // in several reads. Opening the gate lets the read thread go.
            if (written.find(warning) != std::string::npos) {
                warned.open();
            }
        }
    });
    port.reset();
    // Pushes out anything still buffered while the stream leads to the pipe; after the next step
    // it would go to the real error stream.
    std::cerr.flush();
    ::dup2(savedError, STDERR_FILENO);
    ::close(savedError);
    // The watcher ends because restoring the error stream closed the last write end of the pipe.
    // Only after the join may `written` be read here.
    watcher.join();
    ::close(errorPipe[0]);
    // An exact match, so the warning must appear once and nothing else may be printed, such as a
    // complaint about another thread.
    EXPECT_EQ(written, warning);
}

}  // namespace

}  // namespace SerialPortTestFile

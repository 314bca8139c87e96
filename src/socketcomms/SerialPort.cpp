/*
 * Runs one serial line with separate threads for reading, for draining a bounded queue of outgoing
 * messages and for watching that the line stays open. Opening takes an exclusive descriptor and
 * gives it to Asio for line settings and closing, while reads and writes use the descriptor
 * directly. Closing clears a running flag, wakes the threads through an eventfd and a condition
 * variable, joins them and then closes the device. A lifecycle lock serialises connecting and
 * closing, and thread-local markers let a callback close or destroy the port without its thread
 * joining itself. Free-standing helpers list ports and read their current settings.
 */
#include "socketcomms/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <chrono>
#include <exception>
#include <future>
#include <iostream>
#include <span>
#include <system_error>

#include "socketcomms/ScopeExit.h"
#include "socketcomms/SerialPortCatalogue.h"

namespace Halvorn::SocketComms {

namespace {

constexpr int monitorPeriodMilliseconds = 100;
constexpr int readErrorPauseMilliseconds = 100;
// Upper bound on the writer's sleep before it looks at `running` again, even when no notification
// comes.
constexpr auto writeWaitPeriod = std::chrono::milliseconds(100);
// How long the destructor waits for a thread before it prints a warning; it keeps waiting after
// that.
constexpr auto destructorJoinWait = std::chrono::milliseconds(100);

// The port whose thread this is, and whether that port was destroyed from inside one of its own callbacks:
// then the thread must leave without touching the object again.
thread_local const SerialPort* portOfThisThread = nullptr;
thread_local bool portDestroyedOnThisThread = false;

std::string systemMessage(int error) {
    return boost::system::error_code(error, boost::system::system_category()).message();
}

std::string endOfFileMessage() { return boost::system::error_code(boost::asio::error::eof).message(); }

// Opens the device exclusively; returns the descriptor or -1 with errno set.
int openDevice(std::string_view portName) {
    const auto device = SerialPortCatalogue::findDevice(portName);
    if (!device) {
        // Callers learn the reason of a -1 from errno, so an unknown name must set one too;
        // openLine turns it into the message.
        errno = ENOENT;
        return -1;
    }
    const int descriptor = SerialPortCatalogue::openExclusive(*device);
    if (descriptor < 0 && errno == EWOULDBLOCK) {
        // The lock is held: say so in the terms a user knows, not as "try again".
        errno = EBUSY;
    }
    return descriptor;
}

// Puts the line into raw mode, as any byte-stream use of a serial line needs: no echo, no line editing, no
// translation of CR and LF, no signals from the line; receiver on and modem lines ignored.
void makeRaw(int descriptor) {
    // Starts from the current settings, so what is not changed here, such as the speed, stays.
    // cfmakeraw selects eight data bits, which openLine overrides afterwards with the configured
    // size.
    termios settings{};
    if (::tcgetattr(descriptor, &settings) != 0) {
        throw boost::system::system_error(boost::system::error_code(errno, boost::system::system_category()), "open");
    }
    ::cfmakeraw(&settings);
    settings.c_iflag |= IGNPAR;
    settings.c_cflag |= CREAD | CLOCAL;
    if (::tcsetattr(descriptor, TCSANOW, &settings) != 0) {
        throw boost::system::system_error(boost::system::error_code(errno, boost::system::system_category()), "open");
    }
}

}  // namespace

// For example, a named port at 9600 with 8 data bits passes, while 14400 is not in the table and
// fails. Stop bits and parity are not checked, because openLine gives a meaning to any value of
// theirs. A default-constructed configuration fails on its empty name.
bool SerialConfiguration::isUsable() const {
    static constexpr std::uint32_t standardRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    return !portName.empty() &&
           std::find(std::begin(standardRates), std::end(standardRates), baudRate) != std::end(standardRates) &&
           (dataBits == 7 || dataBits == 8);
}

SerialPort::SerialPort(SerialConfiguration configuration, IEncoder& listener)
    : SerialPort(std::move(configuration), Listener(&listener)) {}

SerialPort::SerialPort(SerialConfiguration configuration, IMessageManager& manager)
    : SerialPort(std::move(configuration), Listener(&manager)) {}

// Both public constructors end here. The listener is kept as a plain pointer, so the encoder or
// manager must outlive the port. Which of the two it is decides whether `send` is allowed and when
// reading starts.
SerialPort::SerialPort(SerialConfiguration configuration, Listener listener)
    : configuration(std::move(configuration)), listener(listener) {
    // A zero-byte read would look like the end of the line, so at least one byte is always asked for.
    readBuffer.assign(std::max<std::uint64_t>(this->configuration.readBufferSize, 1), '\0');
    // Non-blocking, so that startThreads can drain it without hanging when no signal is pending.
    stopDescriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopDescriptor < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    // An unusable configuration leaves `serialPort` null; `connect` then returns without opening
    // anything, and the error recorded here gives the reason.
    if (this->configuration.isUsable()) {
        serialPort = std::make_shared<boost::asio::serial_port>(ioContext);
    } else {
        setError(SerialPortError::ConfigurationError, "Invalid configuration parameters");
    }
}

SerialPort::~SerialPort() {
    try {
        running = false;
        {
            std::lock_guard lock(queueMutex);
            queueCondition.notify_all();
        }
        // Signalled before the lifecycle lock is taken, so the threads start to leave even while
        // another thread still holds that lock.
        wakeThreads();
        std::lock_guard lifecycle(lifecycleMutex);
        if (connected) {
            closeLocked();
        }
        // Deals with what closeLocked could not join, above all the thread that runs this
        // destructor. A std::thread member that is still joinable when destroyed would terminate
        // the program.
        const std::pair<const char*, std::thread*> threads[] = {
            {"Read", &readThread}, {"Write", &writeThread}, {"Monitor", &monitorThread}};
        for (const auto& [name, thread] : threads) {
            if (!thread->joinable()) {
                continue;
            }
            if (thread->get_id() == std::this_thread::get_id()) {
                // Destroyed from inside one of its own callbacks: the thread leaves as soon as the callback
                // returns, without touching this object again.
                portDestroyedOnThisThread = true;
                thread->detach();
                continue;
            }
            try {
                // std::thread has no timed join, so the join runs in a task whose future can be
                // waited on with a limit. Past the limit a warning is printed and the wait goes
                // on, because the thread still uses this object.
                auto joined = std::async(std::launch::async, [thread] { thread->join(); });
                if (joined.wait_for(destructorJoinWait) == std::future_status::timeout) {
                    std::cerr << "Warning: " << name << " thread had to be forcefully terminated\n";
                    joined.wait();
                }
                joined.get();
            } catch (const std::system_error& error) {
                std::cerr << "Error joining " << name << " thread: " << error.what() << "\n";
            }
        }
        if (serialPort && serialPort->is_open()) {
            boost::system::error_code error;
            serialPort->close(error);
            if (error) {
                std::cerr << "Error closing serial port: " << error.message() << "\n";
            }
        }
        std::lock_guard lock(queueMutex);
        writeQueue.clear();
    } catch (const std::exception& error) {
        std::cerr << "Error during destructor cleanup: " << error.what() << "\n";
    } catch (...) {
        std::cerr << "Unknown error during destructor cleanup\n";
    }
    ::close(stopDescriptor);
}

// Null when the listener is a message manager; the other methods use this to tell the two modes
// apart.
IEncoder* SerialPort::encoder() const {
    const auto* held = std::get_if<IEncoder*>(&listener);
    return held ? *held : nullptr;
}

// Stores the error first, then calls the observer on the thread that met the error, with both
// locks held. Code that needs both locks must take them in this order, errorMutex before
// observerMutex.
void SerialPort::setError(SerialPortError kind, const std::string& message) {
    std::lock_guard lock(errorMutex);
    lastErrorKind = kind;
    lastErrorMessage = message;
    std::lock_guard observerLock(observerMutex);
    if (errorObserver) {
        errorObserver(kind, message);
    }
}

// Kind and message are copied under one lock, so they belong to the same error.
SerialPort::LastError SerialPort::getLastError() const {
    std::lock_guard lock(errorMutex);
    return {lastErrorKind, lastErrorMessage};
}

void SerialPort::setDataObserver(DataObserver observer) {
    std::lock_guard lock(observerMutex);
    dataObserver = std::move(observer);
}

void SerialPort::setErrorObserver(ErrorObserver observer) {
    std::lock_guard lock(observerMutex);
    errorObserver = std::move(observer);
}

void SerialPort::connect() {
    std::lock_guard lifecycle(lifecycleMutex);
    if (connected) {
        return;
    }
    // With a limit of 3, three failed opens bring the counter to 3 and a fourth call stops here
    // without touching the device. A successful open sets it back to 0, so only failures in a row
    // add up.
    if (connectAttempts >= configuration.maxConnectAttempts) {
        setError(SerialPortError::ConnectError, "Maximum connection attempts exceeded");
        return;
    }
    if (!serialPort) {
        return;
    }
    if (!openLine()) {
        ++connectAttempts;
        return;
    }
    // Done before the reader starts, so no data of the new connection can reach the manager ahead
    // of the reset.
    if (auto* const* manager = std::get_if<IMessageManager*>(&listener)) {
        (*manager)->resetFraming();
    }
    // Connected before the encoder hears of it, so that it may send a greeting or refuse the port by closing
    // it from `onClientConnect`.
    connected = true;
    connectAttempts = 0;
    IEncoder* listening = encoder();
    // A message manager gets no connect call, so its reader can start together with the other
    // threads.
    startThreads(listening == nullptr);
    if (listening) {
        // The encoder hears of the connection before any data: reading starts once it has, unless it closed
        // the port meanwhile.
        ScopeExit startReading([this] {
            // Runs even when `onClientConnect` throws, so the port is not left connected without a
            // reader. After a close from the callback `running` is false and there is no
            // descriptor left to read.
            if (running) {
                readThread = std::thread([this, descriptor = serialPort->native_handle()] { readLoop(descriptor); });
            }
        });
        listening->onClientConnect(*this);
    }
}

// Opens and configures the device; on failure it records a ConnectError, leaves nothing open and
// returns false. The descriptor has to be closed by hand until `assign` succeeds; from then on
// `serialPort` owns it, which is why the last catch asks `is_open` before choosing how to close.
bool SerialPort::openLine() {
    const int descriptor = openDevice(configuration.portName);
    if (descriptor < 0) {
        setError(SerialPortError::ConnectError,
                 "Failed to open port " + configuration.portName + ": " + systemMessage(errno));
        return false;
    }
    try {
        makeRaw(descriptor);
    } catch (const boost::system::system_error& error) {
        ::close(descriptor);
        setError(SerialPortError::ConnectError,
                 "Failed to open port " + configuration.portName + ": " + error.code().message());
        return false;
    }
    try {
        serialPort->assign(descriptor);
        using Port = boost::asio::serial_port;
        serialPort->set_option(Port::baud_rate(configuration.baudRate));
        serialPort->set_option(Port::character_size(static_cast<unsigned>(configuration.dataBits)));
        serialPort->set_option(
            Port::stop_bits(configuration.stopBits == 2 ? Port::stop_bits::two : Port::stop_bits::one));
        serialPort->set_option(Port::parity(configuration.parity == 1   ? Port::parity::odd
                                            : configuration.parity == 2 ? Port::parity::even
                                                                        : Port::parity::none));
        // Neither RTS/CTS nor XON/XOFF is used, so the bytes 0x11 and 0x13 pass as ordinary data.
        serialPort->set_option(Port::flow_control(Port::flow_control::none));
    } catch (const boost::system::system_error& error) {
        setError(SerialPortError::ConnectError, error.what());
        // Release the device and its lock: the next attempt opens it afresh.
        boost::system::error_code ignored;
        if (serialPort->is_open()) {
            serialPort->close(ignored);
        } else {
            ::close(descriptor);
        }
        return false;
    }
    return true;
}

void SerialPort::startThreads(bool withReader) {
    if (running) {
        return;
    }
    // Threads left by a close that ran on one of them have ended or are about to.
    joinThreads();
    // Clears the signal of an earlier close. It must come after the join, so old threads still see
    // the signal, and before the new threads start: a stale signal would keep the reader from ever
    // reading and make a blocked writer drop its message. One read resets the counter to 0 however
    // many wakes were written.
    eventfd_t ignored = 0;
    ::eventfd_read(stopDescriptor, &ignored);
    // The loops use this number directly. closeLocked closes the device only after joinThreads, so
    // the number is not released under a loop that still polls it.
    const int descriptor = serialPort->native_handle();
    // Set before any thread starts, since each loop ends as soon as it finds the flag false.
    running = true;
    if (withReader) {
        readThread = std::thread([this, descriptor] { readLoop(descriptor); });
    }
    writeThread = std::thread([this, descriptor] { writeLoop(descriptor); });
    monitorThread = std::thread([this] { monitorLoop(); });
}

// Skips the calling thread, which cannot join itself; its handle stays joinable for a later call
// or for the destructor.
void SerialPort::joinThreads() {
    for (std::thread* thread : {&readThread, &writeThread, &monitorThread}) {
        if (thread->joinable() && thread->get_id() != std::this_thread::get_id()) {
            thread->join();
        }
    }
}

// Nobody reads the counter until startThreads does, so one write wakes every poll on it, including
// polls that begin later.
void SerialPort::wakeThreads() { ::eventfd_write(stopDescriptor, 1); }

// Sleeps for at most the given time and returns true when the stop signal is set. The signal is
// only looked at, not consumed, so other threads still see it.
bool SerialPort::waitForStop(int milliseconds) const {
    pollfd stop{stopDescriptor, POLLIN, 0};
    return ::poll(&stop, 1, milliseconds) > 0;
}

void SerialPort::send(std::string_view data, DataType) {
    if (!connected) {
        setError(SerialPortError::StateError, "Port Not Open");
        return;
    }
    if (!encoder()) {
        setError(SerialPortError::StateError, "Send Method Only Available in IEncoder");
        return;
    }
    // The result can be ignored because a full queue is recorded by `enqueue` itself. Returning
    // without an error means that the message is queued, not that it is written.
    enqueue(data.data(), data.size());
}

bool SerialPort::enqueue(const char* bytes, std::size_t count) {
    {
        std::lock_guard lock(queueMutex);
        // With a limit of 1000, the 1001st waiting message is refused. The message the writer has
        // already taken out no longer counts.
        if (writeQueue.size() < configuration.maxWriteQueue) {
            writeQueue.emplace_back(bytes, bytes + count);
            queueCondition.notify_one();
            return true;
        }
    }
    // Reported after queueMutex is released, so an observer does not hold up the writer.
    setError(SerialPortError::StateError, "Serial Port Write Queue is full");
    return false;
}

void SerialPort::close() {
    std::unique_lock lifecycle(lifecycleMutex, std::defer_lock);
    if (portOfThisThread == this) {
        if (!lifecycle.try_lock()) {
            // Another close is under way and will join this thread; waiting for it here would deadlock.
            return;
        }
    } else {
        lifecycle.lock();
    }
    if (connected) {
        closeLocked();
    }
}

// The caller must hold lifecycleMutex and have seen `connected` set. The flag is cleared before
// the wake-ups, or a woken thread could find it still set and go back to sleep. Messages still
// queued are not written out first.
void SerialPort::closeLocked() {
    running = false;
    wakeThreads();
    {
        // Notifying under the lock means that the writer is either already asleep or has yet to
        // check `running`; the call cannot fall between its check and its sleep.
        std::lock_guard lock(queueMutex);
        queueCondition.notify_all();
    }
    joinThreads();
    if (serialPort && serialPort->is_open()) {
        boost::system::error_code error;
        serialPort->close(error);
        if (error) {
            setError(SerialPortError::IOError, error.message());
        }
    }
    // Only an encoder is told of the end, after the device has been closed.
    if (IEncoder* listening = encoder()) {
        listening->onClientDisconnect(*this);
    }
    connected = false;
}

// Runs one round of a thread's loop. False means that a callback destroyed the port, and the
// caller must then return without reading any member, not even `running`. Other exceptions are
// recorded as an IOError and the loop goes on.
bool SerialPort::runPass(const char* failurePrefix, const std::function<void()>& pass) {
    try {
        pass();
    } catch (const std::exception& error) {
        // Checked before setError, which would touch the destroyed object. The marker is
        // thread-local because a member could not be read any more at this point.
        if (portDestroyedOnThisThread) {
            return false;
        }
        setError(SerialPortError::IOError, failurePrefix + std::string(error.what()));
    }
    return !portDestroyedOnThisThread;
}

void SerialPort::readLoop(int descriptor) {
    // Lets `close` recognise a call from one of this port's callbacks, where it may only try the
    // lifecycle lock.
    portOfThisThread = this;
    while (running && serialPort && serialPort->is_open()) {
        if (!runPass("Read Thread Exception: ", [&] { readOnce(descriptor); })) {
            return;
        }
    }
}

void SerialPort::readOnce(int descriptor) {
    // The second entry lets a close end the wait, which otherwise has no time limit.
    pollfd waits[2] = {{descriptor, POLLIN, 0}, {stopDescriptor, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
        if (errno == EINTR) {
            return;
        }
        throw std::system_error(errno, std::generic_category(), "poll");
    }
    if (waits[1].revents != 0) {
        return;  // closing
    }
    // Chunks follow the buffer and the line, not message boundaries: with 1024 bytes asked for,
    // 2500 waiting bytes take at least three rounds, and one chunk may hold parts of several
    // messages.
    const ssize_t count = ::read(descriptor, readBuffer.data(), readBuffer.size());
    if (count > 0) {
        // Called outside the observer lock: the observer may answer on this port, and a send that fails records
        // its error, which takes that lock.
        DataObserver observer;
        {
            std::lock_guard lock(observerMutex);
            observer = dataObserver;
        }
        if (observer) {
            observer(readBuffer.data(), static_cast<std::size_t>(count));
        }
        // Comes after the observer. The bytes lie in `readBuffer`, which the next read overwrites,
        // so a listener must copy what it wants to keep.
        if (IEncoder* listening = encoder()) {
            listening->onClientReceived(std::string_view(readBuffer.data(), static_cast<std::size_t>(count)), *this);
        } else {
            std::get<IMessageManager*>(listener)->onData(
                std::as_bytes(std::span(readBuffer.data(), static_cast<std::size_t>(count))));
        }
        return;
    }
    std::string message;
    if (count == 0) {
        message = endOfFileMessage();
    } else if (errno == EAGAIN || errno == EINTR) {
        // Without a hang-up this is only an early or interrupted wake-up; the next round polls
        // again.
        if ((waits[0].revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) {
            return;
        }
        // The line reports a hang-up but has nothing to read: the same as its end.
        message = endOfFileMessage();
    } else {
        message = systemMessage(errno);
    }
    setError(SerialPortError::IOError, "Read Error: " + message);
    // A removed adapter or a hung-up line fails every read at once; pausing keeps the thread from spinning
    // until the owner closes the port.
    waitForStop(readErrorPauseMilliseconds);
}

void SerialPort::writeLoop(int descriptor) {
    portOfThisThread = this;
    while (running) {
        std::vector<char> message;
        {
            std::unique_lock lock(queueMutex);
            queueCondition.wait_for(lock, writeWaitPeriod, [this] { return !writeQueue.empty() || !running; });
            if (!running) {
                return;
            }
            if (writeQueue.empty()) {
                continue;
            }
            // Taken out under the lock but written without it, so senders can keep queueing while
            // a slow line accepts the bytes.
            message = std::move(writeQueue.front());
            writeQueue.pop_front();
        }
        if (!serialPort || !serialPort->is_open()) {
            continue;
        }
        // Stays false when the write throws: runPass records the error, the failed message is not
        // tried again, and the loop goes on with the next one.
        bool interrupted = false;
        const bool alive = runPass("Write Thread Exception: ", [&] {
            interrupted = !writeMessage(descriptor, message);
            IEncoder* listening = encoder();
            if (!interrupted && listening) {
                // Once fully written, the message is handed to the encoder through the same call
                // as incoming data. It comes from the write thread, so this callback can run at
                // the same time as the reader's.
                listening->onClientReceived(std::string_view(message.data(), message.size()), *this);
            }
        });
        if (!alive || interrupted) {
            return;  // destroyed from the callback, or closing: the rest of the message is dropped
        }
    }
}

// Returns true once all bytes are written, at once for an empty message, and false when a close
// interrupts the wait for room. A short write continues where it stopped: if 4 of 10 bytes are
// taken, the next call offers the 6 from offset 4.
bool SerialPort::writeMessage(int descriptor, const std::vector<char>& message) {
    std::size_t written = 0;
    while (written < message.size()) {
        const ssize_t count = ::write(descriptor, message.data() + written, message.size() - written);
        if (count >= 0) {
            written += static_cast<std::size_t>(count);
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            throw boost::system::system_error(boost::system::error_code(errno, boost::system::system_category()),
                                              "write_some");
        }
        // The line is not taking bytes (a far side that does not read): wait for room, or for a close.
        pollfd waits[2] = {{descriptor, POLLOUT, 0}, {stopDescriptor, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 && errno != EINTR) {
            throw boost::system::system_error(boost::system::error_code(errno, boost::system::system_category()),
                                              "write_some");
        }
        if (waits[1].revents != 0) {
            return false;
        }
    }
    return true;
}

void SerialPort::monitorLoop() {
    portOfThisThread = this;
    while (running) {
        // Recorded again on each round, about ten times a second, for as long as the port counts
        // as running without an open device.
        if (!serialPort || !serialPort->is_open()) {
            setError(SerialPortError::StateError, "Port unexpectedly closed");
        }
        waitForStop(monitorPeriodMilliseconds);
    }
}

// Any failure returns a default configuration, recognisable by its empty name. A port that is held
// elsewhere fails the probe in `discoverCOMPorts` and so ends the same way.
SerialConfiguration SerialPort::getSerialConfiguration(std::string_view portName) {
    const std::vector<std::string> available = discoverCOMPorts();
    if (std::find(available.begin(), available.end(), portName) == available.end()) {
        return {};
    }
    const int descriptor = openDevice(portName);
    if (descriptor < 0) {
        return {};
    }
    // Opened without changing any setting: the point is to read what the line holds now.
    boost::asio::io_context context;
    boost::asio::serial_port port(context);
    try {
        port.assign(descriptor);
    } catch (const boost::system::system_error&) {
        ::close(descriptor);
        return {};
    }
    // From here on `port` owns the descriptor, and each way out closes it, including an option
    // that cannot be read.
    ScopeExit closePort([&port] {
        boost::system::error_code ignored;
        port.close(ignored);
    });
    try {
        using Port = boost::asio::serial_port;
        Port::baud_rate rate;
        Port::character_size size;
        Port::parity parity;
        Port::stop_bits stop;
        port.get_option(rate);
        port.get_option(size);
        port.get_option(parity);
        port.get_option(stop);
        SerialConfiguration result;
        result.portName = std::string(portName);
        result.baudRate = rate.value();
        // Only 7 and 8 are passed on; a line set to 5 or 6 data bits is reported as 8.
        result.dataBits = static_cast<std::int16_t>(size.value() == 7 || size.value() == 8 ? size.value() : 8);
        // The reverse of the mapping in openLine, so the result can be used to open the port with
        // the same parity.
        result.parity = parity.value() == Port::parity::odd ? 1 : parity.value() == Port::parity::even ? 2 : 0;
        // One and a half stop bits are reported as 1.
        result.stopBits = stop.value() == Port::stop_bits::two ? 2 : 1;
        return result;
    } catch (const boost::system::system_error&) {
        return {};
    }
}

std::vector<std::string> discoverCOMPorts() {
    std::vector<std::string> names;
    for (const SerialPortCatalogue::Entry& entry : SerialPortCatalogue::getPorts()) {
        // The name is tested first, so entries without "COM" are not probed.
        if (entry.name.find("COM") != std::string::npos && SerialPortCatalogue::probe(entry.device)) {
            names.push_back(entry.name);
        }
    }
    // Sorted as text, so "COM10" comes before "COM2".
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace Halvorn::SocketComms

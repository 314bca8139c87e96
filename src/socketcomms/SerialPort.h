#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "socketcomms/IEncoder.h"
#include "socketcomms/IMessageManager.h"
#include "socketcomms/ISocketConnection.h"
#include "socketcomms/SerialConfiguration.h"
#include "socketcomms/SerialPortError.h"

namespace Halvorn::SocketComms {

// One serial line, found by its COM name in the serial-port catalogue.
//
// With an encoder it is a connection like a socket client: the encoder is told when the port opens and
// closes, gets every chunk read from the line and also every message written to it, and reaches the line
// through `send`, which only queues. With a message manager it only reads, handing every chunk to the
// manager's framer.
//
// Reading, writing and supervision run on three threads of the port ("Read", "Write", "Monitor") between
// `connect` and `close`. Nothing is thrown to the owner: problems are recorded as the last error and handed
// to the error observer. The port holds an exclusive lock (flock) on its device while it is open, so two
// engines, or the port and the free-port listing, never share a line. A port whose device went away keeps
// reporting read errors, ten a second at most, until its owner closes it and connects again.
//
// `connect`, `close` and destruction belong to the owner's threads; `close` may also be called from the
// encoder's callbacks on the port's own threads. The encoder must outlive the port.
class SerialPort : public ISocketConnection {
public:
    using DataObserver = std::function<void(const char* bytes, std::size_t count)>;
    using ErrorObserver = std::function<void(SerialPortError kind, const std::string& message)>;

    struct LastError {
        SerialPortError kind = SerialPortError::None;
        std::string message;
    };

    SerialPort(SerialConfiguration configuration, IEncoder& listener);
    SerialPort(SerialConfiguration configuration, IMessageManager& manager);
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort() override;

    // Opens and configures the line and starts the threads. Failures are recorded; each failed open counts
    // against `maxConnectAttempts`, after which every call records "Maximum connection attempts exceeded".
    void connect();
    // Queues the data for the line (encoder mode); the type is ignored.
    void send(std::string_view data, DataType type) override;
    // Stops the threads and closes the line; the encoder hears `onClientDisconnect` once. `connect` may open
    // the port again afterwards.
    void close() override;
    bool isLocal() const override { return true; }

    // Copies a message into the write queue. False when the queue already holds `maxWriteQueue` messages:
    // the new message is dropped and "Serial Port Write Queue is full" recorded.
    bool enqueue(const char* bytes, std::size_t count);

    bool isConnected() const { return connected; }
    const SerialConfiguration& getConfiguration() const { return configuration; }
    LastError getLastError() const;

    // The data observer sees every chunk read, on the read thread, before the listener does; it may send on
    // the port. The error observer sees every recorded error while the error lock is held, so it must not call
    // `getLastError`.
    void setDataObserver(DataObserver observer);
    void setErrorObserver(ErrorObserver observer);

    // The current line settings of a free port; a default configuration (empty name) when the port is absent,
    // in use or unreadable.
    static SerialConfiguration getSerialConfiguration(std::string_view portName);

private:
    using Listener = std::variant<IMessageManager*, IEncoder*>;

    SerialPort(SerialConfiguration configuration, Listener listener);
    void setError(SerialPortError kind, const std::string& message);
    bool openLine();
    void startThreads(bool withReader);
    void closeLocked();
    void joinThreads();
    void wakeThreads();
    bool waitForStop(int milliseconds) const;
    IEncoder* encoder() const;

    // Runs one pass of a port thread, recording an exception after the prefix. False when the pass destroyed
    // the port from one of its callbacks: the thread must then leave without touching it again.
    bool runPass(const char* failurePrefix, const std::function<void()>& pass);
    void readLoop(int descriptor);
    void writeLoop(int descriptor);
    void monitorLoop();
    void readOnce(int descriptor);
    // False when a close interrupted a write that the line was not taking.
    bool writeMessage(int descriptor, const std::vector<char>& message);

    SerialConfiguration configuration;
    Listener listener;
    std::atomic<bool> running{false};
    std::atomic<bool> connected{false};
    std::atomic<std::uint64_t> connectAttempts{0};

    mutable std::mutex errorMutex;
    SerialPortError lastErrorKind = SerialPortError::None;
    std::string lastErrorMessage;

    std::mutex observerMutex;
    DataObserver dataObserver;
    ErrorObserver errorObserver;

    std::vector<char> readBuffer;
    std::deque<std::vector<char>> writeQueue;
    std::mutex queueMutex;
    std::condition_variable queueCondition;

    // Held by `connect`, `close` and the destructor for their whole run, so that only one of them changes the
    // threads at a time. Recursive: the encoder may close the port from `onClientConnect` on the connecting
    // thread. The port's own threads only try it: a close already under way will join them.
    std::recursive_mutex lifecycleMutex;
    // Readable from `close` until the next `connect`: wakes every thread blocked on the line or a pause.
    int stopDescriptor = -1;

    boost::asio::io_context ioContext;
    std::shared_ptr<boost::asio::serial_port> serialPort;
    std::thread readThread;
    std::thread writeThread;
    std::thread monitorThread;
};

// The ports of the catalogue that exist and can be opened exclusively right now, in ascending byte order
// (COM10 before COM2). A port held by another program, or by one of our own open ports, is left out.
std::vector<std::string> discoverCOMPorts();

}  // namespace Halvorn::SocketComms

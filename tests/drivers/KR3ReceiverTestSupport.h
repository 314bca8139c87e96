#pragma once

// What the KR3 driver tests share: short waits, an NMEA heading device on a loopback address of the test's own,
// and the logs the fake KR3 writes on its data port.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "drivers/KR3Receiver.h"
#include "fake-kr3/SingleClientPort.h"
#include "input/NovAtelInputTestSupport.h"
#include "input/kr3/KR3ConnectorTestSupport.h"
#include "novatel-logs/NovAtelDataLogBodies.h"

namespace KR3DriverTest {

using namespace std::chrono_literals;

constexpr std::uint16_t headingPort = 4001;

inline const Trelmar::Configuration::InterrogationTimings quickCheck{
    .settle = 100ms, .replyWait = 300ms, .attempts = 3};

// Short waits everywhere; the heading watchdog never ticks within a test.
inline Trelmar::Configuration::KR3ReceiverTimings quickTimings() {
    return {.interrogation = quickCheck, .commands = KR3Test::shortTimings(), .headingWatchdogPeriod = 60s};
}

// A heading of 10 degrees, as a heading device writes it.
constexpr const char* headingSentence = "$GPHDT,10.0,T*04\r\n";

// A data port log the data input hands to the output manager as one setPTPStatus call.
inline Halvorn::TestPeers::Bytes radioStatus(double seconds) {
    return InputTest::logAt(Halvorn::TestPeers::RadioStatusBody{.status = 6}, 2300, seconds);
}

// A heading device on address:headingPort; while streaming, it writes a heading sentence to its client every
// millisecond.
class HeadingDevice {
public:
    explicit HeadingDevice(const std::string& address) { port.listen(address); }
    ~HeadingDevice() { stopStreaming(); }

    void startStreaming() {
        streaming = true;
        sender = std::thread([this] {
            while (streaming) {
                port.send(headingSentence);
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    void stopStreaming() {
        streaming = false;
        if (sender.joinable()) sender.join();
    }

    Halvorn::TestPeers::SingleClientPort port{"heading", headingPort, {}};

private:
    std::atomic<bool> streaming{false};
    std::thread sender;
};

}  // namespace KR3DriverTest

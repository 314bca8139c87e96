#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include <boost/signals2/connection.hpp>

#include "codecs/nmea/NMEAHeading.h"
#include "codecs/nmea/NMEAMessage.h"
#include "codecs/nmea/NMEAMessageManager.h"
#include "core/Timer.h"
#include "output/IOutputManager.h"
#include "receivers/IConnector.h"

namespace Trelmar::Input {

// The input of an external heading device that sends NMEA HDT or THS sentences over a serial line or TCP. Each
// valid heading, plus the configured offset, becomes the vessel's external heading; a watchdog raises "Heading -
// No Data Received" (501) when a whole period passes without one, and the loss of a TCP link raises "Heading -
// Link Lost" (504). Any sentence resolves both.
//
// Sentences are handled on the transport's thread, the watchdog on its own; onDisconnected and onConnected on the
// TCP client's thread; stop and the destructor on the owner's.
class CommonHeadingNMEA : public IConnector {
public:
    static constexpr std::int32_t noDataEvent = 501;
    static constexpr std::int32_t linkLostEvent = 504;
    static constexpr std::chrono::milliseconds defaultWatchdogPeriod{5000};

    // The output manager is not owned and must outlive the connector; the offset is in radians. The watchdog
    // starts at once and checks at once, then every period.
    CommonHeadingNMEA(Output::IOutputManager* context, double headingOffset, bool acceptTHS, bool acceptHDT,
                      std::chrono::milliseconds watchdogPeriod = defaultWatchdogPeriod);
    // Stops the watchdog before anything it uses goes.
    ~CommonHeadingNMEA() override;
    CommonHeadingNMEA(const CommonHeadingNMEA&) = delete;
    CommonHeadingNMEA& operator=(const CommonHeadingNMEA&) = delete;

    // Resolves 501 and stops the watchdog for good.
    void stop() override;
    Halvorn::SocketComms::IMessageManager* getMessageManager() override { return &messageManager; }
    // Raises 504, resolves 501, invalidates the headings and stops the watchdog until the link is back.
    void onDisconnected() override;
    // After a reconnection, restarts the watchdog stopped by onDisconnected; its first check is one period later.
    void onConnected() override;

    void onNMEAMessage(const Halvorn::NMEA::NMEAMessage& message);
    // The watchdog's tick.
    void checkTimeout();

private:
    void applyHeading(const Halvorn::NMEA::HeadingData& reading);

    Output::IOutputManager* context;
    const double headingOffset;
    const bool acceptTHS;
    const bool acceptHDT;
    std::atomic<bool> headingReceived = false;
    // Guards the watchdog's starts and stops and the two flags below.
    std::mutex watchdogMutex;
    bool stopped = false;
    bool linkLost = false;
    Halvorn::NMEA::NMEAMessageManager messageManager;
    boost::signals2::scoped_connection messageConnection;
    // Last: stopped and joined before the members its callback uses go.
    Halvorn::Core::TimerCancellable watchdog;
};

}  // namespace Trelmar::Input

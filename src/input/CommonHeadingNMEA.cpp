/*
 * Turns HDT and THS sentences into the external heading and watches for silence. A sentence goes
 * from messageManager to onNMEAMessage and, if its type is accepted, is decoded and passed to
 * applyHeading. headingReceived is what the sentence and watchdog threads share: a valid heading
 * sets it, and checkTimeout takes it back. After construction the watchdog is started and
 * cancelled under watchdogMutex, where stopped makes an end final and linkLost allows a restart.
 */
#include "input/CommonHeadingNMEA.h"

#include "core/Exceptions.h"
#include "core/GeodeticVector.h"
#include "core/TraceLogger.h"

namespace Trelmar::Input {

using Halvorn::NMEA::NMEASentenceType;

CommonHeadingNMEA::CommonHeadingNMEA(Output::IOutputManager* context, double headingOffset, bool acceptTHS,
                                     bool acceptHDT, std::chrono::milliseconds watchdogPeriod)
    : context(context),
      headingOffset(headingOffset),
      acceptTHS(acceptTHS),
      acceptHDT(acceptHDT),
      watchdog([this] { checkTimeout(); }, watchdogPeriod.count(), 0) {
    messageConnection = messageManager.messageReceived.connect(
        [this](const Halvorn::NMEA::NMEAMessage& message) { onNMEAMessage(message); });
    watchdog.start();
}

CommonHeadingNMEA::~CommonHeadingNMEA() {
    std::lock_guard lock(watchdogMutex);
    // Set under the same lock as the cancel, so that a later onConnected cannot start the watchdog
    // again.
    stopped = true;
    watchdog.cancel();
}

void CommonHeadingNMEA::onNMEAMessage(const Halvorn::NMEA::NMEAMessage& message) {
    context->raiseHeadingEvent(linkLostEvent, false);
    context->raiseHeadingEvent(noDataEvent, false);
    const auto type = message.getType();
    if (!(type == NMEASentenceType::HDT && acceptHDT) && !(type == NMEASentenceType::THS && acceptTHS)) return;
    try {
        applyHeading(Halvorn::NMEA::decodeHeading(message));
    } catch (const Halvorn::Core::Exceptions::InvalidMessage& error) {
        // One malformed sentence says nothing about the link: keep it, and the watchdog on it.
        Halvorn::Logging::TraceLogger::instance().write("ReceiverErrors", error.what());
    }
}

void CommonHeadingNMEA::applyHeading(const Halvorn::NMEA::HeadingData& reading) {
    if (!reading.valid) {
        context->setHeadingNoData();
        // Returns before headingReceived is set: a device that sends only invalid headings still
        // runs into the time-out.
        return;
    }
    headingReceived.exchange(true);
    double heading = reading.heading + headingOffset;
    Halvorn::Core::wrapAngle(heading);
    context->setHeading(heading, true);
    context->clearHeadingSD();
}

void CommonHeadingNMEA::checkTimeout() {
    // Reading and clearing are one atomic step, so a heading that arrives during the tick is
    // counted for this period or the next, never lost.
    if (headingReceived.exchange(false)) return;
    context->raiseHeadingEvent(noDataEvent, true);
}

void CommonHeadingNMEA::onDisconnected() {
    {
        // First, so that no tick raises 501 again after it is resolved below.
        std::lock_guard lock(watchdogMutex);
        if (watchdog.isRunning()) {
            watchdog.cancel();
            linkLost = true;
        }
    }
    context->raiseHeadingEvent(linkLostEvent, true);
    context->raiseHeadingEvent(noDataEvent, false);
    context->clearHeading();
}

void CommonHeadingNMEA::onConnected() {
    std::lock_guard lock(watchdogMutex);
    // The first connection finds linkLost false and leaves alone the watchdog the constructor
    // started.
    if (stopped || !linkLost) return;
    linkLost = false;
    // The first tick comes at once and takes this as a heading, so silence is first noticed a period later.
    headingReceived = true;
    watchdog.start();
}

void CommonHeadingNMEA::stop() {
    context->raiseHeadingEvent(noDataEvent, false);
    std::lock_guard lock(watchdogMutex);
    stopped = true;
    if (watchdog.isRunning()) watchdog.cancel();
}

}  // namespace Trelmar::Input

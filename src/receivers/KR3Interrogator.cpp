/*
 * Questions a receiver over a TCP link of its own and returns what it learned. The caller's thread
 * sends a request and sleeps on the condition variable; the link's thread decodes the answering
 * log, stores it in the shared result under the mutex and wakes the sleeper. The version answer
 * decides the rest: only a compatible one leads to the information request. Result and link flags
 * are not reset between calls, so one object serves one interrogation.
 */
#include "receivers/KR3Interrogator.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string_view>

#include <boost/signals2/connection.hpp>

#include "codecs/novatel/NovAtelMessageManager.h"
#include "core/StoppableWait.h"
#include "core/TraceLogger.h"
#include "receivers/settings/ReceiverUtilities.h"
#include "socketcomms/TCPClient.h"

namespace Trelmar::Configuration {

namespace {

constexpr const char* receiverErrorsChannel = "ReceiverErrors";
constexpr const char* versionRequest = "\r\nLOG VERSIONB ONCE\r\n";
constexpr const char* informationRequest = "\r\nLOG HALVORNINFOB ONCE\r\n";
constexpr std::array<std::string_view, 2> compatibleKR3Versions{"5.3.", "0.16."};

}  // namespace

// The dot that ends each prefix matters: "5.3.7" passes, while "5.30.1" fails on its fourth
// character. An empty version matches neither prefix.
bool isCompatibleKR3Version(const std::string& version) {
    return std::any_of(compatibleKR3Versions.begin(), compatibleKR3Versions.end(),
                       [&](std::string_view prefix) { return version.starts_with(prefix); });
}

// With the default timings an unanswered call waits 2 s to settle and 3 x 3 s for the version, 11
// s together. If the last version request is answered just in time, the information requests can
// add another 9 s.
InterrogationResult Interrogator::interrogate(const std::string& address) {
    Halvorn::NovAtel::NovAtelMessageManager manager;
    Halvorn::SocketComms::TCPClient client(Halvorn::SocketComms::SocketConfiguration(address, port), &manager);
    // Connected before the client starts, so no early log or link change is missed; declared after
    // the manager and client, so the connections are dropped before either is destroyed.
    const boost::signals2::scoped_connection messages =
        manager.messageReceived.connect([this](const Halvorn::NovAtel::NBFMessage& message) {
            auto copy = message;
            onMessage(copy);
        });
    boost::signals2::scoped_connection linkUp = client.connected.connect([this] { connected = true; });
    boost::signals2::scoped_connection linkDown = client.disconnected.connect([this] { linkKept = false; });
    client.start();
    Halvorn::Core::sleepUnlessStopped(stop, timings.settle);

    std::unique_lock lock(mutex);
    // Queues the request and waits for its answer; false when the link was lost or a stop requested meanwhile.
    const auto ask = [&](const char* request, const bool InterrogationResult::*answered) {
        if (stop.stop_requested()) return false;
        manager.send(request);
        // The wait releases the mutex so that the link's thread can store the answer. A plain
        // timeout still yields true below, so callers test the answer's flag themselves. A lost
        // link does not wake the wait; it is noticed when the wait ends.
        replied.wait_for(lock, stop, timings.replyWait, [&] { return result.*answered; });
        return linkKept.load() && !stop.stop_requested();
    };
    for (int attempt = 0; attempt < timings.attempts; ++attempt) {
        if (!ask(versionRequest, &InterrogationResult::versionReceived)) break;
        if (!result.versionReceived) continue;
        // An answer that is incompatible or lacks the software component is final and is not asked
        // for again.
        if (!result.versionCompatible || !result.information.model) break;
        auto& information = result.information;
        information.constellations = {1, 2, 3, 4};
        information.signals = {{1, {{"L1", true}, {"L2", true}}},
                               {2, {{"L1", true}, {"L2", true}}},
                               {4, {{"E1", true}, {"E5B", true}}},
                               {3, {{"B1", true}, {"B2B", true}}}};
        result.constellationsKnown = true;
        for (int request = 0; request < timings.attempts && !result.cardDetailsReceived; ++request)
            if (!ask(informationRequest, &InterrogationResult::cardDetailsReceived)) break;
        // Closing the link no longer changes the outcome.
        linkUp.disconnect();
        linkDown.disconnect();
        break;
    }
    InterrogationResult outcome = result;
    outcome.connected = connected;
    outcome.linkKept = linkKept;
    // A handler on the link's thread may be waiting for this mutex; releasing it first lets that
    // handler finish while the client stops.
    lock.unlock();
    client.stop();
    return outcome;
}

void Interrogator::onMessage(Halvorn::NovAtel::NBFMessage& message) {
    {
        // Any log counts, even one of an unhandled kind or one that fails to decode. The lock ends
        // with this block because the mutex is not recursive and the later steps take it again.
        std::lock_guard lock(mutex);
        result.replied = true;
    }
    const std::uint32_t id = message.getMessageId();
    // A log that cannot be decoded is no answer: the request is made again, and the outcome counts it so that the
    // check can name the cause. It must not leave here, where the link would take it for a broken connection.
    const auto unreadable = [&](std::uint32_t InterrogationResult::*count, const std::exception& error) {
        Halvorn::Logging::TraceLogger::instance().write(
            receiverErrorsChannel,
            "KR3 unit check: message " + std::to_string(id) + " could not be decoded: " + error.what());
        std::lock_guard lock(mutex);
        ++(result.*count);
    };
    switch (id) {
        case Halvorn::NovAtel::versionMessageId: {
            std::vector<Halvorn::NovAtel::VersionComponent> components;
            try {
                components = Halvorn::NovAtel::decodeVERSION(message);
            } catch (const std::exception& error) {
                // Nothing is notified, so the waiting request runs to its time limit before it is
                // repeated.
                unreadable(&InterrogationResult::unreadableVersionLogs, error);
                break;
            }
            onVersion(components);
            break;
        }
        case Halvorn::NovAtel::halvornInfoMessageId: {
            Halvorn::NovAtel::HalvornInfoLog log;
            try {
                log = Halvorn::NovAtel::decodeHALVORNINFO(message);
            } catch (const std::exception& error) {
                unreadable(&InterrogationResult::unreadableInformationLogs, error);
                break;
            }
            {
                std::lock_guard lock(mutex);
                result.information.serialNumber = log.serialNumber;
                result.information.lbandSerial.clear();
                result.information.lbandModel.clear();
                result.cardDetailsReceived = true;
            }
            replied.notify_all();
            break;
        }
        default:
            break;
    }
}

void Interrogator::onVersion(const std::vector<Halvorn::NovAtel::VersionComponent>& components) {
    {
        std::lock_guard lock(mutex);
        result.versionReceived = true;
        const auto software = std::find_if(components.begin(), components.end(), [](const auto& component) {
            return component.type == versionComponentType;
        });
        // Without a software component the model stays empty although versionReceived is set;
        // interrogate tests for that.
        if (software != components.end()) {
            auto& model = result.information.model.emplace();
            model.version = software->softwareVersion;
            result.versionCompatible = isCompatibleKR3Version(model.version);
            const auto card = std::find_if(components.begin(), components.end(), [](const auto& component) {
                return component.type == gnssCardComponentType;
            });
            if (result.versionCompatible && card != components.end()) {
                result.information.gnssCard = describeGNSSCard(components);
                readCardCapabilities(*card, model);
            }
        }
    }
    replied.notify_all();
}

}  // namespace Trelmar::Configuration

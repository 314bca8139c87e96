#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/ConfigurationManager.h"
#include "core/TraceLogger.h"
#include "events/EventLogger.h"
#include "socketcomms/AddressText.h"
#include "socketcomms/ScopeExit.h"

namespace Trelmar::Configuration {

using Halvorn::SocketComms::DataType;
using Halvorn::SocketComms::ISocketConnection;
using Halvorn::String::JSON;
using Halvorn::String::JSONException;

namespace {

constexpr std::int32_t tidesUserResetEvent = 707;

void trace(std::string_view channel, std::string_view message) {
    Halvorn::Logging::TraceLogger::instance().write(channel, message, true, &std::cout, true, true);
}

// The command's value when the frame holds it with that kind; null otherwise, which leaves it unhandled.
const JSON* command(const JSON& frame, std::string_view key, JSON::Type type) {
    const JSON* value = frame.find(key);
    return value != nullptr && value->isType(type) ? value : nullptr;
}

// An Array command with exactly two elements; any other length is not handled.
const JSON::Array* pairCommand(const JSON& frame, std::string_view key) {
    const JSON* value = command(frame, key, JSON::Type::Array);
    return value != nullptr && value->asArray().size() == 2 ? &value->asArray() : nullptr;
}

// The commands refused in a start window: they start, stop or change what runs, or wait for a receiver while they
// hold the channel.
constexpr std::string_view refusedWhileStarting[] = {"Query",  "Stop",   "StopConfiguration", "Start", "Delete",
                                                     "Update", "Action", "AlertAck"};
// Those of them that a frame's Start, whose window may open as it goes on, is followed by.
constexpr std::string_view refusedAfterStart[] = {"Delete", "Update", "Action", "AlertAck"};
// The commands that act on the running configuration, after "AlertAck", in their fixed order.
constexpr std::string_view runningCommands[] = {"TidesReset", "ClearNotifications", "SilenceNotification", "Autostart",
                                                "AdminPIN",   "ValidatePIN",        "Action",              "Update"};

}  // namespace

void ConfigurationManager::onClientConnect(ISocketConnection& connection) {
    std::lock_guard lock(mutex);
    if (startUp && startUp->road == StartUp::AutoStart) {
        // During an auto-start the newest client always takes over, so that it can follow and cancel it; the one it
        // displaces is told why and closed, rather than left with commands that nobody answers.
        if (ISocketConnection* displaced = std::exchange(currentClient, nullptr); displaced && displaced != &connection) {
            displaced->send(createErrorsMessage("Another client has taken the channel to follow the auto-start - this "
                                                "connection is closed")
                                .toString(),
                            DataType::Text);
            displaced->close();
        }
        currentClient = &connection;
        ++clientsTaken;
        sendToCurrentClient(createStateMessage());
        sendToCurrentClient(startupMessage);
        return;
    }
    if (currentClient != nullptr && currentClient != &connection) {
        connection.send(createConnectionSummary().toString(), DataType::Text);
        connection.close();
        return;
    }
    if (currentClient != &connection) ++clientsTaken;
    currentClient = &connection;
    sendToCurrentClient(createStateMessage());
    if (activeConfiguration) {
        try {
            sendToCurrentClient(shownDocument(*activeConfiguration));
        } catch (const std::exception& error) {
            trace("Exception thrown: ", error.what());
        }
    }
    // A client that takes the channel while a client's start waits for its receiver follows it from its last status.
    if (startUp && startUp->road == StartUp::Client && startUp->waiting && !startUp->statuses.empty()) {
        sendToCurrentClient(startUp->statuses.back());
    }
}

void ConfigurationManager::onClientDisconnect(ISocketConnection& connection) {
    // Before the mutex: the connection may go once this returns, and an upgrade's progress comes from other threads.
    detachProgress(&connection);
    {
        // Its frames that wait for the executor are dropped; one that runs there finds it gone.
        std::lock_guard queue(framesMutex);
        std::erase_if(frames, [&connection](const QueuedFrame& queued) { return queued.connection == &connection; });
    }
    std::lock_guard lock(mutex);
    if (currentClient == &connection) currentClient = nullptr;
    if (repliesHeldFor == &connection) {
        repliesHeldFor = nullptr;
        heldReplies.clear();
    }
}

void ConfigurationManager::onClientReceived(std::string_view data, ISocketConnection& connection) {
    std::lock_guard lock(mutex);
    if (&connection != currentClient) return;
    JSON frame;
    try {
        frame = JSON::parse(data);
    } catch (const JSONException&) {
        trace("onClientRecieved", "JSONExecption Thrown");
        return;
    }
    if (!executor.joinable()) {
        runFrame(frame, connection);
        return;
    }
    // While the frames before it are still run, a start's cancel is answered at once: what it ends may be what they
    // wait for. The rest of the frame waits its turn.
    if (const JSON* cancel = command(frame, "CancelAutoStart", JSON::Type::Boolean);
        cancel != nullptr && startUp && framesPending()) {
        const bool cancelled = cancel->get<bool>() && startUp->configuration->autoStart.cancel();
        sendAtOnce(std::string_view(cancelled ? R"({"CancelAutoStart":true})" : R"({"CancelAutoStart":false})"));
        frame.erase("CancelAutoStart");
    }
    {
        std::lock_guard queue(framesMutex);
        frames.push_back({&connection, std::move(frame)});
    }
    framesChanged.notify_all();
}

void ConfigurationManager::runFrame(JSON& frame, const ISocketConnection& connection) {
    if (&connection != currentClient) return;
    // While the client's start configures its receiver, the answers to this frame wait for the start's reply.
    if (&connection == repliesHeldFor) holdingThread = std::this_thread::get_id();
    const Halvorn::SocketComms::ScopeExit answered([this] { holdingThread = {}; });
    // A value of the wrong kind where a command reads one drops the rest of the frame; replies already sent stay sent.
    // Every other failure is its command's answer (answerFailure).
    try {
        refuseWhileStarting(frame, refusedWhileStarting);
        handleCommands(frame);
    } catch (const JSONException&) {
        trace("onClientRecieved", "JSONExecption Thrown");
    }
}

void ConfigurationManager::serveFramesInOrder() {
    std::lock_guard lock(mutex);
    if (!executor.joinable()) executor = std::jthread([this](std::stop_token stop) { runFrames(stop); });
}

bool ConfigurationManager::framesPending() {
    std::lock_guard queue(framesMutex);
    return frameRuns || !frames.empty();
}

void ConfigurationManager::runFrames(const std::stop_token& stop) {
    const std::stop_token ended = ending.get_token();
    const std::stop_callback wake(ended, [this] {
        std::lock_guard queue(framesMutex);
        framesChanged.notify_all();
    });
    for (;;) {
        QueuedFrame next;
        {
            std::unique_lock queue(framesMutex);
            framesChanged.wait(queue, stop, [&] { return !frames.empty() || ended.stop_requested(); });
            // Nothing more is run once the engine ends.
            if (stop.stop_requested() || ended.stop_requested()) break;
            next = std::move(frames.front());
            frames.pop_front();
            frameRuns = true;
        }
        {
            std::lock_guard lock(mutex);
            runFrame(next.frame, *next.connection);
        }
        {
            std::lock_guard queue(framesMutex);
            frameRuns = false;
        }
        framesChanged.notify_all();
    }
    std::lock_guard queue(framesMutex);
    frames.clear();
    frameRuns = false;
    framesChanged.notify_all();
}

void ConfigurationManager::refuseWhileStarting(JSON& frame, std::span<const std::string_view> refused) {
    // In a start window the refused commands are answered with one Errors message; the rest is served.
    const std::string refusal = startUpRefusal();
    if (refusal.empty() || !frame.isType(JSON::Type::Object)) return;
    bool any = false;
    for (std::string_view key : refused) {
        if (frame.find(key) == nullptr) continue;
        frame.erase(key);
        any = true;
    }
    if (any) sendToCurrentClient(createErrorsMessage(refusal));
}

void ConfigurationManager::refuseWithoutConfiguration(JSON& frame) {
    // In a start window its own refusal says what is being started and how to cancel it.
    if (!startUpRefusal().empty()) {
        refuseWhileStarting(frame, runningCommands);
        return;
    }
    std::vector<std::string> refusals;
    for (std::string_view key : runningCommands) {
        if (frame.find(key) != nullptr) {
            refusals.push_back(std::string(key) + " needs a running configuration - please start one first");
        }
    }
    if (!refusals.empty()) sendToCurrentClient(createErrorsMessage(refusals));
}

void ConfigurationManager::answerFailure(std::string_view name, const std::function<void()>& step) {
    try {
        step();
    } catch (const JSONException&) {
        throw;
    } catch (const std::exception& error) {
        trace("Configuration", std::string(name) + " failed: " + error.what());
        sendToCurrentClient(createErrorsMessage(error.what()));
    }
}

void ConfigurationManager::handleCommands(JSON& frame) {
    if (const JSON* name = command(frame, "Get", JSON::Type::String)) {
        answerFailure("Get", [&] { handleGet(name->get<std::string>()); });
    }

    if (const JSON* query = frame.find("Query")) {
        answerFailure("Query", [&] {
            if (query->isType(JSON::Type::Array)) {
                if (const JSON::Array* receiver = pairCommand(frame, "Query")) {
                    const std::string address = (*receiver)[0].get<std::string>();
                    const ReceiverType model = decodeReceiverType((*receiver)[1].get<std::string_view>());
                    createQueryReply(address, model);
                }
            } else if (query->isType(JSON::Type::String)) {
                const std::string name = query->get<std::string>();
                if (std::shared_ptr<Configuration> found = findConfiguration(name)) {
                    createQueryReply(std::string(found->getIP()), found->getReceiverType());
                } else {
                    sendToCurrentClient(createErrorsMessage(notFoundText(name)));
                }
            } else {
                sendToCurrentClient(createErrorsMessage("Invalid receiver query request"));
            }
        });
        // The query let go of the mutex while it asked the receiver: a start-up window that opened meanwhile rules the
        // rest of the frame.
        frame.erase("Query");
        refuseWhileStarting(frame, refusedWhileStarting);
    }

    // A frame that saves and starts starts only what it saved.
    bool saved = true;
    if (const JSON* save = command(frame, "Save", JSON::Type::Object)) {
        saved = false;
        answerFailure("Save", [&] { saved = handleSave(*save); });
    }

    // Stops what runs; with nothing running there is nothing to stop, and the state message says so.
    const auto stop = [this] {
        if (activeConfiguration) {
            stopConfiguration(true);
        } else {
            sendToCurrentClient(createStateMessage());
        }
    };
    // A stop does not end the frame: the commands after it are carried out as they would be alone, a Start included.
    if (const JSON* flag = command(frame, "Stop", JSON::Type::Boolean); flag != nullptr && flag->get<bool>()) {
        answerFailure("Stop", stop);
    }
    if (const JSON* flag = command(frame, "StopConfiguration", JSON::Type::Boolean);
        flag != nullptr && flag->get<bool>()) {
        trace("Configuration", "Stopping configuration.");
        bool stopped = true;
        try {
            stopConfiguration(false);
        } catch (const std::exception& error) {
            trace("Configuration", std::string("Failure:Failed to stop configuration (std): ") + error.what());
            stopped = false;
        }
        sendToCurrentClient(
            std::string_view(stopped ? R"({"StopConfiguration":true})" : R"({"StopConfiguration":false})"));
    }

    if (const JSON::Array* start = pairCommand(frame, "Start"); start != nullptr && saved) {
        const std::string name = (*start)[0].get<std::string>();
        answerFailure("Start", [&] { switchConfiguration(name); });
        // A start that waits for its receiver goes on in its window: the commands after it meet its rules.
        refuseWhileStarting(frame, refusedAfterStart);
    }
    if (const JSON* name = command(frame, "Delete", JSON::Type::String)) {
        answerFailure("Delete", [&] { handleDelete(name->get<std::string>()); });
    }
    if (const JSON::Array* import = pairCommand(frame, "Import")) {
        const std::string text = (*import)[1].get<std::string>();
        answerFailure("Import", [&] { handleImport(text); });
    }
    if (const JSON* name = command(frame, "Export", JSON::Type::String)) {
        answerFailure("Export", [&] { handleExport(name->get<std::string>()); });
    }

    if (const JSON* cancel = command(frame, "CancelAutoStart", JSON::Type::Boolean)) {
        // The start-up link of the configuration being started alone decides whether its start can still be cancelled.
        const bool cancelled = cancel->get<bool>() && startUp && startUp->configuration->autoStart.cancel();
        // Answered at once, also while the answers to the frames before it wait for the reply of the start it ends.
        sendAtOnce(std::string_view(cancelled ? R"({"CancelAutoStart":true})" : R"({"CancelAutoStart":false})"));
    }

    // An alert acknowledged stops what runs, as a Stop does. Read as a Boolean with false as the fallback.
    if (frame.valueOr("AlertAck", false)) answerFailure("AlertAck", stop);
    // The remaining commands act on the running configuration: without one, each is refused with the reason, as while
    // the receiver part of an Update talks to its receiver.
    if (!activeConfiguration || (startUp && startUp->talk)) {
        refuseWithoutConfiguration(frame);
        return;
    }
    handleRunningCommands(frame);
}

void ConfigurationManager::handleRunningCommands(const JSON& frame) {
    Halvorn::Events::EventLogger& events = Halvorn::Events::EventLogger::getInstance();
    // These flags are read as Booleans with false as the fallback: another kind of value does nothing, and the
    // frame's other commands are still served.
    const auto flag = [&frame](std::string_view key) { return frame.valueOr(key, false); };
    if (flag("TidesReset")) {
        answerFailure("TidesReset", [&] {
            events.setEventState(tidesUserResetEvent, true, false, Halvorn::Events::EventLogger::catalogueSeverity);
            activeConfiguration->resetTides();
            sendToCurrentClient(std::string_view(R"({"TidesReset":true})"));
        });
    }
    if (flag("ClearNotifications")) {
        answerFailure("ClearNotifications", [&] {
            if (events.clearNotifications()) {
                writeClearNotificationTime(events.getClearTime());
                sendToCurrentClient(std::string_view(R"({"ClearNotifications":true})"));
            } else {
                sendToCurrentClient(createErrorsMessage("Notifications cannot be cleared until the receiver has "
                                                        "given the time - please try again once it has"));
            }
        });
    }
    if (const JSON* silence = frame.find("SilenceNotification")) {
        if (silence->isType(JSON::Type::Integer) && silence->get<int>() != -1) {
            answerFailure("SilenceNotification", [&] {
                const bool silenced = events.silenceEvent(silence->get<int>());
                sendToCurrentClient(JSON(JSON::Object{{"SilenceNotification", JSON(silenced)}}));
            });
        }
    }
    if (const JSON* autostart = command(frame, "Autostart", JSON::Type::Boolean)) {
        answerFailure("Autostart", [&] {
            // The next start starts the slot this one was started from, by the name that slot has now; the running
            // configuration's own name may have gone to another slot since.
            std::string name;
            if (const std::shared_ptr<Configuration> slot = runningSlot(); slot && autostart->get<bool>()) {
                name = listedName(*slot).value_or("");
            }
            writeAutoStart(name);
            sendToCurrentClient(JSON(JSON::Object{createAutoStartState(true)}));
        });
    }
    if (const JSON* pin = command(frame, "AdminPIN", JSON::Type::String)) {
        answerFailure("AdminPIN", [&] {
            const std::string text = pin->get<std::string>();
            if (!text.empty()) {
                const bool stored = writeAdminPIN(text);
                activeConfiguration->setAdminPinSet(stored);
                sendToCurrentClient(JSON(JSON::Object{{"AdminPIN", JSON(stored)}}));
            } else {
                const bool removed = std::filesystem::remove(adminPinPath());
                sendToCurrentClient(JSON(JSON::Object{{"AdminPIN", JSON(removed)}}));
                if (removed) activeConfiguration->setAdminPinSet(false);
            }
        });
    }
    if (const JSON* pin = command(frame, "ValidatePIN", JSON::Type::String)) {
        answerFailure("ValidatePIN", [&] {
            sendToCurrentClient(JSON(JSON::Object{{"ValidatePIN", JSON(validatePIN(pin->get<std::string>()))}}));
        });
    }
    // A replay has no receiver to act on.
    if (const JSON* action = frame.find("Action"); action != nullptr && settings.replayPath.empty()) {
        answerFailure("Action", [&] { handleAction(*action); });
    }
    if (const JSON* update = command(frame, "Update", JSON::Type::Object)) {
        answerFailure("Update", [&] { handleUpdate(*update); });
    }
}

}  // namespace Trelmar::Configuration

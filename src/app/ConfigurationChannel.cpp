#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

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

}  // namespace

void ConfigurationManager::onClientConnect(ISocketConnection& connection) {
    std::lock_guard lock(mutex);
    if (startUp && startUp->road == StartUp::AutoStart) {
        // During an auto-start the newest client always takes over, so that it can follow and cancel it.
        currentClient = &connection;
        sendToCurrentClient(createStateMessage());
        sendToCurrentClient(startupMessage);
        return;
    }
    if (currentClient != nullptr && currentClient != &connection) {
        connection.send(createConnectionSummary().toString(), DataType::Text);
        connection.close();
        return;
    }
    currentClient = &connection;
    sendToCurrentClient(createStateMessage());
    if (activeConfiguration) {
        try {
            sendToCurrentClient(activeConfiguration->getJSON());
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
    // Before the mutex, which an upgrade holds for its whole run: the connection may go once this returns.
    detachProgress(&connection);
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
    // While the client's start configures its receiver, the answers to this frame wait for the start's reply.
    if (&connection == repliesHeldFor) holdingThread = std::this_thread::get_id();
    const Halvorn::SocketComms::ScopeExit answered([this] { holdingThread = {}; });
    // Other exceptions leave to the connection, which ends itself; replies already sent stay sent.
    try {
        JSON frame = JSON::parse(data);
        refuseWhileStarting(frame, refusedWhileStarting);
        handleCommands(frame);
    } catch (const JSONException&) {
        trace("onClientRecieved", "JSONExecption Thrown");
    }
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

void ConfigurationManager::handleCommands(JSON& frame) {
    if (const JSON* name = command(frame, "Get", JSON::Type::String)) handleGet(name->get<std::string>());

    if (const JSON* query = frame.find("Query")) {
        if (query->isType(JSON::Type::Array)) {
            if (const JSON::Array* receiver = pairCommand(frame, "Query")) {
                const std::string address = (*receiver)[0].get<std::string>();
                const ReceiverType model = decodeReceiverType((*receiver)[1].get<std::string_view>());
                createQueryReply(Halvorn::SocketComms::isIPv4Address(address) ? address : "", model);
            }
        } else if (query->isType(JSON::Type::String)) {
            if (std::shared_ptr<Configuration> found = findConfiguration(query->get<std::string>())) {
                createQueryReply(std::string(found->getIP()), found->getReceiverType());
            }
        } else {
            sendToCurrentClient(createErrorsMessage("Invalid receiver query request"));
        }
    }

    // A frame that saves and starts starts only what it saved.
    bool saved = true;
    if (const JSON* save = command(frame, "Save", JSON::Type::Object)) saved = handleSave(*save);

    if (const JSON* stop = command(frame, "Stop", JSON::Type::Boolean); stop != nullptr && stop->get<bool>()) {
        stopConfiguration(true);
        return;
    }
    if (const JSON* stop = command(frame, "StopConfiguration", JSON::Type::Boolean);
        stop != nullptr && stop->get<bool>()) {
        trace("Configuration", "Stopping configuration.");
        try {
            stopConfiguration(false);
        } catch (const std::exception& error) {
            trace("Configuration", std::string("Failure:Failed to stop configuration (std): ") + error.what());
            sendToCurrentClient(std::string_view(R"({"StopConfiguration":false})"));
            return;
        }
        sendToCurrentClient(std::string_view(R"({"StopConfiguration":true})"));
        return;
    }

    if (const JSON::Array* start = pairCommand(frame, "Start"); start != nullptr && saved) {
        switchConfiguration((*start)[0].get<std::string>());
        // A start that waits for its receiver goes on in its window: the commands after it meet its rules.
        refuseWhileStarting(frame, refusedAfterStart);
    }
    if (const JSON* name = command(frame, "Delete", JSON::Type::String)) handleDelete(name->get<std::string>());
    if (const JSON::Array* import = pairCommand(frame, "Import")) handleImport((*import)[1].get<std::string>());
    if (const JSON* name = command(frame, "Export", JSON::Type::String)) handleExport(name->get<std::string>());

    if (const JSON* cancel = command(frame, "CancelAutoStart", JSON::Type::Boolean)) {
        // The start-up link of the configuration being started alone decides whether its start can still be cancelled.
        const bool cancelled = cancel->get<bool>() && startUp && startUp->configuration->autoStart.cancel();
        // Answered at once, also while the answers to the frames before it wait for the reply of the start it ends.
        sendAtOnce(std::string_view(cancelled ? R"({"CancelAutoStart":true})" : R"({"CancelAutoStart":false})"));
    }
    // The remaining commands act on the running configuration.
    if (!activeConfiguration) return;
    handleRunningCommands(frame);
}

void ConfigurationManager::handleRunningCommands(const JSON& frame) {
    Halvorn::Events::EventLogger& events = Halvorn::Events::EventLogger::getInstance();
    // These flags are read as Booleans with false as the fallback: another kind of value does nothing, and the
    // frame's other commands are still served.
    const auto flag = [&frame](std::string_view key) { return frame.valueOr(key, false); };
    if (flag("AlertAck")) {
        stopConfiguration(true);
        return;
    }
    if (flag("TidesReset")) {
        events.setEventState(tidesUserResetEvent, true, false, Halvorn::Events::EventLogger::catalogueSeverity);
        activeConfiguration->resetTides();
        sendToCurrentClient(std::string_view(R"({"TidesReset":true})"));
    }
    if (flag("ClearNotifications")) {
        events.clearNotifications();
        writeClearNotificationTime(events.getClearTime());
        sendToCurrentClient(std::string_view(R"({"ClearNotifications":true})"));
    }
    if (const JSON* silence = frame.find("SilenceNotification")) {
        if (silence->isType(JSON::Type::Integer) && silence->get<int>() != -1) {
            const bool silenced = events.silenceEvent(silence->get<int>());
            sendToCurrentClient(JSON(JSON::Object{{"SilenceNotification", JSON(silenced)}}));
        }
    }
    if (const JSON* autostart = command(frame, "Autostart", JSON::Type::Boolean)) {
        // The next start starts the slot this one was started from, by the name that slot has now; the running
        // configuration's own name may have gone to another slot since.
        std::string name;
        if (const std::shared_ptr<Configuration> slot = runningSlot(); slot && autostart->get<bool>()) {
            name = listedName(*slot).value_or("");
        }
        writeAutoStart(name);
        sendToCurrentClient(JSON(JSON::Object{createAutoStartState()}));
    }
    if (const JSON* pin = command(frame, "AdminPIN", JSON::Type::String)) {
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
    }
    if (const JSON* pin = command(frame, "ValidatePIN", JSON::Type::String)) {
        sendToCurrentClient(JSON(JSON::Object{{"ValidatePIN", JSON(validatePIN(pin->get<std::string>()))}}));
    }
    // A replay has no receiver to act on.
    if (const JSON* action = frame.find("Action"); action != nullptr && settings.replayPath.empty()) {
        handleAction(*action);
    }
    if (const JSON* update = command(frame, "Update", JSON::Type::Object)) handleUpdate(*update);
}

}  // namespace Trelmar::Configuration

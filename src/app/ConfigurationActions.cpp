// The "Action" command: the operator's actions on the running receiver (reboots, factory reset, firmware upgrade,
// calibrations). Each is answered with its result and, where the receiver's settings may have changed, the
// configuration section read back after it.

#include <algorithm>
#include <atomic>
#include <exception>
#include <iostream>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/ConfigurationManager.h"
#include "core/TraceLogger.h"

namespace Trelmar::Configuration {

using Halvorn::SocketComms::DataType;
using Halvorn::SocketComms::ISocketConnection;
using Halvorn::String::JSON;
using Halvorn::String::JSONException;

class ConfigurationManager::ProgressSink {
public:
    ProgressSink(ISocketConnection* client, const Configuration& configuration)
        : target(client), configuration(&configuration), client(client) {}

    void send(std::string_view text) {
        if (ended.load()) return;
        std::lock_guard lock(mutex);
        if (client != nullptr) client->send(text, DataType::Text);
    }
    // Waits for a text on its way, so that the connection may go once this returns.
    void detach() {
        std::lock_guard lock(mutex);
        client = nullptr;
    }
    // Does not wait: a send that fails closes its connection, and the close may need what the caller holds.
    void end() { ended = true; }

    const ISocketConnection* const target;
    const Configuration* const configuration;

private:
    // Recursive: a send that fails closes the connection, which detaches this sink on the same thread.
    std::recursive_mutex mutex;
    ISocketConnection* client;
    std::atomic<bool> ended{false};
};

struct ConfigurationManager::Actions {
    using Arguments = std::span<const JSON>;
    using Handler = void (*)(ConfigurationManager&, Configuration&, Arguments);

    struct Entry {
        std::string_view name;
        Handler handler;
    };

    static void receiverReboot(ConfigurationManager& manager, Configuration& configuration, Arguments) {
        guarded(manager, "ReceiverReboot", [&] {
            bool rebooted = false;
            JSON section;
            talkTo(manager, configuration, [&] {
                rebooted = configuration.receiverReboot();
                section = reloaded(configuration);
            });
            manager.sendToCurrentClient(
                JSON(JSON::Object{{"ReceiverReboot", JSON(rebooted)}, {"Configuration", std::move(section)}}));
        });
    }

    static void cardReboot(ConfigurationManager& manager, Configuration& configuration, Arguments arguments) {
        if (arguments.empty() || !arguments.front().isType(JSON::Type::String)) return;
        const std::string card = arguments.front().get<std::string>();
        guarded(manager, "CardReboot", [&] {
            bool rebooted = false;
            JSON section;
            talkTo(manager, configuration, [&] {
                rebooted = configuration.cardReboot(card);
                section = reloaded(configuration);
            });
            manager.sendToCurrentClient(
                JSON(JSON::Object{{"CardReboot", JSON(rebooted)}, {"Configuration", std::move(section)}}));
        });
    }

    static void receiverFactoryReset(ConfigurationManager& manager, Configuration& configuration, Arguments) {
        guarded(manager, "ReceiverFactoryReset", [&] {
            bool reset = false;
            JSON section;
            talkTo(manager, configuration, [&] {
                reset = configuration.receiverFactoryReset();
                section = reloaded(configuration);
            });
            manager.sendToCurrentClient(
                JSON(JSON::Object{{"ReceiverFactoryReset", JSON(reset)}, {"Configuration", std::move(section)}}));
        });
    }

    // Answered only by the upgrade's own progress texts, which go to the client as they come.
    static void receiverRemoteUpgrade(ConfigurationManager& manager, Configuration& configuration,
                                      Arguments arguments) {
        const JSON& files = required(arguments);
        std::vector<std::string> names;
        if (!files.isType(JSON::Type::Boolean)) {
            for (const JSON& file : files.asArray()) {
                if (!file.isType(JSON::Type::String)) {
                    manager.sendToCurrentClient(std::string_view(
                        R"({"ReceiverRemoteUpgrade":false,"Error":"File name provided is not a string"})"));
                    return;
                }
                names.push_back(file.get<std::string>());
            }
        }
        std::shared_ptr<ProgressSink> sink = manager.openProgressSink(configuration);
        guarded(manager, "ReceiverRemoteUpgrade", [&] {
            talkTo(manager, configuration, [&] {
                configuration.receiverRemoteUpgrade(names, [sink](std::string_view text) { sink->send(text); });
            });
        });
    }

    static void spoofingCalibrate(ConfigurationManager& manager, Configuration& configuration, Arguments) {
        guarded(manager, "SpoofingCalibrate", [&] {
            JSON section;
            talkTo(manager, configuration, [&] {
                configuration.spoofingCalibrate();
                section = reloaded(configuration);
            });
            manager.sendToCurrentClient(JSON(JSON::Object{{"Configuration", std::move(section)}}));
            manager.sendToCurrentClient(manager.createStateMessage());
        });
    }

    static void automaticLeverArmsCalibration(ConfigurationManager& manager, Configuration& configuration,
                                              Arguments arguments) {
        const std::string mode = required(arguments).get<std::string>();
        guarded(manager, "AutomaticLeverArmsCalibration", [&] {
            JSON::Object reply;
            talkTo(manager, configuration, [&] {
                const bool calibrated = configuration.automaticLeverArmsCalibration(mode);
                reply.emplace_back("LeverArmCalibrated", JSON(calibrated));
                // Only an applied result changes the receiver's settings.
                if (mode == "ApplyResult" && calibrated) reply.emplace_back("Configuration", reloaded(configuration));
            });
            manager.sendToCurrentClient(JSON(std::move(reply)));
        });
    }

    static constexpr Entry table[] = {
        {"ReceiverReboot", receiverReboot},
        {"CardReboot", cardReboot},
        {"ReceiverFactoryReset", receiverFactoryReset},
        {"ReceiverRemoteUpgrade", receiverRemoteUpgrade},
        {"SpoofingCalibrate", spoofingCalibrate},
        {"AutomaticLeverArmsCalibration", automaticLeverArmsCalibration},
    };

private:
    // The receiver's part of an action, with the mutex let go (talkToReceiver).
    template <typename Work>
    static void talkTo(ConfigurationManager& manager, Configuration& configuration, Work work) {
        if (manager.activeConfiguration.get() != &configuration) {
            work();
            return;
        }
        const std::shared_ptr<Configuration> running = manager.activeConfiguration;
        manager.talkToReceiver(running, work);
    }

    // The receiver's settings as the document holds them after they were read again.
    static JSON reloaded(Configuration& configuration) {
        configuration.reloadReceiverSettings();
        return configuration.getJSON().at("Configuration");
    }

    // An argument the action cannot do without; a command that lacks it is malformed.
    static const JSON& required(Arguments arguments) {
        if (arguments.empty()) throw JSONException("Action argument missing");
        return arguments.front();
    }

    // Runs the receiver's part of an action. A driver that fails (a lost link, a time-out) ends the action with
    // an Errors reply carrying its text, so that the client neither loses its connection nor reads a success.
    template <typename Work>
    static void guarded(ConfigurationManager& manager, std::string_view action, Work work) {
        try {
            work();
        } catch (const std::exception& error) {
            Halvorn::Logging::TraceLogger::instance().write(
                "Configuration", "Action " + std::string(action) + " failed: " + error.what(), true, &std::cout, true,
                true);
            manager.sendToCurrentClient(manager.createErrorsMessage(error.what()));
        }
    }
};

void ConfigurationManager::handleAction(const JSON& action) {
    const JSON::Array& elements = action.asArray();
    if (elements.empty()) {
        sendToCurrentClient(createErrorsMessage("Empty Action command received"));
        return;
    }
    const std::string name = elements.front().get<std::string>();
    const auto* entry = std::ranges::find(Actions::table, name, &Actions::Entry::name);
    if (entry == std::end(Actions::table)) {
        sendToCurrentClient(createErrorsMessage("Unknown Action: " + name));
        return;
    }
    entry->handler(*this, *activeConfiguration, std::span(elements).subspan(1));
}

std::shared_ptr<ConfigurationManager::ProgressSink> ConfigurationManager::openProgressSink(
    const Configuration& configuration) {
    auto sink = std::make_shared<ProgressSink>(currentClient, configuration);
    std::lock_guard lock(progressSinksMutex);
    std::erase_if(progressSinks, [](const std::weak_ptr<ProgressSink>& held) { return held.expired(); });
    progressSinks.push_back(sink);
    return sink;
}

namespace {

// The live sinks, taken under the lock and used after it: a sink may wait for a send in progress, and that
// send may close its connection and come back here.
template <typename Sink>
std::vector<std::shared_ptr<Sink>> liveSinks(std::mutex& mutex, const std::vector<std::weak_ptr<Sink>>& sinks) {
    std::vector<std::shared_ptr<Sink>> live;
    std::lock_guard lock(mutex);
    for (const std::weak_ptr<Sink>& held : sinks) {
        if (std::shared_ptr<Sink> sink = held.lock()) live.push_back(std::move(sink));
    }
    return live;
}

}  // namespace

void ConfigurationManager::detachProgress(const ISocketConnection* connection) {
    for (const std::shared_ptr<ProgressSink>& sink : liveSinks(progressSinksMutex, progressSinks)) {
        if (connection == nullptr || sink->target == connection) sink->detach();
    }
}

void ConfigurationManager::endProgress(const Configuration& configuration) {
    for (const std::shared_ptr<ProgressSink>& sink : liveSinks(progressSinksMutex, progressSinks)) {
        if (sink->configuration == &configuration) sink->end();
    }
}

}  // namespace Trelmar::Configuration

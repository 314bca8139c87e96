#include <algorithm>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/ConfigurationManager.h"
#include "app/TextFiles.h"
#include "configuration/Configuration.h"
#include "core/TraceLogger.h"
#include "events/EventLogger.h"
#include "socketcomms/ScopeExit.h"

namespace Trelmar::Configuration {

using Halvorn::String::JSON;

namespace {

constexpr std::int32_t tidesHoldOffEvent = 703;

void trace(std::string_view message) {
    Halvorn::Logging::TraceLogger::instance().write("onClientRecieved", message, true, &std::cout, true, true);
}

// Whether the section's "Outputs" array has an entry of type "Tides". A section without outputs has none, and
// entries that are no objects or have no text "Type" are no tides outputs.
bool hasTidesOutput(const JSON& pelidor) {
    const JSON* outputs = pelidor.find("Outputs");
    if (outputs == nullptr || !outputs->isType(JSON::Type::Array)) return false;
    for (const JSON& output : outputs->asArray()) {
        if (!output.isType(JSON::Type::Object)) continue;
        const JSON* type = output.find("Type");
        if (type != nullptr && type->isType(JSON::Type::String) && type->get<std::string_view>() == "Tides") {
            return true;
        }
    }
    return false;
}

}  // namespace

void ConfigurationManager::handleUpdate(const JSON& update) {
    const bool receiverPart = update.contains("Receiver", JSON::Type::Object) && settings.replayPath.empty();
    const JSON* pelidorUpdate = update.find("Pelidor");
    if (pelidorUpdate != nullptr && pelidorUpdate->isType(JSON::Type::Object)) {
        std::shared_ptr<Configuration> active = activeConfiguration;
        const JSON sections = namedSections(*pelidorUpdate);
        // The auto-start follows a new name with the slot (storeInSlot).
        if (std::shared_ptr<Configuration> slot = saveSections(runningSlot(), sections)) {
            const JSON& saved = slot->getSavedPelidorJSON().at("Configuration").at("Pelidor");
            const JSON* model = sections.find("Receiver");
            const JSON* address = sections.find("IP");
            if ((model != nullptr && decodeReceiverType(model->get<std::string_view>()) != active->getReceiverType()) ||
                (address != nullptr && address->get<std::string_view>() != active->getIP())) {
                const std::string name = saved.at("Name").get<std::string>();
                // Set up as an update sets up outputs: one that cannot start is named, and the others run.
                stopConfiguration(true);
                switchConfiguration(name, Configuration::FailedOutputs::AreNamed);
            } else {
                // Each section is applied as it was read and stored, as a start of the file reads it: the conversion
                // moves a KR3's navigation sentence output to its receiver's settings and names a geoid model given by
                // its number.
                JSON applied = sections;
                for (JSON::Member& section : applied.asObject()) {
                    const auto stored = std::ranges::find_if(saved.asObject(), [&section](const JSON::Member& member) {
                        return member.first == section.first;
                    });
                    if (stored != saved.asObject().end()) section.second = stored->second;
                }
                Configuration::PelidorUpdateOutcome outcome;
                try {
                    outcome = active->updatePelidor(applied, settings);
                } catch (const std::exception& error) {
                    outcome.errors.emplace_back(error.what());
                }
                // The targets it took are kept with their derived forms, so that the next start finds them so; those
                // it refused stay as sent, to be taken once they can be placed.
                if (outcome.savedTargets) {
                    saveSections(slot, JSON(JSON::Object{{"Targets", std::move(*outcome.savedTargets)}}));
                }
                if (!outcome.errors.empty()) {
                    sendToCurrentClient(createErrorsMessage(outcome.errors));
                } else if (!receiverPart) {
                    trace("Update Pelidor update function passed");
                    if (settings.replayPath.empty()) {
                        trace("trying to reload active settings");
                        try {
                            active->reloadReceiverSettings();
                            trace("active config reloaded receiver settings");
                        } catch (const std::exception&) {
                            trace("failed try catch on reloading receiver settings");
                        }
                    }
                    trace("reloaded receiver functions ");
                    if (!hasTidesOutput(saved)) {
                        Halvorn::Events::EventLogger::getInstance().resolveEvent(tidesHoldOffEvent, true, false);
                    }
                    trace("handleHoldActiveError");
                    JSON reply = active->getJSON();
                    reply.asObject().push_back(
                        createParametersMessage(dataDirectory.string(), tidesDirectory.string(), active));
                    trace("send created from system config");
                    sendToCurrentClient(reply);
                    trace("send sent");
                }
            }
        }
    }
    if (!receiverPart) return;
    // A restart that waits for its receiver goes on in its window, whose rule the receiver part meets.
    if (const std::string refusal = startUpRefusal(); !refusal.empty()) {
        sendToCurrentClient(createErrorsMessage(refusal));
        return;
    }
    // As a client's start: a receiver part that moves the receiver restarts the configuration at its new address, and
    // the connection serves again while that restart configures the receiver.
    runOnStarter([this, receiver = update.at("Receiver")] { runReceiverUpdate(receiver); });
    awaitClientStart();
}

void ConfigurationManager::runReceiverUpdate(const JSON& receiver) {
    std::unique_lock lock(mutex);
    const std::shared_ptr<Configuration> active = activeConfiguration;
    if (active) {
        followStart(active);
        // The restart at a new address, the only step of a receiver part that tells Configures and Ends: its window
        // is open, and the mutex let go, while it configures the receiver; it ends before the reply, which tells what
        // runs.
        active->autoStart.contact = [this, &lock, active](AutoStartConnection::Contact phase) {
            if (phase == AutoStartConnection::Contact::Configures) {
                // The talk with the receiver at its former address had let go of the mutex; the restart's window
                // follows the talk's: nothing runs until the restart ends.
                if (!lock.owns_lock()) lock.lock();
                if (!startUp) openWindow(active, StartUp::Client);
                startUp->talk.reset();
                beginConfiguring(active);
                lock.unlock();
            }
            if (phase == AutoStartConnection::Contact::Ends) {
                if (!lock.owns_lock()) lock.lock();
                endConfiguring(active);
                if (startUp && startUp->configuration == active) startUp.reset();
            }
        };
    }
    handleReceiverUpdate(receiver, lock);
    if (active) active->autoStart.contact = nullptr;
    endOnStarter(false);
}

// The receiver part of an update, on the configuration active now (after a restart, the new one). Either way the
// reply carries the settings read back from the receiver. An exception of the update is ordinary input (a section
// lacking a key the readers need, an unknown constellation): it becomes the last error text, and the members
// before it stay applied.
void ConfigurationManager::handleReceiverUpdate(const JSON& receiver, std::unique_lock<ReleasableMutex>& lock) {
    std::shared_ptr<Configuration> active = activeConfiguration;
    if (active == nullptr || !active->isActive()) return;
    // Taken now: a restart inside the update whose start step fails stops the configuration.
    const std::shared_ptr<Configuration> slot = runningSlot();
    std::vector<std::string> errors;
    beginReceiverTalk(active, lock);
    try {
        errors = active->updateReceiver(receiver, settings);
    } catch (const std::exception& error) {
        if (BaseReceiver* receiver = active->getReceiver()) {
            for (std::string& text : receiver->takeErrors()) errors.push_back(std::move(text));
        }
        errors.emplace_back(error.what());
        // The restart at the receiver's new address is a start: the trace says how it ended.
        if (const auto* failure = dynamic_cast<const ActivationFailed*>(&error)) {
            traceStartFailure("Failed to start again at the receiver's new address: ", *failure);
        }
    }
    endReceiverTalk(active, lock);
    // A restart inside the update (the receiver's new address) whose start step failed has stopped the configuration:
    // nothing runs, and the client is told so.
    settleRunning(nullptr, false);
    const bool applied = errors.empty();
    if (!active->isActive()) {
        sendToCurrentClient(createErrorsMessage(errors));
    } else {
        active->reloadReceiverSettings();
        if (applied) {
            sendToCurrentClient(active->getJSON());
        } else {
            JSON reply = active->getJSON();
            JSON::Array texts;
            for (std::string& text : errors) texts.emplace_back(std::move(text));
            reply.at("Configuration").at("Receiver")["Errors"] = JSON(std::move(texts));
            sendToCurrentClient(reply);
        }
    }
    // The receiver's own settings are never saved: of the file, only the address can follow a receiver update. A
    // receiver that moved to a new address answers only there: the file follows it even when other members or the
    // restart failed, or the next start would look for the receiver where it no longer is.
    JSON moved(JSON::Object{});
    if (const std::optional<std::string>& address = active->getMovedAddress()) moved["IP"] = JSON(*address);
    if ((applied && active->isActive()) || !moved.asObject().empty()) saveSections(slot, moved);
}

void ConfigurationManager::beginReceiverTalk(const std::shared_ptr<Configuration>& configuration,
                                             std::unique_lock<ReleasableMutex>& lock) {
    // The others are shown what runs as it is now, and answered by the window's rules, until the talk ends: a receiver
    // that answers slowly, or not at all, holds neither the channel nor a second client.
    if (startUp || !lock.owns_lock()) return;
    StartUp::Talk talk{configuration->getJSON(), createStateMessage(), createConnectionSummary()};
    openWindow(configuration, StartUp::Client);
    startUp->checked = true;
    startUp->talk = std::move(talk);
    lock.unlock();
}

void ConfigurationManager::talkToReceiver(const std::shared_ptr<Configuration>& configuration,
                                          const std::function<void()>& work) {
    const int held = mutex.releaseAll();
    std::unique_lock lock(mutex);
    beginReceiverTalk(configuration, lock);
    const Halvorn::SocketComms::ScopeExit ended([&] {
        endReceiverTalk(configuration, lock);
        lock.unlock();
        mutex.reacquire(held);
    });
    work();
}

void ConfigurationManager::endReceiverTalk(const std::shared_ptr<Configuration>& configuration,
                                           std::unique_lock<ReleasableMutex>& lock) {
    if (!lock.owns_lock()) lock.lock();
    if (startUp && startUp->configuration == configuration && startUp->talk) startUp.reset();
}

const JSON& ConfigurationManager::shownDocument(const Configuration& configuration) const {
    if (startUp && startUp->talk && startUp->configuration.get() == &configuration) return startUp->talk->document;
    return configuration.getJSON();
}

}  // namespace Trelmar::Configuration

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/ConfigurationManager.h"
#include "core/TraceLogger.h"
#include "events/EventLogger.h"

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
        // Over the saved form: an update that leaves out "Outputs" keeps those configured, started or not.
        JSON merged = merge(active->getSavedPelidorJSON().at("Configuration").at("Pelidor"), *pelidorUpdate);
        // The auto-start follows a new name with the slot (storeInSlot).
        if (saveRunningConfiguration(merged)) {
            const JSON& pelidor = merged.at("Configuration").at("Pelidor");
            const std::string name = pelidor.at("Name").get<std::string>();
            if (decodeReceiverType(pelidor.at("Receiver").get<std::string_view>()) != active->getReceiverType() ||
                pelidor.at("IP").get<std::string_view>() != active->getIP()) {
                stopConfiguration(true);
                switchConfiguration(name);
            } else {
                std::vector<std::string> errors;
                try {
                    errors = active->updatePelidor(pelidor, settings);
                } catch (const std::exception& error) {
                    errors.emplace_back(error.what());
                }
                if (!errors.empty()) {
                    sendToCurrentClient(createErrorsMessage(errors));
                } else {
                    // Sections the update completed (the derived forms of the targets) are kept in the slot too, so
                    // that the next start finds what runs now.
                    const JSON running = active->getSavedPelidorJSON();
                    if (running.toString() != merged.toString()) saveRunningConfiguration(running);
                    if (!receiverPart) {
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
                        if (!hasTidesOutput(pelidor)) {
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
    }
    if (receiverPart) handleReceiverUpdate(update.at("Receiver"));
}

// The receiver part of an update, on the configuration active now (after a restart, the new one). Either way the
// reply carries the settings read back from the receiver. An exception of the update is ordinary input (a section
// lacking a key the readers need, an unknown constellation): it becomes the last error text, and the members
// before it stay applied.
void ConfigurationManager::handleReceiverUpdate(const JSON& receiver) {
    std::shared_ptr<Configuration> active = activeConfiguration;
    if (active == nullptr || !active->isActive()) return;
    const std::string addressBefore(active->getIP());
    std::vector<std::string> errors;
    try {
        errors = active->updateReceiver(receiver, settings);
    } catch (const std::exception& error) {
        if (BaseReceiver* receiver = active->getReceiver()) {
            for (std::string& text : receiver->takeErrors()) errors.push_back(std::move(text));
        }
        errors.emplace_back(error.what());
    }
    // A restart inside the update (the receiver's new address) whose start step failed has stopped the configuration:
    // nothing runs, and the client is told so.
    settleRunning(nullptr, false);
    if (!active->isActive()) {
        sendToCurrentClient(createErrorsMessage(errors));
    } else {
        active->reloadReceiverSettings();
        if (errors.empty()) {
            sendToCurrentClient(active->getJSON());
            saveRunningConfiguration(active->getSavedPelidorJSON());
            return;
        }
        JSON reply = active->getJSON();
        JSON::Array texts;
        for (std::string& text : errors) texts.emplace_back(std::move(text));
        reply.at("Configuration").at("Receiver")["Errors"] = JSON(std::move(texts));
        sendToCurrentClient(reply);
    }
    // A receiver that moved to a new address answers only there: the slot follows it even when other members
    // failed, or the next start would look for the receiver where it no longer is.
    if (active->getIP() != addressBefore) saveRunningConfiguration(active->getSavedPelidorJSON());
}

}  // namespace Trelmar::Configuration

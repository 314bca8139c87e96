#include <algorithm>
#include <exception>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <condition_variable>
#include <mutex>

#include "app/ConfigurationManager.h"
#include "app/TextFiles.h"
#include "configuration/ConfigurationValidity.h"
#include "configuration/LegacyConfiguration.h"
#include "core/FileStream.h"
#include "core/TraceLogger.h"
#include "socketcomms/AddressText.h"
#include "socketcomms/ScopeExit.h"
#include "drivers/KR3Receiver.h"
#include "drivers/KR760Receiver.h"

namespace Trelmar::Configuration {

using Halvorn::String::JSON;
using Halvorn::String::JSONException;

namespace {

void trace(std::string_view message) {
    Halvorn::Logging::TraceLogger::instance().write("Configuration", message, true, &std::cout, true, true);
}

// Which members of an update may replace the stored ones: the identifying texts only as texts, the
// sections only as their own kind, and the optional sections also as null (which switches them off).
bool acceptedByMerge(std::string_view key, const JSON& value) {
    if (key == "Name" || key == "Receiver" || key == "IP") return value.isType(JSON::Type::String);
    if (key == "Logging") return value.isType(JSON::Type::Object);
    if (key == "Heading" || key == "Vessel" || key == "Tides") {
        return value.isType(JSON::Type::Object) || value.isType(JSON::Type::Null);
    }
    if (key == "Targets" || key == "Outputs") return value.isType(JSON::Type::Array) || value.isType(JSON::Type::Null);
    return true;
}

bool holdsText(const std::filesystem::path& file, std::string_view text) {
    // The stream library reports some read errors (a directory in the file's place) by throwing.
    try {
        Halvorn::Core::InputFile input(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()) == text;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

JSON merge(JSON target, const JSON& update) {
    target.update(update, acceptedByMerge);
    return JSON(JSON::Object{{"Configuration", JSON(JSON::Object{{"Pelidor", std::move(target)}})}});
}

JSON namedSections(const JSON& update) {
    JSON sections(JSON::Object{});
    sections.update(update, acceptedByMerge);
    return sections;
}

void ConfigurationManager::handleGet(std::string_view name) {
    std::shared_ptr<Configuration> configuration = findConfiguration(name);
    // The running configuration is the one of the slot it was started from, found by that slot whatever a Save named
    // it since, or by the name it runs by while no slot carries that name. It shows what runs, under the name asked.
    const bool running = activeConfiguration &&
                         (configuration ? configuration == runningSlot() : activeConfiguration->getName() == name);
    if (running) {
        JSON document = shownDocument(*activeConfiguration);
        document.at("Configuration").at("Pelidor")["Name"] = JSON(name);
        sendToCurrentClient(JSON(JSON::Object{{"Get", std::move(document)}}));
        return;
    }
    if (!configuration) {
        sendToCurrentClient(
            createErrorsMessage("Invalid or missing configuration '" + std::string(name) + "' requested"));
        return;
    }
    // The configuration being started answers from its copy: its activation writes the document meanwhile.
    const JSON& document = configuration == activating.configuration ? activating.document : configuration->getJSON();
    sendToCurrentClient(JSON(JSON::Object{{"Get", document}}));
}

void ConfigurationManager::createQueryReply(std::string_view address, ReceiverType model) {
    // A replayed receiver is never contacted: its record is all defaults, serial number 0 included.
    ReceiverInformation information;
    if (settings.replayPath.empty()) {
        if (model != ReceiverType::KR760 && model != ReceiverType::KR3) {
            throw std::out_of_range(model == ReceiverType::KR2 || model == ReceiverType::KR1
                                        ? "Receiver type not supported"
                                        : "Unknown receiver type received");
        }
        if (!Halvorn::SocketComms::isIPv4Address(address)) {
            sendToCurrentClient(createErrorsMessage("The receiver address '" + printableText(address) +
                                                    "' is no IPv4 address"));
            return;
        }
        std::optional<Result<ReceiverInformation>> checked;
        // The running configuration's receiver answers from what its driver knows: a second link to the unit is not
        // opened.
        if (model == ReceiverType::KR3 && activeConfiguration && activeConfiguration->isActive() &&
            activeConfiguration->getIP() == address && activeConfiguration->getReceiverType() == ReceiverType::KR3) {
            checked = Result<ReceiverInformation>(activeConfiguration->getReceiverInfo());
        } else {
            // Any other is asked with the mutex let go, until it answers, its tries run out or the engine ends.
            const int held = mutex.releaseAll();
            const Halvorn::SocketComms::ScopeExit again([this, held] { mutex.reacquire(held); });
            checked = model == ReceiverType::KR760
                          ? KR760Receiver::connectAndValidate(std::string(address), {}, ending.get_token())
                          : KR3Receiver::connectAndValidate(std::string(address), {}, ending.get_token());
        }
        if (!checked->hasValue()) {
            trace("Failed to query: " + checked->error());
            sendToCurrentClient(createErrorsMessage(checked->error()));
            return;
        }
        information = std::move(checked->value());
    }
    JSON reply = createStateMessage();
    reply["State"] = JSON(JSON::Object{{"LBand", JSON(static_cast<std::int64_t>(information.serialNumber))}});
    sendToCurrentClient(reply);
    // The client expects the receiver to be left alone for a while after a query: its next command waits, the others
    // are served, and the end of the engine does not wait.
    const int held = mutex.releaseAll();
    std::mutex pause;
    std::unique_lock paused(pause);
    std::condition_variable_any().wait_for(paused, ending.get_token(), queryPause, [] { return false; });
    paused.unlock();
    mutex.reacquire(held);
}

std::optional<JSON> ConfigurationManager::acceptedDocument(JSON document) {
    // The conversion reads members it does not test first (a receiver model it cannot decode, a navigation sentence
    // output without its version or with one that is no number, a missing "Pelidor"): such a document is no
    // configuration, and it is refused as one, as any refused command, rather than ending the client's connection or
    // dropping the rest of its frame.
    // The conversion moves one navigation sentence output at a time, and the slot converts again what it stores: it
    // runs until the document no longer changes, so that every such output is read here, where a fault is answered,
    // and what is stored is the document read.
    try {
        for (std::string before; before != document.toString();) {
            before = document.toString();
            if (std::optional<JSON> converted = convertLegacyConfiguration(document)) document = std::move(*converted);
        }
    } catch (const std::exception&) {
        document = JSON();
    }
    if (!isValidConfiguration(document)) {
        sendToCurrentClient(createErrorsMessage("Invalid configuration file"));
        return std::nullopt;
    }
    return document;
}

bool ConfigurationManager::saveConfiguration(JSON document, std::string_view oldName) {
    std::optional<JSON> accepted = acceptedDocument(std::move(document));
    if (!accepted) return false;
    std::shared_ptr<Configuration> target;
    if (!oldName.empty()) {
        target = findConfiguration(oldName);
        if (!target) {
            sendToCurrentClient(createErrorsMessage("Could not find the existing configuration '" +
                                                    std::string(oldName) + "' to overwrite"));
            return false;
        }
    }
    return storeInSlot(std::move(*accepted), std::move(target));
}

std::shared_ptr<Configuration> ConfigurationManager::saveSections(const std::shared_ptr<Configuration>& slot,
                                                                  const JSON& sections) {
    const auto position = std::ranges::find(configurations, slot);
    if (!slot || position == configurations.end()) {
        const std::string name = activeConfiguration ? std::string(activeConfiguration->getName()) : std::string();
        sendToCurrentClient(
            createErrorsMessage("Could not find the existing configuration '" + name + "' to overwrite"));
        return nullptr;
    }
    const auto index = position - configurations.begin();
    std::optional<JSON> accepted =
        acceptedDocument(merge(slot->getSavedPelidorJSON().at("Configuration").at("Pelidor"), sections));
    if (!accepted || !storeInSlot(std::move(*accepted), slot)) return nullptr;
    return configurations[static_cast<std::size_t>(index)];
}

bool ConfigurationManager::storeInSlot(JSON document, std::shared_ptr<Configuration> target) {
    const std::string name = document.at("Configuration").at("Pelidor").at("Name").get<std::string>();
    // Its activation writes the document and the file of the configuration being started; until the start-up
    // window closes, that configuration is no more the client's to change than it is to start or stop. So is the
    // slot of what runs while the receiver part of an Update, which writes that slot's file as it ends, talks to its
    // receiver.
    if (target && startUp &&
        (target == startUp->configuration || (startUp->talk && target->getPath() == startUp->configuration->getPath()))) {
        sendToCurrentClient(createErrorsMessage(startUpRefusal()));
        return false;
    }
    // A name belongs to one slot: otherwise Get, Start and Delete of it would reach only the lower one. The slots
    // are known by their listed names, so that the one being started is read from its copy.
    const bool nameTaken = std::ranges::any_of(configurations, [&](const std::shared_ptr<Configuration>& slot) {
        return slot != target && listedName(*slot) == name;
    });
    if (nameTaken) {
        sendToCurrentClient(
            createErrorsMessage("A configuration with that name already exists - please try using "
                                "a different name"));
        return false;
    }
    if (!target) {
        auto free = std::ranges::find_if(configurations, [this](const auto& slot) { return !listedName(*slot); });
        if (free == configurations.end()) {
            sendToCurrentClient(
                createErrorsMessage("No more configurations can be saved - please try deleting one "
                                    "first"));
            return false;
        }
        target = *free;
    }

    auto saved = std::make_shared<Configuration>(target->getPath(), std::move(document));
    // A save the file did not take would be lost at the next start while the client believes it kept.
    if (!holdsText(saved->getPath(), saved->toString())) {
        sendToCurrentClient(createErrorsMessage("The configuration file could not be written - nothing was saved"));
        return false;
    }
    // The auto-start names a slot, by the name the slot had when it was chosen: a rename takes it along, so that the
    // next start does not start whatever configuration is saved under the old name later.
    const bool autoStarted = findConfiguration(readAutoStart()) == target;
    target->closeFile();
    // A running configuration keeps its object; only the slot moves on to the saved one.
    *std::ranges::find(configurations, target) = std::move(saved);
    if (autoStarted && readAutoStart() != name) writeAutoStart(name);
    return true;
}

bool ConfigurationManager::handleSave(JSON save) {
    std::string oldName;
    if (const JSON* old = save.find("OldName"); old != nullptr && old->isType(JSON::Type::String)) {
        oldName = old->get<std::string>();
        save.erase("OldName");
    }
    if (!saveConfiguration(std::move(save), oldName)) return false;
    sendToCurrentClient(createStateMessage());
    return true;
}

void ConfigurationManager::handleDelete(std::string_view name) {
    if (std::shared_ptr<Configuration> found = findConfiguration(name)) {
        // Clearing the running configuration's slot would leave nothing for its next start and for the updates that
        // save into it, whichever object a Save or an Update put there. Another slot that carries its name is free.
        if (found == runningSlot()) {
            sendToCurrentClient(
                createErrorsMessage("The active configuration cannot be deleted - please stop it first"));
            return;
        }
        found->clear();
    }
    sendToCurrentClient(createStateMessage());
}

void ConfigurationManager::handleImport(std::string_view text) {
    try {
        if (saveConfiguration(JSON::parse(text), "")) sendToCurrentClient(createStateMessage());
    } catch (const JSONException&) {
        sendToCurrentClient(createErrorsMessage("Invalid configuration file"));
    }
}

void ConfigurationManager::handleExport(std::string_view name) {
    std::shared_ptr<Configuration> found = findConfiguration(name);
    // The client offers this name to save the file under: a separator in it would point outside the folder
    // the user chose. The configuration itself keeps its name.
    std::string fileName = std::string(name) + ".kjc";
    std::ranges::replace_if(
        fileName, [](char c) { return c == '/' || c == '\\'; }, '_');
    std::string text;
    if (found) text = found == activating.configuration ? activating.savedText : found->toString();
    JSON::Array exported{JSON(std::move(fileName)), JSON(std::move(text))};
    sendToCurrentClient(JSON(JSON::Object{{"Export", JSON(std::move(exported))}}));
}

}  // namespace Trelmar::Configuration

#include "configuration/Configuration.h"

#include <exception>
#include <iostream>
#include <iterator>
#include <optional>
#include <utility>

#include <gsl/assert>

#include "configuration/ConfigurationValidity.h"
#include "configuration/LegacyConfiguration.h"
#include "core/AtomicFile.h"
#include "core/FileStream.h"
#include "core/StringUtils.h"
#include "core/TraceLogger.h"
#include "gnssdata/ScintillationMonitor.h"
#include "input/MoxaPCController.h"
#include "output/OutputManager.h"

namespace Trelmar::Configuration {

using Halvorn::String::JSON;

namespace {

void trace(std::string_view message) {
    Halvorn::Logging::TraceLogger::instance().write("Configuration", message, true, &std::cout, true, true);
}

// The file's text; a missing file is created empty so that the slot exists on disk.
std::string readOrCreate(const std::filesystem::path& path) {
    Halvorn::Core::FileStream file(path, std::ios::in | std::ios::out | std::ios::app | std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

Configuration::Configuration(std::filesystem::path path) : path(std::move(path)) {
    std::string text = readOrCreate(this->path);
    if (text.empty()) {
        return;  // a free slot
    }
    // A file written elsewhere (an older build, another editor's encoding) may hold bytes that are not
    // UTF-8. They become U+FFFD, as the writer would write them, so that the name the clients see is the
    // name that finds the configuration.
    if (!Halvorn::String::isValidUTF8(text)) {
        text = Halvorn::String::toValidUTF8(text);
        trace("Configuration file " + this->path.string() + " held text that is not UTF-8; it was replaced by U+FFFD");
    }
    // Whatever is wrong with one file must not stop the others from loading: the configuration stays
    // invalid and the manager can still list, replace or delete it.
    try {
        setConfiguration(JSON::parse(text));
    } catch (const std::exception& e) {
        trace("Configuration file " + this->path.string() + " could not be loaded: " + e.what());
    }
}

Configuration::Configuration(std::filesystem::path path, JSON document) : path(std::move(path)) {
    setConfiguration(std::move(document));
    if (!isValid()) {
        writeFile({});
    }
}

Configuration::~Configuration() = default;

bool Configuration::isValid() const { return isValidConfiguration(document); }

bool Configuration::save() {
    if (!fileOpen) {
        return false;
    }
    if (!isValid()) {
        trace("Configuration file " + path.string() + " kept: the document is not a valid configuration");
        return false;
    }
    return writeFile(toString());
}

void Configuration::clear() {
    document = JSON();
    saved = JSON();
    if (fileOpen) {
        writeFile({});
    }
}

void Configuration::closeFile() { fileOpen = false; }

std::string Configuration::toString() const {
    // An invalid configuration has no saved form: its text fails as its accessors do.
    static_cast<void>(saved.at("Configuration").at("Pelidor"));
    return saved.toPrettyString();
}

std::string_view Configuration::getName() const {
    return document.at("Configuration").at("Pelidor").at("Name").get<std::string_view>();
}

std::string_view Configuration::getIP() const {
    return document.at("Configuration").at("Pelidor").at("IP").get<std::string_view>();
}

ReceiverType Configuration::getReceiverType() const {
    return document.at("Configuration").at("Pelidor").at("Receiver").get<ReceiverType>();
}

JSON& Configuration::getJSON() { return document; }

const JSON& Configuration::getJSON() const { return document; }

const std::filesystem::path& Configuration::getPath() const { return path; }

JSON Configuration::getPelidorJSON() const {
    return JSON(
        JSON::Object{{"Configuration", JSON(JSON::Object{{"Pelidor", document.at("Configuration").at("Pelidor")}})}});
}

std::uint16_t Configuration::getVMSPort() const {
    // Read from the outputs that serve rather than kept beside them: no start, update or stop of an output can leave
    // it naming a port that closed, or 0 while another still serves. Of several, the last one set up.
    if (!outputManager) return 0;
    const std::vector<std::uint16_t> ports = outputManager->getMonitoringWebSocketPorts();
    return ports.empty() ? 0 : ports.back();
}

ReceiverInformation& Configuration::getReceiverInfo() {
    Expects(rxinterface != nullptr);
    return rxinterface->getReceiverInfo();
}

JSON::Member Configuration::getReceiverSettingsJSON(const std::vector<std::int32_t>& uhfFrequencies) {
    if (rxinterface == nullptr) {
        return {std::string(), JSON()};
    }
    return rxinterface->getSettingsJSON(uhfFrequencies);
}

void Configuration::setConfiguration(JSON candidate) {
    if (std::optional<JSON> converted = convertLegacyConfiguration(candidate)) {
        candidate = std::move(*converted);
    }
    if (!isValidConfiguration(candidate)) {
        return;
    }
    document = std::move(candidate);
    saved = getPelidorJSON();
    save();
}

bool Configuration::writeFile(std::string_view contents) {
    try {
        Halvorn::Core::writeFileAtomically(path, contents);
        return true;
    } catch (const std::exception& e) {
        trace("Configuration file " + path.string() + " could not be written: " + e.what());
        return false;
    }
}

}  // namespace Trelmar::Configuration

#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/ReceiverType.h"
#include "core/JSON.h"
#include "receivers/BaseReceiver.h"

namespace Trelmar::Configuration {

// The start-up state link of a configuration: the status callback the configuration manager installs for
// the auto-start, and the flag that cancels a waiting activation.
struct AutoStartConnection {
    std::function<void(const Halvorn::String::JSON&)> callback;
    std::atomic<bool> cancelled{false};
};

// One saved configuration: its JSON document and the file that keeps it, plus, while it runs, what was
// built from it. The configuration manager serialises every call; the object has no lock of its own.
//
// The file always holds either the previous or the complete new saved form: it is replaced as a whole,
// never rewritten in place, so a crash during a save cannot leave it empty or partial.
class Configuration {
public:
    // Loads the file at path, creating it empty when missing. A file that is not a configuration (empty,
    // not JSON, or failing conversion) gives an invalid configuration, never an exception; a valid one is
    // rewritten at once in its saved form. Bytes that are not UTF-8 are read as U+FFFD.
    explicit Configuration(std::filesystem::path path);
    // Stores the document (converted from an older layout first) and writes it to path. An invalid
    // document leaves the configuration invalid and the file empty.
    Configuration(std::filesystem::path path, Halvorn::String::JSON document);
    ~Configuration();

    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    // Whether the document passes isValidConfiguration; an invalid configuration's slot counts as free.
    bool isValid() const;

    // Writes the saved form (toString) to the file. False, with the file untouched, when the file was
    // closed, the document is not valid, or the write failed.
    bool save();
    // Drops the document and empties the file (unless it was closed), which frees the slot.
    void clear();
    // Stops every later write to the file, so that the manager can rename or remove it.
    void closeFile();
    // The indented text of getPelidorJSON(): the saved form, and the text of an export.
    std::string toString() const;

    // "Configuration/Pelidor/Name" and ".../IP". std::out_of_range for a missing level, JSONException for
    // a level that is not an object or a value that is not a string. Valid until the document changes.
    std::string_view getName() const;
    std::string_view getIP() const;
    // The "Receiver" text decoded; std::invalid_argument for a text that names no model.
    ReceiverType getReceiverType() const;
    Halvorn::String::JSON& getJSON();
    const Halvorn::String::JSON& getJSON() const;
    const std::filesystem::path& getPath() const;
    // {"Configuration": {"Pelidor": copy of "Configuration/Pelidor"}}; receiver settings are never saved.
    Halvorn::String::JSON getPelidorJSON() const;
    // The port of the monitoring output when it runs over a WebSocket; 0 otherwise and when inactive.
    std::uint16_t getVMSPort() const;
    // The running receiver driver's information. Calling it without a driver ends the program.
    ReceiverInformation& getReceiverInfo();
    // The driver's current settings for the configuration client; without a driver an empty name and null.
    Halvorn::String::JSON::Member getReceiverSettingsJSON(const std::vector<std::int32_t>& uhfFrequencies);
    // Converts an older layout, then stores and saves the document when it is valid. An invalid document
    // changes neither the document nor the file. Exceptions of the conversion reach the caller.
    void setConfiguration(Halvorn::String::JSON document);

    AutoStartConnection autoStart;

private:
    // Replaces the file's contents; false (and traced) when that failed.
    bool writeFile(std::string_view contents);

    std::filesystem::path path;
    // False once closeFile ran: nothing is written to path afterwards.
    bool fileOpen = true;
    Halvorn::String::JSON document;
    std::uint16_t vmsPort = 0;
    std::unique_ptr<BaseReceiver> rxinterface;
};

}  // namespace Trelmar::Configuration

/*
 * Keeps one process-wide tool behind a mutex and builds the port commands on it. The overloads
 * without a tool argument fetch the shared one and forward to those that take it, so a caller can
 * also supply its own. defaultMoxaPCConfiguration does not use the tool: it reads the port
 * settings through a function passed in.
 */
#include "input/MoxaFunctions.h"

#include <array>
#include <mutex>
#include <utility>

#include "socketcomms/SerialPort.h"

namespace Trelmar::Input {

using Halvorn::SocketComms::SerialConfiguration;
using Halvorn::String::JSON;

namespace {

// Guards the shared pointer only; calls on the tool itself run outside this lock.
std::mutex toolMutex;
// The local static is created on first use, so the order in which source files initialise their
// globals does not matter.
std::shared_ptr<MoxaTool>& processTool() {
    static std::shared_ptr<MoxaTool> tool = std::make_shared<MoxaTool>();
    return tool;
}

// Any other value gives an empty name: a parity of 3 ends up as an empty "ParityBits" string.
std::string_view parityName(std::uint32_t parity) {
    switch (parity) {
        case 0:
            return "None";
        case 1:
            return "Odd";
        case 2:
            return "Even";
        default:
            return "";
    }
}

}  // namespace

void setMoxaTool(std::shared_ptr<MoxaTool> tool) {
    // A null tool is replaced, so getMoxaTool never returns null and its callers can dereference
    // the result unchecked.
    if (!tool) tool = std::make_shared<MoxaTool>();
    std::lock_guard lock(toolMutex);
    processTool() = std::move(tool);
}

// Returns a copy of the pointer, which keeps a tool alive for its current user even if setMoxaTool
// replaces it meanwhile.
std::shared_ptr<MoxaTool> getMoxaTool() {
    std::lock_guard lock(toolMutex);
    return processTool();
}

bool moxaControllerAvailable(MoxaTool& tool) { return tool.isAvailable(); }

bool moxaControllerAvailable() { return moxaControllerAvailable(*getMoxaTool()); }

bool sendMoxaCommand(MoxaTool& tool, const std::vector<std::string>& arguments) { return tool.run(arguments); }

bool sendMoxaCommand(const std::vector<std::string>& arguments) { return sendMoxaCommand(*getMoxaTool(), arguments); }

bool setMoxaPortProtocol(MoxaTool& tool, std::string_view portName, std::string_view protocol) {
    // The tool numbers the ports from 0; its RS-422 mode is 3.
    std::string port;
    if (portName == "COM1") {
        port = "0";
    } else if (portName == "COM2") {
        port = "1";
    } else {
        return false;
    }
    std::string mode;
    if (protocol == "RS232") {
        mode = "0";
    } else if (protocol == "RS422") {
        mode = "3";
    } else {
        return false;
    }
    // For example, "COM2" with "RS422" runs the tool with -p 1 -m 3.
    return sendMoxaCommand(tool, {"-p", port, "-m", mode});
}

bool setMoxaPortProtocol(std::string_view portName, std::string_view protocol) {
    return setMoxaPortProtocol(*getMoxaTool(), portName, protocol);
}

void defaultMoxaPCConfiguration(JSON& pelidor) {
    defaultMoxaPCConfiguration(pelidor, &Halvorn::SocketComms::SerialPort::getSerialConfiguration);
}

void defaultMoxaPCConfiguration(JSON& pelidor, const SerialSettingsReader& readSettings) {
    static constexpr std::array<std::pair<const char*, const char*>, 4> bridgedPorts{
        {{"M3", "COM3"}, {"M4", "COM4"}, {"M5", "COM5"}, {"M6", "COM6"}}};
    JSON::Object section{{"M1", JSON(JSON::Object{{"Protocol", JSON("RS232")}})},
                         {"M2", JSON(JSON::Object{{"Protocol", JSON("RS232")}})}};
    for (const auto& [key, portName] : bridgedPorts) {
        const SerialConfiguration settings = readSettings(portName);
        // If COM4 is the only readable port, the section holds M1, M2 and M4.
        if (settings.portName.empty()) continue;
        section.emplace_back(key, JSON(JSON::Object{{"BaudRate", JSON(settings.baudRate)},
                                                    {"StopBits", JSON(static_cast<int>(settings.stopBits))},
                                                    {"DataBits", JSON(static_cast<int>(settings.dataBits))},
                                                    {"ParityBits", JSON(parityName(settings.parity))}}));
    }
    // Stored only after every port was read, so an exception from readSettings leaves the earlier
    // value in place.
    pelidor["MoxaPc"] = JSON(std::move(section));
}

}  // namespace Trelmar::Input

#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/JSON.h"
#include "input/MoxaTool.h"
#include "socketcomms/SerialConfiguration.h"

namespace Trelmar::Input {

// The engine's Moxa PC tool, set once at start-up from the Resources folder's settings file. Until then, and
// whenever the file names no usable folder, it is a tool without a folder: every Moxa PC feature is off.
void setMoxaTool(std::shared_ptr<MoxaTool> tool);
std::shared_ptr<MoxaTool> getMoxaTool();

// Whether the Moxa PC features are on: the tool is installed and answers. Decided once per tool.
bool moxaControllerAvailable(MoxaTool& tool);
bool moxaControllerAvailable();

// Runs one command of the tool, given as its arguments: true when it ended with exit status 0.
bool sendMoxaCommand(MoxaTool& tool, const std::vector<std::string>& arguments);
bool sendMoxaCommand(const std::vector<std::string>& arguments);

// Sets the line mode of "COM1" or "COM2" to "RS232" or "RS422" (exact, case-sensitive names). Anything else
// returns false without running the tool.
bool setMoxaPortProtocol(MoxaTool& tool, std::string_view portName, std::string_view protocol);
bool setMoxaPortProtocol(std::string_view portName, std::string_view protocol);

// Reads the current line settings of a computer port; an empty port name when it cannot.
using SerialSettingsReader = std::function<Halvorn::SocketComms::SerialConfiguration(std::string_view portName)>;

// Sets the "MoxaPc" member of a configuration's Pelidor section to the default section, replacing any earlier
// value: "M1" and "M2" in RS-232 mode, and "M3" to "M6" with the current line settings of COM3 to COM6, each
// left out when its port cannot be read.
void defaultMoxaPCConfiguration(Halvorn::String::JSON& pelidor);
void defaultMoxaPCConfiguration(Halvorn::String::JSON& pelidor, const SerialSettingsReader& readSettings);

}  // namespace Trelmar::Input

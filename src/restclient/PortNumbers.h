#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Trelmar::Input {

// Port names of the KR760 to the numbers its stream, serial and network resources use.
using PortNumberMap = std::map<std::string, std::int32_t, std::less<>>;

// "COM1" to "COM6" 1 to 6, "ICOM1" to "ICOM7" and "P1" to "P7" (expansion ports) both 10 to 16.
const PortNumberMap& portNumbers();
// The serial ones only: "COM1" to "COM6" and "P1" to "P7".
const PortNumberMap& serialPortNumbers();
// The numbers of the network ports, 10 to 16.
const std::vector<std::int32_t>& icomPortNumbers();
// A port's name from its family and number: "COM" and 1 give "COM1".
std::string portName(std::string_view family, std::int32_t number);

}  // namespace Trelmar::Input

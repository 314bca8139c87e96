/*
 * Builds the two port name maps once, on first use, and hands out references that stay valid
 * afterwards.
 */
#include "restclient/PortNumbers.h"

namespace Trelmar::Input {

namespace {

PortNumberMap makeNumbers(bool withNetworkPorts) {
    PortNumberMap numbers;
    for (std::int32_t i = 1; i <= 6; ++i) numbers.emplace(portName("COM", i), i);
    for (std::int32_t i = 1; i <= 7; ++i) {
        // Expansion ports start at 10: P1 is 9 + 1 and P7 is 9 + 7, or 16. ICOM names share these
        // numbers, so a number alone does not identify a name.
        numbers.emplace(portName("P", i), 9 + i);
        if (withNetworkPorts) numbers.emplace(portName("ICOM", i), 9 + i);
    }
    return numbers;
}

}  // namespace

std::string portName(std::string_view family, std::int32_t number) {
    std::string name(family);
    name += std::to_string(number);
    return name;
}

const PortNumberMap& portNumbers() {
    static const PortNumberMap numbers = makeNumbers(true);
    return numbers;
}

const PortNumberMap& serialPortNumbers() {
    static const PortNumberMap numbers = makeNumbers(false);
    return numbers;
}

const std::vector<std::int32_t>& icomPortNumbers() {
    static const std::vector<std::int32_t> numbers{10, 11, 12, 13, 14, 15, 16};
    return numbers;
}

}  // namespace Trelmar::Input

#include "restclient/PortNumbers.h"

namespace Trelmar::Input {

namespace {

PortNumberMap makeNumbers(bool withNetworkPorts) {
    PortNumberMap numbers;
    for (std::int32_t i = 1; i <= 6; ++i) numbers.emplace("COM" + std::to_string(i), i);
    for (std::int32_t i = 1; i <= 7; ++i) {
        numbers.emplace("P" + std::to_string(i), 9 + i);
        if (withNetworkPorts) numbers.emplace("ICOM" + std::to_string(i), 9 + i);
    }
    return numbers;
}

}  // namespace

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

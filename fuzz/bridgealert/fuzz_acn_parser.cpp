// Arbitrary bytes from the bridge's line never make the ACN reader throw or read outside its input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "bridgealert/BridgeAlertProcessor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input's size on the heap, so ASan sees any read past its end.
    const auto copy = std::make_unique<char[]>(size == 0 ? 1 : size);
    std::copy(data, data + size, copy.get());
    const std::string_view text(copy.get(), size);
    const auto command = Trelmar::BridgeAlert::BridgeAlertProcessor::parseACN(text);
    if (command.command != 'A' && command.command != 'Q' && command.command != 'S' && command.command != 'I' &&
        command.command != '\0') {
        __builtin_trap();
    }
    if (command.identifier == 0 && !command.manufacturer.empty()) __builtin_trap();
    return 0;
}

#pragma once

#include <cstdint>
#include <string_view>

#include "core/JSON.h"

namespace Trelmar::Configuration {

// Receiver model codes; only KR760 and KR3 have drivers.
enum class ReceiverType : std::int32_t { KR760 = 0, KR3 = 1, KR2 = 2, KR1 = 3 };

// "KR760", "KR3", "KR2", "KR1" with ASCII letters in any case and the exact length; any other text throws
// std::invalid_argument "Could not decode receiver type".
ReceiverType decodeReceiverType(std::string_view text);
// For a model without a driver: std::out_of_range "Receiver type not supported" for KR2 and KR1, "Unknown receiver
// type received" for any other code.
[[noreturn]] void throwUnsupportedReceiverType(ReceiverType type);

}  // namespace Trelmar::Configuration

// Lets a receiver model be read straight from a JSON String with get<ReceiverType>().
template <>
struct Halvorn::String::JSONTextDecoder<Trelmar::Configuration::ReceiverType> {
    static Trelmar::Configuration::ReceiverType decode(std::string_view text) {
        return Trelmar::Configuration::decodeReceiverType(text);
    }
};

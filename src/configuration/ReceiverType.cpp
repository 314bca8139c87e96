/*
 * Turns model text into a code by scanning a small fixed table, and raises the error for codes
 * that have no driver.
 */
#include "configuration/ReceiverType.h"

#include <array>
#include <stdexcept>
#include <utility>

#include "core/StringUtils.h"

namespace Trelmar::Configuration {

ReceiverType decodeReceiverType(std::string_view text) {
    // The names are distinct and compared whole, so entry order does not matter; a new model
    // decodes only once it is listed here.
    static constexpr std::array<std::pair<std::string_view, ReceiverType>, 4> models{{
        {"KR760", ReceiverType::KR760},
        {"KR3", ReceiverType::KR3},
        {"KR2", ReceiverType::KR2},
        {"KR1", ReceiverType::KR1},
    }};
    for (const auto& [name, type] : models) {
        if (Halvorn::String::equalsIgnoreCase(text, name)) {
            return type;
        }
    }
    throw std::invalid_argument("Could not decode receiver type");
}

void throwUnsupportedReceiverType(ReceiverType type) {
    if (type == ReceiverType::KR2 || type == ReceiverType::KR1) throw std::out_of_range("Receiver type not supported");
    // KR760 and KR3 would land here too, so callers must handle them first, as updateReceiver does
    // with cases 0 and 1.
    throw std::out_of_range("Unknown receiver type received");
}

}  // namespace Trelmar::Configuration

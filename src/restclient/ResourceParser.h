#pragma once

#include <string_view>

#include "core/JSON.h"

namespace Trelmar::Input {

class KR760ReceiverConfiguration;

// Reads one REST resource's body into the client's records; a body of the wrong kind (null included) changes
// nothing. Called with the client's exchange lock held, never with its records lock held.
using ResourceParser = void (*)(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);

// One resource the client reads at start-up and re-reads after a change: its path and its parser.
struct ResourceRow {
    std::string_view path;
    ResourceParser parser = nullptr;
};

}  // namespace Trelmar::Input

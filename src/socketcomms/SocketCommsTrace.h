#pragma once

#include <string>

namespace Halvorn::SocketComms {

// One line on the trace channel of the socket layer.
// Never throws.
void traceSocketComms(const std::string& message);

}  // namespace Halvorn::SocketComms

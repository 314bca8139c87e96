#pragma once

#include <iostream>
#include <string_view>

#include "core/TraceLogger.h"

namespace Trelmar::Input {

// The Moxa PC lines, time-stamped in their trace channel and echoed to the console: "MOXAPC" for the tool and
// the bridges' traffic, "MOXA" for failures of the bridge controller.
inline void traceMoxaPC(std::string_view message) {
    Halvorn::Logging::TraceLogger::instance().write("MOXAPC", message, true, &std::cout, true, true);
}

inline void traceMoxa(std::string_view message) {
    Halvorn::Logging::TraceLogger::instance().write("MOXA", message, true, &std::cout, true, true);
}

}  // namespace Trelmar::Input

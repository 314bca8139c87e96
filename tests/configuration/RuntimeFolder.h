#pragma once

// The engine's folders under a test's temporary root: trace, resources and log, and the settings that name them.

#include <filesystem>

#include "core/StartupSettings.h"
#include "core/TraceLogger.h"

namespace ActivationTest {

inline void useRuntimeFolder(const std::filesystem::path& root, Trelmar::StartupSettings& settings) {
    Halvorn::Logging::TraceLogger::instance().setDirectories(root / "Trace" / "", root / "Archive" / "");
    std::filesystem::create_directories(root / "Resources");
    std::filesystem::create_directories(root / "Log");
    settings.applicationDirectory = root;
    settings.resourcesDirectory = root / "Resources";
    settings.logDirectory = root / "Log";
}

}  // namespace ActivationTest

/*
 * Everything hangs off one temporary root: the constructor derives the settings' directories from
 * it, and tests then write and read files by paths relative to it.
 */
#pragma once

// A temporary runtime directory for tests that build a configuration manager in the test process: the
// settings point into it and the process-wide trace log writes below it.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "core/StartupSettings.h"
#include "core/TemporaryDirectory.h"
#include "core/TraceLogger.h"

class RuntimeDirectory {
public:
    RuntimeDirectory() {
        std::filesystem::create_directories(root.path() / "Resources");
        // Appending an empty component ends the path in a separator: "/tmp/x" becomes "/tmp/x/".
        settings.applicationDirectory = root.path() / "";
        settings.resourcesDirectory = root.path() / "Resources" / "";
        settings.logDirectory = root.path() / "Log" / "";
        // The logger is shared by the whole process, so the object constructed last decides its
        // directories.
        Halvorn::Logging::TraceLogger::instance().setDirectories(settings.logDirectory / "Trace" / "",
                                                                 settings.logDirectory / "Archive" / "");
    }

    // An absolute argument replaces the root instead of extending it.
    std::filesystem::path path(std::string_view relative) const { return root.path() / relative; }

    void writeFile(std::string_view relative, std::string_view contents) const {
        std::filesystem::path file = path(relative);
        // The stream creates a missing file but not its missing parent folders.
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;
    }

    std::string readFile(std::string_view relative) const {
        std::ifstream file(path(relative), std::ios::binary);
        std::ostringstream text;
        // A missing file inserts no characters, so it reads as empty text.
        text << file.rdbuf();
        return text.str();
    }

    std::string traceLog(std::string_view channel) const {
        return readFile("Log/Trace/" + std::string(channel) + ".log");
    }

    Trelmar::StartupSettings settings;

private:
    TemporaryDirectory root;
};

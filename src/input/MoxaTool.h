#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Trelmar::Input {

// The port-mode tool of a Moxa PC, `mx-uart-ctl`, in the folder where its maker installs it.
//
// The tool is run by absolute path with an argument vector (no shell, no change of the working directory), its
// output going to the engine's console, and only its exit status counts. A run that cannot start, or lasts
// longer than the run limit (then its whole process group is killed and reaped), counts as a failure, so that
// a hung tool cannot hold its caller for good.
class MoxaTool {
public:
    static constexpr const char* programName = "mx-uart-ctl";
    static constexpr const char* settingsFileName = "moxa.conf";
    static constexpr std::chrono::milliseconds defaultRunLimit{10000};

    // An empty folder means no tool: every Moxa PC feature is off.
    explicit MoxaTool(std::filesystem::path folder = {}, std::chrono::milliseconds runLimit = defaultRunLimit);
    MoxaTool(const MoxaTool&) = delete;
    MoxaTool& operator=(const MoxaTool&) = delete;

    // The folder named by the settings file's "Folder=<absolute directory>" line; empty when the file, the key
    // or the value is missing or the path is relative. Blank lines and lines starting with '#' are skipped.
    static std::filesystem::path readFolderSetting(const std::filesystem::path& settingsFile);

    // Whether the tool is installed and answers its probe ("-p 0" exiting with 0). Decided on the first call and
    // kept for the life of this object; concurrent first callers wait for the first. Without a folder, with a
    // folder that is no directory or holds no executable tool, nothing is run. A failure to examine the folder
    // (access denied, say) throws std::filesystem::filesystem_error and is not kept: the next call tests again.
    bool isAvailable();

    // Runs the tool with these arguments and waits for it, at most the run limit. True for exit status 0;
    // otherwise writes "Sending command to moxa pc Failed" on "MOXAPC" (echoed to the console) and returns
    // false.
    bool run(const std::vector<std::string>& arguments);

    const std::filesystem::path& getFolder() const { return folder; }
    std::filesystem::path getProgramPath() const { return folder / programName; }

private:
    // Empty when the run ended with status 0; otherwise why it counts as failed.
    std::optional<std::string> execute(const std::vector<std::string>& arguments);

    const std::filesystem::path folder;
    const std::chrono::milliseconds runLimit;
    std::mutex availabilityMutex;
    std::optional<bool> available;
};

}  // namespace Trelmar::Input

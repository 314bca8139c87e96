#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <Poco/Util/OptionSet.h>
#include <Poco/Util/ServerApplication.h>

#include "core/StartupSettings.h"

namespace Trelmar {

// Process exit codes (the sysexits convention).
enum ExitCode : int {
    exitOk = 0,
    exitUsage = 64,        // the replay path names no regular file
    exitUnavailable = 69,  // the configuration port is taken
    exitSoftware = 70,     // an option error, or an exception reached main's handlers or escaped main
    exitOSError = 71,      // anything else reached main's handlers
    exitConfig = 78,       // the configuration named on the command line could not be started
};

// The TCP port of the configuration client's WebSocket connection.
constexpr std::uint16_t configurationPort = 9090;

// The first line of the version file when the whole line is three or four dot-separated decimal numbers;
// empty when the file is missing, empty or holds anything else.
std::optional<std::string> readVersionFile(const std::filesystem::path& file);

// The engine process: the options of its command line and its whole life after them (start-up, the wait
// for a termination request, the ordered shut-down).
class TrelmarApplication : public Poco::Util::ServerApplication {
public:
    TrelmarApplication();
    ~TrelmarApplication() override;

    // Processes the options (Unix style) and runs main. Every option error is logged and gives 70; the
    // process never detaches or forks, whatever the command line holds.
    int runProgram(int argc, char** argv);

    const StartupSettings& getStartupSettings() const { return settings; }
    bool isHelpRequested() const { return helpRequested != 0; }

protected:
    void defineOptions(Poco::Util::OptionSet& options) override;
    int main(const std::vector<std::string>& args) override;

private:
    void showHelp();

    void handleHelp(const std::string& name, const std::string& value);
    void handleOverride(const std::string& name, const std::string& value);
    void handleReplay(const std::string& name, const std::string& value);
    void handleBlast(const std::string& name, const std::string& value);
    void handleExternal(const std::string& name, const std::string& value);
    void handleIns(const std::string& name, const std::string& value);
    void handleOem(const std::string& name, const std::string& value);
    void handleDisable(const std::string& name, const std::string& value);
    void handleConfig(const std::string& name, const std::string& value);

    int helpRequested = 0;
    StartupSettings settings;
};

}  // namespace Trelmar

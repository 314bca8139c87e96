#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace Trelmar {

// The command-line and directory settings of one run: filled by the option callbacks and by the
// application's main, then copied to the configuration manager, which hands it to every activation and
// update. A plain value: copied and moved, never shared. Every directory that main fills ends with a
// path separator.
struct StartupSettings {
    // The installed configuration program's version, from Common/pelidor.kif; absent when unreadable.
    std::optional<std::string> version;
    std::filesystem::path applicationDirectory;
    std::filesystem::path resourcesDirectory;
    std::filesystem::path logDirectory;
    // While true, activation asks the receiver driver to confirm exclusive use of the receiver.
    bool singleInstance = true;
    // Empty: the auto-start file decides what starts.
    std::string configurationName;
    // Empty: live operation; otherwise the recording to replay.
    std::filesystem::path replayPath;
    // 1.0 is real time; 0.0 replays as fast as possible.
    double replayRate = 1.0;
    bool staticData = true;
    bool externalMF = false;
    bool externalUHF = false;
    // INS IMU type code of a replayed KR760; -1 for none.
    std::int32_t imuType = -1;
    // Replayed receiver engine: "OM7" when true, "OEM6" when false.
    bool oem7 = true;
};

}  // namespace Trelmar

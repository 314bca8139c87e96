// The maintenance operations of the older receiver's command connector: restart, factory reset and firmware
// upgrade. Each reboots the receiver and then waits for its start-up script to report through the status logs.

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include "core/JSON.h"
#include "core/TraceLogger.h"
#include "input/KR3NovAtelConfiguration.h"

namespace Trelmar::Input {

using Halvorn::String::JSON;

namespace {

constexpr const char* coldStart = "FRESET COLDSTART";
constexpr const char* receiverErrorsChannel = "ReceiverErrors";

// Upgrade file names go into the receiver's commands as they stand, so a name must be one word of plain
// characters: nothing can end the command early or add another.
bool isUpgradeFileName(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

void reportUpdated(const std::function<void(std::string_view)>& progress, bool updated) {
    progress(JSON(JSON::Object{{"KR3Updated", updated}}).toString());
}

}  // namespace

bool KR3NovAtelConfiguration::sendAndReadReply(const std::string& command) {
    Lock lock(mutex);
    awaitingStartup = true;
    {
        // The reboot command and the empty line after it form one turn: no other command goes between them.
        const CommandTurn turn(commandInFlight, lock);
        if (!turn) return false;
        if (exchange(lock, command, false, command) == CommandOutcome::Refused) {
            // A receiver that refused the reboot does not reboot, so no start-up report will come to wait for.
            awaitingStartup = false;
            return false;
        }
        std::this_thread::sleep_for(timings.rebootPause);
        commandPort.send("\r\n");
    }
    startupSignal.wait_for(lock, timings.startupWait, [this] { return !awaitingStartup || stopping; });
    return !awaitingStartup;
}

bool KR3NovAtelConfiguration::restart() { return sendAndReadReply(coldStart); }

bool KR3NovAtelConfiguration::factoryReset() {
    sendAndReadReply("FRESET COMMAND");
    {
        std::lock_guard lock(mutex);
        awaitingFactoryReset = true;
    }
    sendCommand("LUA START \"factoryreset.lua\"", false);
    Lock lock(mutex);
    startupSignal.wait_for(lock, timings.factoryResetWait, [this] { return !awaitingFactoryReset || stopping; });
    if (awaitingFactoryReset) {
        lock.unlock();
        Halvorn::Logging::TraceLogger::instance().write("KR3", "Factory Reset failed - no response after starting LUA",
                                                        true, &std::cout);
        return false;
    }
    resetToFactorySettings();
    lock.unlock();
    start();
    return true;
}

void KR3NovAtelConfiguration::resetToFactorySettings() {
    logListReceived = false;
    ipStatusReceived = false;
    const Configuration::KR3Settings factory;
    auto& tracking = currentSettings.gnss.signalTracking;
    tracking = factory.gnss.signalTracking;
    tracking.beiDouB2B = true;
    if (reportedModelName.starts_with("MFD")) {
        tracking.gpsL5AndSBASL5 = tracking.galileoAltBOCAndE5A = tracking.beiDouB2A = true;
        tracking.glonass = tracking.glonassL2 = false;
    }
    resolveDisabledEvents();
    currentSettings.hdrMode = factory.hdrMode;
    currentSettings.defaultFilter1 = factory.defaultFilter1;
    currentSettings.defaultFilter2 = factory.defaultFilter2;
    currentSettings.defaultFilters = factory.defaultFilters;
    currentSettings.interferenceMitigation.filters = factory.defaultFilters;
}

void KR3NovAtelConfiguration::upgradeFirmware(const std::vector<std::string>& files,
                                              const std::function<void(std::string_view)>& progress) {
    if (!std::all_of(files.begin(), files.end(), isUpgradeFileName)) {
        const std::string error = "Invalid firmware file name";
        {
            std::lock_guard lock(mutex);
            errors.push_back(error);
        }
        Halvorn::Logging::TraceLogger::instance().write(receiverErrorsChannel, error);
        reportUpdated(progress, false);
        return;
    }
    sendCommand("IPSERVICE SOFTLOADFILE ENABLE", false);
    sendCommand("SAVECONFIG", false);
    sendCommand("LOG SOFTLOADSTATUSB ONCHANGED", false);

    bool allComplete = true;
    for (const auto& file : files) {
        {
            // Each file starts from nothing: a state left by the previous file would end this one's poll at once.
            std::lock_guard lock(mutex);
            upgradeStatus = {
                file.ends_with(".shex") ? UpgradeKind::Firmware : UpgradeKind::Script, UpgradeState::NotStarted, {}};
            previousSoftloadStatus = 0;
        }
        UpgradeState state = UpgradeState::Error;
        if (sendCommand("SOFTLOADFILE INTERNAL_FLASH " + file, false) == CommandOutcome::Answered) {
            state = pollUpgrade(progress);
        } else {
            // Nothing will load, so no status will come.
            std::lock_guard lock(mutex);
            upgradeStatus.state = UpgradeState::Error;
            progress(makeUpgradeStatus(upgradeStatus).toString());
        }
        allComplete = allComplete && state == UpgradeState::Complete;
        if (state == UpgradeState::Error) break;
    }
    if (allComplete) sendAndReadReply(coldStart);
    for (const auto& file : files) sendCommand("FILEDELETE " + file, false);
    reportUpdated(progress, allComplete);
}

UpgradeState KR3NovAtelConfiguration::pollUpgrade(const std::function<void(std::string_view)>& progress) {
    const auto deadline = std::chrono::steady_clock::now() + timings.upgradeLimit;
    while (true) {
        Lock lock(mutex);
        if (startupSignal.wait_for(lock, timings.upgradePoll, [this] { return stopping; })) return UpgradeState::Error;
        const bool pending =
            upgradeStatus.state == UpgradeState::NotStarted || upgradeStatus.state == UpgradeState::InProgress;
        if (pending && std::chrono::steady_clock::now() >= deadline) {
            upgradeStatus.state = UpgradeState::Error;
            upgradeStatus.message = "Unable to verify progress of upgrade, process has exceeded 30 minutes";
        }
        progress(makeUpgradeStatus(upgradeStatus).toString());
        if (upgradeStatus.state != UpgradeState::NotStarted && upgradeStatus.state != UpgradeState::InProgress)
            return upgradeStatus.state;
    }
}

}  // namespace Trelmar::Input

#pragma once

// A receiver driver without a receiver, for activation tests: it answers from a script, records the calls the
// configuration makes (in order, with their arguments), and can raise a lost link while it is stopped.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/Configuration.h"
#include "events/EventLogger.h"
#include "output/OutputManager.h"

namespace ActivationTest {

using Trelmar::Configuration::ErrorText;
using Trelmar::Configuration::ReceiverInformation;
using Trelmar::Configuration::Result;

// What every driver built by one factory answers, and what they were asked.
struct ReceiverScript {
    std::mutex mutex;
    std::vector<std::string> calls;
    // connectAndValidate answers these in turn, then the information.
    std::deque<std::string> connectErrors;
    // waitUntilReady answers "No answer <n>" until this many calls have been made (-1: never ready).
    int readyAfter = 0;
    int waits = 0;
    ReceiverInformation information;
    Trelmar::Configuration::KR3Settings kr3;
    std::vector<std::string> errors;
    // A link loss (event 202) reported while the driver is destroyed, as a transport stopping late would.
    bool linkLossOnStop = false;
    // When not empty, addTCPHeadingInput throws std::runtime_error with this text.
    std::string headingInputFailure;
    // When not empty, preActivationCheck answers this error.
    std::string preActivationError;
    // The scintillation monitor attached to the newest driver, null once detached.
    std::atomic<Trelmar::GNSSData::ScintillationMonitor*> monitor{nullptr};
    std::atomic<int> alive{0};
    std::atomic<int> created{0};
    // Runs on the caller's thread after each call is recorded, without the lock (a test holds a driver there). Set
    // before the first driver is built.
    std::function<void(const std::string& call)> onCall;

    void record(std::string call) {
        {
            std::lock_guard lock(mutex);
            calls.push_back(call);
        }
        if (onCall) onCall(call);
    }
    std::vector<std::string> takeCalls() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
};

class FakeReceiver : public Trelmar::Configuration::BaseReceiver {
public:
    FakeReceiver(std::shared_ptr<ReceiverScript> script, std::string address)
        : script(std::move(script)), address(std::move(address)) {
        ++this->script->created;
        ++this->script->alive;
        this->script->record("created " + this->address);
    }
    ~FakeReceiver() override {
        stopPlayback();
        stopStreams();
        if (script->linkLossOnStop) Halvorn::Events::EventLogger::getInstance().setEventState(202, true);
        script->record("destroyed");
        --script->alive;
    }

    Result<ReceiverInformation> connectAndValidate() override {
        script->record("connectAndValidate");
        std::lock_guard lock(script->mutex);
        if (!script->connectErrors.empty()) {
            std::string error = script->connectErrors.front();
            script->connectErrors.pop_front();
            return ErrorText{error};
        }
        information = script->information;
        return information;
    }
    Result<ReceiverInformation> waitUntilReady() override {
        std::lock_guard lock(script->mutex);
        const int call = ++script->waits;
        if (script->readyAfter < 0 || call < script->readyAfter) return ErrorText{"No answer " + std::to_string(call)};
        return script->information;
    }
    ReceiverInformation& getReceiverInfo() override { return information; }
    Result<void> preActivationCheck() override {
        script->record("preActivationCheck");
        std::lock_guard lock(script->mutex);
        if (!script->preActivationError.empty()) return ErrorText{script->preActivationError};
        return {};
    }
    void createConnectors(const Halvorn::Logging::ALFReader::LiveStreamList&, std::string_view source, double offset,
                          ReceiverInformation given) override {
        information = std::move(given);
        script->record("createConnectors " + std::string(source) + " " + std::to_string(offset));
    }
    void createDataStreams(bool record, ReceiverInformation given) override {
        information = std::move(given);
        script->record(std::string("createDataStreams ") + (record ? "recorded" : "unrecorded"));
    }
    void start() override { script->record("start"); }
    void enableGNSSHeading(double offset) override { script->record("enableGNSSHeading " + std::to_string(offset)); }
    void disableGNSSHeading() override { script->record("disableGNSSHeading"); }
    Halvorn::SocketComms::SerialPort* addSerialHeadingInput(
        double, bool, bool, bool, const Halvorn::SocketComms::SerialConfiguration& serial) override {
        script->record("addSerialHeadingInput " + serial.portName);
        return nullptr;
    }
    void addTCPHeadingInput(double, bool, bool, bool record,
                            const Halvorn::SocketComms::SocketConfiguration& endpoint) override {
        if (!script->headingInputFailure.empty()) throw std::runtime_error(script->headingInputFailure);
        script->record("addTCPHeadingInput " + endpoint.address + ":" + std::to_string(endpoint.getPort()) +
                       (record ? " recorded" : " unrecorded"));
    }
    void removeSerialStream(std::string_view port) override {
        script->record("removeSerialStream " + std::string(port));
    }
    void removeTCPStream(const Halvorn::SocketComms::SocketConfiguration&) override {
        script->record("removeTCPStream");
    }
    void attachScintillationMonitor(Trelmar::GNSSData::ScintillationMonitor* attached) override {
        script->monitor = attached;
        script->record("attachScintillationMonitor");
    }
    void detachScintillationMonitor() override {
        script->monitor = nullptr;
        script->record("detachScintillationMonitor");
    }
    void upgradeFirmware(const std::vector<std::string>&, UpgradeProgress) override {}
    void enableINSMonitoring() override { script->record("enableINSMonitoring"); }
    void disableINSMonitoring() override { script->record("disableINSMonitoring"); }
    void enableRTKMonitoring() override { script->record("enableRTKMonitoring"); }
    void applyNMEASettings(const Trelmar::Configuration::NMEASettings& settings) override {
        script->record("applyNMEASettings " + std::to_string(settings.sorkelVersion) + " " +
                       std::to_string(settings.sorkelNavPoint));
    }
    Trelmar::Configuration::KR3Settings getKR3Settings() override {
        std::lock_guard lock(script->mutex);
        return script->kr3;
    }
    std::vector<std::string> takeErrors() override {
        script->record("takeErrors");
        std::lock_guard lock(script->mutex);
        return std::exchange(script->errors, {});
    }

private:
    std::shared_ptr<ReceiverScript> script;
    std::string address;
    ReceiverInformation information;
};

// Installs drivers of the script for as long as it lives.
class ScopedFakeReceivers {
public:
    explicit ScopedFakeReceivers(std::shared_ptr<ReceiverScript> script) {
        Trelmar::Configuration::setReceiverFactory(
            [script](Trelmar::Output::OutputManager&, std::string_view address,
                     Trelmar::Configuration::ReceiverType) -> std::unique_ptr<Trelmar::Configuration::BaseReceiver> {
                return std::make_unique<FakeReceiver>(script, std::string(address));
            });
    }
    ~ScopedFakeReceivers() { Trelmar::Configuration::setReceiverFactory({}); }
    ScopedFakeReceivers(const ScopedFakeReceivers&) = delete;
    ScopedFakeReceivers& operator=(const ScopedFakeReceivers&) = delete;
};

// A KR3 with GPS and GLONASS tracked out of four constellations, a model that may use GNSS heading, no INS.
inline ReceiverInformation kr3Information() {
    ReceiverInformation information;
    information.constellations = {1, 2, 3, 4};
    information.signals = {{1, {{"L1", true}, {"L2", true}}}, {2, {{"L1", true}}}};
    information.gnssCard = {"BMHR1234", "OM7CR0810RN0000", "GNSS1", "OM7"};
    information.serialNumber = 4711;
    Trelmar::Configuration::ReceiverModel model;
    model.version = "OM7CR0810RN0000";
    model.headingModel = true;
    information.model = model;
    return information;
}

}  // namespace ActivationTest

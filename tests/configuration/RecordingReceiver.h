#pragma once

// The scripted driver of FakeReceiver.h extended for receiver settings updates: it answers KR760 settings, a model
// and a model name from a script, records each settings operation with the record it was given, and can collect
// error texts while an operation runs, as a driver collects the receiver's refusals.

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/FakeReceiver.h"

namespace ActivationTest {

struct UpdateScript {
    Trelmar::Configuration::KR760Settings kr760;
    std::optional<Trelmar::Configuration::ReceiverModel> model;
    std::string modelName;
    // Texts collected while the operation of that name runs ("applyHDRMode").
    std::map<std::string, std::vector<std::string>> errorsDuring;
};

class RecordingReceiver : public FakeReceiver {
public:
    RecordingReceiver(std::shared_ptr<ReceiverScript> script, std::shared_ptr<UpdateScript> update, std::string address)
        : FakeReceiver(script, std::move(address)), script(std::move(script)), update(std::move(update)) {}

    Trelmar::Configuration::KR760Settings getKR760Settings() override {
        std::lock_guard lock(script->mutex);
        return update->kr760;
    }
    std::optional<Trelmar::Configuration::ReceiverModel> getModelInfo() override { return update->model; }
    std::string_view getModelName() override { return update->modelName; }

    void applyPTPSettings(const Trelmar::Configuration::PTPSettings& s) override {
        done("applyPTPSettings", s.status + " " + s.timescale + " " + s.profile);
    }
    void applyGNSSSettings(const Trelmar::Configuration::GNSSSettings& s) override {
        done("applyGNSSSettings", "mask " + std::to_string(std::lround(s.elevationMask * 180.0 / std::numbers::pi)));
    }
    void applyCorrectionsSettings(const Trelmar::Configuration::CorrectionsSettings& s) override {
        done("applyCorrectionsSettings", std::string("sbas ") + (s.sbas ? "on" : "off"));
    }
    void applyPositionSettings(const Trelmar::Configuration::PositionSettings& s) override {
        done("applyPositionSettings", "offset " +
                                          std::to_string(std::lround(s.headingOffset * 180.0 / std::numbers::pi)) +
                                          " secondary " + s.secondaryPPPMode);
    }
    void applySpoofingDetection(bool enabled) override { done("applySpoofingDetection", enabled ? "true" : "false"); }
    void applyInterferenceFilters(const std::vector<Trelmar::Configuration::InterferenceFilter>& filters) override {
        std::string text;
        for (const auto& filter : filters) {
            // Appended piece by piece: GCC's -O3 takes a literal plus a temporary for an overlapping copy (-Wrestrict).
            if (!text.empty()) text += ',';
            text += std::to_string(filter.id);
            text += ':';
            text += std::to_string(static_cast<int>(filter.mode));
        }
        done("applyInterferenceFilters", text);
    }
    void applyRFSpectrum(const Trelmar::Configuration::RFSpectrumSettings& s) override {
        done("applyRFSpectrum",
             std::to_string(static_cast<int>(s.bandType)) + " " + std::to_string(static_cast<int>(s.band)));
    }
    void applyHDRMode(const Trelmar::Configuration::HDRModeSettings& s) override {
        done("applyHDRMode", std::string("L1 ") + (s.l1 ? "on" : "off"));
    }

private:
    void done(const std::string& operation, const std::string& record) {
        script->record(operation + " " + record);
        std::lock_guard lock(script->mutex);
        const auto texts = update->errorsDuring.find(operation);
        if (texts != update->errorsDuring.end()) {
            script->errors.insert(script->errors.end(), texts->second.begin(), texts->second.end());
        }
    }

    std::shared_ptr<ReceiverScript> script;
    std::shared_ptr<UpdateScript> update;
};

// Installs recording drivers of the two scripts for as long as it lives.
class ScopedRecordingReceivers {
public:
    ScopedRecordingReceivers(std::shared_ptr<ReceiverScript> script, std::shared_ptr<UpdateScript> update) {
        Trelmar::Configuration::setReceiverFactory(
            [script, update](
                Trelmar::Output::OutputManager&, std::string_view address,
                Trelmar::Configuration::ReceiverType) -> std::unique_ptr<Trelmar::Configuration::BaseReceiver> {
                return std::make_unique<RecordingReceiver>(script, update, std::string(address));
            });
    }
    ~ScopedRecordingReceivers() { Trelmar::Configuration::setReceiverFactory({}); }
    ScopedRecordingReceivers(const ScopedRecordingReceivers&) = delete;
    ScopedRecordingReceivers& operator=(const ScopedRecordingReceivers&) = delete;
};

}  // namespace ActivationTest

/*
 * Lets a test feed code that works through IScintillationOutput and look afterwards at what it
 * reported. The test sets the clock and the tracked satellites, the code under test pushes
 * statuses, histories and values, and the getters hand the records back in call order. Every
 * public method takes the same lock, so the two sides may run on different threads.
 */
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/DateTime.h"
#include "gnssdata/ConstellationInformation.h"
#include "gnssdata/IScintillationOutput.h"

namespace Trelmar::GNSSData::Testing {

// Stands in for the output manager: records every call, keeps real constellation records for the per-signal
// values, and guards them with a mutex of its own as the output manager does.
class FakeScintillationOutput : public IScintillationOutput {
public:
    using History = std::vector<Halvorn::Encoders::ScintillationInitialInformation>;

    FakeScintillationOutput() {
        // Code n lands at index n - 1, which scintillationOf relies on.
        for (std::int32_t code = 1; code <= 5; ++code) constellations.emplace_back(code);
    }

    void setCalendarTime(const Halvorn::Core::DateTime& time) {
        std::lock_guard lock(mutex);
        calendarTime = time;
    }
    // One tracking epoch into the constellation records, as the data input gives them.
    void track(const SatelliteList& satellites, const SignalTable& levels) {
        std::lock_guard lock(mutex);
        // Every record is given the whole list, not just the satellites of its own constellation.
        for (auto& constellation : constellations) constellation.updateSatellites(satellites, levels);
    }

    Halvorn::Core::DateTime getCalendarTime() override {
        std::lock_guard lock(mutex);
        return calendarTime;
    }
    void setScintillationStatus(const std::string& status) override {
        std::lock_guard lock(mutex);
        statuses.push_back(status);
    }
    void setScintillationHistory(History history) override {
        std::lock_guard lock(mutex);
        histories.push_back(std::move(history));
    }
    void setSignalValues(const SatelliteList& satellites, const SignalTable& values) override {
        std::lock_guard lock(mutex);
        // Counts calls, not satellites: one call with ten satellites adds 1.
        ++signalValueCalls;
        for (auto& constellation : constellations) constellation.setSignalValues(satellites, values);
    }
    void setScintillation(double z4, const std::string& status) override {
        std::lock_guard lock(mutex);
        scintillations.emplace_back(z4, status);
    }

    std::vector<std::string> getStatuses() const {
        // The copy is made while the lock is held, so the caller gets a snapshot that later calls
        // do not change.
        std::lock_guard lock(mutex);
        return statuses;
    }
    std::vector<std::pair<double, std::string>> getScintillations() const {
        std::lock_guard lock(mutex);
        return scintillations;
    }
    std::vector<History> getHistories() const {
        std::lock_guard lock(mutex);
        return histories;
    }
    int getSignalValueCalls() const {
        std::lock_guard lock(mutex);
        return signalValueCalls;
    }
    // The Z4 values the engine status holds for a satellite of a constellation.
    SignalValues scintillationOf(Halvorn::Constellations::SVIdentifier satellite) const {
        std::lock_guard lock(mutex);
        // The constellation's code must be 1 to 5, as the index is not checked; code 3 reads
        // element 2.
        const auto& records = constellations[static_cast<std::size_t>(satellite.getConstellation()) - 1];
        const auto& held = records.getSatellites();
        const auto found = held.find(satellite.getPRN());
        // A satellite without a record yields default values, so a test cannot tell it from one
        // whose values are still at their defaults.
        return found == held.end() ? SignalValues{} : found->second.scintillation;
    }

private:
    // Mutable so that the const getters can lock it. It is not recursive, so a method holding it
    // must not call another public method here.
    mutable std::mutex mutex;
    // The fixed time getCalendarTime returns until a test calls setCalendarTime.
    Halvorn::Core::DateTime calendarTime{2024, 3, 1, 12, 0, 0};
    std::vector<ConstellationInformation> constellations;
    std::vector<std::string> statuses;
    std::vector<std::pair<double, std::string>> scintillations;
    std::vector<History> histories;
    int signalValueCalls = 0;
};

}  // namespace Trelmar::GNSSData::Testing

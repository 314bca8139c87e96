/*
 * Keeps a thread-safe log of the calls the receiver side makes and serves its questions from
 * stored answers. Apart from the two accessors of the engine status and its mutex, each override
 * first appends its name and copied arguments through record(), which also wakes a thread blocked
 * in waitForCount(). Overrides that return an answer then fetch it through read() in a second,
 * separate lock. Two mutexes split the state: one guards the log and the answers, the other the
 * engine status, and no method here holds both at once. Tests inspect the log through snapshots,
 * so they can do so while calls still arrive.
 */
#pragma once

// A stand-in for the output manager on the receiver side: it records every call with its arguments in order,
// answers the questions from values the test sets, and owns a real engine status and mutex, so that what the
// receiver side writes into the engine status under the lock can be read back.
//
// Usage:
//   RecordingOutputManager output;                       // GPS, GLONASS, BeiDou, Galileo, QZSS; beams 0, 1, 2
//   output.setGNSSTime(Halvorn::Core::GPSTime(2300, 43205.0));
//   connector.onData(bytes);
//   output.names();                                      // {"setEventState", "updateTime", ...}
//   auto [id, active] = output.last("setEventState").as<std::int32_t, bool>();
//   output.waitForCount("processEpoch", 3);              // from another thread
//   std::lock_guard lock(output.getMutex()); output.getEngineStatus().lbandInformation ...

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "encoders/EngineStatus.h"
#include "encoders/GNSSInformation.h"
#include "gnssdata/LBandInformation.h"
#include "output/IOutputManager.h"

namespace InputTest {

// One call: the operation's name and its arguments as a std::tuple of their value types.
struct RecordedCall {
    std::string name;
    // Holds exactly one std::tuple whose element types are the decayed parameter types, so
    // setEventState(202, true) is kept as std::tuple<std::int32_t, bool>.
    std::any arguments;

    // The arguments, typed as the operation declares them without const and reference (std::bad_any_cast for
    // other types). An operation without arguments holds std::tuple<>.
    template <typename... Args>
    const std::tuple<Args...>& as() const {
        // The cast needs an exact type match, with no conversion between integer types. The
        // reference points into this call, so with a temporary, as in output.last(name).as<...>(),
        // copy the result and don't bind a reference to it.
        return std::any_cast<const std::tuple<Args...>&>(arguments);
    }
    // The only argument of a one-argument operation.
    template <typename Arg>
    const Arg& only() const {
        return std::get<0>(as<Arg>());
    }
};

class RecordingOutputManager : public Trelmar::Output::IOutputManager {
public:
    // Upper limit of one waitForCount() call. A wait that succeeds returns as soon as the count is
    // reached, so only a failing test takes this long.
    static constexpr std::chrono::seconds patience{20};

    RecordingOutputManager() { configure({1, 2, 3, 4, 5}, {0, 1, 2}); }

    // A new engine status for these constellations and L-band beams, built as the output manager builds it: PPP
    // service 0 for every constellation, service 1 and station service 2 for GPS and GLONASS, nothing enabled,
    // the L-band link with uid 1 and the default time-outs. Only before the receiver side runs.
    void configure(const std::set<std::int32_t>& constellations, const std::set<std::int32_t>& beamIds) {
        // Services 1 and 2 get constellations 1 and 2 whatever the caller passes: configure({1,
        // 3}, {0}) gives service 0 the set {1, 3} and the other two still {1, 2}.
        const Trelmar::GNSSData::CorrectionLink::ServiceConstellations services{
            {0, constellations}, {1, {1, 2}}, {2, {1, 2}}};
        // Replaces the whole object without taking the engine mutex, so references obtained
        // earlier from getEngineStatus() or getLink() dangle after this.
        status = std::make_unique<Halvorn::Encoders::EngineStatus>(
            Halvorn::Encoders::GNSSInformation(constellations),
            Halvorn::Encoders::LBandInformation(services, false, beamIds, 0));
        // Must equal currentLinkUid below, so that getLink(getCurrentLinkUid()) finds the L-band
        // link by default.
        status->lbandInformation.setUid(1);
        status->lbandInformation.setDefaultTimeouts();
        // Overwrites an earlier setCurrentLinkUid(), so a test that wants another uid sets it
        // after configure().
        currentLinkUid = 1;
    }

    // Answers to the questions of the receiver side.
    void setCurrentLinkUid(std::uint64_t uid) { currentLinkUid = uid; }
    // This and the following answers can be changed while the receiver side runs: the change is
    // made under the lock that read() takes, so a question sees the old value or the new one, not
    // a mixture.
    void setGNSSTime(const Halvorn::Core::GPSTime& time) {
        answer([&] { gnssTime = time; });
    }
    void setCalendarTime(const Halvorn::Core::DateTime& time) {
        answer([&] { calendarTime = time; });
    }
    // A solution type that was not set here is answered as disabled.
    void setServiceEnabled(std::int32_t solutionType, bool enabled) {
        answer([&] { enabledServices[solutionType] = enabled; });
    }
    // Replaces the whole set of that service. A service without an entry is answered with an empty
    // set, independently of the constellations given to configure().
    void setServiceConstellations(std::int32_t service, std::set<std::int32_t> codes) {
        answer([&] { serviceConstellations[service] = std::move(codes); });
    }
    void setTrackedConstellations(std::set<std::int32_t> codes) {
        answer([&] { trackedConstellations = std::move(codes); });
    }
    void setTrackedSatellites(Trelmar::GNSSData::SatelliteList satellites) {
        answer([&] { trackedSatellites = std::move(satellites); });
    }
    // Off: calls are answered but not kept (long runs).
    void setRecording(bool on) {
        // Calls made while this is off are missing from the log for good, so count() and
        // waitForCount() don't see them. Calls already kept stay.
        answer([&] { recording = on; });
    }

    // What was called, in order.
    std::vector<RecordedCall> calls() const {
        // Returns a copy, so the caller can walk it without a lock while new calls are added.
        std::lock_guard lock(recordMutex);
        return recorded;
    }
    std::vector<std::string> names() const {
        std::lock_guard lock(recordMutex);
        std::vector<std::string> result;
        for (const auto& call : recorded) result.push_back(call.name);
        return result;
    }
    // Keeps the order of arrival among the calls of that name; the order relative to other names
    // is seen in calls() or names().
    std::vector<RecordedCall> callsTo(const std::string& name) const {
        std::lock_guard lock(recordMutex);
        std::vector<RecordedCall> result;
        for (const auto& call : recorded)
            if (call.name == name) result.push_back(call);
        return result;
    }
    std::size_t count(const std::string& name) const { return callsTo(name).size(); }
    // The latest call of that name; std::out_of_range when there was none.
    RecordedCall last(const std::string& name) const {
        // Works on its own copy, so a clear() from another thread can't empty the list between the
        // test and back().
        const auto all = callsTo(name);
        if (all.empty()) throw std::out_of_range("no call to " + name);
        return all.back();
    }
    // False when fewer than `count` calls of that name arrived within the patience.
    bool waitForCount(const std::string& name, std::size_t wanted) const {
        std::unique_lock lock(recordMutex);
        // Counts the calls since the start or the last clear(), not since the wait began: with two
        // processEpoch calls already kept, waiting for 3 returns after one more. The predicate
        // runs before the first sleep, so a call that came earlier is not missed.
        return changed.wait_for(lock, patience, [&] {
            std::size_t found = 0;
            for (const auto& call : recorded) found += call.name == name ? 1 : 0;
            return found >= wanted;
        });
    }
    void clear() {
        std::lock_guard lock(recordMutex);
        // Empties the log alone; answers, the recording switch and the engine status stay as they
        // are.
        recorded.clear();
    }

    // IScintillationOutput: the two engine-status writes apply, as the output manager applies them.
    Halvorn::Core::DateTime getCalendarTime() override {
        record("getCalendarTime");
        // record() has released the lock by now. Nesting the two would lock a std::mutex twice in
        // one thread, which is undefined behaviour and usually a deadlock.
        return read([&] { return calendarTime; });
    }
    void setScintillationStatus(const std::string& text) override { record("setScintillationStatus", text); }
    void setScintillationHistory(std::vector<Halvorn::Encoders::ScintillationInitialInformation> history) override {
        record("setScintillationHistory", std::move(history));
    }
    void setSignalValues(const Trelmar::GNSSData::SatelliteList& satellites,
                         const Trelmar::GNSSData::SignalTable& values) override {
        // Recorded before the engine mutex is taken, so the two locks never nest and can't
        // deadlock against each other. The caller must not hold getMutex() here, since a
        // std::mutex can't be locked again by its owner.
        record("setSignalValues", satellites, values);
        std::lock_guard lock(mutex);
        status->gnssInformation.setSignalValues(satellites, values);
    }
    void setScintillation(double z4, const std::string& text) override {
        record("setScintillation", z4, text);
        // Same rule as for setSignalValues(): this method takes the engine mutex itself.
        std::lock_guard lock(mutex);
        status->setScintillation(z4, text);
    }

    std::mutex& getMutex() override { return mutex; }
    // Returns a reference without locking, so the caller holds getMutex() while using it. Neither
    // accessor leaves a trace in the log.
    Halvorn::Encoders::EngineStatus& getEngineStatus() override { return *status; }

    std::uint64_t getCurrentLinkUid() override {
        record("getCurrentLinkUid");
        // Read from an atomic, so unlike the other answers it needs no lock.
        return currentLinkUid;
    }
    // Looks at the L-band link first, then at the correction links. The result refers into the
    // engine status, and no engine lock is taken here.
    Trelmar::GNSSData::CorrectionLink& getLink(std::uint64_t uid) override {
        record("getLink", uid);
        if (status->lbandInformation.getUid() == static_cast<std::int64_t>(uid)) return status->lbandInformation;
        for (auto& link : status->correctionLinks)
            if (link.getUid() == static_cast<std::int64_t>(uid)) return link;
        // Reached when neither place has the uid. After setCurrentLinkUid(77) with no such link
        // added, getLink(77) throws, which lets a test play a link the output side doesn't know.
        throw std::out_of_range("Could not find link with uid of " + std::to_string(uid));
    }
    Halvorn::Core::GPSTime getGNSSTime() override {
        record("getGNSSTime");
        return read([&] { return gnssTime; });
    }
    void updateTime(const Halvorn::Core::GPSTime& time, double leapSeconds, bool leapSecondNow) override {
        // Recorded only: getGNSSTime() goes on answering what setGNSSTime() set, not the time
        // passed here.
        record("updateTime", time, leapSeconds, leapSecondNow);
    }
    void setEventState(std::int32_t eventId, bool active) override { record("setEventState", eventId, active); }
    void setCorrectionLinkEvent(bool enabled, bool locked) override {
        record("setCorrectionLinkEvent", enabled, locked);
    }
    void updateLinkServices() override { record("updateLinkServices"); }
    void setBeamStatusEvents(std::int32_t beamId,
                             const std::vector<Trelmar::GNSSData::BeamAssignment::Entry>& entries) override {
        record("setBeamStatusEvents", beamId, entries);
    }

    void processEpoch(std::vector<Trelmar::GNSSData::SolutionInformation> solutions, std::int32_t selectedType,
                      bool selectedINSAided, const std::optional<Halvorn::NovAtel::INSPVAXLog>& insLog) override {
        // The solutions are moved into the log, avoiding a second copy of the list. To read the
        // call back, as<>() needs all four types, with the last one as std::optional of the log.
        record("processEpoch", std::move(solutions), selectedType, selectedINSAided, insLog);
    }
    void updateSatelliteStatus(const Trelmar::GNSSData::SatelliteList& satellites,
                               const Trelmar::GNSSData::SignalTable& signalLevels) override {
        // Doesn't feed the tracked satellites: getTrackedSatellites() answers from
        // setTrackedSatellites() alone.
        record("updateSatelliteStatus", satellites, signalLevels);
    }
    Trelmar::GNSSData::SatelliteList getTrackedSatellites() override {
        record("getTrackedSatellites");
        return read([&] { return trackedSatellites; });
    }
    std::set<std::int32_t> getServiceConstellations(std::int32_t service) override {
        record("getServiceConstellations", service);
        // The set is copied while the lock is held, so the caller's result is not affected by a
        // later setServiceConstellations().
        return read([&] {
            const auto found = serviceConstellations.find(service);
            return found == serviceConstellations.end() ? std::set<std::int32_t>{} : found->second;
        });
    }
    std::set<std::int32_t> getTrackedConstellations() override {
        record("getTrackedConstellations");
        return read([&] { return trackedConstellations; });
    }
    bool isServiceEnabled(std::int32_t solutionType) override {
        record("isServiceEnabled", solutionType);
        return read([&] {
            // Uses find() and not operator[], so asking about an unknown type adds no entry to the
            // map.
            const auto found = enabledServices.find(solutionType);
            return found != enabledServices.end() && found->second;
        });
    }
    void setSBASCorrection(const Halvorn::Encoders::SBASCorrection& correction) override {
        record("setSBASCorrection", correction);
    }
    void clearScintillationHistory() override { record("clearScintillationHistory"); }

    void setHeading(double heading, bool external) override { record("setHeading", heading, external); }
    void setHeadingSD(double value) override { record("setHeadingSD", value); }
    void clearHeadingSD() override { record("clearHeadingSD"); }
    void setHeadingNoData() override { record("setHeadingNoData"); }
    void clearHeading() override { record("clearHeading"); }
    void setExternalHeadingSource(bool external) override { record("setExternalHeadingSource", external); }
    // Kept under its own name, so a test that looks for heading events in callsTo("setEventState")
    // won't find them.
    void raiseHeadingEvent(std::int32_t eventId, bool active) override { record("raiseHeadingEvent", eventId, active); }
    void setINSData(const Halvorn::Encoders::INSRecord& insRecord) override { record("setINSData", insRecord); }
    void clearINS() override { record("clearINS"); }
    void setINSOffsets(const Halvorn::Encoders::LeverArmCalibration& calibration) override {
        record("setINSOffsets", calibration);
    }
    void setINSHeave(double heave) override { record("setINSHeave", heave); }
    void setINSEllipsoidHeight(double height) override { record("setINSEllipsoidHeight", height); }

    void setPositionQuality(std::int32_t satellitesUsed, double hdop,
                            const std::vector<std::string>& constellations) override {
        record("setPositionQuality", satellitesUsed, hdop, constellations);
    }
    void setPositionStatus(double sd2D, std::int32_t solutionType, const std::string& text) override {
        record("setPositionStatus", sd2D, solutionType, text);
    }
    void setVerticalSD(double sd, std::int32_t solutionType) override { record("setVerticalSD", sd, solutionType); }
    void setSolutionHeight(double height) override { record("setSolutionHeight", height); }

    void setMFStatus(const Halvorn::Encoders::MFStatus& mfStatus) override { record("setMFStatus", mfStatus); }
    void setUHFSignal(double signal, bool current) override { record("setUHFSignal", signal, current); }

    void setReceiverCapabilities(const std::optional<Trelmar::Configuration::ReceiverModel>& model) override {
        record("setReceiverCapabilities", model);
    }
    void setGNSSInformation(const std::vector<Trelmar::Configuration::GNSSCardInfo>& cards) override {
        record("setGNSSInformation", cards);
    }
    void setFeatureState(const std::string& feature, bool enabled) override {
        record("setFeatureState", feature, enabled);
    }
    void setNTRIPInformation(const Halvorn::Encoders::NTRIPInformation& information) override {
        record("setNTRIPInformation", information);
    }
    void setSBASEnabled(bool enabled) override { record("setSBASEnabled", enabled); }
    void setRFSpectrum(const Halvorn::Encoders::RFSpectrum& spectrum) override { record("setRFSpectrum", spectrum); }
    void setRFSpectrumPath(bool secondPath) override { record("setRFSpectrumPath", secondPath); }
    void setInterference(const Trelmar::GNSSData::InterferenceStatus& interference) override {
        record("setInterference", interference);
    }
    void setPTPStatus(const std::string& text, const std::string& source) override {
        record("setPTPStatus", text, source);
    }
    void setSpoofingState(std::int32_t level) override { record("setSpoofingState", level); }
    void setSpoofingCalibrationState(std::int32_t state) override { record("setSpoofingCalibrationState", state); }
    void setSpoofingCalibration(const Halvorn::Core::DateTime& lastCalibration) override {
        record("setSpoofingCalibration", lastCalibration);
    }
    // Recorded as a std::string.
    void sendAlert(std::string_view text) override { record("sendAlert", std::string(text)); }
    // Recorded as a std::string.
    void sendDisconnect(std::string_view reason) override { record("sendDisconnect", std::string(reason)); }
    void setGNSSIdentity(const std::vector<Trelmar::Configuration::GNSSCardInfo>& cards,
                         const Halvorn::Encoders::LBandInformation::CardInformation& lbandCard) override {
        record("setGNSSIdentity", cards, lbandCard);
    }
    void setMFEnabled(bool enabled) override { record("setMFEnabled", enabled); }
    void setUHFEnabled(bool enabled) override { record("setUHFEnabled", enabled); }
    void setUHFChannel(double frequency) override { record("setUHFChannel", frequency); }
    void setUHFRate(std::int32_t link) override { record("setUHFRate", link); }

private:
    // Decaying the argument types makes the tuple own its values: a const std::string& parameter
    // is stored as a std::string and stays valid after the caller's string is gone. Arguments
    // passed with std::move are moved in, the rest are copied.
    template <typename... Args>
    void record(std::string name, Args&&... args) {
        {
            std::lock_guard lock(recordMutex);
            // Leaves before anything is stored and before the notification, since an unrecorded
            // call can't satisfy a waiter.
            if (!recording) return;
            recorded.push_back({std::move(name), std::tuple<std::decay_t<Args>...>(std::forward<Args>(args)...)});
        }
        // Sent after the inner block has released the lock, so a woken thread can take it at once.
        // All waiters are woken because each may wait for a different name or count.
        changed.notify_all();
    }
    // Sends no notification, as waiters look at the recorded calls and not at the answers.
    template <typename Change>
    void answer(Change change) {
        std::lock_guard lock(recordMutex);
        change();
    }
    // The lambdas passed here return by value, so the answer is copied out before the lock is
    // released.
    template <typename Read>
    std::invoke_result_t<Read&> read(Read reading) const {
        std::lock_guard lock(recordMutex);
        return reading();
    }

    // Guards the engine status behind the pointer, not the log or the answers. The receiver side
    // locks the same object through getMutex().
    std::mutex mutex;
    std::unique_ptr<Halvorn::Encoders::EngineStatus> status;
    std::atomic<std::uint64_t> currentLinkUid{1};

    // The record and the answers have a lock of their own, never held while the receiver side runs.
    mutable std::mutex recordMutex;
    // Mutable, like the mutex, so that the const method waitForCount() can wait on it.
    mutable std::condition_variable changed;
    // Grows with each recorded call until clear(); a long run should clear it or switch recording
    // off.
    std::vector<RecordedCall> recorded;
    bool recording = true;
    Halvorn::Core::GPSTime gnssTime;
    Halvorn::Core::DateTime calendarTime;
    // Keyed by solution type, while the next map is keyed by service number.
    std::map<std::int32_t, bool> enabledServices;
    std::map<std::int32_t, std::set<std::int32_t>> serviceConstellations;
    std::set<std::int32_t> trackedConstellations;
    Trelmar::GNSSData::SatelliteList trackedSatellites;
};

}  // namespace InputTest

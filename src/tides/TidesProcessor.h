#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/DateTime.h"
#include "core/GNSSTime.h"
#include "encoders/TideInformation.h"
#include "encoders/TidesInitialInformation.h"
#include "events/EventLogger.h"
#include "geoid/GeoidManager.h"
#include "gnssdata/SolutionInformation.h"
#include "output/ITidesProcessor.h"
#include "tides/DoodsonFilter.h"
#include "tides/IntervalAverager.h"
#include "tides/TidesLogger.h"

namespace Trelmar::Tides {

// Turns the stream of position solutions into tide estimates. After a gap in usable (converged Vrel or Kasto)
// solutions it waits out a hold-off, then feeds the height above the geoid into an averager over the configured
// interval and one over whole hours. At each end of the configured interval it publishes the interval's
// statistics, the geoid tide and, once 39 hourly means are held, the MSS tide against the Doodson-filtered mean
// level; it stores them in the tides database and raises the tide events.
//
// Every public operation takes the processor's own lock, so that the configuration's calls (control thread)
// never run inside an epoch. Lock order: output manager, processor, tides logger, event logger. Database errors
// never leave an operation: they are traced on channel "Tides" (at most once a minute) and the work goes on.
class TidesProcessor : public Output::ITidesProcessor {
public:
    static constexpr const char* traceChannel = "Tides";

    static constexpr std::uint32_t defaultAveragingInterval = 600;
    static constexpr std::uint32_t hourSeconds = 3600;
    // After a gap no samples are taken and nothing is written for this long.
    static constexpr double holdOffSeconds = 900.0;
    // A usable solution older than this starts a new hold-off.
    static constexpr double gapSeconds = 60.0;
    static constexpr double heightSDLimit = 0.2;
    // Stored hourly means older than this at the first update are discarded, with the stored history.
    static constexpr std::int64_t staleHistorySeconds = 64800;
    // Minimum spacing of Heights rows and of Tides rows.
    static constexpr std::int32_t writeSpacingMinutes = 10;
    static constexpr std::uint32_t hourlyMeansNeeded = 39;
    static constexpr std::uint64_t databasePeriodMs = 60000;
    static constexpr std::int32_t databaseRetentionHours = 744;
    // updateCounter restarts at 1 above this.
    static constexpr std::uint32_t counterLimit = 999999999;

    static constexpr std::int32_t notConvergedEvent = 701;
    static constexpr std::int32_t holdOffEvent = 703;
    static constexpr std::int32_t heightSDEvent = 704;
    static constexpr std::int32_t tooFewSamplesEvent = 705;
    static constexpr std::int32_t tidesResetEvent = 707;

    static constexpr const char* countdownStatus = "Countdown";
    static constexpr const char* completeStatus = "Complete";

    // Opens (creating it when missing) the tides database at the path; a database that cannot be opened leaves
    // the processor without storage, with one trace line. The login timeout bounds how long a file that cannot
    // be opened is retried.
    explicit TidesProcessor(
        const std::filesystem::path& databasePath,
        Halvorn::Events::EventLogger& eventLogger = Halvorn::Events::EventLogger::getInstance(),
        const Halvorn::GeophysicalModel::GeoidManager& geoids = Halvorn::GeophysicalModel::GeoidManager::instance(),
        std::size_t loginTimeoutSeconds = Halvorn::Core::SQLiteDatabase::defaultLoginTimeoutSeconds);
    ~TidesProcessor() override;
    TidesProcessor(const TidesProcessor&) = delete;
    TidesProcessor& operator=(const TidesProcessor&) = delete;

    // Geoid model codes: 0 EGM96, 1 EGM08, 2 NATO, 3 None, 4 USER. Does nothing more than store the model when
    // the other settings are unchanged. The running interval end stays; later ends follow at the new interval.
    // Throws std::invalid_argument "Invalid averaging interval: <value>" for an interval of 0 or below (or one
    // that does not fit 32 bits), changing nothing.
    void configure(std::int32_t geoidModel, const std::string& referencePoint, double referenceHeight,
                   std::int64_t averagingInterval, std::optional<double> geoidSeparation);
    bool isConfigured();
    // The operator's tides reset: forgets the running state and empties the tides database.
    void reset();

    // One solution epoch. A solution whose UTC time is not valid is not processed: the record comes back as it
    // was. Throws std::invalid_argument "Could not identify geoid model: <code>" for a model outside 0-4.
    Halvorn::Encoders::TideInformation update(const GNSSData::SolutionInformation& solution) override;
    void updateTime(const Halvorn::Core::DateTime& time) override;
    bool hasNewHistory() override;
    // The stored Heights and Tides rows merged by date and time, oldest first.
    std::vector<Halvorn::Encoders::TidesInitialInformation> getTidesHistory() override;

    // The UTC end of the interval that contains a GPS time: the multiples of the interval counted from 00:00:00
    // of the UTC day; a time exactly on an end gives that end. With the leap flag an end at midnight reads
    // 23:59:60 of the day before.
    static Halvorn::Core::DateTime intervalEndTime(const Halvorn::Core::GPSTime& time, std::uint32_t interval,
                                                   double utcOffset, bool leapFlag);
    // The counter after an interval end: one more, and 1 again above the limit.
    static constexpr std::uint32_t nextUpdateCounter(std::uint32_t counter) {
        return counter >= counterLimit ? 1 : counter + 1;
    }
    static std::string geoidModelName(std::int32_t model);

    // The closed hours the hourly averager holds (stored means included).
    std::size_t hourlyMeanCount();

private:
    // All with the lock held.
    void firstUpdate(const GNSSData::SolutionInformation& solution);
    bool checkStatus(const GNSSData::SolutionInformation& solution);
    bool isHoldOffActive(const GNSSData::SolutionInformation& solution) const;
    void refreshInformation(const GNSSData::SolutionInformation& solution);
    void closeConfiguredInterval(bool doodsonDone);
    void writeRows(const Halvorn::Core::DateTime& time);
    // Whether the spacing since the last write of the table allows one now; if so, the write counts as done.
    bool isWriteDue(const Halvorn::Core::DateTime& time, std::optional<Halvorn::Core::DateTime>& lastWrite,
                    bool& newRow);
    void writeHeights(const Halvorn::Core::DateTime& time, const Halvorn::Encoders::TidesInitialInformation& row);
    void writeTides(const Halvorn::Core::DateTime& time, const Halvorn::Encoders::TidesInitialInformation& row);
    void storeHourlyMean();
    void resetState();
    // The stored hourly means appended to an hourly averager that holds none.
    void loadStoredHourlyMeans();
    void traceGeoidNotLoaded(std::int32_t model);

    // Runs a database step; its exception is traced (at most once a minute) and the caller goes on.
    template <typename Step>
    bool guarded(const char* what, Step step);
    void reportStorageFault(const char* what, const std::exception* error);

    std::mutex mutex;
    Halvorn::Events::EventLogger& eventLogger;
    const Halvorn::GeophysicalModel::GeoidManager& geoids;

    IntervalAverager configuredAverager;
    IntervalAverager hourlyAverager;
    DoodsonFilter doodsonFilter;
    Halvorn::Encoders::TideInformation information;
    std::uint32_t updateCounter = 1;
    std::int32_t geoidModel = 0;
    std::string referencePoint;
    double referenceHeight = 0.0;
    std::optional<double> configuredGeoidSeparation;
    double geoidSeparation = 0.0;
    std::uint32_t averagingInterval = defaultAveragingInterval;
    std::uint32_t halfInterval = defaultAveragingInterval / 2;
    bool configured = false;
    bool firstUpdatePending = true;
    bool doodsonPending = true;
    bool neverUpdated = true;
    bool newHeightsRow = false;
    bool newTidesRow = false;
    Halvorn::Core::DateTime intervalEnd = Halvorn::Core::DateTime::now();
    Halvorn::Core::DateTime hourEnd = Halvorn::Core::DateTime::now();
    // Empty until the first write: a wall clock ahead of GNSS time (a replayed recording) must not hold rows back.
    std::optional<Halvorn::Core::DateTime> lastHeightsWrite;
    std::optional<Halvorn::Core::DateTime> lastTidesWrite;
    Halvorn::Core::DateTime latestEpochTime = Halvorn::Core::DateTime::now();
    Halvorn::Core::GPSTime holdOffStart;
    Halvorn::Core::GPSTime lastGoodTime;
    std::optional<Halvorn::Core::Clock::SteadyTime> lastStorageFaultTrace;
    // Last, so that its purge task stops before the members above go.
    TidesLogger logger;
};

}  // namespace Trelmar::Tides

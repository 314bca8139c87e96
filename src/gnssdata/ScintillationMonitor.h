#pragma once

#include <Poco/Data/Statement.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/DateTime.h"
#include "core/SQLiteDatabase.h"
#include "core/Timer.h"
#include "gnssdata/IScintillationOutput.h"
#include "gnssdata/SatelliteList.h"
#include "gnssdata/ScintillationInitialInformation.h"
#include "gnssdata/SignalTable.h"

namespace Trelmar::GNSSData {

// Watches the C/N0 of the signals of high satellites for ionospheric scintillation. Epochs are taken in
// batches of 30 that do not overlap; each batch gives one Z4 index (the mean of the per-signal indexes), which
// is classified "Good", "Warning" or "Bad" by a vote over the last three batches, published to the output
// manager, and kept for 72 hours of solution time in an SQLite file that outlives the monitor.
//
// addEpoch, reset and the history read at attach time come from one caller at a time (the data input holds
// its own lock around them); the purge runs on the monitor's timer thread. The monitor's lock is always taken
// before the output manager's.
class ScintillationMonitor {
public:
    static constexpr std::size_t windowLength = 30;
    static constexpr std::int32_t defaultRetentionHours = 72;
    static constexpr std::int64_t purgePeriodMs = 1000;
    // History rows read per hour of retention: one per 30-second batch of one-second epochs.
    static constexpr std::int32_t historyRowsPerHour = 120;
    static constexpr const char* traceChannel = "Scintillation";
    static constexpr const char* tableName = "ScintillationZ4";

    // Opens (creating) the database and starts the purge. A database that cannot be opened leaves the monitor
    // without storage: it still evaluates and publishes. The login timeout bounds how long a file that cannot
    // be opened is retried.
    ScintillationMonitor(std::filesystem::path databasePath, IScintillationOutput* outputManager,
                         std::size_t loginTimeoutSeconds = Halvorn::Core::SQLiteDatabase::defaultLoginTimeoutSeconds);
    // Stops the purge before the database closes.
    ~ScintillationMonitor();
    ScintillationMonitor(const ScintillationMonitor&) = delete;
    ScintillationMonitor& operator=(const ScintillationMonitor&) = delete;

    // One solution epoch: the satellites above the elevation limit and the C/N0 (dB-Hz) of each of their
    // signals. Every 30th epoch evaluates the batch. The first epoch after a reset starts the purge again.
    void addEpoch(const SatelliteList& satellites, const SignalTable& levels);
    // Forgets the batch, the statistics and the vote, clears the published values and stops the purge. The
    // status text, the times and the database stay.
    void reset();
    // The newest retention x 120 rows, oldest first; empty without a database. SQLite errors pass to the caller.
    std::vector<Halvorn::Encoders::ScintillationInitialInformation> getZ4History();
    // Adds the class of z4 to the vote over the last three batches and returns the resulting status:
    // "Good" (0 to 0.99), "Warning" (1 to 5), "Bad" (above 5), or the empty class for any other value.
    std::string classify(double z4);
    // The purge: rows more than the retention older than the latest solution time are deleted, once an epoch
    // has arrived. Called by the purge timer every second.
    void onTimer();

    // The purge timer runs.
    bool isPurging() const;
    // z4 in fixed notation with six decimals ("%f"), the same in every locale: the form the database stores.
    static std::string z4Text(double z4);

private:
    using RangeTable =
        std::map<Halvorn::Constellations::SVIdentifier, std::map<std::string, std::pair<double, double>>>;

    void openDatabase(const std::filesystem::path& path, std::int64_t periodMs, std::int32_t retention,
                      std::size_t loginTimeoutSeconds);
    void closeDatabase();
    // Fresh statements bound to the texts they read (the lock held).
    void prepareInsert();
    void preparePurge();
    // The steps below run with the monitor's lock held.
    void computeStatistics();
    bool evaluate();
    void insertRow(double z4);
    std::string vote(double z4);
    std::vector<Halvorn::Encoders::ScintillationInitialInformation> readHistory();
    // Traces a storage error on the monitor's channel, at most once a minute.
    void reportStorageFault(const char* step, const std::exception& error);

    std::int32_t retentionHours = defaultRetentionHours;
    mutable std::mutex mutex;
    RangeTable rangeTable;
    SignalTable deviationTable;
    SignalTable indexTable;
    std::vector<SignalTable> rawWindow;
    std::vector<SignalTable> normalisedWindow;
    SatelliteList latestSatellites;
    Halvorn::Core::DateTime latestSolutionTime{1970, 1, 1, 0, 0, 0};
    Halvorn::Core::DateTime lastStoredTime = Halvorn::Core::DateTime::now();
    IScintillationOutput* outputManager;
    std::deque<std::string> recentClasses;

    std::unique_ptr<Halvorn::Core::SQLiteDatabase> database;
    std::optional<Poco::Data::Statement> insertStatement;
    std::optional<Poco::Data::Statement> purgeStatement;
    std::string centreTimeText;
    std::string z4BoundText;
    std::string cutoffText;

    std::string status;
    bool epochReceived = false;
    double lastZ4 = 0.0;
    // reset() stopped the purge; the next epoch starts it again.
    bool purgeStopped = false;
    std::optional<Halvorn::Core::Clock::SteadyTime> lastFaultReport;

    // Last, so that it stops before the members its callback uses go.
    Halvorn::Core::TimerCancellable purgeTimer;
};

}  // namespace Trelmar::GNSSData

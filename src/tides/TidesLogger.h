#pragma once

#include <Poco/Data/Statement.h>
#include <Poco/Nullable.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/DateTime.h"
#include "core/SQLiteDatabase.h"
#include "core/Timer.h"
#include "encoders/TidesInitialInformation.h"

namespace Trelmar::Tides {

// The tides database: the hourly means that feed the Doodson filter (table Doodson) and the statistics and tides
// of every averaging interval (tables Heights and Tides), kept across restarts. A purge task on its own timer
// thread removes Doodson rows older than the retention and, a calendar day at a time, the Heights and Tides rows
// of the day 96 hours behind the latest epoch.
//
// One lock guards every member and every database operation. Without an open database the inserts, the purge and
// clearAll do nothing and the loads are empty. Errors of the database layer pass to the caller, except a load
// whose query SQLite rejects, which is empty.
class TidesLogger {
public:
    using HourlyMean = std::pair<Halvorn::Core::DateTime, double>;

    static constexpr std::int32_t defaultRetentionHours = 744;
    // Heights and Tides rows are purged on the calendar day this many hours behind the latest epoch.
    static constexpr std::int32_t historyPurgeHours = 96;
    static constexpr std::size_t doodsonLoadRows = 40;
    static constexpr std::size_t historyLoadRows = 432;

    // Closed; the purge task is bound but not started. The login timeout bounds how long open() retries a file
    // it cannot open.
    explicit TidesLogger(std::size_t loginTimeoutSeconds = Halvorn::Core::SQLiteDatabase::defaultLoginTimeoutSeconds);
    // Stops the purge task (waiting for a pass in progress), then closes the database.
    ~TidesLogger();
    TidesLogger(const TidesLogger&) = delete;
    TidesLogger& operator=(const TidesLogger&) = delete;

    // Opens (creating the file and the tables when missing) and prepares the statements; with a period and a
    // retention both above 0 it starts the purge: at once, then every period. Does nothing while open. False
    // when SQLite cannot open the file; other errors pass as exceptions. Either way the logger stays closed.
    bool open(const std::filesystem::path& path, std::uint64_t periodMs, std::int32_t retentionHours);

    // One row per hour end: the same end as the last insert is not stored again.
    void insertDoodson(const Halvorn::Core::DateTime& hourEnd, double meanHeight);
    // One row per date and time: the same date and time as the last insert is not stored again.
    void insertHeights(const Halvorn::Encoders::TidesInitialInformation& row);
    // As insertHeights; a row without MSS tide stores NULL.
    void insertTides(const Halvorn::Encoders::TidesInitialInformation& row);

    // The newest 40 hourly means, oldest first.
    std::vector<HourlyMean> loadDoodson();
    // The newest 432 rows by calendar date and time, oldest first. Heights rows carry no tides, Tides rows no
    // heights.
    std::vector<Halvorn::Encoders::TidesInitialInformation> loadHeights();
    std::vector<Halvorn::Encoders::TidesInitialInformation> loadTides();

    // The latest epoch's UTC time; the purge does nothing before the first.
    void setCurrentTime(const Halvorn::Core::DateTime& time);
    // Empties the three tables.
    void clearAll();
    // The purge task's pass.
    void purgeOldRows();

private:
    enum StatementId : std::size_t {
        InsertDoodson,
        InsertHeights,
        InsertTides,
        EmptyDoodson,
        EmptyHeights,
        EmptyTides,
        PurgeDoodson,
        PurgeHeights,
        PurgeTides,
        StatementCount,
    };

    // All with the lock held.
    bool isOpen() const;
    void close();
    // A fresh statement bound to the values it reads.
    void prepare(StatementId id);
    // False when the database is not open or the statement not prepared. A statement that failed is prepared
    // afresh before the error passes on, since a failed one refuses every later execution.
    bool execute(StatementId id);
    // Binds the date, time and interval of a history row and remembers them; false when they repeat the last
    // row's of the same table.
    bool bindHistoryRow(const Halvorn::Encoders::TidesInitialInformation& row, std::string& lastDate,
                        std::string& lastTime);
    std::vector<Halvorn::Encoders::TidesInitialInformation> loadHistory(bool tides);

    std::uint32_t retentionHours = defaultRetentionHours;
    std::mutex mutex;
    std::size_t loginTimeoutSeconds;
    std::unique_ptr<Halvorn::Core::SQLiteDatabase> database;
    std::array<std::optional<Poco::Data::Statement>, StatementCount> statements;

    // The values the statements read when executed.
    std::string centreTimeText;
    std::string aveHeightText;
    std::string dateText;
    std::string timeText;
    std::string avgIntervalText;
    std::string minHeightText;
    std::string maxHeightText;
    std::string meanHeightText;
    std::string geoidTideText;
    Poco::Nullable<double> mssTide;
    std::string doodsonCutoffText;
    std::string heightsPurgeDate;
    std::string tidesPurgeDate;

    bool currentTimeSet = false;
    Halvorn::Core::DateTime currentTime{1970, 1, 1, 0, 0, 0};
    Halvorn::Core::DateTime lastDoodsonTime = Halvorn::Core::DateTime::now();
    std::string lastHeightsDate;
    std::string lastHeightsTime;
    std::string lastTidesDate;
    std::string lastTidesTime;

    // Last, so that it stops before the members its task uses go.
    Halvorn::Core::TimerCancellable purgeTimer;
};

}  // namespace Trelmar::Tides

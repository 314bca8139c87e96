/*
 * Keeps hourly means and the heights and tides rows of each interval in a SQLite database through
 * prepared statements that stay open between calls. Those with parameters are bound to member
 * variables, so an insert or a purge fills the members under the lock and then executes. Nothing
 * is stored or loaded until open() has succeeded. Loads read the newest rows first to honour their
 * row limit and then turn them oldest first. A timer thread runs the purge, which measures age
 * from the last time given to setCurrentTime() and not from the system clock.
 */
#include "tides/TidesLogger.h"

#include <Poco/Data/SQLite/SQLiteException.h>

#include <algorithm>
#include <string_view>

#include "core/FixedNotation.h"

namespace Trelmar::Tides {
namespace {

using Halvorn::Core::DateTime;
using Halvorn::Encoders::TidesInitialInformation;
using Poco::Data::Keywords::into;
using Poco::Data::Keywords::limit;
using Poco::Data::Keywords::use;

constexpr std::int32_t databaseOptions = Halvorn::Core::SynchronousOff | Halvorn::Core::JournalTruncate;

const std::vector<std::string> doodsonColumns{"CentreTime TEXT", "AveHeight DOUBLE"};
const std::vector<std::string> heightsColumns{"Date TEXT",        "Time TEXT",        "AvgInterval INTEGER",
                                              "MinHeight DOUBLE", "MaxHeight DOUBLE", "MeanHeight DOUBLE"};
const std::vector<std::string> tidesColumns{"Date TEXT", "Time TEXT", "AvgInterval INTEGER", "GeoidTide DOUBLE",
                                            "MSSTide DOUBLE"};

// Indexed by the statement ids.
constexpr std::array<std::string_view, 9> statementTexts{
    "INSERT INTO Doodson VALUES(?, ?)",
    "INSERT INTO Heights VALUES(?, ?, ?, ?, ?, ?)",
    "INSERT INTO Tides VALUES(?, ?, ?, ?, ?)",
    "DELETE FROM Doodson",
    "DELETE FROM Heights",
    "DELETE FROM Tides",
    "DELETE FROM Doodson WHERE (datetime(CentreTime) < datetime(?)) ",
    "DELETE FROM Heights WHERE Date LIKE ? ",
    "DELETE FROM Tides WHERE Date LIKE ? ",
};
constexpr std::string_view loadDoodsonSql = "SELECT * FROM Doodson ORDER BY datetime(CentreTime) DESC";
// Dates are "dd/mm/yyyy": ordered as text they would put 31/01 after 01/02, so the order is by year, month, day.
constexpr std::string_view loadHeightsSql =
    "SELECT * FROM Heights ORDER BY substr(Date,7,4)||substr(Date,4,2)||substr(Date,1,2) DESC, Time DESC LIMIT 432";
constexpr std::string_view loadTidesSql =
    "SELECT * FROM Tides ORDER BY substr(Date,7,4)||substr(Date,4,2)||substr(Date,1,2) DESC, Time DESC LIMIT 432";

// Must give the same text as the stored Date column: the purge compares with LIKE and no wildcard,
// so a row goes only when its whole date matches.
constexpr const char* dateFormat = "%d/%m/%Y";
// One style for the stored hours and for the purge cutoff. SQLite's datetime() must be able to
// read it, as it gives NULL for other text and the comparison then matches no row.
constexpr int centreTimeStyle = 0;

// "%f" of the C locale, whatever the process's locale.
std::string sixDecimals(double value) {
    // The longest finite double has 309 digits before the point; with sign, point and six decimals
    // that is 317 characters, so 400 hold any value.
    char text[400];
    const auto result = Halvorn::String::toCharsFixed(text, text + sizeof text, value, 6);
    return {text, result.ptr};
}

DateTime rowTime(const TidesInitialInformation& row) { return DateTime::parseDMY(row.date + " " + row.time); }

}  // namespace

TidesLogger::TidesLogger(std::size_t loginTimeoutSeconds)
    : loginTimeoutSeconds(loginTimeoutSeconds), purgeTimer([this] { purgeOldRows(); }, 0, 0) {}

TidesLogger::~TidesLogger() {
    // Not under the lock: a pass waiting for it must be able to finish.
    purgeTimer.cancel();
    std::lock_guard lock(mutex);
    close();
}

bool TidesLogger::isOpen() const { return database && database->isOpen(); }

void TidesLogger::close() {
    // Statements go before the connection they run on.
    for (auto& statement : statements) statement.reset();
    database.reset();
}

bool TidesLogger::open(const std::filesystem::path& path, std::uint64_t periodMs, std::int32_t retention) {
    {
        // This block ends the lock before the timer starts, because the first purge pass runs at
        // once and needs the same mutex.
        std::lock_guard lock(mutex);
        if (isOpen()) return true;
        close();
        try {
            database = std::make_unique<Halvorn::Core::SQLiteDatabase>(path, databaseOptions, loginTimeoutSeconds);
            if (!database->open()) {
                close();
                return false;
            }
            database->createTable("Doodson", doodsonColumns);
            database->createTable("Heights", heightsColumns);
            database->createTable("Tides", tidesColumns);
            for (std::size_t id = 0; id < StatementCount; ++id) prepare(static_cast<StatementId>(id));
        } catch (...) {
            // Half-open is no state to work in: without its tables or statements the logger stays closed.
            close();
            throw;
        }
        if (periodMs == 0 || retention <= 0) return true;
        retentionHours = static_cast<std::uint32_t>(retention);
        purgeTimer.setPeriod(static_cast<std::int64_t>(periodMs));
    }
    purgeTimer.start();
    return true;
}

void TidesLogger::prepare(StatementId id) {
    // The assert compares counts only. The order of the texts must be kept in step with the enum
    // by hand, since the id indexes both arrays.
    static_assert(statementTexts.size() == StatementCount);
    auto& statement = statements[id];
    statement.reset();
    // use() keeps a reference to each member and reads it at execution, so one preparation serves
    // all later inserts as long as the members live. Numbers bound as text reach the numeric
    // columns as numbers through SQLite's column affinity.
    statement.emplace(database->statement(statementTexts[id]));
    switch (id) {
        case InsertDoodson:
            *statement, use(centreTimeText), use(aveHeightText);
            break;
        case InsertHeights:
            *statement, use(dateText), use(timeText), use(avgIntervalText), use(minHeightText), use(maxHeightText),
                use(meanHeightText);
            break;
        // Shares the date, time and interval members with the Heights insert. That works because
        // bindHistoryRow() fills them anew under the lock before each of the two inserts.
        case InsertTides:
            *statement, use(dateText), use(timeText), use(avgIntervalText), use(geoidTideText), use(mssTide);
            break;
        case PurgeDoodson:
            *statement, use(doodsonCutoffText);
            break;
        case PurgeHeights:
            *statement, use(heightsPurgeDate);
            break;
        case PurgeTides:
            *statement, use(tidesPurgeDate);
            break;
        default:
            // The emptying statements take no parameters.
            break;
    }
}

bool TidesLogger::execute(StatementId id) {
    if (!isOpen() || !statements[id]) return false;
    try {
        statements[id]->execute();
    } catch (...) {
        prepare(id);
        throw;
    }
    return true;
}

void TidesLogger::insertDoodson(const DateTime& hourEnd, double meanHeight) {
    std::lock_guard lock(mutex);
    if (!isOpen() || !statements[InsertDoodson]) return;
    if (hourEnd == lastDoodsonTime) return;
    centreTimeText = hourEnd.toString(centreTimeStyle);
    aveHeightText = sixDecimals(meanHeight);
    lastDoodsonTime = hourEnd;
    execute(InsertDoodson);
}

// The caller passes the remembered key of its own table. With one shared key the Tides row of an
// interval would be dropped, because the Heights row with the same date and time comes just before
// it.
bool TidesLogger::bindHistoryRow(const TidesInitialInformation& row, std::string& lastDate, std::string& lastTime) {
    if (row.date == lastDate && row.time == lastTime) return false;
    dateText = row.date;
    timeText = row.time;
    avgIntervalText = std::to_string(row.avgInterval);
    lastDate = row.date;
    lastTime = row.time;
    return true;
}

void TidesLogger::insertHeights(const TidesInitialInformation& row) {
    std::lock_guard lock(mutex);
    if (!isOpen() || !statements[InsertHeights]) return;
    if (!bindHistoryRow(row, lastHeightsDate, lastHeightsTime)) return;
    minHeightText = sixDecimals(row.minHeight);
    maxHeightText = sixDecimals(row.maxHeight);
    meanHeightText = sixDecimals(row.meanHeight);
    execute(InsertHeights);
}

void TidesLogger::insertTides(const TidesInitialInformation& row) {
    std::lock_guard lock(mutex);
    if (!isOpen() || !statements[InsertTides]) return;
    if (!bindHistoryRow(row, lastTidesDate, lastTidesTime)) return;
    geoidTideText = sixDecimals(row.geoidTide);
    if (row.mssTide) {
        mssTide = *row.mssTide;
    } else {
        // The statement refers to this member, so the value of an earlier row would be stored
        // again unless a row without MSS tide clears it to NULL.
        mssTide.clear();
    }
    execute(InsertTides);
}

std::vector<TidesLogger::HourlyMean> TidesLogger::loadDoodson() {
    std::lock_guard lock(mutex);
    if (!isOpen()) return {};
    std::vector<std::string> centreTimes;
    std::vector<double> meanHeights;
    try {
        auto query = database->statement(loadDoodsonSql);
        // The limit applies to rows sorted newest first: with 50 stored hours the newest 40 come
        // back and the oldest 10 stay behind.
        query, into(centreTimes), into(meanHeights), limit(doodsonLoadRows);
        query.execute();
    } catch (const Poco::Data::SQLite::InvalidSQLStatementException&) {
        return {};
    }
    std::vector<HourlyMean> rows;
    rows.reserve(centreTimes.size());
    for (std::size_t i = 0; i < centreTimes.size() && i < meanHeights.size(); ++i) {
        rows.emplace_back(DateTime::parseISO(centreTimes[i]), meanHeights[i]);
    }
    // Turns the order to oldest first; TidesProcessor::firstUpdate() takes the last element as the
    // newest hour.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const HourlyMean& a, const HourlyMean& b) { return a.first < b.first; });
    return rows;
}

std::vector<TidesInitialInformation> TidesLogger::loadHeights() {
    std::lock_guard lock(mutex);
    return loadHistory(false);
}

std::vector<TidesInitialInformation> TidesLogger::loadTides() {
    std::lock_guard lock(mutex);
    return loadHistory(true);
}

// Serves both tables with the lock already held by the caller. SELECT * fills the vectors by
// column position, so the order of into() must follow the column lists above; first holds
// MinHeight for Heights and GeoidTide for Tides.
std::vector<TidesInitialInformation> TidesLogger::loadHistory(bool tides) {
    if (!isOpen()) return {};
    std::vector<std::string> dates;
    std::vector<std::string> times;
    std::vector<Poco::Int64> intervals;
    std::vector<double> first;
    std::vector<double> second;
    std::vector<double> third;
    std::vector<Poco::Nullable<double>> mssTides;
    try {
        if (tides) {
            auto query = database->statement(loadTidesSql);
            query, into(dates), into(times), into(intervals), into(first), into(mssTides);
            query.execute();
        } else {
            auto query = database->statement(loadHeightsSql);
            query, into(dates), into(times), into(intervals), into(first), into(second), into(third);
            query.execute();
        }
    } catch (const Poco::Data::SQLite::InvalidSQLStatementException&) {
        return {};
    }
    std::vector<TidesInitialInformation> rows(dates.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        TidesInitialInformation& row = rows[i];
        row.date = std::move(dates[i]);
        row.time = std::move(times[i]);
        row.avgInterval = static_cast<std::uint32_t>(intervals[i]);
        if (tides) {
            row.geoidTide = first[i];
            if (!mssTides[i].isNull()) row.mssTide = mssTides[i].value();
        } else {
            row.minHeight = first[i];
            row.maxHeight = second[i];
            row.meanHeight = third[i];
        }
    }
    // TidesProcessor::getTidesHistory() merges the two lists by time and needs both in ascending
    // order.
    std::stable_sort(rows.begin(), rows.end(), [](const TidesInitialInformation& a, const TidesInitialInformation& b) {
        return rowTime(a) < rowTime(b);
    });
    return rows;
}

void TidesLogger::setCurrentTime(const DateTime& time) {
    std::lock_guard lock(mutex);
    currentTime = time;
    currentTimeSet = true;
}

void TidesLogger::clearAll() {
    std::lock_guard lock(mutex);
    if (!isOpen() || !statements[EmptyDoodson] || !statements[EmptyHeights] || !statements[EmptyTides]) return;
    execute(EmptyDoodson);
    execute(EmptyHeights);
    execute(EmptyTides);
}

// Runs on the timer thread and takes the lock, so it cannot fall between the filling and the
// execution of an insert.
void TidesLogger::purgeOldRows() {
    std::lock_guard lock(mutex);
    if (!currentTimeSet || !isOpen() || !statements[PurgeDoodson] || !statements[PurgeHeights] ||
        !statements[PurgeTides])
        return;
    DateTime cutoff = currentTime;
    cutoff.subtractHours(static_cast<std::int32_t>(retentionHours));
    doodsonCutoffText = cutoff.toString(centreTimeStyle);
    DateTime purgeDay = currentTime;
    // An epoch on the 10th at 05:00 less 96 hours falls on the 6th at 05:00. Only the date is
    // kept, so the rows of the whole 6th go, whatever their time.
    purgeDay.subtractHours(historyPurgeHours);
    heightsPurgeDate = purgeDay.format(dateFormat);
    tidesPurgeDate = heightsPurgeDate;
    execute(PurgeDoodson);
    execute(PurgeHeights);
    execute(PurgeTides);
}

}  // namespace Trelmar::Tides

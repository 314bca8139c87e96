/*
 * Stores event occurrences and silences in an SQLite file and moves each occurrence from active,
 * an empty Resolved text, to resolved. Opening creates the tables, closes rows left active and
 * then prepares statements bound to members of the object. The write and lookup methods copy their
 * arguments into those members and execute, so the bound members are shared state and calls must
 * not overlap. History and shutdown build a fresh statement on each call instead. Apart from
 * opening, closing and asking whether it is open, the public methods need a successful open first
 * and throw otherwise.
 */
#include "events/EventDatabase.h"

#include <gsl/assert>
#include <stdexcept>
#include <utility>

namespace Halvorn::Events {
namespace {

using Poco::Data::Keywords::into;
using Poco::Data::Keywords::use;

// String values are single-quoted: an SQLite built without double-quoted string literals would read a
// double-quoted value as a column name.
const std::vector<std::string> eventsColumns{"UniqueID VARCHAR(30)", "EventID INTEGER(4)", "Severity INTEGER(4)",
                                             "Raised TEXT",          "Resolved TEXT",      "OnShutdown TEXT"};
const std::vector<std::string> silencedEventsColumns{"EventID INTEGER(4)", "ExpiryTime TEXT"};

// Correct only before this run inserts anything: at that point an empty Resolved can only come
// from an earlier run. Run later, it would also close live occurrences.
constexpr const char* recoverySql = "UPDATE Events SET Resolved = 'UNKNOWN', OnShutdown = 'true' WHERE Resolved = ''";
// The rows of occurrences still active are never deleted: their clear must still find them, or the alarm
// would stay on the operator's screen and drop out of the active list.
constexpr const char* trimSql =
    "DELETE FROM Events WHERE UniqueID NOT IN (SELECT UniqueID FROM Events ORDER BY(datetime(Raised)) DESC LIMIT ?) "
    "AND Resolved <> ''";
// SQLite's datetime yields NULL for text it cannot parse, and a comparison with NULL is not true,
// so a row with an unreadable Raised is kept.
constexpr const char* deleteOldSql = "DELETE FROM Events WHERE (datetime(Raised) < datetime(?)) AND Resolved <> ''";
// Values go in by position, so the order of the bindings must match the order of eventsColumns.
constexpr const char* insertSql = "INSERT INTO Events VALUES(?, ?, ?, ?, ?, ?)";
// The test for an empty Resolved makes the first resolution final: resolving the same id again
// changes no row and keeps the first time.
constexpr const char* resolveSql =
    "UPDATE Events SET Resolved = ?, OnShutdown = 'false' WHERE UniqueID = ? AND Resolved = ''";
// The row limit is in the text: a statement stopped by an extraction limit would resume its old cursor at the
// next execution instead of running the query again.
constexpr const char* selectSql = "SELECT * FROM Events WHERE UniqueID = ? LIMIT 1";
constexpr const char* silenceSql = "REPLACE INTO SilencedEvents (EventID, ExpiryTime) VALUES(?, ?)";
constexpr const char* selectSilencesSql = "SELECT EventID, ExpiryTime FROM SilencedEvents";
// This compares plain text, without datetime, so expiry and current time must share one form whose
// text order is time order. An expiry equal to the current time is deleted too.
constexpr const char* deleteExpiredSilencesSql = "DELETE FROM SilencedEvents WHERE ExpiryTime <= ?";
constexpr const char* shutdownSql = "UPDATE Events SET Resolved = ?, OnShutdown = 'true' WHERE Resolved = ''";
constexpr const char* historySql =
    "SELECT * FROM Events WHERE Resolved <> '' AND Resolved <> 'UNKNOWN' AND (Severity = 0 OR Severity = 1) ORDER BY "
    "datetime(Raised) DESC LIMIT ?";
constexpr const char* historyAfterSql =
    "SELECT * FROM Events WHERE Resolved <> '' AND Resolved <> 'UNKNOWN' AND (Severity = 0 OR Severity = 1)  AND "
    "datetime(Raised) > datetime(?) ORDER BY datetime(Raised) DESC LIMIT ?";

}  // namespace

EventDatabase::EventDatabase(std::filesystem::path file, std::size_t loginTimeoutSeconds)
    : file(std::move(file)), loginTimeoutSeconds(loginTimeoutSeconds) {}

EventDatabase::~EventDatabase() { close(); }

// After a false return or an exception the object is closed again, so open may be retried without
// breaking the precondition.
bool EventDatabase::open(std::int32_t maximumRows) {
    Expects(!isOpen());
    database = std::make_unique<Core::SQLiteDatabase>(file, databaseOptions, loginTimeoutSeconds);
    try {
        if (!database->open()) {
            close();
            return false;
        }
        database->createTable("Events", eventsColumns);
        database->createTable("SilencedEvents", silencedEventsColumns);
        database->statement(recoverySql).execute();
        prepareStatements(maximumRows);
    } catch (...) {
        // Half-prepared is never left behind: either every statement is ready or the file is closed.
        close();
        throw;
    }
    return true;
}

// Poco's use and into keep references to the members, not copies of their values. That lets one
// prepared statement run again with new values, and it means the members must stay in place as
// long as the statements.
void EventDatabase::prepareStatements(std::int32_t maximumRows) {
    // With zero or a negative maximum the statement stays empty, which is how trim knows to do
    // nothing.
    if (maximumRows > 0) {
        rowLimit = maximumRows;
        trimStatement.emplace(database->statement(trimSql));
        *trimStatement, use(rowLimit);
    }
    deleteOldStatement.emplace(database->statement(deleteOldSql));
    *deleteOldStatement, use(timeText);
    insertStatement.emplace(database->statement(insertSql));
    *insertStatement, use(row.uniqueId), use(row.eventId), use(row.severity), use(row.raised), use(row.resolved),
        use(row.onShutdown);
    resolveStatement.emplace(database->statement(resolveSql));
    *resolveStatement, use(timeText), use(key);
    selectStatement.emplace(database->statement(selectSql));
    *selectStatement, use(key), into(selected.uniqueId), into(selected.eventId), into(selected.severity),
        into(selected.raised), into(selected.resolved), into(selected.onShutdown);
    silenceStatement.emplace(database->statement(silenceSql));
    *silenceStatement, use(silenceId), use(silenceExpiry);
    selectSilencesStatement.emplace(database->statement(selectSilencesSql));
    *selectSilencesStatement, into(silenceIds), into(silenceExpiries);
    deleteExpiredSilencesStatement.emplace(database->statement(deleteExpiredSilencesSql));
    *deleteExpiredSilencesStatement, use(timeText);
}

bool EventDatabase::isOpen() const { return database && database->isOpen(); }

// Checks the insert statement as well as the connection, because the connection is already open
// while open is still creating tables.
void EventDatabase::requireOpen() const {
    if (!insertStatement || !isOpen()) throw std::logic_error("Event database not open");
}

// Works from any state, including a partly prepared one, and may be repeated, since resetting an
// empty member does nothing.
void EventDatabase::close() {
    // Statements go before the connection they run on.
    trimStatement.reset();
    deleteOldStatement.reset();
    insertStatement.reset();
    resolveStatement.reset();
    selectStatement.reset();
    silenceStatement.reset();
    selectSilencesStatement.reset();
    deleteExpiredSilencesStatement.reset();
    database.reset();
}

void EventDatabase::insert(const EventRow& values) {
    requireOpen();
    row = values;
    insertStatement->execute();
}

void EventDatabase::resolve(const std::string& uniqueId, const std::string& resolvedTime) {
    requireOpen();
    timeText = resolvedTime;
    key = uniqueId;
    resolveStatement->execute();
}

std::optional<EventRow> EventDatabase::select(const std::string& uniqueId) {
    requireOpen();
    key = uniqueId;
    // The count of rows decides the result, because without a match the member may still hold the
    // row of an earlier lookup.
    if (selectStatement->execute() == 0) return std::nullopt;
    return selected;
}

void EventDatabase::closeActiveRows(const std::string& shutdownTime) {
    requireOpen();
    std::string time = shutdownTime;
    // The now keyword executes the temporary statement at once, while the local time text it
    // refers to is still alive.
    database->statement(shutdownSql), use(time), Poco::Data::Keywords::now;
}

std::vector<EventRow> EventDatabase::history(std::uint64_t limit, const std::optional<std::string>& raisedAfter) {
    requireOpen();
    std::vector<std::string> uniqueIds, raised, resolved, onShutdown;
    std::vector<std::int32_t> eventIds, severities;
    auto limitValue = static_cast<Poco::UInt64>(limit);
    std::string after = raisedAfter.value_or("");
    auto query = database->statement(raisedAfter ? historyAfterSql : historySql);
    // Bindings fill the placeholders in order, so the time must come before the limit: with a
    // limit of 50, the first placeholder gets the time and the second gets 50.
    if (raisedAfter) query, use(after);
    query, use(limitValue), into(uniqueIds), into(eventIds), into(severities), into(raised), into(resolved),
        into(onShutdown);
    query.execute();

    std::vector<EventRow> rows;
    rows.reserve(uniqueIds.size());
    // The vectors are filled column by column, so the same index in each belongs to the same row.
    for (std::size_t i = 0; i < uniqueIds.size(); ++i) {
        rows.push_back({uniqueIds[i], eventIds[i], severities[i], raised[i], resolved[i], onShutdown[i]});
    }
    return rows;
}

void EventDatabase::addSilence(std::int32_t eventId, const std::string& expiryTime) {
    requireOpen();
    silenceId = eventId;
    silenceExpiry = expiryTime;
    silenceStatement->execute();
}

std::vector<SilenceRow> EventDatabase::silences() {
    requireOpen();
    // Emptied first so that the result holds only rows read by this execution.
    silenceIds.clear();
    silenceExpiries.clear();
    selectSilencesStatement->execute();
    std::vector<SilenceRow> rows;
    rows.reserve(silenceIds.size());
    for (std::size_t i = 0; i < silenceIds.size(); ++i) rows.push_back({silenceIds[i], silenceExpiries[i]});
    return rows;
}

void EventDatabase::deleteExpiredSilences(const std::string& now) {
    requireOpen();
    // This text is also bound to the resolve and age deletion statements, so each caller sets it
    // right before executing.
    timeText = now;
    deleteExpiredSilencesStatement->execute();
}

// With a limit of 3 and rows A to E from newest to oldest, E still active, A, B and C are kept as
// newest, D is deleted and E stays, leaving four rows.
void EventDatabase::trim() {
    requireOpen();
    if (trimStatement) trimStatement->execute();
}

void EventDatabase::deleteRaisedBefore(const std::string& cutoff) {
    requireOpen();
    timeText = cutoff;
    deleteOldStatement->execute();
}

}  // namespace Halvorn::Events

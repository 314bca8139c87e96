#pragma once

#include <Poco/Data/Statement.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/SQLiteDatabase.h"

namespace Halvorn::Events {

// One row of the table Events, as stored. Times are in the event time text form; Resolved is empty while the
// occurrence is active and "UNKNOWN" for a row found still active when the database was next opened.
struct EventRow {
    std::string uniqueId;
    std::int32_t eventId = 0;
    std::int32_t severity = 0;
    std::string raised;
    std::string resolved;
    std::string onShutdown;

    friend bool operator==(const EventRow&, const EventRow&) = default;
};

// One row of the table SilencedEvents.
struct SilenceRow {
    std::int32_t eventId = 0;
    std::string expiryTime;

    friend bool operator==(const SilenceRow&, const SilenceRow&) = default;
};

// The event database file (Events.db) with the statements the event logger runs against it. The kept
// statements are prepared once at open, bound to members that hold their values. Every value is a bound
// parameter. No lock: the event logger serialises every call. Errors of the database library pass as its
// exceptions.
class EventDatabase {
public:
    // Synchronous off, write-ahead journal.
    static constexpr std::int32_t databaseOptions = Core::SynchronousOff | Core::JournalWal;

    // The login timeout bounds how long open() retries a file it cannot open before it throws.
    explicit EventDatabase(std::filesystem::path file,
                           std::size_t loginTimeoutSeconds = Core::SQLiteDatabase::defaultLoginTimeoutSeconds);
    ~EventDatabase();
    EventDatabase(const EventDatabase&) = delete;
    EventDatabase& operator=(const EventDatabase&) = delete;

    // Opens or creates the file, creates the tables that are missing, closes every row a previous run left
    // active (Resolved "UNKNOWN", OnShutdown "true") and prepares the statements. A maximum row count above 0
    // enables trim(). False, or the database library's exception, when the file cannot be opened. Must not be
    // open.
    bool open(std::int32_t maximumRows);
    bool isOpen() const;
    // Releases the statements and closes the connection.
    void close();

    void insert(const EventRow& row);
    // Closes the still-active rows of one occurrence (OnShutdown "false").
    void resolve(const std::string& uniqueId, const std::string& resolvedTime);
    // The first row with the unique id.
    std::optional<EventRow> select(const std::string& uniqueId);
    // Closes every active row with the time and OnShutdown "true".
    void closeActiveRows(const std::string& shutdownTime);
    // Rows of severity 0 or 1 that carry a resolution time (not "UNKNOWN"), newest raise first, at most limit,
    // only those raised after raisedAfter when given.
    std::vector<EventRow> history(std::uint64_t limit, const std::optional<std::string>& raisedAfter);

    void addSilence(std::int32_t eventId, const std::string& expiryTime);
    std::vector<SilenceRow> silences();
    // Deletes every silence whose expiry text is not later than the time text.
    void deleteExpiredSilences(const std::string& now);

    // Keeps the rows of the newest unique ids by raise time, as many as the maximum row count, and the rows
    // of occurrences still active; deletes the others. No effect without a maximum row count.
    void trim();
    // Deletes every row raised before the cutoff, except the rows of occurrences still active.
    void deleteRaisedBefore(const std::string& cutoff);

private:
    void prepareStatements(std::int32_t maximumRows);
    // Throws std::logic_error "Event database not open" unless open with its statements prepared.
    void requireOpen() const;

    std::filesystem::path file;
    std::size_t loginTimeoutSeconds;
    std::unique_ptr<Core::SQLiteDatabase> database;

    // Values the kept statements are bound to; set before each execution.
    EventRow row;
    EventRow selected;
    std::string key;
    std::string timeText;
    std::int32_t silenceId = 0;
    std::string silenceExpiry;
    std::int32_t rowLimit = 0;
    std::vector<std::int32_t> silenceIds;
    std::vector<std::string> silenceExpiries;

    std::optional<Poco::Data::Statement> trimStatement;
    std::optional<Poco::Data::Statement> deleteOldStatement;
    std::optional<Poco::Data::Statement> insertStatement;
    std::optional<Poco::Data::Statement> resolveStatement;
    std::optional<Poco::Data::Statement> selectStatement;
    std::optional<Poco::Data::Statement> silenceStatement;
    std::optional<Poco::Data::Statement> selectSilencesStatement;
    std::optional<Poco::Data::Statement> deleteExpiredSilencesStatement;
};

}  // namespace Halvorn::Events

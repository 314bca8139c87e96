#include "core/SQLiteDatabase.h"

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/SQLite/SQLiteException.h>

#include <array>
#include <bit>
#include <gsl/assert>
#include <utility>

namespace Halvorn::Core {
namespace {

using Poco::Data::Keywords::into;
using Poco::Data::Keywords::now;
using Poco::Data::Keywords::use;

// SynchronousOff is left out so that open() counts journal choices alone: for SynchronousOff |
// JournalWal, 5 & 62 = 4, which has one bit set and passes.
constexpr std::int32_t journalBits = JournalMemory | JournalWal | JournalTruncate | JournalPersist | JournalOff;

constexpr std::array<std::pair<SQLiteOptions, const char*>, 5> journalStatements{{
    {JournalMemory, "PRAGMA journal_mode = MEMORY"},
    {JournalWal, "PRAGMA journal_mode = WAL"},
    {JournalTruncate, "PRAGMA journal_mode = TRUNCATE"},
    {JournalPersist, "PRAGMA journal_mode = PERSIST"},
    {JournalOff, "PRAGMA journal_mode = OFF"},
}};

// Registered by the first database of the process, unregistered at exit.
struct ConnectorRegistration {
    ConnectorRegistration() { Poco::Data::SQLite::Connector::registerConnector(); }
    ~ConnectorRegistration() { Poco::Data::SQLite::Connector::unregisterConnector(); }
};

void registerConnectorOnce() { static const ConnectorRegistration registration; }

}  // namespace

SQLiteDatabase::SQLiteDatabase(std::filesystem::path path, std::int32_t options, std::size_t loginTimeoutSeconds)
    : path(std::move(path)), options(options), loginTimeoutSeconds(loginTimeoutSeconds) {
    registerConnectorOnce();
}

SQLiteDatabase::~SQLiteDatabase() { close(); }

bool SQLiteDatabase::open() {
    Expects(!isOpen());
    Expects(std::popcount(static_cast<std::uint32_t>(options & journalBits)) <= 1);
    try {
        session = std::make_unique<Poco::Data::Session>("SQLite", path.string(), loginTimeoutSeconds);
        if ((options & SynchronousOff) != 0) *session << "PRAGMA synchronous = OFF", now;
        // With no journal bit set, nothing runs here and the journal mode stays as SQLite has it.
        for (const auto& [bit, pragma] : journalStatements) {
            if ((options & bit) != 0) {
                *session << pragma, now;
                break;
            }
        }
        return true;
    } catch (const Poco::Data::SQLite::CantOpenDBFileException&) {
        return false;
    }
}

void SQLiteDatabase::close() {
    if (!session) return;
    session->close();
    session.reset();
}

bool SQLiteDatabase::isOpen() const { return session && session->isConnected(); }

void SQLiteDatabase::createTable(std::string_view tableName, const std::vector<std::string>& columns) {
    Expects(isOpen());
    Expects(!columns.empty());
    if (tableExists(tableName)) return;
    // SQLite binds values, not identifiers, so the name and the column definitions enter the text
    // as given and must be valid SQL.
    std::string sql = "CREATE TABLE ";
    sql.append(tableName);
    sql.push_back('(');
    for (const auto& column : columns) {
        sql.append(column);
        sql.push_back(',');
    }
    // The last comma becomes the closing bracket: "T(A TEXT," ends as "T(A TEXT)". Without columns
    // this would overwrite the opening bracket, hence the check above.
    sql.back() = ')';
    *session << sql, now;
}

bool SQLiteDatabase::tableExists(std::string_view tableName) {
    Expects(isOpen());
    // The name is bound rather than pasted into the text, so no name can change the query.
    std::string name(tableName);
    // use() and into() keep references, so both locals must live until the statement has run,
    // which now makes happen within the expression.
    std::int32_t count = 0;
    *session << "SELECT COUNT(name) FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE", use(name),
        into(count), now;
    return count > 0;
}

Poco::Data::Statement SQLiteDatabase::statement(std::string_view sql) {
    Expects(isOpen());
    Poco::Data::Statement result(*session);
    result << std::string(sql);
    return result;
}

}  // namespace Halvorn::Core

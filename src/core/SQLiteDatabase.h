#pragma once

#include <Poco/Data/Session.h>
#include <Poco/Data/Statement.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Halvorn::Core {

// Option bits of SQLiteDatabase. SynchronousOff may be combined with at most one journal bit.
enum SQLiteOptions : std::int32_t {
    SynchronousOff = 1,
    JournalMemory = 2,
    JournalWal = 4,
    JournalTruncate = 8,
    JournalPersist = 16,
    JournalOff = 32,
};

// One connection to one SQLite file over POCO Data, with the few steps every database of the system needs.
// No lock: each owner serialises its use.
class SQLiteDatabase {
public:
    static constexpr std::size_t defaultLoginTimeoutSeconds = 60;

    // Opens nothing; registers the SQLite connector once per process. The login timeout bounds how long
    // open() retries a file it cannot open before it throws.
    SQLiteDatabase(std::filesystem::path path, std::int32_t options,
                   std::size_t loginTimeoutSeconds = defaultLoginTimeoutSeconds);
    ~SQLiteDatabase();
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    // Opens (creating the file when missing) and runs the PRAGMAs of the options. False when SQLite reports
    // that the file cannot be opened; other errors pass as POCO exceptions, among them the
    // Poco::Data::ConnectionFailedException of a file that cannot be opened while connecting (after the
    // login timeout). Must not be open; at most one journal bit.
    bool open();
    void close();
    bool isOpen() const;

    // Creates the table from complete column definitions ("Name TEXT") unless a table of that name exists.
    void createTable(std::string_view tableName, const std::vector<std::string>& columns);
    // Compares the name without regard to letter case.
    bool tableExists(std::string_view tableName);
    // An unexecuted statement holding the text; the caller binds, extracts and runs it.
    Poco::Data::Statement statement(std::string_view sql);

private:
    std::unique_ptr<Poco::Data::Session> session;
    std::filesystem::path path;
    std::int32_t options;
    std::size_t loginTimeoutSeconds;
};

}  // namespace Halvorn::Core

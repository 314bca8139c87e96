#include "core/SQLiteDatabase.h"

#include <Poco/Data/DataException.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/TemporaryDirectory.h"

namespace SQLiteDatabaseTestFile {

using Halvorn::Core::SQLiteDatabase;
using namespace Halvorn::Core;  // the option bits
using Poco::Data::Keywords::into;
using Poco::Data::Keywords::now;
using Poco::Data::Keywords::use;

namespace {

std::string pragmaText(SQLiteDatabase& db, const std::string& pragma) {
    std::string value;
    // The comma operators attach the target to the statement, and now runs it at once, so value is
    // filled before the return.
    db.statement("PRAGMA " + pragma), into(value), now;
    return value;
}

// The stored CREATE text of a table, read back from the schema.
std::string storedCreateText(SQLiteDatabase& db, const std::string& table) {
    // Poco's use() binds by reference and does not take a const object, hence the copy.
    std::string name = table;
    std::string sql;
    db.statement("SELECT sql FROM sqlite_master WHERE name = ?"), use(name), into(sql), now;
    return sql;
}

// The journal mode as a separate connection of the plain SQLite library sees it.
std::string journalModeSeenFromOutside(const std::filesystem::path& file) {
    sqlite3* handle = nullptr;
    std::string mode;
    if (sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(handle, "PRAGMA journal_mode", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            // The text belongs to the statement, so it is copied into mode before the statement is
            // finalized.
            mode = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        // The statement must be finalized before the connection is closed, or sqlite3_close
        // refuses with SQLITE_BUSY. A handle needs closing even when opening it failed; mode then
        // stays empty and the caller's comparison fails.
        sqlite3_finalize(statement);
    }
    sqlite3_close(handle);
    return mode;
}

class SQLiteDatabaseTest : public testing::Test {
protected:
    // Must stay declared before file, whose initializer uses it, as members are initialized in the
    // order of declaration.
    TemporaryDirectory directory;
    std::filesystem::path file = directory.path() / "Test.db";
};

}  // namespace

TEST_F(SQLiteDatabaseTest, OpenAppliesTheOptionPragmas) {
    struct Case {
        std::int32_t options;
        const char* journalMode;
        const char* synchronous;  // 0 OFF, 2 FULL (SQLite's default)
    };
    // With no option bits the SQLite defaults stay in force: journal mode delete and synchronous
    // 2.
    const Case cases[] = {
        {0, "delete", "2"},
        {SynchronousOff | JournalMemory, "memory", "0"},
        {SynchronousOff | JournalWal, "wal", "0"},
        {SynchronousOff | JournalTruncate, "truncate", "0"},
        {JournalPersist, "persist", "2"},
        {JournalOff, "off", "2"},
        {SynchronousOff | 64 | 1024, "delete", "0"},  // unknown bits are ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // WAL mode is stored in the database file, so each case starts without the file left by
        // the case before.
        std::filesystem::remove(file);
        SQLiteDatabase db(file, c.options);
        EXPECT_FALSE(db.isOpen());
        ASSERT_TRUE(db.open());
        EXPECT_TRUE(db.isOpen());
        EXPECT_TRUE(std::filesystem::exists(file));
        // Read through db itself, because synchronous and the journal modes other than WAL belong
        // to the connection and another one would not see them.
        EXPECT_EQ(pragmaText(db, "journal_mode"), c.journalMode);
        EXPECT_EQ(pragmaText(db, "synchronous"), c.synchronous);
    }
}

TEST_F(SQLiteDatabaseTest, WalModeIsStoredInTheFile) {
    SQLiteDatabase db(file, SynchronousOff | JournalWal);
    ASSERT_TRUE(db.open());
    db.createTable("Events", {"UniqueID VARCHAR(30)"});
    // A new connection can learn of WAL only from the file, so this shows that the mode was
    // written there while db is still open.
    EXPECT_EQ(journalModeSeenFromOutside(file), "wal");
}

TEST_F(SQLiteDatabaseTest, CreateTableBuildsTheStatementFromTheColumns) {
    SQLiteDatabase db(file, 0);
    ASSERT_TRUE(db.open());
    db.createTable("T", {"A TEXT", "B DOUBLE"});
    // The columns are joined with a bare comma. SQLite keeps the text from the table name onwards
    // as it was given, so the comparison is exact.
    EXPECT_EQ(storedCreateText(db, "T"), "CREATE TABLE T(A TEXT,B DOUBLE)");
    db.createTable("Single", {"CentreTime TEXT"});
    EXPECT_EQ(storedCreateText(db, "Single"), "CREATE TABLE Single(CentreTime TEXT)");
}

TEST_F(SQLiteDatabaseTest, CreateTableLeavesAnExistingTableAlone) {
    SQLiteDatabase db(file, 0);
    ASSERT_TRUE(db.open());
    db.createTable("Events", {"A TEXT"});
    // The name differs only in case, so it means the existing table. The call neither fails nor
    // changes the columns.
    db.createTable("events", {"X INTEGER", "Y INTEGER"});
    EXPECT_EQ(storedCreateText(db, "Events"), "CREATE TABLE Events(A TEXT)");
}

TEST_F(SQLiteDatabaseTest, TableExistsIgnoresCaseAndTakesTheNameAsData) {
    SQLiteDatabase db(file, 0);
    ASSERT_TRUE(db.open());
    EXPECT_FALSE(db.tableExists("Events"));
    db.createTable("Events", {"A TEXT"});
    EXPECT_TRUE(db.tableExists("Events"));
    EXPECT_TRUE(db.tableExists("events"));
    EXPECT_TRUE(db.tableExists("EVENTS"));
    EXPECT_FALSE(db.tableExists("Event"));
    // Pasted into the SQL text this name would match every table.
    EXPECT_FALSE(db.tableExists("x' OR '1'='1"));
}

TEST_F(SQLiteDatabaseTest, StatementsBindAndExtract) {
    SQLiteDatabase db(file, SynchronousOff | JournalWal);
    ASSERT_TRUE(db.open());
    db.createTable("T", {"A TEXT", "B DOUBLE"});
    std::string a;
    double b = 0;
    auto insert = db.statement("INSERT INTO T VALUES(?, ?)");
    // The statement is bound without now, so nothing runs yet. It holds references to a and b, and
    // each execute below inserts the values they have at that moment; both must outlive it.
    insert, use(a), use(b);
    for (const auto& [text, value] : {std::pair{"one", 1.5}, std::pair{"two", 2.5}}) {
        a = text;
        b = value;
        insert.execute();
    }
    std::vector<std::string> texts;
    std::vector<double> values;
    // Extracting into vectors collects one element per row, and the ordering makes the comparison
    // independent of how rows are stored.
    db.statement("SELECT A, B FROM T ORDER BY B"), into(texts), into(values), now;
    EXPECT_EQ(texts, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(values, (std::vector<double>{1.5, 2.5}));
}

TEST_F(SQLiteDatabaseTest, CloseIsIdempotentAndOpenAgainReconnects) {
    SQLiteDatabase db(file, JournalMemory);
    ASSERT_TRUE(db.open());
    db.createTable("T", {"A TEXT"});
    db.close();
    EXPECT_FALSE(db.isOpen());
    // A second close does nothing, so callers need not check isOpen first.
    db.close();
    EXPECT_FALSE(db.isOpen());

    ASSERT_TRUE(db.open());
    EXPECT_TRUE(db.isOpen());
    EXPECT_TRUE(db.tableExists("T"));
    // The journal mode MEMORY lives in the connection, so seeing it again shows the options were reapplied.
    EXPECT_EQ(pragmaText(db, "journal_mode"), "memory");
}

TEST_F(SQLiteDatabaseTest, SqlErrorsPassToTheCaller) {
    SQLiteDatabase db(file, 0);
    ASSERT_TRUE(db.open());
    // The repeated column name makes SQLite reject the statement. The connection remains usable,
    // as the next call shows.
    EXPECT_THROW(db.createTable("T", {"A TEXT", "A TEXT"}), Poco::Data::DataException);
    EXPECT_FALSE(db.tableExists("T"));
}

TEST_F(SQLiteDatabaseTest, UnopenableFileThrowsAfterTheLoginTimeout) {
    // The parent directory does not exist, so connecting cannot succeed. The last argument is the
    // login timeout, kept short because open keeps trying until it ends.
    SQLiteDatabase db(directory.path() / "missing" / "Test.db", 0, 1);
    EXPECT_THROW(db.open(), Poco::Data::ConnectionFailedException);
    EXPECT_FALSE(db.isOpen());
}

TEST_F(SQLiteDatabaseTest, ContractViolationsEndTheProcess) {
    // In this style the child process starts the test program afresh instead of going on from a
    // fork, which is more reliable when threads exist. The empty patterns below accept any output.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The journal modes exclude one another, so at most one of their bits may be set.
    EXPECT_DEATH(SQLiteDatabase(file, JournalMemory | JournalWal).open(), "");
    EXPECT_DEATH(SQLiteDatabase(file, 0).statement("SELECT 1"), "");
    EXPECT_DEATH(SQLiteDatabase(file, 0).tableExists("T"), "");
    EXPECT_DEATH(SQLiteDatabase(file, 0).createTable("T", {"A TEXT"}), "");
    // A second open without a close between is a violation. If the first open failed, the block
    // would end normally and the test would fail.
    EXPECT_DEATH(
        {
            SQLiteDatabase db(file, 0);
            if (db.open()) db.open();
        },
        "");
    EXPECT_DEATH(
        {
            SQLiteDatabase db(file, 0);
            if (db.open()) db.createTable("T", {});
        },
        "");
}

}  // namespace SQLiteDatabaseTestFile

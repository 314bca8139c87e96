/*
 * Gives tests a direct connection to an existing event database. One handle is opened by the
 * constructor, shared by the calls and closed by the destructor; SQL that fails is thrown as
 * std::runtime_error with SQLite's message.
 */
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

// An event database file seen through the plain SQLite library, as an outside tool sees it.
class RawDatabase {
public:
    using Rows = std::vector<std::vector<std::string>>;

    explicit RawDatabase(const std::filesystem::path& file) {
        // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database.
        if (sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            // The destructor does not run when a constructor throws, so the handle is closed here,
            // after its message is copied.
            const std::string message = sqlite3_errmsg(handle);
            sqlite3_close(handle);
            throw std::runtime_error("cannot open " + file.string() + ": " + message);
        }
        // Waits up to 5000 ms for another connection's lock before a statement fails as busy.
        sqlite3_busy_timeout(handle, 5000);
    }
    ~RawDatabase() { sqlite3_close(handle); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    // Every row of the query, every column as text (NULL as "NULL").
    Rows query(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        // Only the first statement in the text is compiled; execute() runs several separated by
        // semicolons.
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(handle));
        }
        Rows rows;
        int step = 0;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            auto& row = rows.emplace_back();
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                const auto* text = sqlite3_column_text(statement, column);
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
        }
        sqlite3_finalize(statement);
        if (step != SQLITE_DONE) throw std::runtime_error(sql + ": " + sqlite3_errmsg(handle));
        return rows;
    }

    void execute(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : "";
            sqlite3_free(error);
            throw std::runtime_error(sql + ": " + message);
        }
    }

    std::string scalar(const std::string& sql) {
        // No row gives an empty string, whereas a NULL value gives "NULL".
        const auto rows = query(sql);
        return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
    }

private:
    sqlite3* handle = nullptr;
};

// Database: one SQLite connection and its prepared statements, closed by their owners.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "failure/failure.h"

struct sqlite3;
struct sqlite3_stmt;

class Statement {
public:
    Statement(Statement&&) noexcept = default;
    Statement& operator=(Statement&&) noexcept = default;

    // Binds by position, from 1; a null optional binds NULL.
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, std::optional<double> value);
    Statement& bind(int index, const std::optional<std::string>& value);
    Statement& bind_null(int index);

    // True while there is a row to read; false once done.
    Result<bool> step();
    // Steps to the end, for statements that return nothing.
    Result<void> run();
    void reset();

    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    bool is_null(int column) const;
    std::optional<double> optional_real(int column) const;
    std::optional<std::string> optional_text(int column) const;

private:
    friend class Database;
    Statement(sqlite3_stmt* statement, sqlite3* db) : m_statement(statement), m_db(db) {}
    struct Finalize {
        void operator()(sqlite3_stmt* statement) const;
    };
    std::unique_ptr<sqlite3_stmt, Finalize> m_statement;
    sqlite3* m_db;
};

class Database {
public:
    static Result<Database> open(const std::filesystem::path& file);

    Result<void> exec(std::string_view sql);
    Result<Statement> prepare(std::string_view sql);
    std::int64_t last_insert_id() const;
    int changes() const;
    // "ok" from SQLite's own check, or what it found.
    Result<std::string> integrity_check();

private:
    struct Close {
        void operator()(sqlite3* db) const;
    };
    explicit Database(sqlite3* db) : m_db(db) {}
    std::unique_ptr<sqlite3, Close> m_db;
};

// Runs `body` inside a transaction, rolled back unless it succeeds.
template <typename Body>
auto in_transaction(Database& db, Body&& body) -> decltype(body()) {
    if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
    auto outcome = body();
    if (!outcome) {
        (void)db.exec("ROLLBACK");
        return outcome;
    }
    if (auto done = db.exec("COMMIT"); !done) {
        (void)db.exec("ROLLBACK");
        return std::unexpected(done.error());
    }
    return outcome;
}

/*
 * Wraps SQLite's C interface in owning handles and turns its error codes into Failure values. A
 * Database prepares Statements; parameters are bound counting from 1, then step walks the rows,
 * whose columns count from 0, or run executes the whole statement and readies it for new values.
 * Column reads refer to the row of the latest step that returned true.
 */
#include "collection/database.h"

#include <sqlite3.h>

namespace {

Failure db_failure(sqlite3* db) {
    // SQLite leaves the handle null when it could not allocate it, and then there is no connection
    // to ask for a message.
    return fail(500, std::string("Índice local: ") + (db ? sqlite3_errmsg(db) : "sin memoria"));
}

}  // namespace

void Statement::Finalize::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
// The v2 close tolerates statements that are still alive: the connection is released once the last
// of them is finalized.
void Database::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Statement& Statement::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(m_statement.get(), index, value);
    return *this;
}

Statement& Statement::bind(int index, double value) {
    sqlite3_bind_double(m_statement.get(), index, value);
    return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away before the
    // statement runs.
    sqlite3_bind_text(m_statement.get(), index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bind(int index, std::optional<double> value) {
    return value ? bind(index, *value) : bind_null(index);
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
    return value ? bind(index, std::string_view(*value)) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
    sqlite3_bind_null(m_statement.get(), index);
    return *this;
}

Result<bool> Statement::step() {
    int code = sqlite3_step(m_statement.get());
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    return std::unexpected(db_failure(m_db));
}

Result<void> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) {
            reset();
            return std::unexpected(row.error());
        }
        // Rows are discarded until the statement is done. Both ways out reset it, and the error
        // text was already copied in step.
        if (!*row) break;
    }
    reset();
    return {};
}

void Statement::reset() {
    sqlite3_reset(m_statement.get());
    // sqlite3_reset keeps the bound values, so without this a parameter not bound again would
    // carry over from the last run.
    sqlite3_clear_bindings(m_statement.get());
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(m_statement.get(), column); }
double Statement::real(int column) const { return sqlite3_column_double(m_statement.get(), column); }
bool Statement::is_null(int column) const { return sqlite3_column_type(m_statement.get(), column) == SQLITE_NULL; }

std::string Statement::text(int column) const {
    // The text is fetched before its length, because fetching may convert the value and change its
    // size. NULL becomes an empty string here; optional_text tells the two apart.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement.get(), column));
    if (bytes == nullptr) return {};
    return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(m_statement.get(), column)));
}

std::optional<double> Statement::optional_real(int column) const {
    if (is_null(column)) return std::nullopt;
    return real(column);
}

std::optional<std::string> Statement::optional_text(int column) const {
    if (is_null(column)) return std::nullopt;
    return text(column);
}

Result<Database> Database::open(const std::filesystem::path& file) {
    sqlite3* raw = nullptr;
    int code = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Owned before the code is checked, since a failed open usually still yields a handle to
    // close. NOMUTEX means SQLite does not guard the connection, so callers must keep two threads
    // from using it at once.
    Database db(raw);
    if (code != SQLITE_OK) return std::unexpected(db_failure(raw));
    // Another connection (a second window being started) waits briefly instead of failing.
    sqlite3_busy_timeout(raw, 2'000);
    return db;
}

Result<void> Database::exec(std::string_view sql) {
    // sqlite3_exec needs a terminating zero, which a string_view does not promise; prepare passes
    // a length instead.
    std::string text(sql);
    if (sqlite3_exec(m_db.get(), text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(db_failure(m_db.get()));
    return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(m_db.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
        return std::unexpected(db_failure(m_db.get()));
    return Statement(raw, m_db.get());
}

std::int64_t Database::last_insert_id() const { return sqlite3_last_insert_rowid(m_db.get()); }
int Database::changes() const { return sqlite3_changes(m_db.get()); }

// The result holds SQLite's answer, "ok" for a sound file or else the first problem found; an
// error means the check itself could not run.
Result<std::string> Database::integrity_check() {
    auto check = prepare("PRAGMA integrity_check(1)");
    if (!check) return std::unexpected(check.error());
    auto row = check->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::string("no answer");
    return check->text(0);
}

/*
 * Wraps one SQLite connection and its prepared statements so that each failure reported by SQLite
 * leaves as a StoreError naming the database file. Database::open yields the connection, prepare
 * turns SQL into a Statement, and the statement goes through bind, step and the column readers. A
 * Statement keeps a pointer to its Database, and failed binds and steps go through Database::fail,
 * so the Database must stay where it is and outlive its statements. Column values belong to the
 * current row: read them after step has returned true and before the next step.
 */
#include "store/sqlite.hpp"

#include <sqlite3.h>

#include <cstring>

namespace vorn::store {

namespace {

// How long a write waits for another connection's lock before it gives up.
constexpr int busy_timeout_ms = 2000;

}  // namespace

Database Database::open(const std::string &path, Mode mode) {
    int flags = mode == Mode::read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    sqlite3 *db = nullptr;
    int status = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    // The handle gets its owner before the status is looked at: SQLite usually hands one back even
    // when opening fails, fail reads its message from it, and the destructor then closes it.
    Database database(path, db);
    if (status != SQLITE_OK) database.fail("open");
    // SQLite quietly falls back to a read-only connection when the file cannot be written, so a
    // successful open does not yet prove that writes will work.
    if (mode == Mode::read_write && sqlite3_db_readonly(db, "main") == 1) {
        throw StoreError("cannot write " + path + ": the file is read-only");
    }
    sqlite3_busy_timeout(db, busy_timeout_ms);
    sqlite3_extended_result_codes(db, 1);
    return database;
}

// Clearing the source handle leaves one owner to close it. Move a Database before preparing
// statements on it, since they point at the old object.
Database::Database(Database &&other) noexcept : path_(std::move(other.path_)), db_(other.db_) { other.db_ = nullptr; }

Database::~Database() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
}

void Database::fail(std::string_view doing) const {
    std::string message = "cannot " + std::string(doing) + " " + path_ + ": ";
    if (db_ == nullptr) throw StoreError(message + "out of memory");
    message += sqlite3_errmsg(db_);
    int system = sqlite3_system_errno(db_);
    int code = sqlite3_extended_errcode(db_);
    if (code == SQLITE_IOERR_WRITE) message += " while writing";
    if (code == SQLITE_IOERR_FSYNC) message += " while syncing to disk";
    // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xff is 5, SQLITE_BUSY. For busy and constraint failures the system error would say nothing
    // about the cause.
    if (system != 0 && (code & 0xff) != SQLITE_BUSY && (code & 0xff) != SQLITE_CONSTRAINT) {
        message += std::string(" (") + std::strerror(system) + ")";
    }
    throw StoreError(message);
}

void Database::exec(std::string_view sql) {
    std::string text(sql);
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail("write");
}

Statement Database::prepare(std::string_view sql) {
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
        fail("read");
    }
    return Statement(*this, statement);
}

// Gives 0 for a query without rows, and also for NULL. The loop steps to the end so that the
// statement is reset.
std::int64_t Database::single_integer(std::string_view sql) {
    Statement statement = prepare(sql);
    std::int64_t value = statement.step() ? statement.integer(0) : 0;
    while (statement.step()) {
    }
    return value;
}

Statement::Statement(Statement &&other) noexcept : db_(other.db_), statement_(other.statement_) {
    other.statement_ = nullptr;
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement &Statement::bind(int slot, std::int64_t value) {
    if (sqlite3_bind_int64(statement_, slot, value) != SQLITE_OK) db_->fail("write");
    return *this;
}

Statement &Statement::bind(int slot, double value) {
    if (sqlite3_bind_double(statement_, slot, value) != SQLITE_OK) db_->fail("write");
    return *this;
}

Statement &Statement::bind(int slot, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's view may end before
    // step.
    if (sqlite3_bind_text(statement_, slot, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
        db_->fail("write");
    }
    return *this;
}

Statement &Statement::bind(int slot, std::nullopt_t) {
    if (sqlite3_bind_null(statement_, slot) != SQLITE_OK) db_->fail("write");
    return *this;
}

bool Statement::step() {
    int status = sqlite3_step(statement_);
    if (status == SQLITE_ROW) return true;
    // Reset comes before the status check, so a failed statement is not left in mid-run; SQLite
    // keeps the error message for fail. After success the bindings are cleared too, so a slot not
    // bound again is NULL in the next run.
    sqlite3_reset(statement_);
    if (status != SQLITE_DONE) db_->fail(sqlite3_stmt_readonly(statement_) ? "read" : "write");
    sqlite3_clear_bindings(statement_);
    return false;
}

void Statement::run() {
    while (step()) {
    }
}

bool Statement::is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_, column); }
double Statement::real(int column) const { return sqlite3_column_double(statement_, column); }

std::string Statement::text(int column) const {
    // The text is fetched before its length because this call may convert the value, and the
    // length must be that of the converted text.
    const unsigned char *text = sqlite3_column_text(statement_, column);
    if (text == nullptr) return {};
    return std::string(reinterpret_cast<const char *>(text), static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::optional<std::int64_t> Statement::optional_integer(int column) const {
    if (is_null(column)) return std::nullopt;
    return integer(column);
}

std::optional<std::string> Statement::optional_text(int column) const {
    if (is_null(column)) return std::nullopt;
    return text(column);
}

}  // namespace vorn::store

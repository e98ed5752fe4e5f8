// A thin RAII layer over libsqlite3: one connection, prepared statements,
// and every failure as a StoreError whose message names the database file.
//
//     Database db = Database::open("r.sqlite", Database::Mode::read_write);
//     Statement insert = db.prepare("INSERT INTO t(a, b) VALUES (?, ?)");
//     insert.bind(1, std::int64_t{7}).bind(2, "x").run();
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace vorn::store {

class StoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Statement;

class Database {
  public:
    enum class Mode { read_only, read_write };

    // read_write creates the file when it is missing.
    static Database open(const std::string &path, Mode mode);

    Database(Database &&other) noexcept;
    Database &operator=(Database &&other) = delete;
    Database(const Database &) = delete;
    ~Database();

    const std::string &path() const { return path_; }
    void exec(std::string_view sql);
    Statement prepare(std::string_view sql);
    std::int64_t single_integer(std::string_view sql);

    // "cannot <doing> <path>: <SQLite's message> (<system error>)".
    [[noreturn]] void fail(std::string_view doing) const;
    sqlite3 *handle() const { return db_; }

  private:
    Database(std::string path, sqlite3 *db) : path_(std::move(path)), db_(db) {}
    std::string path_;
    sqlite3 *db_;
};

class Statement {
  public:
    Statement(Database &db, sqlite3_stmt *statement) : db_(&db), statement_(statement) {}
    Statement(Statement &&other) noexcept;
    Statement(const Statement &) = delete;
    ~Statement();

    Statement &bind(int slot, std::int64_t value);
    Statement &bind(int slot, double value);
    Statement &bind(int slot, std::string_view text);
    Statement &bind(int slot, std::nullopt_t);
    template <typename T>
    Statement &bind(int slot, const std::optional<T> &value) {
        return value ? bind(slot, *value) : bind(slot, std::nullopt);
    }

    // Steps once: true while a row is there. Resets itself when done.
    bool step();
    // Steps to the end, for statements without rows.
    void run();

    bool is_null(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    std::optional<std::int64_t> optional_integer(int column) const;
    std::optional<std::string> optional_text(int column) const;

  private:
    Database *db_;
    sqlite3_stmt *statement_;
};

}  // namespace vorn::store

// tavri_database/sql: a thin RAII layer over the SQLite C API.
//
// Every value reaches SQLite as a bound parameter; statement texts are constants of the
// program, never built from data. A Connection belongs to one thread at a time (the
// store's worker).
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tavri::sql {

// NULL, INTEGER, REAL or TEXT as SQLite stores it (a BLOB reads as its bytes in a text).
using Value = std::variant<std::nullptr_t, int64_t, double, std::string>;

inline bool isNull(const Value& value) {
    return std::holds_alternative<std::nullptr_t>(value);
}

// Text of a value for messages ("NULL", numbers locale-free, texts quoted).
std::string describe(const Value& value);

// `name` as an SQL identifier: in double quotes, each embedded double quote doubled, so
// that no name can end the quoting early.
std::string quoteIdentifier(std::string_view name);

// A failure reported by SQLite, with its (extended) result code. Its text names the statement
// that failed, for the log; `cause` is SQLite's text alone, for a person.
class SqliteError : public std::runtime_error {
  public:
    SqliteError(int code, const std::string& message, std::string_view statement = {});
    int code() const { return code_; }
    int primaryCode() const { return code_ & 0xff; }
    const std::string& cause() const { return cause_; }

  private:
    int code_;
    std::string cause_;
};

// A failure's text for a person: SQLite's cause without the statement it ran, the text of any
// other failure as it stands.
std::string failureCause(const std::exception_ptr& error);

// One result row, read by column name (never by position).
class Row {
  public:
    Row() = default;
    void set(std::string name, Value value);
    // The value under `name`, or nullptr when the result has no such column.
    const Value* find(std::string_view name) const;
    // The value under `name`; a missing column reads as NULL.
    Value get(std::string_view name) const;
    const std::map<std::string, Value, std::less<>>& values() const { return values_; }

  private:
    std::map<std::string, Value, std::less<>> values_;
};

class Connection;

// A prepared statement. Borrowed statements from Connection::prepare go back to the
// connection's cache when the handle is destroyed.
class Statement {
  public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    void bind(int index, const Value& value);  // 1-based, as SQLite counts
    void bindAll(std::span<const Value> values);
    // Advances; true while a row is available.
    bool step();
    void reset();

    int columnCount() const;
    std::string columnName(int column) const;
    Value column(int column) const;
    Row row() const;

  private:
    friend class Connection;
    Statement(Connection* owner, sqlite3_stmt* handle, std::string sql, bool cached);
    [[noreturn]] void fail(int code) const;

    Connection* owner_ = nullptr;
    sqlite3_stmt* handle_ = nullptr;
    std::string sql_;
    bool cached_ = false;
};

// An open SQLite database handle.
class Connection {
  public:
    // Opens (and creates when missing) the file at `path`; the file and the journals beside
    // it are private to the user (mode 0600).
    explicit Connection(const std::filesystem::path& path);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    sqlite3* handle() const { return db_; }

    // A statement ready to bind; repeated texts reuse one compiled statement.
    Statement prepare(std::string_view sql);

    // Runs one statement to completion.
    void execute(std::string_view sql, std::span<const Value> params = {});
    void execute(std::string_view sql, std::initializer_list<Value> params) {
        execute(sql, std::span<const Value>(params.begin(), params.size()));
    }
    // Every row of one statement.
    std::vector<Row> query(std::string_view sql, std::span<const Value> params = {});
    std::vector<Row> query(std::string_view sql, std::initializer_list<Value> params) {
        return query(sql, std::span<const Value>(params.begin(), params.size()));
    }
    // Calls `onRow` for every row without collecting them.
    void forEach(std::string_view sql, std::span<const Value> params,
                 const std::function<void(const Statement&)>& onRow);

    int64_t lastInsertRowId() const;
    int64_t changes() const;
    bool inTransaction() const;

    int userVersion();
    void setUserVersion(int version);

    // Runs `body` in a transaction (a savepoint when one is already open): committed
    // when it returns, rolled back when it throws.
    template <typename F>
    auto transaction(F&& body) -> decltype(body()) {
        const bool outermost = !inTransaction();
        begin(outermost);
        try {
            if constexpr (std::is_void_v<decltype(body())>) {
                body();
                commit(outermost);
            } else {
                auto result = body();
                commit(outermost);
                return result;
            }
        } catch (...) {
            rollback(outermost);
            throw;
        }
    }

  private:
    friend class Statement;
    void begin(bool outermost);
    void commit(bool outermost);
    void rollback(bool outermost) noexcept;
    void giveBack(const std::string& sql, sqlite3_stmt* handle);
    [[noreturn]] void fail(int code, std::string_view context) const;

    sqlite3* db_ = nullptr;
    int transactionDepth_ = 0;
    std::unordered_multimap<std::string, sqlite3_stmt*> cache_;
};

}  // namespace tavri::sql

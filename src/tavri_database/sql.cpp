/*
 * Wraps the SQLite C interface: values cross it as a variant, and failed calls mostly surface as
 * SqliteError. Prepared handles are kept in a cache by their SQL text. prepare takes a handle out
 * of it and the Statement's destructor puts it back, so a cached handle serves one Statement at a
 * time and Statements must be gone before their Connection. execute, query and forEach all follow
 * the same path of prepare, bindAll and step. Transactions nest through savepoints, with the
 * caller saying which level is outermost.
 */
#include "tavri_database/sql.h"

#include "tavri_common/file_writer.h"
#include "tavri_common/logging.h"
#include "tavri_common/number.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>
#include <utility>

namespace tavri::sql {

// Quotes inside a text are not doubled, so the result is a description and not an SQL literal.
std::string describe(const Value& value) {
    struct Visitor {
        std::string operator()(std::nullptr_t) const { return "NULL"; }
        std::string operator()(int64_t v) const { return number::integerText(v); }
        std::string operator()(double v) const { return number::shortestReal(v); }
        std::string operator()(const std::string& v) const { return "'" + v + "'"; }
    };
    return std::visit(Visitor{}, value);
}

// Doubling is how SQL writes a quote inside a quoted identifier: a"b becomes "a""b".
std::string quoteIdentifier(std::string_view name) {
    std::string text;
    text.reserve(name.size() + 2);
    text += '"';
    for (char c : name) {
        if (c == '"')
            text += '"';
        text += c;
    }
    text += '"';
    return text;
}

// what() carries the statement for diagnosis, while cause_ keeps the bare message.
SqliteError::SqliteError(int code, const std::string& message, std::string_view statement)
    : std::runtime_error(statement.empty() ? message
                                           : message + " (in \"" + std::string(statement) + "\")"),
      code_(code),
      cause_(message) {}

// Rethrows the stored exception to learn its type. An SqliteError gives its cause without the
// statement text; other exceptions and a null pointer go to describeException.
std::string failureCause(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const SqliteError& failure) {
        return failure.cause();
    } catch (...) {
    }
    return describeException(error);
}

// When a result has two columns of one name, the later one replaces the earlier.
void Row::set(std::string name, Value value) {
    values_.insert_or_assign(std::move(name), std::move(value));
}

const Value* Row::find(std::string_view name) const {
    auto it = values_.find(name);
    return it == values_.end() ? nullptr : &it->second;
}

// A missing column and an SQL NULL look the same here; use find to tell them apart.
Value Row::get(std::string_view name) const {
    const Value* value = find(name);
    return value ? *value : Value(nullptr);
}

// ---- Statement ----

Statement::Statement(Connection* owner, sqlite3_stmt* handle, std::string sql, bool cached)
    : owner_(owner), handle_(handle), sql_(std::move(sql)), cached_(cached) {}

// Emptying the other's handle makes its destructor do nothing, so the handle is given back once.
Statement::Statement(Statement&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      handle_(std::exchange(other.handle_, nullptr)),
      sql_(std::move(other.sql_)),
      cached_(other.cached_) {}

// Gives up the current handle through the destructor, then rebuilds the object in place. The self
// check is essential: otherwise the source would be destroyed before it is moved from.
Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        this->~Statement();
        new (this) Statement(std::move(other));
    }
    return *this;
}

Statement::~Statement() {
    if (!handle_)
        return;
    if (cached_ && owner_) {
        // A reset ends the running read and keeps the bindings, so these are cleared separately;
        // the next user of this SQL starts with neither.
        sqlite3_reset(handle_);
        sqlite3_clear_bindings(handle_);
        owner_->giveBack(sql_, handle_);
    } else {
        sqlite3_finalize(handle_);
    }
}

// Prefers the extended code, which tells a unique violation from other constraint failures. The
// connection's error state belongs to its latest call, so nothing else may run on the connection
// before this.
void Statement::fail(int code) const {
    sqlite3* db = sqlite3_db_handle(handle_);
    const int extended = sqlite3_extended_errcode(db);
    throw SqliteError(extended ? extended : code, sqlite3_errmsg(db), sql_);
}

void Statement::bind(int index, const Value& value) {
    int rc = SQLITE_OK;
    struct Binder {
        sqlite3_stmt* s;
        int i;
        int operator()(std::nullptr_t) const { return sqlite3_bind_null(s, i); }
        int operator()(int64_t v) const { return sqlite3_bind_int64(s, i, v); }
        int operator()(double v) const { return sqlite3_bind_double(s, i, v); }
        int operator()(const std::string& v) const {
            // SQLITE_TRANSIENT makes SQLite copy the text, so the value may be gone before the
            // first step. The explicit size keeps embedded zero bytes.
            return sqlite3_bind_text64(s, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
    };
    rc = std::visit(Binder{handle_, index}, value);
    if (rc != SQLITE_OK)
        fail(rc);
}

// SQLite treats an unbound parameter as NULL without complaint, so three marks with two values
// would run with a silent NULL; the count check turns that into an error.
void Statement::bindAll(std::span<const Value> values) {
    if (static_cast<int>(values.size()) != sqlite3_bind_parameter_count(handle_)) {
        throw SqliteError(
            SQLITE_RANGE,
            "Statement \"" + sql_ + "\" takes " +
                number::integerText(sqlite3_bind_parameter_count(handle_)) + " values, " +
                number::integerText(static_cast<int64_t>(values.size())) + " were given");
    }
    // SQLite numbers parameters from 1, the span from 0.
    for (size_t i = 0; i < values.size(); ++i)
        bind(static_cast<int>(i) + 1, values[i]);
}

// True means a row is ready to read, false that the statement has finished; everything else
// throws.
bool Statement::step() {
    int rc = sqlite3_step(handle_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Reset so that the error is attached to the handle and the statement can be reused.
    sqlite3_reset(handle_);
    fail(rc);
}

// Makes the statement ready for a new round of binding and stepping. The code sqlite3_reset
// returns only repeats the failure of the last step, so it is not examined.
void Statement::reset() {
    sqlite3_reset(handle_);
    sqlite3_clear_bindings(handle_);
}

int Statement::columnCount() const {
    return sqlite3_column_count(handle_);
}

std::string Statement::columnName(int column) const {
    const char* name = sqlite3_column_name(handle_, column);
    return name ? name : std::string();
}

// Columns count from 0. The storage class of this row's value decides the variant, not the
// declared column type.
Value Statement::column(int column) const {
    switch (sqlite3_column_type(handle_, column)) {
        case SQLITE_NULL:
            return nullptr;
        case SQLITE_INTEGER:
            return static_cast<int64_t>(sqlite3_column_int64(handle_, column));
        case SQLITE_FLOAT:
            return sqlite3_column_double(handle_, column);
        default: {
            // The text must be fetched before its size, since the call may convert the value and
            // change the byte count. Blobs also take this branch and arrive as a string of their
            // bytes.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(handle_, column));
            int size = sqlite3_column_bytes(handle_, column);
            return std::string(text ? text : "", static_cast<size_t>(size));
        }
    }
}

// Copies names and values, so the row outlives the next step.
Row Statement::row() const {
    Row row;
    for (int i = 0, n = columnCount(); i < n; ++i)
        row.set(columnName(i), column(i));
    return row;
}

// ---- Connection ----

namespace {

// The store's file holds the user's places, addresses and provider. A file made here is
// readable and writable by its owner only, whatever the umask; one left readable by others
// (by an older program) is narrowed. SQLite gives the files it makes beside the database (the
// rollback journal, a WAL and its shared-memory index) the database file's mode, so they are
// private too. Failures are left to SQLite's own opening, which reports them.
void keepFilePrivate(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    // Creation is tried only if the file is known to be missing; when the check itself fails,
    // nothing is created.
    if (!fs::exists(path, error) && !error) {
        try {
            // An empty file is a new database to SQLite. Never over a file that turned up
            // meanwhile: it would lose the user's history.
            if (createFileAtomically(path, {}, fs::perms::owner_read | fs::perms::owner_write))
                return;
        } catch (const fs::filesystem_error&) {
            return;
        }
    }
    // Takes away just the group and other bits: 0644 becomes 0600, and the owner's rights stay as
    // they were.
    if (fs::is_regular_file(path, error))
        fs::permissions(path, fs::perms::group_all | fs::perms::others_all,
                        fs::perm_options::remove, error);
}

}  // namespace

// The file's mode is settled before SQLite opens it. NOMUTEX turns off SQLite's own locking of the
// connection, so two threads must not use it at once.
Connection::Connection(const std::filesystem::path& path) {
    keepFilePrivate(path);
    int rc =
        sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // The handle is null when SQLite could not even allocate it; the message then comes from
        // the code alone.
        std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        // A failed open can still leave a handle, and the destructor does not run when the
        // constructor throws, so it is closed here.
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw SqliteError(rc, "Unable to open database file \"" + path.string() + "\": " + message);
    }
    sqlite3_extended_result_codes(db_, 1);
    // Another process reading the file (a backup, a database browser) holds its lock only
    // briefly: wait for it instead of failing a save.
    sqlite3_busy_timeout(db_, 5000);
}

Connection::~Connection() {
    // Prepared handles keep a connection alive inside SQLite, so they are finalized before the
    // close.
    for (auto& [sql, handle] : cache_)
        sqlite3_finalize(handle);
    cache_.clear();
    sqlite3_close_v2(db_);
}

void Connection::fail(int code, std::string_view context) const {
    throw SqliteError(sqlite3_extended_errcode(db_) ? sqlite3_extended_errcode(db_) : code,
                      sqlite3_errmsg(db_), context);
}

Statement Connection::prepare(std::string_view sql) {
    std::string text(sql);
    auto it = cache_.find(text);
    if (it != cache_.end()) {
        sqlite3_stmt* handle = it->second;
        // Taken out, not shared: a second prepare of the same text meanwhile compiles its own
        // handle instead of disturbing this one.
        cache_.erase(it);
        return Statement(this, handle, std::move(text), true);
    }
    sqlite3_stmt* handle = nullptr;
    const char* tail = nullptr;
    // `tail` will point into `text`, which therefore must not be moved until the check below is
    // done.
    int rc = sqlite3_prepare_v3(db_, text.data(), static_cast<int>(text.size()),
                                SQLITE_PREPARE_PERSISTENT, &handle, &tail);
    if (rc != SQLITE_OK)
        fail(rc, text);
    // Blank text or a lone comment compiles without error but yields no handle.
    if (!handle)
        throw SqliteError(SQLITE_MISUSE, "Empty statement");
    // A second statement in the text would be silently skipped: refuse it.
    for (const char* rest = tail; rest && *rest; ++rest) {
        // "SELECT 1; " passes and "SELECT 1; SELECT 2" does not. A comment after the statement is
        // refused too.
        if (*rest != ' ' && *rest != '\n' && *rest != '\t' && *rest != '\r' && *rest != ';') {
            // No Statement owns the handle yet, so it has to be released by hand.
            sqlite3_finalize(handle);
            throw SqliteError(SQLITE_MISUSE, "More than one statement in \"" + text + "\"");
        }
    }
    return Statement(this, handle, std::move(text), true);
}

// prepare hands the handle out again as it is, so it must arrive reset and without bindings.
void Connection::giveBack(const std::string& sql, sqlite3_stmt* handle) {
    cache_.emplace(sql, handle);
}

void Connection::execute(std::string_view sql, std::span<const Value> params) {
    Statement statement = prepare(sql);
    statement.bindAll(params);
    // Rows are discarded, but stepping goes on to the end so that the statement completes.
    while (statement.step()) {
    }
}

std::vector<Row> Connection::query(std::string_view sql, std::span<const Value> params) {
    std::vector<Row> rows;
    forEach(sql, params, [&](const Statement& s) { rows.push_back(s.row()); });
    return rows;
}

// onRow sees the live statement, which stands on the current row only during the call. If it
// throws, the Statement's destructor still resets the handle.
void Connection::forEach(std::string_view sql, std::span<const Value> params,
                         const std::function<void(const Statement&)>& onRow) {
    Statement statement = prepare(sql);
    statement.bindAll(params);
    while (statement.step())
        onRow(statement);
}

int64_t Connection::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(db_);
}
int64_t Connection::changes() const {
    return sqlite3_changes64(db_);
}
// Autocommit is off exactly while a transaction is open.
bool Connection::inTransaction() const {
    return sqlite3_get_autocommit(db_) == 0;
}

int Connection::userVersion() {
    auto rows = query("PRAGMA user_version");
    return rows.empty() ? 0 : static_cast<int>(std::get<int64_t>(rows.front().get("user_version")));
}

void Connection::setUserVersion(int version) {
    // PRAGMA takes no parameters; the text is made from an integer of the program.
    execute("PRAGMA user_version = " + number::integerText(version));
}

void Connection::begin(bool outermost) {
    // All nested levels share one savepoint name; SQLite resolves it to the most recent one, which
    // is the innermost level.
    execute(outermost ? "BEGIN" : "SAVEPOINT tavri_nested");
    // Counted only after success: a BEGIN that throws leaves the depth unchanged.
    ++transactionDepth_;
}

void Connection::commit(bool outermost) {
    // If this throws, the depth still counts the level, and rollback can then take it off.
    execute(outermost ? "COMMIT" : "RELEASE tavri_nested");
    --transactionDepth_;
}

void Connection::rollback(bool outermost) noexcept {
    --transactionDepth_;
    char* error = nullptr;
    if (outermost) {
        // SQLite may already have rolled back (for example after SQLITE_FULL).
        if (sqlite3_get_autocommit(db_) == 0)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, &error);
    } else {
        // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE has to follow
        // to close the level.
        sqlite3_exec(db_, "ROLLBACK TO tavri_nested; RELEASE tavri_nested", nullptr, nullptr,
                     &error);
    }
    // The message is dropped, as a noexcept function cannot report it; sqlite3_free accepts null.
    sqlite3_free(error);
}

}  // namespace tavri::sql

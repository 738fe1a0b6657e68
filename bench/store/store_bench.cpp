// Measures the store's save path, the history queries and the delay from a commit to the
// re-emission of the newest-measurement query, on files filled with realistic measurements
// and LMAP reports, and sets each figure beside the same work done with the bare SQLite C API
// on a file of the same rows and schema, measured in the same run.
//
// Usage: store_bench [measurements...] (default: 1000 10000 50000)

#include "bench_measurements.h"
#include "tavri_common/number.h"
#include "tavri_database/measurement_queries.h"
#include "tavri_database/tavri_database.h"
#include "tavri_database/tavri_lmap_report_dao.h"
#include "tavri_database/tavri_measurement_dao.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using tavri::Json;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's list keeps its order. For an even count it takes the upper
// of the two middle values, not their mean: of 20 delays it returns the sorted element 10. An
// empty list gives 0.
double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

using tavri::bench::kFirstMillis;
using tavri::bench::kSpacingMillis;
using tavri::bench::makeMeasurement;
// The braces make the first factor 64-bit: the product, 2,592,000,000, does not fit in a 32-bit
// int.
constexpr int64_t kMonthMillis = int64_t{30} * 24 * 3600 * 1000;

std::string ms(double value) {
    return tavri::number::fixedText(value, 3) + " ms";
}

// A report shaped like the run's: results with tables of rows, about 20 KB of JSON text.
std::string makeReport(std::mt19937& random, int index) {
    std::uniform_real_distribution<double> rtt(5, 60);
    // Six results of 40 rows each give 240 rows, every one with two draws from the engine.
    Json results = Json::array();
    for (int r = 0; r < 6; ++r) {
        Json rows = Json::array();
        for (int i = 0; i < 40; ++i) {
            rows.push_back(Json{{"value", Json::array({i, rtt(random), rtt(random) * 1000,
                                                       "2024-05-01T12:30:00.000Z"})}});
        }
        results.push_back(Json{
            {"action", "tavri-twamp"},
            {"schedule", "tavri-desktop"},
            {"task", "urn:tavri:twamp"},
            {"parameters", Json{{"role", Json::array({"client"})}, {"index", index}}},
            {"start", "2024-05-01T12:30:00.000Z"},
            {"end", "2024-05-01T12:30:11.000Z"},
            {"status", 0},
            {"table", Json::array({Json{
                          {"function", Json::array({Json{{"uri", "urn:ietf:metrics:perf:rtt"}}})},
                          {"column", Json::array({"seq", "rtt", "owd", "time"})},
                          {"row", rows}}})}});
    }
    return tavri::writeJson(Json{
        {"date", "2024-05-01T12:30:00.000Z"}, {"agent-id", "bench-agent"}, {"result", results}});
}

// Runs a coroutine to its end from plain code by turning a local event loop, then hands back its
// value or throws its exception. T must not be void, since the value waits in an optional; callers
// with nothing to return give 0.
template <typename T>
T await(QCoro::Task<T> task) {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto drive = [&](QCoro::Task<T> t) -> QCoro::Task<void> {
        try {
            result.emplace(co_await t);
        } catch (...) {
            // The exception is parked here and thrown again below, so that it leaves through
            // await() and not inside the driving coroutine.
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto driver = drive(std::move(task));
    // A QCoro task starts running as soon as it is created, so it may already be done here. The
    // loop must then not be entered: a quit() sent before exec() has no effect, and only the timer
    // would end the wait.
    if (!done) {
        // The loop is the timer's context, so a job that ends early takes the pending timer away
        // together with the loop.
        QTimer::singleShot(std::chrono::seconds(120), &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!done)
        throw std::runtime_error("a store job did not finish within 120 s");
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

// Turns the main thread's events until the condition holds, and returns false once the limit has
// passed. The condition is tested before the deadline, so one that already holds succeeds whatever
// the limit.
bool processUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        // The 5 ms are an upper bound: with no events pending the call returns at once. The loop
        // therefore polls without sleeping, which adds little delay to the figures taken around
        // it.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Ends a failed wait with one message for both causes: a null error means that the time ran out,
// any other that the stream reported a failure.
[[noreturn]] void noReEmission(const std::string& query, std::exception_ptr error) {
    std::string cause = "nothing within 10 s";
    if (error) {
        try {
            // An exception_ptr cannot be inspected directly, so it is thrown again to reach its
            // text.
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            cause = e.what();
        } catch (...) {
            cause = "an unknown error";
        }
    }
    throw std::runtime_error("no re-emission of " + query + " after a commit: " + cause);
}

// A thread that runs one job at a time for the caller, who waits for it. The store reads on a
// worker thread of its own, and a thread's fresh heap costs page faults that the bench's main
// thread, warmed by the filling, no longer pays: the bare reads run on a thread like it.
class BareThread {
  public:
    BareThread() : thread_([this] { serve(); }) {}
    ~BareThread() {
        {
            // The flag is set under the mutex so that the thread cannot miss it between testing
            // its condition and going to sleep.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        // A std::thread destroyed while still joinable terminates the program, so the destructor
        // waits for serve() to return.
        thread_.join();
    }

    // Hands the job over and blocks until its result is there. An exception in the job travels
    // through the future and is thrown here, in the caller. There is one slot for a job, so two
    // threads must not call this at the same time.
    template <typename F>
    auto run(F job) -> decltype(job()) {
        std::packaged_task<decltype(job())()> task(std::move(job));
        auto result = task.get_future();
        {
            std::lock_guard lock(mutex_);
            // A packaged_task can only be moved and std::function needs something copyable, so the
            // slot holds a reference to the local task. The wait on the future below keeps that
            // local in scope while the job runs.
            job_ = [&task] { task(); };
        }
        wake_.notify_all();
        return result.get();
    }

  private:
    void serve() {
        std::unique_lock lock(mutex_);
        while (true) {
            // The predicate covers spurious wake-ups and also a job posted before the thread first
            // got here.
            wake_.wait(lock, [this] { return stopping_ || job_; });
            // Awake without a job means stopping. A job posted before the stop is still run,
            // because the slot is looked at first.
            if (!job_)
                return;
            // Emptying the slot while the lock is held keeps the next turn of the loop from
            // running the same job again.
            auto job = std::exchange(job_, nullptr);
            // The job runs without the mutex, which guards the slot and the flag and not the work
            // itself.
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> job_;
    bool stopping_ = false;
    // Declared last because members are built in order of declaration: the thread enters serve()
    // at once and needs the mutex, the condition variable and the flag to exist.
    std::thread thread_;
};

// The same rows and schema (the history index included) with the bare C API.
class BareStore {
  public:
    explicit BareStore(const std::filesystem::path& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK)
            throw std::runtime_error("cannot open the bare file");
        for (const auto& statement : tavri::schemaStatements())
            exec(statement.c_str());
        exec(std::string(tavri::historyStatements().index).c_str());
        // Preparing compiles against the schema, so the tables have to exist by now. The
        // measurement insert waits for the first row, which brings the column names.
        sqlite3_prepare_v2(
            db_, "INSERT INTO tavri_lmap_report (tavri_id, lmap_report, sended) VALUES (?, ?, 0)",
            -1, &report_, nullptr);
    }
    ~BareStore() {
        // Both statements go before the connection, since sqlite3_close refuses to close while a
        // statement is still open. Finalizing a null pointer does nothing, which covers a store
        // that never inserted.
        sqlite3_finalize(measurement_);
        sqlite3_finalize(report_);
        sqlite3_close(db_);
    }

    void release() { copies_ = {}; }

    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("bare statement failed: ") + sqlite3_errmsg(db_));
    }

    // One measurement with its report, in the caller's transaction.
    void insert(const tavri::ColumnMap& row, const std::string& report) {
        // The statement is built from the first row and reused for all later ones. Values are
        // bound by position, so every row must bring the same columns in the same order.
        if (!measurement_)
            prepare(row);
        for (size_t i = 0; i < row.size(); ++i) {
            const auto& value = row[i].second;
            // SQLite numbers its parameters from 1, the row counts from 0.
            const int at = static_cast<int>(i) + 1;
            if (const auto* n = std::get_if<int64_t>(&value)) {
                sqlite3_bind_int64(measurement_, at, *n);
            } else if (const auto* d = std::get_if<double>(&value)) {
                sqlite3_bind_double(measurement_, at, *d);
            } else if (const auto* t = std::get_if<std::string>(&value)) {
                // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text, so the
                // row must stay unchanged until the statement has been stepped.
                sqlite3_bind_text(measurement_, at, t->c_str(), static_cast<int>(t->size()),
                                  SQLITE_STATIC);
            } else {
                // Bindings survive sqlite3_reset, so an empty column is bound explicitly;
                // otherwise it would keep the value of the row before.
                sqlite3_bind_null(measurement_, at);
            }
        }
        sqlite3_step(measurement_);
        sqlite3_reset(measurement_);
        // The id has to be read before the report is stepped: that insert sets the connection's
        // last row id anew.
        sqlite3_bind_int64(report_, 1, sqlite3_last_insert_rowid(db_));
        sqlite3_bind_text(report_, 2, report.c_str(), static_cast<int>(report.size()),
                          SQLITE_STATIC);
        sqlite3_step(report_);
        sqlite3_reset(report_);
    }

    // One measurement with its report in a transaction of its own.
    double timedInsert(const tavri::ColumnMap& row, const std::string& report) {
        // BEGIN and COMMIT lie inside the measured time, because the commit is where the
        // transaction is written out.
        const auto start = Clock::now();
        exec("BEGIN");
        insert(row, report);
        exec("COMMIT");
        return millisSince(start);
    }

    // Runs a history statement and reads every column of every row it gives, as a caller of
    // the C API would copy them out; returns the rows read. The copies are kept until
    // release(), so that freeing them is no more timed than freeing the store's list.
    size_t read(std::string_view sql, const std::vector<std::string>& texts) {
        sqlite3_stmt* statement = nullptr;
        // The statement is compiled anew on each call, so a timed read includes its preparation.
        if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement,
                               nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("bare prepare failed: ") + sqlite3_errmsg(db_));
        }
        for (size_t i = 0; i < texts.size(); ++i) {
            sqlite3_bind_text(statement, static_cast<int>(i) + 1, texts[i].c_str(),
                              static_cast<int>(texts[i].size()), SQLITE_STATIC);
        }
        size_t rows = 0;
        const int columns = sqlite3_column_count(statement);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            ++rows;
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(statement, c)) {
                    case SQLITE_INTEGER:
                        // Numbers are added up in a member so that the values read have a use; the
                        // sum itself is not reported.
                        sink_ += static_cast<double>(sqlite3_column_int64(statement, c));
                        break;
                    case SQLITE_FLOAT:
                        sink_ += sqlite3_column_double(statement, c);
                        break;
                    case SQLITE_NULL:
                        break;
                    // Text, and blobs too, end up here. The pointer from SQLite is valid only
                    // until the next step, so the bytes are copied. The length is asked for after
                    // the text, since fetching the text may convert the value and change its size.
                    default: {
                        const auto* text =
                            reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                        copies_.emplace_back(
                            text, static_cast<size_t>(sqlite3_column_bytes(statement, c)));
                    }
                }
            }
        }
        sqlite3_finalize(statement);
        return rows;
    }

  private:
    // Builds the insert from the row's column names: columns a and b give "INSERT INTO
    // tavri_measurement (a, b) VALUES (?, ?)".
    void prepare(const tavri::ColumnMap& row) {
        std::string sql = "INSERT INTO tavri_measurement (";
        std::string marks;
        for (size_t i = 0; i < row.size(); ++i) {
            sql += (i ? ", " : "") + std::string(row[i].first);
            marks += i ? ", ?" : "?";
        }
        sql += ") VALUES (" + marks + ")";
        sqlite3_prepare_v2(db_, sql.c_str(), -1, &measurement_, nullptr);
    }

    std::vector<std::string> copies_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* measurement_ = nullptr;
    sqlite3_stmt* report_ = nullptr;
    double sink_ = 0;
};

// The rows of the bench: row i is the same in every file and every run.
struct BenchRow {
    tavri::TavriMeasurementEntity measurement;
    std::string report;
};

// Each row gets an engine of its own, so it does not depend on which rows were made before it. The
// seed wraps modulo 2^32: index 0 gives 19, index 1 gives 2654435780. The multiplier is odd, so
// different indexes never share a seed.
BenchRow benchRow(int index) {
    std::mt19937 random(static_cast<unsigned>(index) * 2654435761u + 19);
    // Braces evaluate from left to right: the measurement draws first and the report goes on with
    // the same engine. Swapping them would change both.
    return {makeMeasurement(random, index), makeReport(random, index)};
}

// The column values for the bare insert, with the same fixed text that layerSave() sets, so the
// bare file and the layer file receive equal measurement rows.
tavri::ColumnMap bareColumns(const tavri::TavriMeasurementEntity& m) {
    return m.toCompanion().copyWith(std::optional<std::string>("6gycfqhqxxxx")).columnMap();
}

// Saves through the DAO and ties the report to the id it returns. Callers run this inside a
// transaction, so that both rows are committed together.
void saveWithReport(tavri::sql::Connection& db, const BenchRow& row) {
    const int64_t id = tavri::TavriMeasurementDao::saveMeasurementToDatabase(db, row.measurement);
    tavri::TavriLmapReportDao::saveLmapReport(db, {id, row.report, false});
}

// Goes past the DAO's own save: it sets a fixed text, checks the values and inserts the row
// directly. Comparing its time with that of saveWithReport() shows what the DAO's save adds.
void layerSave(tavri::sql::Connection& db, const BenchRow& row) {
    const auto values =
        row.measurement.toCompanion().copyWith(std::optional<std::string>("6gycfqhqxxxx"));
    tavri::TavriMeasurementTable::validateIntegrity(values, true);
    const int64_t id =
        tavri::insertRow(db, tavri::TavriMeasurementTable::description(), values.columnMap());
    tavri::TavriLmapReportDao::saveLmapReport(db, {id, row.report, false});
}

// Waits for close() to finish before the object is destroyed. The lambda captures nothing and
// takes the pointer as a parameter, which is kept in the coroutine's frame, so nothing hangs on
// the temporary lambda while close() is pending.
void closeDatabase(std::unique_ptr<tavri::TavriDatabase>& database) {
    await([](tavri::TavriDatabase* db) -> QCoro::Task<int> {
        co_await db->close();
        co_return 0;
    }(database.get()));
    database.reset();
}

// The time from subscribing to the first list of a history stream.
double timedHistory(
    const tavri::store::QueryStream<std::vector<tavri::TavriMeasurementEntity>>& stream,
    size_t& rows) {
    bool got = false;
    std::exception_ptr error;
    const auto start = Clock::now();
    auto subscription = stream.listen(
        [&](const std::vector<tavri::TavriMeasurementEntity>& list) {
            rows = list.size();
            got = true;
        },
        [&](std::exception_ptr e) {
            error = e;
            // An error counts as an answer too, so a failing query is reported at once and not
            // after 120 s.
            got = true;
        });
    if (!processUntil([&] { return got; }, std::chrono::seconds(120)))
        throw std::runtime_error("history query timed out");
    if (error)
        std::rethrow_exception(error);
    return millisSince(start);
}

// A bare time of 0 gives "0.00" instead of a division by zero; 3 ms beside 2 ms gives "1.50".
std::string ratio(double ours, double bare) {
    return tavri::number::fixedText(bare > 0 ? ours / bare : 0, 2);
}

// Figures that are compared with their bare counterparts.
struct Ratios {
    int count = 0;
    double save = 0, history = 0, month = 0, last = 0;
};

// With 1000 measurements 800 are filled and 200 timed. With 100 nothing is filled and all 100 are
// timed.
constexpr int kTimedSaves = 200;
// A fill of 800 rows takes two transactions, rows 0 to 499 and rows 500 to 799.
constexpr int kFillPerTransaction = 500;

// Measures one file size from start to end: fills three files with the same rows, times single
// saves, then the history reads, then the two re-emission delays. The order matters, because each
// phase works on the rows the earlier ones left behind.
Ratios run(int count) {
    std::string pattern = (std::filesystem::temp_directory_path() / "store_bench_XXXXXX").string();
    // mkdtemp writes the chosen name over the six X in place, so it needs the string's own
    // writable buffer.
    const char* made = mkdtemp(pattern.data());
    if (!made)
        throw std::runtime_error("cannot make a temporary folder");
    const std::filesystem::path dir = made;
    // Declared before the databases and therefore destroyed after them, also when an exception
    // leaves run(): the files are no longer in use when the folder goes. The error_code overload
    // keeps a failed removal from throwing in a destructor.
    struct Cleanup {
        std::filesystem::path dir;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } cleanup{dir};

    tavri::TavriDatabaseOptions options;
    options.databasePath = dir / "tavri_db.sqlite";
    options.workerName = "bench/tavri_db";
    auto database = std::make_unique<tavri::TavriDatabase>(options);

    // The store's own part of a save on a file of its own: checks, the worker and both inserts,
    // without the place label.
    tavri::TavriDatabaseOptions layerOptions;
    layerOptions.databasePath = dir / "layer.sqlite";
    layerOptions.workerName = "bench/layer/tavri_db";
    auto layer = std::make_unique<tavri::TavriDatabase>(layerOptions);
    BareStore bareStore(dir / "bare.sqlite");
    // Declared after bareStore, so the thread is joined before the connection it reads with is
    // closed.
    BareThread bareThread;

    // All rows but the timed ones, in large transactions (every row at one of four places).
    const int fill = std::max(0, count - kTimedSaves);
    const auto fillStart = Clock::now();
    for (int first = 0; first < fill; first += kFillPerTransaction) {
        std::vector<BenchRow> rows;
        for (int i = first; i < std::min(fill, first + kFillPerTransaction); ++i)
            rows.push_back(benchRow(i));
        // The rows can be captured by reference because await() holds this scope until the
        // transaction is over. The 0 is there because await() needs a value.
        await(database->transaction([&rows](tavri::sql::Connection& db) {
            for (const auto& row : rows)
                saveWithReport(db, row);
            return 0;
        }));
        await(layer->transaction([&rows](tavri::sql::Connection& db) {
            for (const auto& row : rows)
                layerSave(db, row);
            return 0;
        }));
        bareStore.exec("BEGIN");
        for (const auto& row : rows)
            bareStore.insert(bareColumns(row.measurement), row.report);
        bareStore.exec("COMMIT");
    }
    // The fill time covers all three files and the making of the rows, so it tells how long the
    // setup took and is no figure for the store.
    std::printf("measurements: %d (%d filled in %s, %d timed one by one), report size: %zu bytes\n",
                count, fill, ms(millisSince(fillStart)).c_str(), count - fill,
                benchRow(0).report.size());

    // The last rows one by one, side by side, so that all three meet the same disk and the same
    // file sizes.
    std::vector<double> saves, layerSaves, bare;
    for (int i = fill; i < count; ++i) {
        // The row is made before the clock starts, so its random draws and JSON text are not part
        // of the save.
        const BenchRow row = benchRow(i);
        auto start = Clock::now();
        await(database->transaction([&row](tavri::sql::Connection& db) {
            saveWithReport(db, row);
            return 0;
        }));
        saves.push_back(millisSince(start));

        start = Clock::now();
        await(layer->transaction([&row](tavri::sql::Connection& db) {
            layerSave(db, row);
            return 0;
        }));
        layerSaves.push_back(millisSince(start));

        // The bare insert gets its column values ready-made.
        const auto columns = bareColumns(row.measurement);
        bare.push_back(bareStore.timedInsert(columns, row.report));
    }

    // The history of every row and of the newest month, each read by a fresh listener, and the
    // same rows and columns read bare; alternated three times, medians kept.
    auto& dao = database->tavriMeasurementDao();
    const auto from = tavri::DateTime::utc(0);
    // The start of 2100 in epoch milliseconds, well past the newest row: with 50,000 rows that one
    // lies at 1804564800000.
    const auto to = tavri::DateTime::utcFromMillis(4102444800000);
    const auto monthTo =
        tavri::DateTime::utcFromMillis(kFirstMillis + int64_t{count - 1} * kSpacingMillis);
    // The month is counted back from the newest row, not from today. 1000 rows span 499.5 hours,
    // under 21 days, so at that size the month holds every row; at 10,000 it holds about 1,440.
    const auto monthFrom =
        tavri::DateTime::utcFromMillis(monthTo.epochMicros() / 1000 - kMonthMillis);
    // The bare statement binds its bounds as text by position, so they are put into storage form
    // here, the lower one first.
    const std::vector<std::string> allBounds = {tavri::dateTimeToStorage(from),
                                                tavri::dateTimeToStorage(to)};
    const std::vector<std::string> monthBounds = {tavri::dateTimeToStorage(monthFrom),
                                                  tavri::dateTimeToStorage(monthTo)};
    std::vector<double> history, bareHistory, month, bareMonth;
    size_t historyRows = 0, bareRows = 0, monthRows = 0, bareMonthRows = 0;
    for (int round = 0; round < 3; ++round) {
        auto start = Clock::now();
        // The handover to the thread and back is inside the measured time, as the store's own trip
        // to its worker is.
        bareRows = bareThread.run(
            [&] { return bareStore.read(tavri::historyStatements().byDate, allBounds); });
        bareHistory.push_back(millisSince(start));
        bareStore.release();
        history.push_back(timedHistory(dao.getMeasurementByDate(from, to), historyRows));

        start = Clock::now();
        bareMonthRows = bareThread.run(
            [&] { return bareStore.read(tavri::historyStatements().byDate, monthBounds); });
        bareMonth.push_back(millisSince(start));
        bareStore.release();
        month.push_back(timedHistory(dao.getMeasurementByDate(monthFrom, monthTo), monthRows));
    }
    // Times are comparable only if both sides read the same amount, so a difference in the row
    // counts stops the bench.
    if (historyRows != bareRows || monthRows != bareMonthRows)
        throw std::runtime_error("the store and the bare read gave different row counts");

    // Commit to re-emission of a query that costs next to nothing: the store's own delay.
    std::exception_ptr streamError;
    std::vector<double> ownDelays;
    {
        int emissions = 0;
        Clock::time_point emitted;
        auto subscription =
            database
                ->watch<int64_t>({"tavri_measurement"},
                                 [](tavri::sql::Connection& db) {
                                     auto rows =
                                         db.query("SELECT max(id) AS id FROM tavri_measurement");
                                     // std::get throws on a NULL maximum, which an empty table
                                     // would give. At least one row is stored by now, as main()
                                     // raises every count to 1 or more.
                                     return std::get<int64_t>(rows.front().get("id"));
                                 })
                .listen(
                    [&](const int64_t&) {
                        emitted = Clock::now();
                        ++emissions;
                    },
                    [&](std::exception_ptr error) { streamError = error; });
        // Subscribing brings a first emission of its own. It is waited for here so that those
        // counted later come from the commits.
        processUntil([&] { return emissions == 1; }, std::chrono::seconds(10));
        for (int i = 0; i < 20; ++i) {
            // Counted before the commit: the re-emission may arrive while the commit is awaited.
            const int before = emissions;
            // The clock is read inside the job, right behind the write, so the way back to the
            // main thread counts towards the delay and not towards the commit.
            const auto committed = await(database->run([](tavri::sql::Connection& db) {
                // The highest id stays the same, so the stream has to emit an equal value again:
                // what is timed is the reaction to a write, not to a changed result.
                db.execute("UPDATE tavri_measurement SET campaign_id = NULL WHERE id = 1");
                return Clock::now();
            }));
            if (!processUntil([&] { return emissions > before || streamError; },
                              std::chrono::seconds(10)) ||
                streamError) {
                noReEmission("the trivial watching query", streamError);
            }
            ownDelays.push_back(
                std::chrono::duration<double, std::milli>(emitted - committed).count());
        }
    }

    // Commit to re-emission of the newest-measurement query, beside the bare run of the same
    // statement on the bare file.
    std::vector<double> delays, bareLast;
    {
        int emissions = 0;
        Clock::time_point emitted;
        auto subscription = dao.getLastMeasurement().listen(
            [&](const auto&) {
                emitted = Clock::now();
                ++emissions;
            },
            [&](std::exception_ptr error) { streamError = error; });
        processUntil([&] { return emissions == 1; }, std::chrono::seconds(10));
        for (int i = 0; i < 20; ++i) {
            // Rows from index count onwards are later than all stored ones, so each save changes
            // the newest measurement. With 1000 measurements they are rows 1000 to 1019.
            const BenchRow row = benchRow(count + i);
            const int before = emissions;
            const auto committed = await(database->run([&row](tavri::sql::Connection& db) {
                // The transaction is opened inside the job so that it has been committed by the
                // time the clock is read on the next line.
                db.transaction([&] { saveWithReport(db, row); });
                return Clock::now();
            }));
            if (!processUntil([&] { return emissions > before || streamError; },
                              std::chrono::seconds(10)) ||
                streamError) {
                noReEmission("the newest-measurement query", streamError);
            }
            delays.push_back(
                std::chrono::duration<double, std::milli>(emitted - committed).count());

            // Keeps the bare file in step with the store's, so that the read below finds the same
            // newest row. The insert's own time is not used here.
            bareStore.timedInsert(bareColumns(row.measurement), row.report);
            const auto start = Clock::now();
            bareThread.run([&] { return bareStore.read(tavri::historyStatements().last, {}); });
            bareLast.push_back(millisSince(start));
            bareStore.release();
        }
    }
    // Both subscriptions ended with their blocks above, so no listener is left when the databases
    // close.
    closeDatabase(database);
    closeDatabase(layer);

    Ratios r;
    r.count = count;
    r.save = median(saves) / median(bare);
    r.history = median(history) / median(bareHistory);
    r.month = median(month) / median(bareMonth);
    r.last = median(delays) / median(bareLast);
    std::printf(
        "save with report, one transaction: median %s | bare sqlite3 insert of the same "
        "rows: median %s | ratio %s\n",
        ms(median(saves)).c_str(), ms(median(bare)).c_str(),
        ratio(median(saves), median(bare)).c_str());
    std::printf(
        "store layer alone (checks, worker, both inserts; no place label): median %s | "
        "bare insert: median %s | ratio %s\n",
        ms(median(layerSaves)).c_str(), ms(median(bare)).c_str(),
        ratio(median(layerSaves), median(bare)).c_str());
    std::printf(
        "history over all %zu rows: median %s | bare sqlite3 read of the same rows and "
        "columns: median %s | ratio %s\n",
        historyRows, ms(median(history)).c_str(), ms(median(bareHistory)).c_str(),
        ratio(median(history), median(bareHistory)).c_str());
    std::printf(
        "history of the newest month (%zu rows): median %s | bare read: median %s | ratio "
        "%s\n",
        monthRows, ms(median(month)).c_str(), ms(median(bareMonth)).c_str(),
        ratio(median(month), median(bareMonth)).c_str());
    std::printf(
        "commit to re-emission of the newest-measurement query: median %s (target < 2 ms) "
        "| bare run of the same statement: median %s | ratio %s\n",
        ms(median(delays)).c_str(), ms(median(bareLast)).c_str(),
        ratio(median(delays), median(bareLast)).c_str());
    std::printf(
        "commit to re-emission of a trivial watching query (the store's own delay): "
        "median %s\n",
        ms(median(ownDelays)).c_str());
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    // Needed before any event loop runs; await() and processUntil() both depend on it.
    QCoreApplication app(argc, argv);
    std::vector<int> counts;
    // atoi gives 0 for text that is not a number, so "abc" and "-5" both become a run with one
    // measurement.
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::max(1, std::atoi(argv[i])));
    if (counts.empty())
        counts = {1000, 10000, 50000};
    try {
        std::vector<Ratios> all;
        for (int count : counts) {
            // Every count gets a fresh folder and fresh files. A failure in one run ends the whole
            // bench, and the summary line is then not printed.
            all.push_back(run(count));
            std::printf("\n");
        }
        std::string line = "ratios to bare sqlite3 (targets: save <= 2, history <= 2):";
        for (const auto& r : all) {
            line += " N=" + tavri::number::integerText(r.count) + " save " +
                    tavri::number::fixedText(r.save, 2) + " history " +
                    tavri::number::fixedText(r.history, 2) + " month " +
                    tavri::number::fixedText(r.month, 2) + " last " +
                    tavri::number::fixedText(r.last, 2) + ";";
        }
        // Drops the semicolon behind the last entry. There is at least one entry, since an empty
        // argument list was replaced by the default counts.
        line.pop_back();
        std::printf("%s\n", line.c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "store_bench: %s\n", error.what());
        return 1;
    }
}

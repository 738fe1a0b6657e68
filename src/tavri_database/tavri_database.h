// tavri_database: the SQLite store of finished measurements, their LMAP reports awaiting
// upload and the labels of measuring places.
//
// One TavriDatabase per process (the factory), opened on first use. All SQL runs on the
// store's one worker thread; `run` hands it one job, `transaction` one job inside a
// transaction, `watch` a query that re-runs after every committed change of its tables.
// Results come back on the caller's event loop; nothing blocks it. The data-access objects
// (tavriMeasurementDao, tavriLmapReportDao, tavriMeasurementGroupLabelDao) hold the queries
// and the saving of the store; this header brings them. The program's exit path ends with
// store::shutdownStoreWorkers.
//
// Saving a measurement with its report, both or neither. The job is a named variable moved
// into the call: GCC 12 destroys a lambda written inside an awaited call twice.
//   auto save = [m, report](sql::Connection& c) {
//       const int64_t id = TavriMeasurementDao::saveMeasurementToDatabase(c, m);
//       TavriLmapReportDao::saveLmapReport(c, {id, report, false});
//       return id;
//   };
//   int64_t id = co_await db.transaction(std::move(save));
#pragma once

#include "tavri_database/detail/jobs.h"
#include "tavri_database/query_stream.h"
#include "tavri_database/schema.h"
#include "tavri_database/sql.h"
#include "tavri_database/store_connection.h"
#include "tavri_database/tables.h"
#include "tavri_database/tavri_lmap_report_dao.h"
#include "tavri_database/tavri_measurement_dao.h"
#include "tavri_database/tavri_measurement_group_label_dao.h"

#include <QCoroTask>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace tavri::store {

// For the program's exit path, after the databases are closed or destroyed: asks every store
// worker to finish its queued jobs (watched queries are dropped) and close its file, and waits
// for them and for the openings under way. Once `limit` has passed, the statements still
// running are stopped (their transactions roll back, nothing committed is lost) and at most
// 100 ms more are given. True when every store thread has ended; a thread still inside work
// it cannot leave is let go. Connections opened afterwards start new workers; a database still
// open when it runs fails its later statements.
bool shutdownStoreWorkers(std::chrono::milliseconds limit);

}  // namespace tavri::store

namespace tavri {

struct TavriDatabaseOptions {
    // The database file; by default "tavri_db.sqlite" in the user's Documents folder.
    std::optional<std::filesystem::path> databasePath;
    // Registered for the whole process: every connection under one name shares one worker.
    std::string workerName = "tavri.store/tavri_db";
    // SQLite's temporary folder; by default the system's. Asked only until it has been set once.
    std::function<std::optional<std::filesystem::path>()> temporaryFolder;
    std::chrono::milliseconds connectLimit{1000};
    std::chrono::milliseconds pingLimit{500};
    int maxRetries = 10;
};

// "tavri_db.sqlite" in the documents folder the desktop names (its user-dirs.dirs, else
// "$HOME/Documents"; created when missing). A file already where earlier versions put it
// ("$XDG_DOCUMENTS_DIR", else "$HOME/Documents") stays in use while the desktop's folder has
// none. Throws "Unable to get application documents directory".
std::filesystem::path defaultDatabasePath();

// Sets SQLite's process-wide temporary folder once (the first call that succeeds); throws
// "Unable to get temporary directory" when the folder is unknown.
void prepareSqliteTemporaryDirectory(
    const std::function<std::optional<std::filesystem::path>()>& temporaryFolder);
bool sqliteTemporaryDirectoryIsSet();

// Opens the file the way the store does: creates a new one (one transaction), upgrades an
// older one, refuses a newer one, and switches foreign keys on.
void openStoreFile(sql::Connection& db);

// The connection of the application database: it starts opening on the next turn of the
// event loop and accepts statements at once, holding them until it is open.
std::shared_ptr<store::StoreConnection> openConnection(const TavriDatabaseOptions& options);

class TavriDatabase {
  public:
    static constexpr int schemaVersion = kSchemaVersion;

    // The process's one database, made on the first call (with `options` then).
    static TavriDatabase& instance(const TavriDatabaseOptions& options = {});
    static bool hasInstance();

    // A database of its own (tests, tools); its connection starts opening on the next turn
    // of the event loop.
    explicit TavriDatabase(TavriDatabaseOptions options = {});
    ~TavriDatabase();
    TavriDatabase(const TavriDatabase&) = delete;
    TavriDatabase& operator=(const TavriDatabase&) = delete;

    // Ends the connection (its streams stop) after every job submitted before; when this is
    // the instance, the next factory call makes a new one.
    QCoro::Task<void> close();

    // Completes once the file is open as a store of ours; fails with the reason it is not (the
    // reason every statement then fails with). Opens the file when nothing did yet.
    QCoro::Task<void> opened();
    // The file this database opens, for naming it to the user: the one given, else the
    // default one, else, when its folder cannot be had, where it would lie in that folder.
    std::filesystem::path filePath() const;

    TavriMeasurementDao& tavriMeasurementDao();
    TavriLmapReportDao& tavriLmapReportDao();
    TavriMeasurementGroupLabelDao& tavriMeasurementGroupLabelDao();

    const TableDescription& tavriMeasurement() const {
        return TavriMeasurementTable::description();
    }
    const TableDescription& tavriLmapReport() const { return TavriLmapReportTable::description(); }
    const TableDescription& tavriMeasurementGroupLabel() const {
        return TavriMeasurementGroupLabelTable::description();
    }

    const std::shared_ptr<store::StoreConnection>& connection() const { return connection_; }

    // One job on the worker: `fn(sql::Connection&)` runs there, its result or exception comes
    // back to the awaiting coroutine.
    template <typename F>
    auto run(F fn) -> QCoro::Task<std::invoke_result_t<F&, sql::Connection&>> {
        return store::detail::runJob(connection_, std::move(fn));
    }

    // One job inside a transaction (a savepoint when nested): committed when `fn` returns,
    // rolled back when it throws. Watchers hear of the changes after the outermost commit.
    template <typename F>
    auto transaction(F fn) -> QCoro::Task<std::invoke_result_t<F&, sql::Connection&>> {
        return store::detail::runTransaction(connection_, std::move(fn));
    }

    // A stream over `query` that re-runs after committed changes to any of `tables`.
    template <typename T>
    store::QueryStream<T> watch(std::vector<std::string> tables,
                                std::function<T(sql::Connection&)> query) {
        return store::QueryStream<T>(connection_, std::move(tables), std::move(query));
    }

  private:
    TavriDatabaseOptions options_;
    std::shared_ptr<store::StoreConnection> connection_;
    std::unique_ptr<TavriMeasurementDao> measurementDao_;
    std::unique_ptr<TavriLmapReportDao> lmapReportDao_;
    std::unique_ptr<TavriMeasurementGroupLabelDao> groupLabelDao_;
};

}  // namespace tavri

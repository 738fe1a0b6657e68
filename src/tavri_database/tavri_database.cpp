/*
 * Opens the SQLite store and keeps the process-wide TavriDatabase. Constructing that object hands
 * the store connection callbacks that choose the file, point SQLite at a temporary folder and
 * bring the schema up to date through openStoreFile. The data accessors are built on first request
 * and belong to the database object, so references to them end with it. Closing waits for the
 * connection before the shared instance is dropped.
 */
#include "tavri_database/tavri_database.h"

#include "tavri_common/logging.h"
#include "tavri_common/number.h"
#include "tavri_common/user_folders.h"
#include "tavri_database/measurement_queries.h"
#include "tavri_database/migrations.h"

#include <sqlite3.h>

#if defined(__GLIBC__)
#endif

#include <mutex>

namespace tavri {
namespace {

// Null until instance() builds it, and again once close() has finished on that same object.
std::unique_ptr<TavriDatabase> gInstance;

// Held while the folder callback runs, so that callback must not call either function that takes
// this lock.
std::mutex gTemporaryMutex;
bool gTemporarySet = false;

std::optional<std::filesystem::path> systemTemporaryFolder() {
    std::error_code ec;
    auto folder = std::filesystem::temp_directory_path(ec);
    if (ec || folder.empty() || !std::filesystem::is_directory(folder, ec))
        return std::nullopt;
    return folder;
}

constexpr const char* kDatabaseFileName = "tavri_db.sqlite";

// Where earlier versions put the file: the folder the variable named, which desktops seldom
// set, else ~/Documents whatever the desktop calls its documents folder.
std::filesystem::path earlierDatabasePath(const std::filesystem::path& home) {
    if (const auto documents = processEnvironment()("XDG_DOCUMENTS_DIR");
        documents && !documents->empty())
        return std::filesystem::path(*documents) / kDatabaseFileName;
    return home / "Documents" / kDatabaseFileName;
}

// Turns the callback form of close() into something a coroutine can await. The coroutine resumes
// inside that callback, on whatever thread invokes it.
struct CloseAwaiter {
    std::shared_ptr<store::StoreConnection> connection;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) {
        connection->close([waiter] { waiter.resume(); });
    }
    void await_resume() const noexcept {}
};

}  // namespace

std::filesystem::path defaultDatabasePath() {
    const std::optional<std::filesystem::path> home = userHomeFolder();
    const std::optional<std::filesystem::path> named = userDocumentsFolder();
    if (!home || !named)
        throw store::StoreOpenError("Unable to get application documents directory");
    const std::filesystem::path folder = *named;
    const std::filesystem::path path = folder / kDatabaseFileName;
    std::error_code ec;
    // A file at the current path wins. With none there but one at the earlier path, the earlier
    // file is used where it lies, neither moved nor copied.
    if (const auto earlier = earlierDatabasePath(*home);
        !std::filesystem::exists(path, ec) && std::filesystem::exists(earlier, ec)) {
        return earlier;
    }
    // The error code is not examined here: the directory check below decides, and it also accepts
    // a folder that already existed.
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec))
        throw store::StoreOpenError("Unable to get application documents directory");
    return path;
}

// The first successful call fixes the folder for the process; later calls return without asking
// their callback. A throw leaves the flag false, so the next call tries again.
void prepareSqliteTemporaryDirectory(
    const std::function<std::optional<std::filesystem::path>()>& temporaryFolder) {
    std::lock_guard lock(gTemporaryMutex);
    if (gTemporarySet)
        return;
    auto folder = temporaryFolder ? temporaryFolder() : systemTemporaryFolder();
    if (!folder || folder->empty())
        throw store::StoreOpenError("Unable to get temporary directory");
    // SQLite takes ownership of a string from its own allocator; set once per process.
    sqlite3_temp_directory = sqlite3_mprintf("%s", folder->c_str());
    gTemporarySet = true;
}

bool sqliteTemporaryDirectoryIsSet() {
    std::lock_guard lock(gTemporaryMutex);
    return gTemporarySet;
}

void openStoreFile(sql::Connection& db) {
    const int version = db.userVersion();
    // SQLite reports 0 for a file whose user version was never set, which is how a new file is
    // recognised.
    if (version == 0) {
        createSchema(db);
    } else if (version > kSchemaVersion) {
        // Thrown before this function writes anything to the file.
        throw store::StoreOpenError(
            "The database file has schema version " + number::integerText(version) +
            " and this program knows version " + number::integerText(kSchemaVersion) +
            ": the store can only upgrade, never downgrade");
    } else if (version != kSchemaVersion) {
        migrateToCurrent(db, version);
    }
    // Files of every version get the index the history queries need; without it they return
    // the same rows, only slower, so a file that cannot take it (a full disk) still opens.
    try {
        createHistoryIndex(db);
    } catch (const sql::SqliteError& error) {
        Logger::get("TavriDatabase").warning("Unable to create the history index", error);
    }
    // SQLite keeps this setting per connection, not in the file, so every open must repeat it. It
    // comes after the migration, and would have no effect inside an open transaction.
    db.execute("PRAGMA foreign_keys = ON");
    // Reached only when the migration has returned; an exception before this point skips the
    // write.
    if (version != 0 && version != kSchemaVersion)
        db.setUserVersion(kSchemaVersion);
}

// The options count only when no instance exists; otherwise they are ignored. The reference is
// invalid once close() has cleared the instance.
TavriDatabase& TavriDatabase::instance(const TavriDatabaseOptions& options) {
    if (!gInstance)
        gInstance = std::make_unique<TavriDatabase>(options);
    return *gInstance;
}

bool TavriDatabase::hasInstance() {
    return static_cast<bool>(gInstance);
}

std::shared_ptr<store::StoreConnection> openConnection(const TavriDatabaseOptions& options) {
    store::StoreOptions storeOptions;
    auto path = options.databasePath;
    // Captures a copy, so the callback does not depend on the caller's options. The default path
    // is looked up when the callback runs, and its StoreOpenError arises there.
    storeOptions.databasePath = [path] { return path ? *path : defaultDatabasePath(); };
    auto temporaryFolder = options.temporaryFolder;
    storeOptions.prepareProcess = [temporaryFolder] {
        prepareSqliteTemporaryDirectory(temporaryFolder);
    };
    storeOptions.workerName = options.workerName;
    storeOptions.openStrategy = openStoreFile;
    storeOptions.connectLimit = options.connectLimit;
    storeOptions.pingLimit = options.pingLimit;
    storeOptions.maxRetries = options.maxRetries;
    return store::StoreConnection::create(std::move(storeOptions));
}

// The connection is made from the member because the parameter has already been moved from;
// options_ must therefore stay declared before connection_.
TavriDatabase::TavriDatabase(TavriDatabaseOptions options)
    : options_(std::move(options)), connection_(openConnection(options_)) {}

TavriDatabase::~TavriDatabase() = default;

QCoro::Task<void> TavriDatabase::close() {
    CloseAwaiter closing{connection_};  // named: GCC 12 mishandles temporaries in co_await
    co_await closing;
    // Clearing the instance destroys this object: nothing of it is touched afterwards.
    if (gInstance.get() == this)
        gInstance.reset();
}

QCoro::Task<void> TavriDatabase::opened() {
    // Named: GCC 12 destroys a lambda made inside the awaited call twice.
    auto nothing = [](sql::Connection&) {};
    co_await run(std::move(nothing));
}

// Without a configured path the answer is worked out anew on each call, and may create the
// documents folder. If the lookup fails and no documents folder is known, the result is the bare
// file name.
std::filesystem::path TavriDatabase::filePath() const {
    if (options_.databasePath)
        return *options_.databasePath;
    try {
        return defaultDatabasePath();
    } catch (const store::StoreOpenError&) {
        return userDocumentsFolder().value_or(std::filesystem::path()) / kDatabaseFileName;
    }
}

TavriMeasurementDao& TavriDatabase::tavriMeasurementDao() {
    if (!measurementDao_)
        measurementDao_ = std::make_unique<TavriMeasurementDao>(*this);
    return *measurementDao_;
}

TavriLmapReportDao& TavriDatabase::tavriLmapReportDao() {
    if (!lmapReportDao_)
        lmapReportDao_ = std::make_unique<TavriLmapReportDao>(*this);
    return *lmapReportDao_;
}

TavriMeasurementGroupLabelDao& TavriDatabase::tavriMeasurementGroupLabelDao() {
    if (!groupLabelDao_)
        groupLabelDao_ = std::make_unique<TavriMeasurementGroupLabelDao>(*this);
    return *groupLabelDao_;
}

DatabaseAccessor::DatabaseAccessor(TavriDatabase& database)
    : database_(&database), connection_(database.connection()) {}

// Builds its own group label accessor from the database instead of asking
// tavriMeasurementGroupLabelDao() for the shared one.
TavriMeasurementDao::TavriMeasurementDao(TavriDatabase& database)
    : DatabaseAccessor(database), groupLabelDao_(database) {}

}  // namespace tavri

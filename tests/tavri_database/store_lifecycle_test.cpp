/*
 * Takes the store through its life: creating the file, opening it, sharing it, closing it and
 * surviving a crash or a shutdown. Statements go from a database object over a connection to a
 * worker, which is found by name in the process-wide PortRegistry and runs the jobs on the SQLite
 * file. Tests therefore watch three things: the result of a task, the registered names, and the
 * file read through a separate raw connection. Because the registry is shared, a test that
 * registers a name must see it removed before it ends. Waiting is done with runTask() for tasks
 * and waitUntil() for conditions.
 */
#include "support/store_support.h"

#include "tavri_common/number.h"
#include "tavri_database/detail/store_threads.h"
#include "tavri_database/port_registry.h"
#include "tavri_database/store_worker.h"
#include "tavri_database/tavri_lmap_report_dao.h"
#include "tavri_database/tavri_measurement_group_label_dao.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace tavri::test {
namespace {

using store::PortRegistry;
using StoreLifecycle = StoreFixture;
using namespace std::chrono_literals;

// Uses a connection of its own, so the answer comes from the file and not from the store.
int userVersionOf(const std::filesystem::path& path) {
    sql::Connection raw(path);
    return raw.userVersion();
}

// AND binds tighter than OR, so this counts tables and indexes whose names start with tavri, plus
// whatever is named geohash_idx. Indexes SQLite makes by itself start with sqlite_ and stay out of
// the count.
int64_t tablesIn(sql::Connection& db) {
    return std::get<int64_t>(
        db.query("SELECT count(*) AS n FROM sqlite_master WHERE type IN ('table', 'index') AND "
                 "name LIKE 'tavri%' OR name = 'geohash_idx'")
            .front()
            .get("n"));
}

TEST_F(StoreLifecycle, NewFileIsCreatedAtVersion19WithForeignKeysOn) {
    // foreign_keys is a setting of the connection and is not stored in the file, so it has to be
    // asked on the store's own connection; a raw one would tell nothing about it.
    auto state = runTask(db().run([](sql::Connection& c) {
        return std::make_pair(c.userVersion(),
                              c.query("PRAGMA foreign_keys").front().get("foreign_keys"));
    }));
    EXPECT_EQ(state.first, 19);
    EXPECT_EQ(state.second, sql::Value(int64_t{1}));
    // A report whose measurement does not exist is refused.
    EXPECT_THROW(runTask(db().tavriLmapReportDao().saveLmapReport({42, "{}", false})),
                 sql::SqliteError);
}

TEST_F(StoreLifecycle, FileAndJournalAreCreatedPrivate) {
    struct PermissiveUmask {
        // The mask belongs to the whole process, so it also holds for files created on another
        // thread.
        mode_t saved = ::umask(022);
        ~PermissiveUmask() { ::umask(saved); }
    } permissive;
    auto modeOf = [](const std::filesystem::path& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
    };
    // The journal lives while the transaction is open.
    const auto journal = std::filesystem::path(databasePath().string() + "-journal");
    // The mode is read inside the transaction and carried out as its result. After the commit the
    // journal may be gone, and modeOf() would give -1.
    const int journalMode = runTask(db().transaction([&](sql::Connection& c) {
        c.execute("INSERT INTO tavri_measurement_group_label (group_geohash, label) VALUES (?, ?)",
                  {std::string("u4pruy"), std::string("Casa")});
        return modeOf(journal);
    }));
    EXPECT_EQ(modeOf(databasePath()), 0600);
    EXPECT_EQ(journalMode, 0600);
}

TEST_F(StoreLifecycle, CrashDuringCreationLeavesAFileThatOpens) {
    const auto path = databasePath();
    // A forked child has only the thread that called fork(), so it works on a raw connection of
    // its own. The parent calls db() only after the child has ended, and so opens the file just as
    // the child left it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Killed after the tables and the index, before the version and the commit.
        sql::Connection db(path);
        // SIGKILL runs no destructors, so neither a rollback nor a close happens in the child.
        // Undoing the half-made schema is left to the next connection that reads the file.
        createSchema(db, [](size_t statement) {
            if (statement == 3)
                raise(SIGKILL);
        });
        // Reached only if the kill did not happen. _exit() keeps the child out of the test
        // framework's own ending, and the parent then fails on WIFSIGNALED.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    {
        // The interrupted transaction is rolled back: nothing half-made remains.
        sql::Connection raw(path);
        // Version 0 is what SQLite reports for a file that never had one set, so the store's
        // opening below treats the file as new and creates the full schema at version 19.
        EXPECT_EQ(raw.userVersion(), 0);
        EXPECT_EQ(tablesIn(raw), 0);
    }
    auto tables = runTask(
        db().run([](sql::Connection& c) { return std::make_pair(c.userVersion(), tablesIn(c)); }));
    EXPECT_EQ(tables.first, 19);
    EXPECT_EQ(tables.second, 4);
}

TEST_F(StoreLifecycle, CrashDuringASaveKeepsEveryCommittedRowAndNothingElse) {
    const auto path = databasePath();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sql::Connection db(path);
        openStoreFile(db);
        auto save = [&](bool crashBeforeCommit) {
            // The measurement and its report share one transaction, and the crash falls between
            // the two inserts, when the first row is written but not committed.
            db.transaction([&] {
                const int64_t id = insertRow(db, TavriMeasurementTable::description(),
                                             minimalMeasurement().toCompanion().columnMap());
                if (crashBeforeCommit)
                    raise(SIGKILL);
                insertRow(db, TavriLmapReportTable::description(),
                          toCompanion(TavriLmapReportEntity{id, "{}", false}).columnMap());
            });
        };
        // Three saves commit and the fourth dies halfway, so 3 measurements and 3 reports must
        // remain. A count of 4 and 3 would mean that half a save had survived.
        for (int i = 0; i < 3; ++i)
            save(false);
        save(true);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    auto state = runTask(db().run([](sql::Connection& c) {
        // integrity_check gives a single row saying ok when the file is sound, so the first row is
        // enough.
        return std::make_tuple(
            c.query("PRAGMA integrity_check").front().get("integrity_check"),
            c.query("SELECT count(*) AS n FROM tavri_measurement").front().get("n"),
            c.query("SELECT count(*) AS n FROM tavri_lmap_report").front().get("n"));
    }));
    EXPECT_EQ(std::get<0>(state), sql::Value("ok"));
    EXPECT_EQ(std::get<1>(state), sql::Value(int64_t{3}));
    EXPECT_EQ(std::get<2>(state), sql::Value(int64_t{3}));
}

TEST_F(StoreLifecycle, NewerFileIsRefusedEverywhereAndLeftUnchanged) {
    {
        sql::Connection raw(databasePath());
        // One above the 19 this store writes. The block closes the raw connection before the store
        // opens the same file.
        raw.setUserVersion(20);
    }
    // The watch starts before the statement, so the refusal has to reach a stream and a task
    // alike.
    auto labels = record(db().tavriMeasurementGroupLabelDao().getAllMeasurementGroupLabel());
    try {
        runTask(db().tavriLmapReportDao().getUnsentReports());
        FAIL() << "opened a file of version 20";
    } catch (const store::StoreOpenError& error) {
        EXPECT_NE(std::string(error.what()).find("version 20"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("19"), std::string::npos) << error.what();
    }
    ASSERT_TRUE(waitUntil([&] { return labels->events() == 1; }));
    ASSERT_EQ(labels->errors.size(), 1u);
    EXPECT_NE(labels->errors[0].find("version 20"), std::string::npos);
    // The store lets go of the file first; the version read afterwards shows that the refusal
    // wrote nothing.
    closeDb();
    EXPECT_EQ(userVersionOf(databasePath()), 20);
}

TEST_F(StoreLifecycle, FailedOpeningReachesEveryStatementAndStream) {
    auto options = this->options();
    options.databasePath = dir_.path();  // a folder: SQLite cannot open it
    db_ = std::make_unique<TavriDatabase>(options);
    auto labels = record(db().tavriMeasurementGroupLabelDao().getAllMeasurementGroupLabel());
    std::vector<std::string> errors;
    // Generic because the tasks give different result types. A task that succeeds still adds an
    // entry, so the count stays right and the text check below shows that an error was missing.
    auto capture = [&](auto task) {
        try {
            runTask(std::move(task));
            errors.emplace_back("<no error>");
        } catch (const std::exception& error) {
            errors.emplace_back(error.what());
        }
    };
    capture(db().run([](sql::Connection& c) { return c.userVersion(); }));
    capture(db().transaction([](sql::Connection&) {}));
    capture(db().tavriLmapReportDao().markReportAsSent(1));
    capture(db().tavriMeasurementGroupLabelDao().saveMeasurementGroupLabelToDatabase(
        TavriMeasurementGroupLabelCompanion::insert("u4pruy", "Casa")));
    ASSERT_TRUE(waitUntil([&] { return labels->events() == 1; }));
    errors.insert(errors.end(), labels->errors.begin(), labels->errors.end());
    // Four statements and one stream event.
    ASSERT_EQ(errors.size(), 5u);
    for (const auto& error : errors) {
        EXPECT_NE(error.find("Unable to open database file"), std::string::npos) << error;
        // Not only the same cause: the whole message must match for all five.
        EXPECT_EQ(error, errors.front());
    }
}

// A home folder of the test's own, with the desktop's list of user folders in its
// configuration folder; the variables it changes are restored at the end.
class DesktopHome {
  public:
    DesktopHome() {
        for (const char* name : kVariables) {
            // The text is copied into saved_, since a pointer from getenv() may no longer hold
            // once the environment changes. A variable that was not set is not saved and so stays
            // unset at the end.
            if (const char* value = std::getenv(name))
                saved_.emplace_back(name, value);
            unsetenv(name);
        }
        setenv("HOME", home_.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    }
    ~DesktopHome() {
        // Everything is cleared first, so a variable set by the test but absent before it does not
        // outlive it. This body runs before home_ is destroyed, so HOME no longer names that
        // folder when it goes.
        for (const char* name : kVariables)
            unsetenv(name);
        for (const auto& [name, value] : saved_)
            setenv(name.c_str(), value.c_str(), 1);
    }
    // A copy would restore the variables a second time, possibly while the first object is still
    // in use.
    DesktopHome(const DesktopHome&) = delete;
    DesktopHome& operator=(const DesktopHome&) = delete;

    // Writes user-dirs.dirs as the desktop's own tool does.
    void namesDocuments(const std::string& value) const {
        // The value is written as given: "$HOME/Documentos" keeps its $HOME, which the code that
        // reads the list has to resolve.
        std::filesystem::create_directories(home_ / ".config");
        std::ofstream(home_ / ".config" / "user-dirs.dirs")
            << "# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Área de trabalho\"\n"
            << "XDG_DOCUMENTS_DIR=\"" << value << "\"\n";
    }
    void placeDatabase(const std::filesystem::path& folder) const {
        std::filesystem::create_directories(home_ / folder);
        // An empty file is enough, as the tests that call this compare paths and never open the
        // database.
        std::ofstream(home_ / folder / "tavri_db.sqlite") << "";
    }
    std::filesystem::path operator/(const std::filesystem::path& child) const {
        return home_ / child;
    }

  private:
    // XDG_DOCUMENTS_DIR is cleared but not set again by the constructor; a test that wants it sets
    // it after creating the object.
    static constexpr const char* kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR"};
    TempDir home_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST(StoreFactory, OneInstanceInTheDocumentsFolderUntilClosed) {
    ensureCoreApplication();
    // Must exist before the first call of instance(), or the database would be placed in the real
    // user's folder.
    const DesktopHome home;
    // The space in the name checks that the path is taken whole.
    home.namesDocuments("$HOME/Meus Documentos");
    TavriDatabase& first = TavriDatabase::instance();
    EXPECT_EQ(&TavriDatabase::instance(), &first);
    EXPECT_EQ(runTask(first.run([](sql::Connection& c) { return c.userVersion(); })), 19);
    EXPECT_TRUE(std::filesystem::exists(home / "Meus Documentos" / "tavri_db.sqlite"));
    auto& registry = PortRegistry::instance();
    EXPECT_TRUE(registry.lookup("tavri.store/tavri_db"));
    EXPECT_TRUE(registry.lookup("tavri.store/tavri_db/control"));

    // Taken before the close, because `first` is not to be used once hasInstance() is false.
    const auto firstConnection = first.connection();
    runTask(first.close());
    // Both names must be free by the time close() completes; otherwise the second instance would
    // find the old worker's ports.
    EXPECT_FALSE(TavriDatabase::hasInstance());
    EXPECT_FALSE(registry.lookup("tavri.store/tavri_db"));
    EXPECT_FALSE(registry.lookup("tavri.store/tavri_db/control"));
    TavriDatabase& second = TavriDatabase::instance();
    EXPECT_NE(second.connection(), firstConnection);
    EXPECT_EQ(runTask(second.run([](sql::Connection& c) { return c.userVersion(); })), 19);
    runTask(second.close());
}

// The folder the desktop names, made when missing, unless a database already lies where
// earlier versions put it: that one stays in use.
TEST(StoreFactory, DocumentsFolderIsTheDesktopsOwn) {
    // Each row gives the starting state of a home folder and the folder that must win. In the
    // third, the list says Documentos but the only database is in Documents, so Documents is used;
    // in the fourth both hold one and the desktop's choice wins. In the last, the variable points
    // to a folder without a database and is passed over.
    const struct {
        const char* what;
        const char* named;  // nullptr: no list of user folders
        std::vector<std::filesystem::path> databasesIn;
        const char* oldVariable;  // the variable earlier versions read, relative to home
        std::filesystem::path expected;
    } cases[] = {
        {"a pt-BR desktop", "$HOME/Documentos", {}, nullptr, "Documentos"},
        {"no list of user folders", nullptr, {}, nullptr, "Documents"},
        {"a database in ~/Documents", "$HOME/Documentos", {"Documents"}, nullptr, "Documents"},
        {"a database in both",
         "$HOME/Documentos",
         {"Documents", "Documentos"},
         nullptr,
         "Documentos"},
        {"a database where the variable pointed",
         "$HOME/Documentos",
         {"Meus Documentos"},
         "Meus Documentos",
         "Meus Documentos"},
        {"the variable without a database",
         "$HOME/Documentos",
         {},
         "Meus Documentos",
         "Documentos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new home for each row, because folders made for one row would change the choice in the
        // next.
        const DesktopHome home;
        if (c.named)
            home.namesDocuments(c.named);
        for (const auto& folder : c.databasesIn)
            home.placeDatabase(folder);
        // Set after the home is built, since its constructor clears this variable.
        if (c.oldVariable)
            setenv("XDG_DOCUMENTS_DIR", (home / c.oldVariable).c_str(), 1);
        EXPECT_EQ(defaultDatabasePath(), home / c.expected / "tavri_db.sqlite");
        // Asking for the path also makes the folder, even when no database is there yet.
        EXPECT_TRUE(std::filesystem::is_directory(home / c.expected));
        // Where ~/Documents is neither the answer nor prepared by the row, merely looking for an
        // old database must not create it.
        if (c.expected != "Documents" && c.databasesIn.empty()) {
            EXPECT_FALSE(std::filesystem::exists(home / "Documents"));
        }
    }
}

TEST(StoreFactory, NoHomeNoDocumentsFolder) {
    // Saves the two variables removed next, so they come back when the test ends.
    const DesktopHome home;
    unsetenv("HOME");
    unsetenv("XDG_CONFIG_HOME");
    try {
        defaultDatabasePath();
        ADD_FAILURE() << "no folder, no error";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Unable to get application documents directory");
    }
}

TEST_F(StoreLifecycle, TemporaryDirectoryIsSetOnceByTheFirstSuccessfulOpening) {
    // SQLite keeps this directory in one variable for the whole process, so the first opening can
    // be observed only if no earlier test has set it.
    if (sqliteTemporaryDirectoryIsSet())
        GTEST_SKIP() << "another test of this process already set it";
    auto none = options();
    none.temporaryFolder = [] { return std::optional<std::filesystem::path>(); };
    db_ = std::make_unique<TavriDatabase>(none);
    try {
        runTask(db().run([](sql::Connection& c) { return c.userVersion(); }));
        FAIL();
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Unable to get temporary directory");
    }
    closeDb();
    // A failed opening leaves the directory unset, so the next opening asks again.
    EXPECT_FALSE(sqliteTemporaryDirectoryIsSet());

    int asked = 0;
    auto counting = options();
    counting.temporaryFolder = [&] {
        ++asked;
        return std::optional<std::filesystem::path>(dir_.path());
    };
    // The first opening asks for the folder and sets it; the second finds it set, so asked stays
    // at 1 although the database was opened twice.
    for (int opening = 0; opening < 2; ++opening) {
        db_ = std::make_unique<TavriDatabase>(counting);
        EXPECT_EQ(runTask(db().run([](sql::Connection& c) { return c.userVersion(); })), 19);
        closeDb();
    }
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(std::string(sqlite3_temp_directory), dir_.path().string());
}

TEST_F(StoreLifecycle, ConnectionsOfOneProcessShareOneWorker) {
    // Built from the same options as db(), and so meant to end up at the same worker name.
    TavriDatabase second(options());
    EXPECT_EQ(runTask(db().run([](sql::Connection& c) { return c.userVersion(); })), 19);
    const auto worker = PortRegistry::instance().lookup(workerName_);
    auto seen = record(second.tavriMeasurementGroupLabelDao().getAllMeasurementGroupLabel());
    // The first value is the state before the save. Waiting for it here makes the second one
    // surely the result of the change.
    ASSERT_TRUE(waitUntil([&] { return seen->values.size() == 1; }));
    EXPECT_EQ(PortRegistry::instance().lookup(workerName_), worker);

    runTask(db().tavriMeasurementGroupLabelDao().saveMeasurementGroupLabelToDatabase(
        TavriMeasurementGroupLabelCompanion::insert("u4pruy", "Casa")));
    // A change made through one connection reaches the watchers of the other.
    ASSERT_TRUE(waitUntil([&] { return seen->values.size() == 2; }));
    EXPECT_EQ(seen->values[1].size(), 1u);
    closeDb();
    // One of two connections has closed, so the worker stays under the same port.
    EXPECT_EQ(PortRegistry::instance().lookup(workerName_), worker);
    // No report was ever saved, so there is nothing to mark and the result is 0. The call shows
    // that the remaining connection still works.
    EXPECT_EQ(runTask(second.tavriLmapReportDao().markReportAsSent(1)), 0);
    seen->subscription.cancel();
    runTask(second.close());
    // With the last connection gone the name is free again.
    EXPECT_FALSE(PortRegistry::instance().lookup(workerName_));
}

TEST_F(StoreLifecycle, ClosingBeforeTheOpeningEndedWaitsForItAndStopsTheWorker) {
    auto pending = db().run([](sql::Connection& c) { return c.userVersion(); });
    runTask(db().close());
    EXPECT_EQ(runTask(std::move(pending)), 19);  // a statement sent before the close still runs
    // No wait is needed before this lookup: the name must be gone once close() has completed.
    EXPECT_FALSE(PortRegistry::instance().lookup(workerName_));
    EXPECT_THROW(runTask(db().run([](sql::Connection& c) { return c.userVersion(); })),
                 store::StoreOpenError);
}

// A save of a label row of its own, and the re-run of a watched query, as raw jobs.
store::Job labelSave(std::atomic<int>& saves) {
    // Counts on through the whole process, giving place1, place2 and so on, so no two of these
    // jobs write the same geohash, even when a loop saves to one file again.
    static std::atomic<int> keys{0};
    store::Job job;
    // The counter is held by reference and has to outlive the job. It rises only after the insert,
    // so a failed insert is not counted as a save.
    job.run = [&saves, key = "place" + number::integerText(++keys)](sql::Connection& c) {
        c.execute("INSERT INTO tavri_measurement_group_label (group_geohash, label) VALUES (?, ?)",
                  {key, std::string("Casa")});
        ++saves;
    };
    return job;
}
store::Job watchedRerun(std::atomic<int>& reruns) {
    store::Job job;
    // Marks work whose result matters only to a listener, which the worker may drop; the saves
    // above leave this unset and must run.
    job.discardable = true;
    job.run = [&reruns](sql::Connection&) { ++reruns; };
    return job;
}
int64_t labelRows(const std::filesystem::path& path) {
    sql::Connection raw(path);
    return std::get<int64_t>(
        raw.query("SELECT count(*) AS n FROM tavri_measurement_group_label").front().get("n"));
}

TEST_F(StoreLifecycle, DestroyingWithoutClosingNeverWaitsAndTheWorkerFinishesOnItsOwn) {
    for (bool duringOpening : {true, false}) {
        SCOPED_TRACE(duringOpening ? "destroyed while opening" : "destroyed during an upgrade");
        std::promise<void> release;
        // Shared, so that the opening strategy can hold its own copy; a plain future cannot be
        // copied.
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> upgrading{false}, upgraded{false};
        store::StoreOptions options;
        options.databasePath = [path = databasePath()] { return path; };
        options.workerName = workerName_;
        options.openStrategy = [&, released](sql::Connection& c) {
            upgrading = true;
            // The wait has a limit, so the worker ends even if the test fails before releasing it.
            released.wait_for(10s);  // a long upgrade
            openStoreFile(c);
            upgraded = true;
        };
        std::atomic<int> saves{0}, reruns{0};
        auto connection = store::StoreConnection::create(options);
        if (duringOpening) {
            // In this round the gate is already open and the connection is destroyed while its own
            // opening is under way.
            release.set_value();
            settle(1ms);  // the opening starts on this turn of the loop
        } else {
            // In this round a save is queued and the worker is known to be inside the upgrade, so
            // the destruction meets a worker that is truly busy.
            connection->submit(labelSave(saves));
            ASSERT_TRUE(waitUntil([&] { return upgrading.load(); }));
        }
        connection->submit(labelSave(saves));
        connection->submit(watchedRerun(reruns));
        connection.reset();
        if (!duringOpening) {
            EXPECT_FALSE(upgraded);  // the destruction did not wait for the worker
            release.set_value();
        }
        // The worker runs the saves, drops the re-run nobody listens to, and ends by itself.
        const int expected = duringOpening ? 1 : 2;
        ASSERT_TRUE(waitUntil([&] { return saves == expected; }));
        ASSERT_TRUE(waitUntil([&] { return !PortRegistry::instance().lookup(workerName_); }));
        // The strategy and the jobs refer to variables of this round, so the worker has to be
        // finished before they are destroyed.
        EXPECT_TRUE(store::shutdownStoreWorkers(5s));
        EXPECT_EQ(saves, expected);
        EXPECT_EQ(reruns, 0);
    }
    // One save from the first round and two from the second, all in the same file.
    EXPECT_EQ(labelRows(databasePath()), 3);
}

TEST_F(StoreLifecycle, ShutdownRunsTheQueuedSavesDropsTheRerunsAndClosesTheFile) {
    std::atomic<int> saves{0}, reruns{0};
    // Opens the store first, so the shutdown meets a running worker and not an opening.
    EXPECT_EQ(runTask(db().run([](sql::Connection& c) { return c.userVersion(); })), 19);
    // The worker is busy until the shutdown begins; a save and a re-run wait behind it.
    auto busy = db().run([](sql::Connection&) {
        // Holds the worker until the shutdown is seen, for at most 10000 naps of 1 ms, so a
        // failing run ends too. The returned flag, checked below, proves that the two jobs were
        // still queued when the shutdown began.
        for (int i = 0; i < 10000 && !store::detail::storeShutdownRunning(); ++i)
            std::this_thread::sleep_for(1ms);
        return store::detail::storeShutdownRunning();
    });
    db().connection()->submit(labelSave(saves));
    db().connection()->submit(watchedRerun(reruns));
    // A database still open at the exit is shut down under it.
    EXPECT_TRUE(store::shutdownStoreWorkers(10s));
    EXPECT_TRUE(runTask(std::move(busy)));
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(reruns, 0);
    EXPECT_FALSE(PortRegistry::instance().lookup(workerName_));
    EXPECT_FALSE(PortRegistry::instance().lookup(workerName_ + "/control"));
    // The old database object does not start a worker again by itself; it has to be closed and
    // replaced.
    EXPECT_THROW(runTask(db().run([](sql::Connection& c) { return c.userVersion(); })),
                 store::StoreOpenError);
    closeDb();
    EXPECT_EQ(labelRows(databasePath()), 1);

    // After the shutdown a new database starts a new worker.
    EXPECT_EQ(runTask(db().run([](sql::Connection& c) { return c.userVersion(); })), 19);
}

TEST_F(StoreLifecycle, ShutdownStopsAStatementStillRunningAtItsLimit) {
    std::atomic<bool> started{false};
    EXPECT_EQ(runTask(db().run([](sql::Connection& c) { return c.userVersion(); })), 19);
    auto endless = db().transaction([&](sql::Connection& c) {
        c.execute(
            "INSERT INTO tavri_measurement_group_label (group_geohash, label) VALUES "
            "('u4pruy', 'Casa')");
        // Set after the insert, so the shutdown begins with a written but uncommitted row that has
        // to be undone.
        started = true;
        // The recursion has no end condition, so the count never finishes and only an interrupt
        // can stop it.
        return c.query(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
            "SELECT count(*) AS n FROM n");
    });
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));
    // Far shorter than the statement would need: once the 50 ms are over, the statement is
    // interrupted.
    EXPECT_TRUE(store::shutdownStoreWorkers(50ms));
    try {
        runTask(std::move(endless));
        FAIL() << "the endless statement ended";
    } catch (const sql::SqliteError& error) {
        EXPECT_EQ(error.primaryCode(), SQLITE_INTERRUPT) << error.what();
    }
    closeDb();
    // Its transaction was rolled back.
    EXPECT_EQ(labelRows(databasePath()), 0);
}

TEST_F(StoreLifecycle, WorkerBusyWithALongOpeningStillAnswersAndAccepts) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    store::StoreOptions options;
    options.databasePath = [path = databasePath()] { return path; };
    options.workerName = workerName_;
    // Far below the 5 s opening, yet room for a loaded machine's scheduling.
    options.connectLimit = 500ms;
    options.pingLimit = 500ms;
    options.openStrategy = [released](sql::Connection& c) {
        released.wait_for(5s);  // a long upgrade
        openStoreFile(c);
    };
    auto version = [](sql::Connection& c) { return c.userVersion(); };
    auto first = store::StoreConnection::create(options);
    auto firstVersion = store::detail::JobAwaiter<int>(first, version);
    // The job is passed as a parameter because parameters are kept in the coroutine's frame. A
    // capture would live in this temporary lambda and be gone before the coroutine resumes.
    auto waitFirst = [](store::detail::JobAwaiter<int> job) -> QCoro::Task<int> {
        co_return co_await job;
    }(firstVersion);
    // The gate is still closed, so the connection counts as open as soon as the worker has
    // accepted it, before the file is ready.
    ASSERT_TRUE(waitUntil([&] { return first->state() == store::StoreConnection::State::open; }));

    auto& registry = PortRegistry::instance();
    auto control =
        std::dynamic_pointer_cast<store::ControlPort>(registry.lookup(workerName_ + "/control"));
    ASSERT_TRUE(control);
    // Answered within 500 ms while the opening strategy is still blocking, so a long upgrade is
    // not taken for a dead worker.
    EXPECT_TRUE(control->ping(500ms));
    const auto worker = registry.lookup(workerName_);
    auto second = store::StoreConnection::create(options);
    ASSERT_TRUE(waitUntil([&] { return second->state() == store::StoreConnection::State::open; }));
    EXPECT_EQ(registry.lookup(workerName_), worker);  // no second worker

    // Released only after both connections are open; the first statement, sent long before, now
    // gets its answer.
    release.set_value();
    EXPECT_EQ(runTask(std::move(waitFirst)), 19);
    auto secondVersion = [](std::shared_ptr<store::StoreConnection> c) -> QCoro::Task<int> {
        store::detail::JobAwaiter<int> job(c, [](sql::Connection& db) { return db.userVersion(); });
        co_return co_await job;
    }(second);
    EXPECT_EQ(runTask(std::move(secondVersion)), 19);
}

// Ports left behind by a worker that is gone (or one that never accepts).
struct StuckPort : store::WorkerPort {
    std::atomic<int> calls{0};
    std::chrono::milliseconds lastLimit{0};
    std::shared_ptr<store::WorkerLink> connect(const store::ConnectRequest&,
                                               std::chrono::milliseconds limit) override {
        ++calls;
        lastLimit = limit;
        // Uses up the whole limit and then gives no link, as a worker that never accepts would
        // look to its caller.
        std::this_thread::sleep_for(limit);
        return nullptr;
    }
};
struct SilentControl : store::ControlPort {
    explicit SilentControl(bool answers) : answers(answers) {}
    // True plays a live worker that replies at once; false plays a dead one, where the caller
    // waits out the full limit.
    bool answers;
    std::atomic<int> calls{0};
    std::chrono::milliseconds lastLimit{0};
    bool ping(std::chrono::milliseconds limit) override {
        ++calls;
        lastLimit = limit;
        if (!answers)
            std::this_thread::sleep_for(limit);
        return answers;
    }
};

TEST_F(StoreLifecycle, StaleWorkerNameIsRemovedAndANewWorkerStarted) {
    auto stuck = std::make_shared<StuckPort>();
    auto silent = std::make_shared<SilentControl>(false);
    auto& registry = PortRegistry::instance();
    // Both names are taken before the store opens, so the opening has to deal with them first.
    ASSERT_TRUE(registry.registerPort(workerName_, stuck));
    ASSERT_TRUE(registry.registerPort(workerName_ + "/control", silent));
    auto options = this->options();
    options.connectLimit = 60ms;
    options.pingLimit = 25ms;
    db_ = std::make_unique<TavriDatabase>(options);
    EXPECT_EQ(runTask(db().run([](sql::Connection& c) { return c.userVersion(); })), 19);
    // One connect attempt of 60 ms fails, then one ping of 25 ms goes unanswered; that is enough
    // to replace the worker, with no further retry.
    EXPECT_EQ(stuck->calls, 1);
    EXPECT_EQ(stuck->lastLimit, 60ms);
    EXPECT_EQ(silent->calls, 1);
    EXPECT_EQ(silent->lastLimit, 25ms);
    // Both names now lead to the new worker. Replacing only one of them would leave a port that
    // does not answer.
    EXPECT_NE(registry.lookup(workerName_), stuck);
    EXPECT_NE(registry.lookup(workerName_ + "/control"), silent);
}

TEST_F(StoreLifecycle, LiveWorkerThatNeverAcceptsEndsTheOpeningAfterItsRetries) {
    auto stuck = std::make_shared<StuckPort>();
    auto alive = std::make_shared<SilentControl>(true);
    auto& registry = PortRegistry::instance();
    ASSERT_TRUE(registry.registerPort(workerName_, stuck));
    ASSERT_TRUE(registry.registerPort(workerName_ + "/control", alive));
    auto options = this->options();
    options.connectLimit = 10ms;
    options.maxRetries = 3;
    db_ = std::make_unique<TavriDatabase>(options);
    try {
        runTask(db().run([](sql::Connection& c) { return c.userVersion(); }));
        FAIL();
    } catch (const store::StoreOpenError& error) {
        EXPECT_NE(std::string(error.what()).find("after 3 retries"), std::string::npos)
            << error.what();
    }
    // The first attempt and the 3 retries.
    EXPECT_EQ(stuck->calls, 4);
    EXPECT_EQ(registry.lookup(workerName_), stuck);  // a live worker keeps its name
    // No worker stands behind these ports to take the names out at its end, so the test does it.
    registry.remove(workerName_);
    registry.remove(workerName_ + "/control");
}

TEST(StoreWorkerStart, OnlyOneOfTwoRacingWorkersRegisters) {
    TempDir dir;
    const std::string name = "test/race/tavri_db";
    auto a = store::startStoreWorker(name, dir / "db.sqlite", openStoreFile);
    // Both are started under one name before either is waited for, so their registrations can
    // overlap.
    auto b = store::startStoreWorker(name, dir / "db.sqlite", openStoreFile);
    ASSERT_EQ(a.port.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(b.port.wait_for(5s), std::future_status::ready);
    auto portA = a.port.get();
    auto portB = b.port.get();
    // Exactly one port is set. The loser's future becomes ready as well, but with an empty port,
    // so the caller is not left waiting.
    ASSERT_NE(static_cast<bool>(portA), static_cast<bool>(portB));
    auto& winner = portA ? a : b;
    auto& loser = portA ? b : a;
    // The losing worker ends by itself; nobody has to tell it to stop.
    loser.join();
    auto link = (portA ? portA : portB)->connect({dir / "db.sqlite", {}}, 1s);
    ASSERT_TRUE(link);
    std::promise<bool> last;
    // The winner runs until its last link is gone, so a link is made and then given up. The
    // callback tells whether it was the last, and waiting for that answer keeps `last` alive until
    // it has been set.
    link->disconnect([&](bool wasLast) { last.set_value(wasLast); });
    EXPECT_TRUE(last.get_future().get());
    // Joined before the lookup, so the name is checked after the worker's thread has ended.
    winner.join();
    EXPECT_FALSE(PortRegistry::instance().lookup(name));
}

}  // namespace
}  // namespace tavri::test

/*
 * Checks a database connection against real SQLite files made in temporary folders. The fixture
 * opens one database with a single untyped column, and values() reads it back in insertion order,
 * so a test writes through execute() or transaction() and compares what is left in the table. The
 * last test looks at the files themselves and the permissions they get.
 */
#include "tavri_database/sql.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace tavri::sql {
namespace {

// Permission bits of `path`, or -1 when it does not exist.
int modeOf(const std::filesystem::path& path) {
    // The mask drops the file type bits that st_mode also carries, so a regular file compares
    // directly with 0600.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// A permissive umask for the test's duration.
struct Umask {
    // umask() sets the new mask and returns the old one in a single call. Under 022 a file
    // requested as 0644 stays readable by others, so a 0600 seen later does not come from the
    // mask.
    mode_t saved = ::umask(022);
    ~Umask() { ::umask(saved); }
};

struct SqlLayer : ::testing::Test {
    test::TempDir dir;
    Connection db{dir / "plain.sqlite"};
    SqlLayer() { db.execute("CREATE TABLE t (v)"); }
    std::vector<Value> values() {
        std::vector<Value> out;
        for (const auto& row : db.query("SELECT v FROM t ORDER BY rowid"))
            out.push_back(row.get("v"));
        return out;
    }
};

TEST_F(SqlLayer, ValuesComeBackAsBound) {
    // Each value breaks if converted on the way: -9007199254740993 lies just past what a double
    // holds exactly, and the first string has a zero byte inside, so its length of 22 is given
    // explicitly.
    const std::vector<Value> bound = {nullptr, int64_t{-9007199254740993}, 0.1,
                                      std::string("a\0b'; DROP TABLE t; --", 22),
                                      std::string("ção")};
    for (const auto& value : bound)
        db.execute("INSERT INTO t VALUES (?)", {value});
    EXPECT_EQ(values(), bound);
}

TEST_F(SqlLayer, MisuseIsRefusedBeforeRunning) {
    EXPECT_THROW(db.execute("INSERT INTO t VALUES (?)", {int64_t{1}, int64_t{2}}), SqliteError);
    EXPECT_THROW(db.execute("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)"), SqliteError);
    EXPECT_THROW(db.execute("INSERT INTO nowhere VALUES (1)"), SqliteError);
    EXPECT_TRUE(values().empty());
    db.execute("INSERT INTO t VALUES (3);  ");  // a closing semicolon is fine
    EXPECT_EQ(values().size(), 1u);
}

// The log learns which statement failed; a person is told only why.
TEST_F(SqlLayer, AFailureNamesItsStatementButItsCauseStandsAlone) {
    // Opening reads nothing yet, so the constructor passes; the first statement that needs the
    // header fails.
    std::ofstream(dir / "not-ours.sqlite") << std::string(8192, 'x');
    Connection notOurs(dir / "not-ours.sqlite");
    const struct {
        Connection* connection;
        const char* statement;
        const char* cause;
    } cases[] = {
        {&notOurs, "PRAGMA user_version", "file is not a database"},        // fails as it runs
        {&db, "INSERT INTO nowhere VALUES (1)", "no such table: nowhere"},  // as it is prepared
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        try {
            c.connection->execute(c.statement);
            ADD_FAILURE() << "it ran";
        } catch (const SqliteError& error) {
            EXPECT_EQ(std::string(error.what()),
                      std::string(c.cause) + " (in \"" + c.statement + "\")");
            EXPECT_EQ(failureCause(std::current_exception()), c.cause);
        }
    }
    EXPECT_EQ(failureCause(std::make_exception_ptr(std::runtime_error("disk gone"))), "disk gone");
}

TEST_F(SqlLayer, NestedTransactionUndoesOnlyItsOwnPart) {
    db.transaction([&] {
        db.execute("INSERT INTO t VALUES (?)", {int64_t{1}});
        // The inner exception is caught here, inside the outer transaction, which goes on: 1 and 3
        // are kept and 2 is undone.
        EXPECT_THROW(db.transaction([&] {
            db.execute("INSERT INTO t VALUES (?)", {int64_t{2}});
            throw std::runtime_error("inner fails");
        }),
                     std::runtime_error);
        db.execute("INSERT INTO t VALUES (?)", {int64_t{3}});
    });
    EXPECT_EQ(values(), (std::vector<Value>{int64_t{1}, int64_t{3}}));
    EXPECT_THROW(db.transaction([&] {
        db.execute("INSERT INTO t VALUES (?)", {int64_t{4}});
        throw std::runtime_error("outer fails");
    }),
                 std::runtime_error);
    EXPECT_FALSE(db.inTransaction());
    EXPECT_EQ(values().size(), 2u);
}

TEST(SqlFiles, DatabaseAndJournalsArePrivateToTheUser) {
    Umask permissive;
    test::TempDir dir;
    const auto path = dir / "private.sqlite";
    auto beside = [&](const char* suffix) { return std::filesystem::path(path.string() + suffix); };
    {
        Connection db(path);
        EXPECT_EQ(modeOf(path), 0600);
        db.execute("CREATE TABLE t (v)");
        db.transaction([&] {
            db.execute("INSERT INTO t VALUES (1)");
            // Checked inside the transaction because the rollback journal is deleted at commit.
            EXPECT_EQ(modeOf(beside("-journal")), 0600);
        });
        db.query("PRAGMA journal_mode = WAL");
        db.execute("INSERT INTO t VALUES (2)");
        // Both files are looked at while db is open, since closing the last connection removes
        // them.
        EXPECT_EQ(modeOf(beside("-wal")), 0600);
        EXPECT_EQ(modeOf(beside("-shm")), 0600);
    }
    // A file an older program left readable by others is narrowed when opened.
    const auto old = dir / "old.sqlite";
    std::ofstream(old).close();
    std::filesystem::permissions(old, std::filesystem::perms(0644));
    ASSERT_EQ(modeOf(old), 0644);
    Connection reopened(old);
    EXPECT_EQ(modeOf(old), 0600);
}

}  // namespace
}  // namespace tavri::sql

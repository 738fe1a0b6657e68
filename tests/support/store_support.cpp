/*
 * Gives each test its own database, opened on first use and closed with the fixture, plus SQL
 * scripts run straight on a connection.
 */
#include "support/store_support.h"

#include "tavri_common/logging.h"
#include "tavri_common/number.h"

#include <sqlite3.h>

#include <fstream>
#include <iterator>

namespace tavri::test {

std::string errorText(std::exception_ptr error) {
    return describeException(error);
}

std::filesystem::path storeFixture(int version) {
    return std::filesystem::path(TAVRI_STORE_FIXTURES_DIR) /
           ("v" + number::integerText(version) + ".sql");
}

void runScript(sql::Connection& db, const std::filesystem::path& path) {
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    const std::string script((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    char* error = nullptr;
    // Runs the script's statements in turn and stops at the first that fails, leaving the earlier
    // ones' effects unless the script uses a transaction.
    const int rc = sqlite3_exec(db.handle(), script.c_str(), nullptr, nullptr, &error);
    // Copied before the free, since SQLite owns the buffer; it stays null on success, and freeing
    // null does nothing.
    const std::string message = error ? error : "";
    sqlite3_free(error);
    ASSERT_EQ(rc, SQLITE_OK) << path << ": " << message;
}

StoreFixture::StoreFixture() {
    ensureCoreApplication();
    // Set only while a test is current, so the fixture must be constructed by the test runner.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    workerName_ = std::string("test/") + info->test_suite_name() + "." + info->name() + "/tavri_db";
}

StoreFixture::~StoreFixture() {
    closeDb();
}

TavriDatabaseOptions StoreFixture::options() const {
    TavriDatabaseOptions options;
    options.databasePath = databasePath();
    options.workerName = workerName_;
    return options;
}

TavriDatabase& StoreFixture::db() {
    if (!db_)
        db_ = std::make_unique<TavriDatabase>(options());
    return *db_;
}

void StoreFixture::closeDb() {
    if (!db_)
        return;
    // The close task is run to its end before the object goes; a later db() opens the same file
    // again.
    runTask(db_->close());
    db_.reset();
}

TavriMeasurementEntity minimalMeasurement(int64_t epochMillis) {
    TavriMeasurementEntity m;
    m.dataMedicao = DateTime::utcFromMillis(epochMillis);
    m.dataCollector = DateTime::utcFromMillis(epochMillis + 1000);
    return m;
}

}  // namespace tavri::test

/*
 * Gives a store test its database, opened at the first db() call under a worker name built from
 * the running test's suite and name. The destructor closes it; after an explicit closeDb() the
 * next db() builds a new one from options().
 */
#include "store_test_support.h"

#include "tavri_common/logging.h"

namespace tavri::test {

std::string errorText(std::exception_ptr error) {
    return describeException(error);
}

StoreFixture::StoreFixture() {
    ensureCoreApplication();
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
    // Running the close to its end before the reset leaves db_ null, so a second call returns
    // early.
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

// Helpers of the tests that read a real store: a database in a temporary folder, stream
// recorders and SQL scripts run on a file.
#pragma once

#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "tavri_database/tavri_database.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavri::test {

std::string errorText(std::exception_ptr error);

template <typename T>
struct StreamRecord {
    std::vector<T> values;
    std::vector<std::string> errors;
    store::Subscription subscription;
    size_t events() const { return values.size() + errors.size(); }
};

template <typename T>
std::shared_ptr<StreamRecord<T>> record(const store::QueryStream<T>& stream) {
    auto record = std::make_shared<StreamRecord<T>>();
    std::weak_ptr<StreamRecord<T>> weak = record;
    record->subscription = stream.listen(
        [weak](const T& value) {
            if (auto r = weak.lock())
                r->values.push_back(value);
        },
        [weak](std::exception_ptr error) {
            if (auto r = weak.lock())
                r->errors.push_back(errorText(error));
        });
    return record;
}

// The first value or error a stream gives (an error is thrown as std::runtime_error).
template <typename T>
T firstValue(const store::QueryStream<T>& stream) {
    auto r = record(stream);
    EXPECT_TRUE(waitUntil([&] { return r->events() > 0; }));
    if (!r->errors.empty())
        throw std::runtime_error(r->errors.front());
    return r->values.at(0);
}

// The store's hand-written file of schema `version` (tests/tavri_database/fixtures).
std::filesystem::path storeFixture(int version);

// Runs a hand-written SQL script (fixtures of old and current store files) on `db`;
// a failure is a fatal test failure naming the file and SQLite's message.
void runScript(sql::Connection& db, const std::filesystem::path& path);

// A store file of its own in a temporary folder, served under a worker name of its own.
class StoreFixture : public ::testing::Test {
  protected:
    StoreFixture();
    ~StoreFixture() override;

    TavriDatabaseOptions options() const;
    std::filesystem::path databasePath() const { return dir_ / "tavri_db.sqlite"; }
    // The test's database, made on first use.
    TavriDatabase& db();
    void closeDb();

    TempDir dir_;
    std::string workerName_;
    std::unique_ptr<TavriDatabase> db_;
};

// A measurement with only the two dates set.
TavriMeasurementEntity minimalMeasurement(int64_t epochMillis = 1714566600000);

}  // namespace tavri::test

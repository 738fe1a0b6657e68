/*
 * Runs the repository against a real database file in a temporary directory and checks what its
 * saves, watches and label updates leave behind. Each test gets its own database and worker name,
 * and asynchronous work is driven to its end with runTask on the event loop. Data goes in through
 * the repository's save methods and comes back through query streams, from which the helpers take
 * the first suitable value.
 */
#include "tavri_core/tavri_database_repository.h"

#include "support/run_task.h"
#include "support/temp_dir.h"
#include "tavri_common/async/replay_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavri {
namespace {

using test::runTask;

// 2024-05-01T12:30:00Z in milliseconds. The tests place their rows by adding offsets to it.
constexpr int64_t kMay2024 = 1714566600000;

// The collector's date is set one second after the measurement's, so a mix-up of the two columns
// would show in a comparison.
TavriMeasurementEntity measurementAt(int64_t epochMillis, double latitude, double longitude,
                                     double downloadBps = 1e6) {
    TavriMeasurementEntity m;
    m.dataMedicao = DateTime::utcFromMillis(epochMillis);
    m.dataCollector = DateTime::utcFromMillis(epochMillis + 1000);
    m.latitude = latitude;
    m.longitude = longitude;
    m.downloadBps = downloadBps;
    return m;
}

// The text is captured by value because the builder runs later, once the save knows the id of the
// new measurement.
TavriDatabaseRepository::ReportBuilder reportOf(std::string text) {
    return [text](int64_t id) { return TavriLmapReportEntity{id, text, false}; };
}

// A row without an id becomes -1, which makes the comparison fail instead of throwing on an empty
// optional.
std::vector<int64_t> idsOf(const std::vector<TavriMeasurementEntity>& rows) {
    std::vector<int64_t> ids;
    for (const auto& row : rows)
        ids.push_back(row.id.value_or(-1));
    return ids;
}

// The first value of a stream that satisfies `wanted`, waited for on the event loop.
template <typename T>
T firstValueWhere(const store::QueryStream<T>& stream, std::function<bool(const T&)> wanted) {
    // Both callbacks hold copies of this result and the coroutine awaits another, so they must
    // share one state. The subscription stays alive until runTask has returned, because a stream
    // nobody listens to would leave the wait without an end.
    AsyncResult<T> found;
    auto subscription = stream.listen(
        [found, wanted](const T& value) mutable {
            if (wanted(value))
                found.set(value);
        },
        [found](std::exception_ptr error) mutable { found.fail(error); });
    return runTask([found]() -> QCoro::Task<T> { co_return co_await found; });
}

template <typename T>
T firstValue(const store::QueryStream<T>& stream) {
    return firstValueWhere<T>(stream, [](const T&) { return true; });
}

// The directory is declared before the database and so is destroyed after it: the file is closed
// before its directory goes. The destructor waits for close() on the event loop while both members
// still exist.
class DatabaseRepository : public ::testing::Test {
  protected:
    DatabaseRepository() {
        test::ensureCoreApplication();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        TavriDatabaseOptions options;
        options.databasePath = dir_ / "tavri_db.sqlite";
        options.workerName = std::string("test/core/") + info->name();
        database_ = std::make_unique<TavriDatabase>(options);
    }
    ~DatabaseRepository() override { runTask(database_->close()); }

    // The upper bound, twice kMay2024, falls in 2078, so the range holds every date these tests
    // use.
    std::vector<TavriMeasurementEntity> allRows() const {
        return firstValue(repository().getMeasurementsFromDatabaseByDate(
            DateTime::utcFromMillis(0), DateTime::utcFromMillis(kMay2024 * 2)));
    }
    // A new repository is made for each call and often dies with the statement. Streams taken from
    // it are still listened to afterwards, so they may depend on the database but not on the
    // repository object.
    TavriDatabaseRepository repository() const { return TavriDatabaseRepository(*database_); }

    test::TempDir dir_;
    std::unique_ptr<TavriDatabase> database_;
};

TEST_F(DatabaseRepository, AMeasurementIsStoredWithItsReportOrNotAtAll) {
    struct Case {
        const char* name;
        TavriDatabaseRepository::ReportBuilder builder;
    };
    // Both failures come after the measurement has its id, since the builder receives that id. An
    // empty table afterwards therefore means the insert was rolled back, not that it was never
    // tried.
    const Case failing[] = {
        {"the report builder throws",
         [](int64_t) -> TavriLmapReportEntity { throw std::runtime_error("no report"); }},
        // No such measurement: the report's insert fails after the measurement's.
        {"the report insert fails",
         [](int64_t id) {
             return TavriLmapReportEntity{id + 1000, "{}", false};
         }},
    };
    for (const Case& c : failing) {
        EXPECT_ANY_THROW(runTask(
            repository().saveCompleteMeasurement(measurementAt(kMay2024, -23.5, -46.6), c.builder)))
            << c.name;
        EXPECT_TRUE(allRows().empty()) << c.name;
        EXPECT_TRUE(runTask(repository().getUnsentReports()).empty()) << c.name;
    }

    const int64_t id = runTask(repository().saveCompleteMeasurement(
        measurementAt(kMay2024, -23.5, -46.6), reportOf(R"({"date":"x"})")));
    EXPECT_EQ(idsOf(allRows()), std::vector<int64_t>{id});
    EXPECT_EQ(runTask(repository().getUnsentReports()),
              (std::vector<TavriLmapReportEntity>{{id, R"({"date":"x"})", false}}));

    // The upload marks a report as sent on the repository's database.
    EXPECT_EQ(runTask(repository().database().tavriLmapReportDao().markReportAsSent(id)), 1);
    EXPECT_TRUE(runTask(repository().getUnsentReports()).empty());
}

TEST_F(DatabaseRepository, TheLastMeasurementWatchEmitsTheSavedRow) {
    using Rows = std::vector<TavriMeasurementEntity>;
    auto watch = repository().getLastMeasurement();
    EXPECT_TRUE(firstValue(watch).empty());

    AsyncResult<Rows> saved;
    // A watch first emits the present state, here an empty list. Skipping empty lists keeps that
    // emission from completing the wait before the save.
    auto subscription = watch.listen([saved](const Rows& rows) mutable {
        if (!rows.empty())
            saved.set(rows);
    });
    const int64_t id = runTask(repository().saveCompleteMeasurement(
        measurementAt(kMay2024, -23.5, -46.6, 42e6), reportOf("{}")));
    const Rows rows = runTask([saved]() -> QCoro::Task<Rows> { co_return co_await saved; });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, id);
    EXPECT_EQ(rows[0].downloadBps, 42e6);
    EXPECT_EQ(rows[0].dataMedicao, DateTime::utcFromMillis(kMay2024));
}

TEST_F(DatabaseRepository, PlacesAndTheirLabels) {
    // The two home positions differ by 0.00001 degrees, about a metre, and share a place. The last
    // home row comes a full day later, so a one-hour range leaves it out.
    const int64_t home = runTask(repository().saveMeasurementToDatabase(
        measurementAt(kMay2024, -23.55052, -46.63331, 10e6)));
    const int64_t homeAgain = runTask(repository().saveMeasurementToDatabase(
        measurementAt(kMay2024 + 60'000, -23.55053, -46.63332, 30e6)));
    runTask(repository().saveMeasurementToDatabase(
        measurementAt(kMay2024 + 120'000, -22.90685, -43.17290, 50e6)));  // another city
    const int64_t homeLater = runTask(repository().saveMeasurementToDatabase(
        measurementAt(kMay2024 + 86'400'000, -23.55052, -46.63331)));
    EXPECT_EQ(runTask(repository().saveLmapReportToDatabase({home, "{}", false})), 1);

    std::string place;
    for (const auto& row : allRows()) {
        if (row.id == home)
            place = row.geohash.value().substr(0, 6);
    }
    const auto from = DateTime::utcFromMillis(kMay2024);
    const auto to = DateTime::utcFromMillis(kMay2024 + 3'600'000);
    // One hour holds the first two home rows, newest first; the 25 hours of the next range also
    // reach the row saved 24 hours later.
    EXPECT_EQ(idsOf(firstValue(repository().getNearbyMeasurementsByDate(from, to, place))),
              (std::vector<int64_t>{homeAgain, home}));
    EXPECT_EQ(idsOf(firstValue(repository().getNearbyMeasurementsByDate(
                  from, DateTime::utcFromMillis(kMay2024 + 90'000'000), place))),
              (std::vector<int64_t>{homeLater, homeAgain, home}));

    // Statistics cover the whole range whatever the place: 10, 30 and 50 Mbit/s give 10 and 50.
    // The row a day later has the default 1e6 and would become the minimum if it slipped in.
    const auto stats = firstValue(repository().getTavriMeasurementStatsByDate(from, to));
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->minDownloadBps, 10e6);
    EXPECT_EQ(stats->maxDownloadBps, 50e6);

    using Labels = std::vector<TavriMeasurementGroupLabelData>;
    auto labels = repository().getAllMeasurementGroupLabels();
    EXPECT_EQ(firstValue(labels).size(), 2u);
    EXPECT_TRUE(runTask(repository().updateMeasurementGroupLabels(
        TavriMeasurementGroupLabelCompanion::insert(place, "Casa"))));
    // An update does not create a label: a key without a place gives false.
    EXPECT_FALSE(runTask(repository().updateMeasurementGroupLabels(
        TavriMeasurementGroupLabelCompanion::insert("zzzzzz", "Nowhere"))));
    // The watch may still deliver the old name first, so the wait is for the value in which this
    // place is already renamed.
    const Labels renamed = firstValueWhere<Labels>(labels, [&](const Labels& all) {
        for (const auto& label : all) {
            if (label.groupGeohash == place)
                return label.label == "Casa";
        }
        return false;
    });
    for (const auto& label : renamed) {
        if (label.groupGeohash == place) {
            EXPECT_TRUE(label.midPointLat.has_value()) << "a rename keeps the mid point";
        }
    }
}

}  // namespace
}  // namespace tavri

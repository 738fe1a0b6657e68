// Measures the store's save path, a history query, and the delay from a commit to the
// re-emission of a watching query, on a file filled with realistic measurements and LMAP
// reports; compares the save path with bare SQLite inserts of the same rows in the same run.
//
// Usage: store_bench [measurements] (default 10000)

#include "tavri_common/number.h"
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
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using tavri::Json;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string ms(double value) {
    return tavri::number::fixedText(value, 3) + " ms";
}

// A report shaped like the run's: results with tables of rows, about 20 KB of JSON text.
std::string makeReport(std::mt19937& random, int index) {
    std::uniform_real_distribution<double> rtt(5, 60);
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

tavri::TavriMeasurementEntity makeMeasurement(std::mt19937& random, int index) {
    static const double places[][2] = {
        {-23.55, -46.63}, {-22.90, -43.17}, {-15.79, -47.88}, {-30.03, -51.22}};
    std::uniform_real_distribution<double> jitter(-0.01, 0.01);
    std::uniform_real_distribution<double> value(1, 100);
    tavri::TavriMeasurementEntity m;
    m.dataMedicao = tavri::DateTime::utcFromMillis(1714566600000 + int64_t{index} * 60000);
    m.dataCollector = m.dataMedicao;
    m.downloadBps = value(random) * 1e6;
    m.uploadBps = value(random) * 1e6;
    m.latenciaMs = value(random);
    m.jitterMs = value(random) / 10;
    m.perdaPacotesPercentual = 0;
    m.latenciaV6Ms = value(random);
    m.provedor = "Provedor Exemplo";
    m.enderecoIp = "203.0.113.7";
    m.peerMedicao = "São Paulo";
    const auto& place = places[index % 4];
    m.latitude = place[0] + jitter(random);
    m.longitude = place[1] + jitter(random);
    m.diagnosedIssue = tavri::NetworkDiagnosticIssue::none;
    tavri::TavriMeasurementRawValues raw;
    raw.latencyRawValues.emplace();
    raw.downloadRawValues.emplace();
    for (int i = 0; i < 100; ++i) {
        raw.latencyRawValues->push_back(value(random));
        raw.downloadRawValues->push_back(tavri::RawNumber{int64_t(value(random) * 1e6)});
    }
    tavri::DeviceInfoEnvironmentAttributes sample;
    sample.wifiSsid = "Casa " + tavri::number::integerText(index % 4);
    raw.environmentAttributes = std::vector(10, sample);
    m.rawValues = raw;
    m.connectionTypes = std::vector{tavri::ConnectionType::wifi};
    return m;
}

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
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto driver = drive(std::move(task));
    if (!done) {
        QTimer::singleShot(std::chrono::seconds(120), &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!done)
        throw std::runtime_error("a store job did not finish within 120 s");
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

bool processUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

[[noreturn]] void noReEmission(const std::string& query, std::exception_ptr error) {
    std::string cause = "nothing within 10 s";
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            cause = e.what();
        } catch (...) {
            cause = "an unknown error";
        }
    }
    throw std::runtime_error("no re-emission of " + query + " after a commit: " + cause);
}

// The same rows written with the bare C API: one transaction per measurement.
class BareStore {
  public:
    explicit BareStore(const std::filesystem::path& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK)
            throw std::runtime_error("cannot open the bare file");
        for (const auto& statement : tavri::schemaStatements())
            sqlite3_exec(db_, statement.c_str(), nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(
            db_, "INSERT INTO tavri_lmap_report (tavri_id, lmap_report, sended) VALUES (?, ?, 0)",
            -1, &report_, nullptr);
    }
    ~BareStore() {
        sqlite3_finalize(measurement_);
        sqlite3_finalize(report_);
        sqlite3_close(db_);
    }

    double insert(const tavri::ColumnMap& row, const std::string& report) {
        if (!measurement_)
            prepare(row);
        const auto start = Clock::now();
        sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
        for (size_t i = 0; i < row.size(); ++i) {
            const auto& value = row[i].second;
            const int at = static_cast<int>(i) + 1;
            if (const auto* n = std::get_if<int64_t>(&value)) {
                sqlite3_bind_int64(measurement_, at, *n);
            } else if (const auto* d = std::get_if<double>(&value)) {
                sqlite3_bind_double(measurement_, at, *d);
            } else if (const auto* t = std::get_if<std::string>(&value)) {
                sqlite3_bind_text(measurement_, at, t->c_str(), static_cast<int>(t->size()),
                                  SQLITE_STATIC);
            } else {
                sqlite3_bind_null(measurement_, at);
            }
        }
        sqlite3_step(measurement_);
        sqlite3_reset(measurement_);
        sqlite3_bind_int64(report_, 1, sqlite3_last_insert_rowid(db_));
        sqlite3_bind_text(report_, 2, report.c_str(), static_cast<int>(report.size()),
                          SQLITE_STATIC);
        sqlite3_step(report_);
        sqlite3_reset(report_);
        if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error("bare commit failed");
        return millisSince(start);
    }

  private:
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

    sqlite3* db_ = nullptr;
    sqlite3_stmt* measurement_ = nullptr;
    sqlite3_stmt* report_ = nullptr;
};

int run(int count) {
    std::string pattern = (std::filesystem::temp_directory_path() / "store_bench_XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    if (!made)
        throw std::runtime_error("cannot make a temporary folder");
    const std::filesystem::path dir = made;
    struct Cleanup {
        std::filesystem::path dir;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } cleanup{dir};

    std::mt19937 random(19);
    std::vector<tavri::TavriMeasurementEntity> measurements;
    std::vector<std::string> reports;
    for (int i = 0; i < count; ++i) {
        measurements.push_back(makeMeasurement(random, i));
        reports.push_back(makeReport(random, i));
    }
    std::printf("measurements: %d, report size: %zu bytes\n", count, reports[0].size());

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

    // Side by side, row by row, so that all three meet the same disk and the same file sizes.
    std::vector<double> saves, layerSaves, bare;
    double saveTotal = 0, bareTotal = 0;
    for (int i = 0; i < count; ++i) {
        auto start = Clock::now();
        await(database->transaction(
            [m = measurements[i], report = reports[i]](tavri::sql::Connection& db) {
                const int64_t id = tavri::TavriMeasurementDao::saveMeasurementToDatabase(db, m);
                tavri::TavriLmapReportDao::saveLmapReport(db, {id, report, false});
                return id;
            }));
        saves.push_back(millisSince(start));
        saveTotal += saves.back();

        start = Clock::now();
        await(layer->transaction(
            [m = measurements[i], report = reports[i]](tavri::sql::Connection& db) {
                const auto values =
                    m.toCompanion().copyWith(std::optional<std::string>("6gycfqhqxxxx"));
                tavri::TavriMeasurementTable::validateIntegrity(values, true);
                const int64_t id = tavri::insertRow(db, tavri::TavriMeasurementTable::description(),
                                                    values.columnMap());
                tavri::TavriLmapReportDao::saveLmapReport(db, {id, report, false});
                return id;
            }));
        layerSaves.push_back(millisSince(start));

        // The bare insert gets its column values ready-made.
        const auto row = measurements[i]
                             .toCompanion()
                             .copyWith(std::optional<std::string>("6gycfqhqxxxx"))
                             .columnMap();
        bare.push_back(bareStore.insert(row, reports[i]));
        bareTotal += bare.back();
    }

    // The history of every row, read once by a fresh listener.
    auto& dao = database->tavriMeasurementDao();
    size_t historyRows = 0;
    const auto historyStart = Clock::now();
    {
        bool got = false;
        auto subscription =
            dao.getMeasurementByDate(tavri::DateTime::utc(0),
                                     tavri::DateTime::utcFromMillis(4102444800000))
                .listen([&](const std::vector<tavri::TavriMeasurementEntity>& rows) {
                    historyRows = rows.size();
                    got = true;
                });
        if (!processUntil([&] { return got; }, std::chrono::seconds(60)))
            throw std::runtime_error("history query timed out");
    }
    const double historyTime = millisSince(historyStart);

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
                                     return std::get<int64_t>(rows.front().get("id"));
                                 })
                .listen(
                    [&](const int64_t&) {
                        emitted = Clock::now();
                        ++emissions;
                    },
                    [&](std::exception_ptr error) { streamError = error; });
        processUntil([&] { return emissions == 1; }, std::chrono::seconds(10));
        for (int i = 0; i < 20; ++i) {
            const auto committed = await(database->run([](tavri::sql::Connection& db) {
                db.execute("UPDATE tavri_measurement SET campaign_id = NULL WHERE id = 1");
                return Clock::now();
            }));
            const int before = emissions;
            if (!processUntil([&] { return emissions > before || streamError; },
                              std::chrono::seconds(10)) ||
                streamError) {
                noReEmission("the trivial watching query", streamError);
            }
            ownDelays.push_back(
                std::chrono::duration<double, std::milli>(emitted - committed).count());
        }
    }

    // Commit to re-emission of the newest-measurement query.
    std::vector<double> delays;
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
        std::mt19937 extra(7);
        for (int i = 0; i < 20; ++i) {
            auto m = makeMeasurement(extra, count + i);
            const auto committed = await(database->run([m](tavri::sql::Connection& db) {
                db.transaction(
                    [&] { tavri::TavriMeasurementDao::saveMeasurementToDatabase(db, m); });
                return Clock::now();
            }));
            const int before = emissions;
            if (!processUntil([&] { return emissions > before || streamError; },
                              std::chrono::seconds(10)) ||
                streamError) {
                noReEmission("the newest-measurement query", streamError);
            }
            delays.push_back(
                std::chrono::duration<double, std::milli>(emitted - committed).count());
        }
    }
    await([](tavri::TavriDatabase* db) -> QCoro::Task<int> {
        co_await db->close();
        co_return 0;
    }(database.get()));
    database.reset();

    await([](tavri::TavriDatabase* db) -> QCoro::Task<int> {
        co_await db->close();
        co_return 0;
    }(layer.get()));
    layer.reset();

    std::printf("save with report, one transaction: median %s, total %s\n",
                ms(median(saves)).c_str(), ms(saveTotal).c_str());
    std::printf("bare sqlite3 insert of the same rows: median %s, total %s\n",
                ms(median(bare)).c_str(), ms(bareTotal).c_str());
    std::printf(
        "store layer alone (checks, worker, both inserts; no place label): median %s, ratio %s\n",
        ms(median(layerSaves)).c_str(),
        tavri::number::fixedText(median(layerSaves) / median(bare), 2).c_str());
    std::printf("history query over all %zu rows: %s\n", historyRows, ms(historyTime).c_str());
    std::printf("commit to re-emission of a trivial watching query: median %s\n",
                ms(median(ownDelays)).c_str());
    std::printf("commit to re-emission of the newest-measurement query: median %s\n",
                ms(median(delays)).c_str());
    std::printf("ratio save path / bare insert (median, target <= 2): %s\n",
                tavri::number::fixedText(median(saves) / median(bare), 2).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    try {
        return run(count);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "store_bench: %s\n", error.what());
        return 1;
    }
}

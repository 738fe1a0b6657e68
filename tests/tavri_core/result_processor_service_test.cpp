/*
 * Checks how a finished run becomes a measurement row, a pending LMAP report and an optional dump
 * file, and how pending reports then reach a collector. The first fixture gives tests a SQLite
 * file of their own, a fake clock and settings read from a lambda; its helpers read the tables
 * back so that a test can compare them with the run's context. Saving comes before sending,
 * because an upload takes its reports from the database and not from the run. The second fixture
 * adds a local HTTPS server whose recorded uploads are compared with the stored texts.
 */
#include "tavri_core/result_processor_service.h"

#include "core_test_support.h"
#include "http_services/http_lab_server.h"
#include "support/log_capture.h"
#include "tavri_common/disk_worker.h"
#include "tavri_common/exceptions.h"
#include "tavri_common/settings.h"
#include "tavri_lmap_report/lmap_results.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavri {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::runTask;

// LogCapture is asked for this logger's lines only, so what other loggers write does not disturb
// the exact comparisons. Each expected line is the level, a space and the message.
constexpr const char* kLogger = "ResultProcessorService";
const std::string kFailedUpload = "WARNING Failed to send report to collector.";
const std::string kInvalidReport = "WARNING Invalid report detected";
const std::string kGenerateFailed = "SEVERE Error generating measurement and report";
const std::string kDumpFailed = "WARNING Error while dumping LMAP report to file";

DesktopTcpBandwidthMeasure sample(Direction direction, int64_t bits, int64_t intervalMs) {
    return DesktopTcpBandwidthMeasure{0, bits, 2, intervalMs, direction};
}

// An empty optional in the list stands for a missing sample, which the median has to skip.
std::shared_ptr<DesktopTcpBandwidthMeasureResult> bandwidth(
    std::vector<std::optional<DesktopTcpBandwidthMeasure>> samples) {
    auto result = std::make_shared<DesktopTcpBandwidthMeasureResult>("urn:test:tcpbw");
    result->values = std::move(samples);
    // An arbitrary value far from the fake clock's start, so a test can see that standardizing
    // replaced it. The TWAMP result below uses 7 for the same reason.
    result->eventMs = 5;
    return result;
}

std::shared_ptr<TwampResult> train(IpFamily family, double medianMs) {
    auto result = std::make_shared<TwampResult>("urn:test:twamp");
    result->ipFamily = family;
    result->rttMedianMs = medianMs;
    result->eventMs = 7;
    return result;
}

// How the run's report file went, as its waiter learns it: "written", or the cause.
QCoro::Task<std::string> outcomeOf(Deadline<> written) {
    // A failed write comes out of the wait as an exception. Turning it into its text lets a test
    // compare success, timeout and failure as plain strings.
    try {
        co_return (co_await written.wait(10s)) ? "written" : "not yet";
    } catch (const std::exception& error) {
        co_return error.what();
    }
}

class ResultProcessing : public test::PreferencesFixture {
  protected:
    static constexpr int64_t kStartMicros = 1'714'566'600'000'000;  // 2024-05-01T12:30:00Z

    void SetUp() override {
        test::PreferencesFixture::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        TavriDatabaseOptions options;
        options.databasePath = dir_ / "tavri_db.sqlite";
        // The running test's name goes into the worker name, so each test's database worker has a
        // name of its own.
        options.workerName = std::string("test/result/") + info->name();
        database_ = std::make_unique<TavriDatabase>(options);
        // Tests start without a dump file; one that wants it calls useDumpFile again before it
        // saves.
        useDumpFile(std::nullopt);
    }
    void TearDown() override {
        // The database is closed while the fixture's folder and settings are still in place. The
        // settings source is global to the process, so it is cleared here or the next test would
        // inherit it.
        runTask(database_->close());
        setTestSettingsSource(nullptr);
        test::PreferencesFixture::TearDown();
    }

    // The settings as the environment would give them, with the dump file or without.
    void useDumpFile(std::optional<fs::path> file) {
        const fs::path config = dir_ / "config";
        // The lambda outlives this call inside the settings source, so it captures both paths by
        // value. Every name it does not know gives nullopt, which keeps the real environment of
        // the machine out of the test.
        auto environment = [file, config](const std::string& name) -> std::optional<std::string> {
            if (name == "TAVRI_DUMP_REPORT" && file)
                return file->string();
            if (name == "XDG_CONFIG_HOME" || name == "XDG_CONFIG_DIRS")
                return config.string();
            return std::nullopt;
        };
        setTestSettingsSource(
            std::make_shared<SettingsSource>(programSettingsTable(), std::move(environment)));
    }

    // Each call builds a new processor over the same database, so whatever two calls share has
    // gone through the tables or the run's context.
    ResultProcessorService service(CollectorService collector = CollectorService()) const {
        return ResultProcessorService(repository(), AgentRegistryService(86'400'000, {}, clock),
                                      collector, clock);
    }
    TavriDatabaseRepository repository() const { return TavriDatabaseRepository(*database_); }

    // A run of agent-1 that measured one TWAMP train and one TCP bandwidth test.
    MeasurementContextPtr context() const {
        auto made = std::make_shared<MeasurementContext>(false, nullptr, clock);
        made->identity = Identity{"agent-1", "token-1", "measurement-token"};
        made->results->push_back(train(IpFamily::ipv4, 12));
        made->results->push_back(bandwidth({sample(Direction::download, 1'000'000, 1000)}));
        return made;
    }

    std::vector<TavriMeasurementEntity> storedRows() const {
        return runTask(database_->run([](sql::Connection& db) {
            std::vector<TavriMeasurementEntity> rows;
            for (const auto& row : db.query("SELECT * FROM tavri_measurement ORDER BY id"))
                rows.push_back(TavriMeasurementTable::map(row));
            return rows;
        }));
    }
    std::vector<TavriLmapReportEntity> pendingReports() const {
        auto reports = runTask(repository().getUnsentReports());
        // Sorted by measurement id, so that index 0 is the run saved first and tests can address
        // reports by position.
        std::sort(reports.begin(), reports.end(),
                  [](const auto& a, const auto& b) { return a.tavriId < b.tavriId; });
        return reports;
    }
    // Counts sent and unsent reports alike, where pendingReports would miss a row already marked
    // as sent.
    std::size_t reportCount() const {
        return runTask(database_->run([](sql::Connection& db) {
            return db.query("SELECT * FROM tavri_lmap_report").size();
        }));
    }

    // The dump is written on the process's disk worker, which the run does not wait for.
    static void awaitDumps() { ASSERT_TRUE(DiskWorker::process().waitUntilIdle(10s)); }

    FakeClock clock{kStartMicros};
    std::unique_ptr<TavriDatabase> database_;
};

// Standardizing changes the results in place through the shared pointers, so the test keeps its
// own pointers and reads them again after the call.
TEST_F(ResultProcessing, StandardizingPutsEveryEventAtTheStartAndGivesEachTestItsMedians) {
    auto run = context();
    run->results->clear();
    auto both = bandwidth({sample(Direction::download, 1'000'000, 1000), std::nullopt,
                           sample(Direction::upload, 500'000, 1000),
                           sample(Direction::download, 3'000'000, 1000),
                           sample(Direction::download, 5'000'000, 1000)});
    auto downloadOnly = bandwidth({sample(Direction::download, 8'000'000, 2000)});
    downloadOnly->uploadWeightedMedianBps = 99;  // recomputed: this test has no upload sample
    // The seconds a path let through before it went silent are no rate of the test: its
    // report carries no median, as one that found no server.
    auto silent =
        bandwidth({sample(Direction::download, 8'000'000, 1000),
                   sample(Direction::download, 0, 1000), sample(Direction::download, 0, 1000)});
    silent->status = Status::error;
    auto latency = train(IpFamily::ipv6, 20);
    latency->startMs = 11;
    latency->endMs = 12;
    *run->results = {both, latency, downloadOnly, silent};
    // The clock moves a minute on after the run was created. The events must still get the start
    // time, so an implementation that read the clock while standardizing would fail here.
    clock.advanceMillis(60'000);

    service().standardizeResults(run);

    for (const auto& result : *run->results)
        EXPECT_EQ(result->eventMs, kStartMicros / 1000);
    // Only the event time is rewritten; the start and end that the test measured itself stay.
    EXPECT_EQ(latency->startMs, 11);
    EXPECT_EQ(latency->endMs, 12);
    // Each download sample lasts 1000 ms, so the rates are 1, 3 and 5 million bits per second and
    // the middle one is 3,000,000. The empty sample and the upload do not count towards it.
    EXPECT_EQ(both->downloadWeightedMedianBps, 3'000'000);
    EXPECT_EQ(both->uploadWeightedMedianBps, 500'000);
    // 8,000,000 bits in 2000 ms make 4,000,000 per second: the rate takes the interval's length
    // into account.
    EXPECT_EQ(downloadOnly->downloadWeightedMedianBps, 4'000'000);
    EXPECT_EQ(downloadOnly->uploadWeightedMedianBps, std::nullopt);
    EXPECT_EQ(silent->downloadWeightedMedianBps, std::nullopt);
}

TEST_F(ResultProcessing, StoresTheRowAndTheReportAndDumpsTheVeryTextStored) {
    // None of these nested folders exists yet, so the write has to create them first.
    const fs::path dump = dir_ / "dumps" / "not" / "yet" / "report.json";
    useDumpFile(dump);
    auto run = context();
    auto peer = std::make_shared<MeasurementPeer>("ipv4.sp-p7.lab", "São Paulo - SP",
                                                  PeersGroups::publicPeers, IpFamily::ipv4, 0, 3.0,
                                                  Json::object(), PeerServices{});
    run->ipv4Peer = MeasurementPeerPair{run->identity, peer};
    // Moves the clock on by 45.123456 seconds between creating the run and saving it, which lets
    // the report's date be told apart from the run's start.
    clock.advanceMicros(45'123'456);
    test::LogCapture log;

    auto processor = service();
    processor.standardizeResults(run);
    runTask(processor.saveMeasurementAndReport(run));
    awaitDumps();

    const auto rows = storedRows();
    ASSERT_EQ(rows.size(), 1u);
    const auto reports = pendingReports();
    ASSERT_EQ(reports.size(), 1u);
    // The report row carries the id of its measurement row, and the run learns the same id once
    // both are stored.
    EXPECT_EQ(reports[0].tavriId, rows[0].id);
    EXPECT_EQ(run->storedMeasurementId, rows[0].id);
    EXPECT_EQ(test::fileText(dump), reports[0].lmapReport);
    // Owner may read and write, nobody else may do anything.
    EXPECT_EQ(test::modeOf(dump), 0600u);
    ASSERT_TRUE(run->reportFile);
    EXPECT_EQ(run->reportFile->path, dump.string());
    EXPECT_EQ(runTask(outcomeOf(run->reportFile->written)), "written");

    const Json report = parseJson(reports[0].lmapReport);
    // The start, 12:30:00, plus the 45,123,456 microseconds the clock moved: the date is when the
    // report was made, to the microsecond.
    EXPECT_EQ(report["date"], "2024-05-01T12:30:45.123456Z");
    EXPECT_EQ(report["agent-id"], "agent-1");
    EXPECT_EQ(report["result"].size(), 2u);

    // The context keeps the row as built: no id, no geohash.
    ASSERT_TRUE(run->measurementEntity);
    EXPECT_EQ(run->measurementEntity->id, std::nullopt);
    EXPECT_EQ(run->measurementEntity->geohash, std::nullopt);
    // Built from the peer's group and its place: the public group gives the first word, and "São
    // Paulo - SP" becomes "São Paulo/SP".
    EXPECT_EQ(run->measurementEntity->peerMedicao, "Público São Paulo/SP");
    EXPECT_EQ(run->measurementEntity->latenciaMs, 12);
    EXPECT_EQ(run->measurementEntity->downloadBps, 1'000'000);
    // With the id and geohash cleared, the stored row must equal the one in the context, which
    // checks every other compared field on its way through the database.
    TavriMeasurementEntity stored = rows[0];
    stored.id.reset();
    stored.geohash.reset();
    EXPECT_EQ(stored, *run->measurementEntity);
    EXPECT_EQ(log.linesOf(kLogger), std::vector<std::string>{});

    // The next run's report replaces the dumped one, however long that was.
    std::ofstream(dump, std::ios::app) << std::string(10'000, 'x');
    auto next = context();
    processor.standardizeResults(next);
    runTask(processor.saveMeasurementAndReport(next));
    awaitDumps();
    const auto both = pendingReports();
    ASSERT_EQ(both.size(), 2u);
    // The two texts must differ, or the next check could not tell which run the file belongs to.
    EXPECT_NE(both[1].lmapReport, both[0].lmapReport);
    EXPECT_EQ(test::fileText(dump), both[1].lmapReport);
}

TEST_F(ResultProcessing, ADumpThatCannotBeWrittenWarnsAndTellsTheRunWhy) {
    // A regular file takes the place of the parent folder, so neither the folder nor the report in
    // it can be created, whatever rights the test runs with.
    const fs::path blocker = dir_ / "blocker";
    std::ofstream(blocker) << "a file where a folder would go";
    useDumpFile(blocker / "report.json");
    test::LogCapture log;

    auto run = context();
    runTask(service().saveMeasurementAndReport(run));
    awaitDumps();

    // A failed dump costs only a warning: the row and its report are stored all the same.
    EXPECT_EQ(storedRows().size(), 1u);
    EXPECT_EQ(pendingReports().size(), 1u);
    EXPECT_EQ(log.linesOf(kLogger), std::vector<std::string>{kDumpFailed});
    ASSERT_TRUE(run->reportFile);
    // The message has to name the path, so that a user can see which file stood in the way.
    const std::string cause = runTask(outcomeOf(run->reportFile->written));
    EXPECT_NE(cause.find(blocker.string()), std::string::npos) << cause;
}

TEST_F(ResultProcessing, AFailingReportInsertStoresNothingAndDumpsNothing) {
    const fs::path dump = dir_ / "report.json";
    useDumpFile(dump);
    // RAISE(ABORT) undoes only the statement that failed and leaves the transaction open. A
    // measurement row inserted earlier in it goes away only if the save rolls back. A TEMP trigger
    // belongs to the connection that made it, so it is created through the same database object.
    runTask(database_->run([](sql::Connection& db) {
        db.execute(
            "CREATE TEMP TRIGGER refuse_reports BEFORE INSERT ON main.tavri_lmap_report "
            "BEGIN SELECT RAISE(ABORT, 'reports refused'); END");
    }));
    auto run = context();

    EXPECT_THROW(runTask(service().saveMeasurementAndReport(run)), std::exception);
    awaitDumps();

    EXPECT_EQ(storedRows().size(), 0u);
    EXPECT_EQ(reportCount(), 0u);
    // The dump must wait for the commit, or the file would show a report that the database does
    // not hold.
    EXPECT_FALSE(fs::exists(dump));
    EXPECT_FALSE(run->reportFile);
    // The row was built before the transaction, and the run still shows it, as not stored.
    EXPECT_TRUE(run->measurementEntity);
    EXPECT_FALSE(run->storedMeasurementId);
}

TEST_F(ResultProcessing, TheRunNeverWaitsForTheDump) {
    const fs::path dump = dir_ / "report.json";
    useDumpFile(dump);
    // The disk is slow today: the worker is busy until the run has ended.
    std::promise<void> diskFree;
    // Holds the worker until the promise is set, so a dump queued behind it cannot start. Should
    // an assertion end the test early, destroying the promise also makes the future ready and
    // frees the worker.
    DiskWorker::process().post([free = diskFree.get_future().share()] { free.wait(); });

    auto run = context();
    runTask(service().saveMeasurementAndReport(run));
    EXPECT_EQ(pendingReports().size(), 1u);
    EXPECT_FALSE(fs::exists(dump));
    ASSERT_TRUE(run->reportFile);
    // The run already knows where its file will be, while the outcome of the write is still open.
    EXPECT_FALSE(run->reportFile->written.settled());

    // The worker has to be released before awaitDumps, which would otherwise run into its ten
    // second limit.
    diskFree.set_value();
    awaitDumps();
    EXPECT_EQ(test::fileText(dump), pendingReports()[0].lmapReport);
    EXPECT_EQ(runTask(outcomeOf(run->reportFile->written)), "written");
}

TEST_F(ResultProcessing, TheDumpIsForItsOwnerEvenOverAFileOthersCouldRead) {
    const fs::path dump = dir_ / "report.json";
    std::ofstream(dump) << "an older report";
    // Readable by everyone beforehand, so the final check shows that the new file does not take
    // over the old one's mode.
    fs::permissions(dump, fs::perms(0644));

    ResultProcessorService::writeReportFile(dump, "{}");

    EXPECT_EQ(test::fileText(dump), "{}");
    EXPECT_EQ(test::modeOf(dump), 0600u);
}

TEST_F(ResultProcessing, AReaderOfTheDumpSeesOneWholeReportOrTheOther) {
    // Large enough that writing one takes a while: a reader would catch a file being written.
    const std::string first(4'000'000, 'a');
    // Same length but another letter, so a short read, an empty file and a mix of both texts all
    // differ from the two whole reports.
    const std::string second(4'000'000, 'b');
    const fs::path dump = dir_ / "report.json";
    // Written before the reader starts, so that the reader does not count a file that is not there
    // yet as a partial one.
    ResultProcessorService::writeReportFile(dump, first);
    std::atomic<bool> writing{true};
    std::atomic<int> partial{0};
    std::thread reader([&] {
        while (writing) {
            const std::string seen = test::fileText(dump);
            if (seen != first && seen != second)
                ++partial;
        }
    });
    // Even rounds write the second text and odd rounds the first. The last round is 19, so the
    // first text is what remains at the end.
    for (int i = 0; i < 20; ++i)
        ResultProcessorService::writeReportFile(dump, i % 2 == 0 ? second : first);
    // The reader loops until this flag drops, so it has to be cleared before the join, or the join
    // would never return.
    writing = false;
    reader.join();
    EXPECT_EQ(partial, 0);
    EXPECT_EQ(test::fileText(dump), first);
}

// A run that lost its identity falls back to the agent id and token kept in the storage, and the
// report names that agent.
TEST_F(ResultProcessing, ARunWithoutIdentityReportsWithTheStoredOne) {
    runTask(TavriStorageRepository().addStringValueByKey("agentId", "stored-agent"));
    runTask(TavriStorageRepository().addStringValueByKey("agentToken", "stored-token"));
    auto run = context();
    run->identity.reset();

    runTask(service().saveMeasurementAndReport(run));

    const auto reports = pendingReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(parseJson(reports[0].lmapReport)["agent-id"], "stored-agent");
}

TEST_F(ResultProcessing, WithoutAnyIdentityNothingIsStored) {
    auto run = context();
    run->identity.reset();
    test::LogCapture log;

    try {
        runTask(service().saveMeasurementAndReport(run));
        // Reached only if the save did not throw. An exception of another type is not caught here
        // and fails the test too.
        FAIL() << "stored without an identity";
    } catch (const IdentityException& error) {
        EXPECT_EQ(error.message(),
                  "MeasurementContext exception is null, and couldn't fetch an identity from the "
                  "storage. Likely error scenario in first measurement.");
        EXPECT_EQ(error.userMessage(),
                  "Não foi possível obter uma identidade para o agente de medição. Tente "
                  "novamente.");
    }
    EXPECT_EQ(storedRows().size(), 0u);
    EXPECT_EQ(reportCount(), 0u);
    // The identity is needed before the row is built, so the run has no row to show. A failing
    // insert differs: there the context keeps its row.
    EXPECT_FALSE(run->measurementEntity);
    EXPECT_EQ(log.linesOf(kLogger), std::vector<std::string>{kGenerateFailed});
}

// ---------------------------------------------------------------------------------------
// The upload, against the lab's collector over HTTPS.

class CollectorUpload : public ResultProcessing {
  protected:
    // The certificates are made once and shared by all tests of this suite; the server that uses
    // them is new for each test.
    static void SetUpTestSuite() { tls = std::make_unique<test::LabCertificates>(); }
    static void TearDownTestSuite() { tls.reset(); }

    void SetUp() override {
        ResultProcessing::SetUp();
        // Port 0 lets the system choose a free port, so tests can run side by side. The actual
        // number is known only from lab->port() after the start.
        lab = std::make_unique<lab::HttpLabServer>(lab::HttpLabOptions{
            "127.0.0.1", 0, tls->files.serverCertificate.string(), tls->files.serverKey.string()});
        // Must match the path "collector/" that uploadingRun announces, or the uploads would miss
        // the collector.
        lab->collector().setBasePath("/collector/");
        lab->start();
    }
    void TearDown() override {
        lab->stop();
        ResultProcessing::TearDown();
    }

    // A run whose global services hold the lab's collector.
    MeasurementContextPtr uploadingRun() const {
        auto run = context();
        PeerSelectionResult selection;
        selection.globalServices =
            PeerServices{{ServicesEnum::collector,
                          PeerService{ServicesEnum::collector, "https", "127.0.0.1",
                                      std::vector<int64_t>{lab->port()}, "collector/"}}};
        run->peerSelectionResult = selection;
        return run;
    }
    // Stores `count` runs' reports, all pending.
    void storeReports(int count) {
        for (int i = 0; i < count; ++i) {
            // A second between the runs gives each report its own date and so its own text, which
            // lets a test recognise a report by its upload's body.
            clock.advanceMillis(1000);
            runTask(service().saveMeasurementAndReport(context()));
        }
    }
    // Every upload the lab saw carried the run's token, as JSON, and one of the stored texts.
    void expectUploadsOf(const std::vector<std::string>& stored) const {
        // With no uploads this loop checks nothing, so the callers also check how many there were.
        for (const auto& upload : lab->collector().uploads()) {
            EXPECT_EQ(upload.header("Authorization"), "Bearer token-1");
            EXPECT_EQ(upload.header("Content-Type"), "application/json");
            EXPECT_NE(std::find(stored.begin(), stored.end(), upload.body), stored.end())
                << upload.body;
        }
    }
    // Holds only what is pending at the moment of the call, so it has to be called before the
    // sending that it is compared with.
    std::vector<std::string> storedTexts() const {
        std::vector<std::string> texts;
        for (const auto& report : pendingReports())
            texts.push_back(report.lmapReport);
        return texts;
    }

    static inline std::unique_ptr<test::LabCertificates> tls;
    std::unique_ptr<lab::HttpLabServer> lab;
};

// One answer of the collector and what must follow from it: whether the report counts as sent, and
// the exact log lines. The two durations matter only for the row that answers too late.
struct AnswerRow {
    const char* name;
    int status;
    const char* body;  // null: the lab's accepting answer
    bool sent;
    std::vector<std::string> log;
    std::chrono::milliseconds delay{0};
    std::chrono::milliseconds cancelDelay = CollectorService::defaultCancelDelay;
};

TEST_F(CollectorUpload, KeepsEveryReportTheCollectorDidNotAcceptPending) {
    // A report counts as sent only on a success status together with a JSON object whose
    // unixTimeStamp is an integer that fits 64 signed bits. 18446744073709551615 is above the
    // largest such value, 9223372036854775807. Further fields do no harm, a 503 with a valid body
    // still fails, and a 400 gets a warning of its own. In the last row the answer takes 5000 ms
    // and the client gives up after 300.
    const std::vector<AnswerRow> rows = {
        {"accepted", 200, nullptr, true, {}},
        {"accepted with 201", 201, R"({"unixTimeStamp": 1714566600, "more": [1]})", true, {}},
        {"a real time stamp", 200, R"({"unixTimeStamp": 1714566600.5})", false, {kFailedUpload}},
        {"a null time stamp", 200, R"({"unixTimeStamp": null})", false, {kFailedUpload}},
        {"a time stamp as text", 200, R"({"unixTimeStamp": "1714566600"})", false, {kFailedUpload}},
        {"a time stamp past 64 bits",
         200,
         R"({"unixTimeStamp": 18446744073709551615})",
         false,
         {kFailedUpload}},
        {"no time stamp", 200, R"({"accepted": true})", false, {kFailedUpload}},
        {"no body", 200, "", false, {kFailedUpload}},
        {"not an object", 200, "[1714566600]", false, {kFailedUpload}},
        {"not JSON", 200, "<html>ok</html>", false, {kFailedUpload}},
        {"refused as invalid", 400, R"({"error": "bad report"})", false, {kInvalidReport}},
        {"unavailable", 503, R"({"unixTimeStamp": 1714566600})", false, {kFailedUpload}},
        {"answering too late", 200, nullptr, false, {kFailedUpload}, 5000ms, 300ms},
    };
    // All rows share this run and its single stored report, so each round must first undo what the
    // one before it left behind.
    const MeasurementContextPtr run = uploadingRun();
    runTask(service().saveMeasurementAndReport(run));
    const std::vector<std::string> stored = storedTexts();

    for (const AnswerRow& row : rows) {
        SCOPED_TRACE(row.name);
        lab->collector().clear();
        lab::CollectorReply reply;
        reply.status = row.status;
        // Without a body in the row, the reply keeps its default one, which the collector client
        // accepts.
        if (row.body)
            reply.body = row.body;
        reply.delay = row.delay;
        lab->collector().setReply(reply);
        // Makes the report pending again after a row that was accepted; without this the next row
        // would find nothing to send.
        runTask(database_->run(
            [](sql::Connection& db) { db.execute("UPDATE tavri_lmap_report SET sended = 0"); }));
        run->reportSent = false;
        test::LogCapture log;

        runTask(service(CollectorService(row.cancelDelay)).sendPendingReports(run));

        EXPECT_EQ(pendingReports().size(), row.sent ? 0u : 1u);
        EXPECT_EQ(run->reportSent, row.sent);
        EXPECT_EQ(log.linesOf(kLogger), row.log);
        // One upload for each row, failed or not: a report is not tried again within the same
        // pass.
        EXPECT_EQ(lab->collector().uploads().size(), 1u);
        expectUploadsOf(stored);
    }
}

TEST_F(CollectorUpload, WritesTheCollectorsAnswerToTheStandardOutput) {
    storeReports(1);
    // The answer has a space before the colon and the expected output has none: what is printed is
    // the parsed JSON written out again, not the raw body.
    lab->collector().setReply({200, R"({"unixTimeStamp" : 1714566600})"});
    ::testing::internal::CaptureStdout();
    runTask(service().sendPendingReports(uploadingRun()));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "resposta do collector: {\"unixTimeStamp\":1714566600}\n");
}

TEST_F(CollectorUpload, ARefusedReportDoesNotStopTheOthers) {
    storeReports(3);
    const std::vector<std::string> stored = storedTexts();
    // The queued replies are used in order: the first upload is accepted and the second refused.
    // The third finds the queue empty and gets the default, accepting reply.
    lab->collector().queueReply({});
    lab->collector().queueReply({400, ""});
    test::LogCapture log;

    runTask(service().sendPendingReports(uploadingRun()));

    const auto uploads = lab->collector().uploads();
    ASSERT_EQ(uploads.size(), 3u);
    expectUploadsOf(stored);
    const auto pending = pendingReports();
    ASSERT_EQ(pending.size(), 1u);
    // Compared with the second upload's body, so the check does not depend on the order in which
    // the reports are sent.
    EXPECT_EQ(pending[0].lmapReport, uploads[1].body);
    EXPECT_EQ(log.linesOf(kLogger), std::vector<std::string>{kInvalidReport});

    // Offered again after the next run, and accepted this time.
    runTask(service().sendPendingReports(uploadingRun()));
    EXPECT_EQ(pendingReports().size(), 0u);
    ASSERT_EQ(lab->collector().uploads().size(), 4u);
    // The fourth upload repeats the refused text unchanged, so a report is stored once and not
    // built anew for each attempt.
    EXPECT_EQ(lab->collector().uploads()[3].body, uploads[1].body);
}

TEST_F(CollectorUpload, SendsNothingWithoutACollectorAReportOrAnIdentity) {
    // Logged once for the whole pass, since the missing collector is noticed before any report is
    // taken up. The cases that fail for each report log their warning twice, for the two stored
    // reports.
    const std::string noCollector =
        "WARNING Error sendPendingReportsToCollector: Serviço do Collector não disponível na "
        "lista de Serviços Globais";
    storeReports(2);

    auto withoutSelection = uploadingRun();
    withoutSelection->peerSelectionResult.reset();
    auto withoutCollector = uploadingRun();
    // The entry points at the lab's real address and differs only in its kind, so a lookup that
    // ignored the kind would reach the server and be seen.
    withoutCollector->peerSelectionResult->globalServices =
        PeerServices{{ServicesEnum::agentRegistry,
                      PeerService{ServicesEnum::agentRegistry, "https", "127.0.0.1",
                                  std::vector<int64_t>{lab->port()}, "collector/"}}};
    auto withoutIdentity = uploadingRun();
    withoutIdentity->identity.reset();
    auto headerBreakingToken = uploadingRun();
    // The line break would end the Authorization header and begin another one, so the upload must
    // fail before anything is sent.
    headerBreakingToken->identity->agentToken = "token-1\r\nX-Other: 1";

    const struct {
        const char* name;
        MeasurementContextPtr run;
        std::vector<std::string> log;
    } cases[] = {
        {"no selection result", withoutSelection, {noCollector}},
        {"no collector among the global services", withoutCollector, {noCollector}},
        {"no identity", withoutIdentity, {kFailedUpload, kFailedUpload}},
        {"a token that would break the header",
         headerBreakingToken,
         {kFailedUpload, kFailedUpload}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        runTask(service().sendPendingReports(c.run));
        EXPECT_EQ(log.linesOf(kLogger), c.log);
        EXPECT_EQ(pendingReports().size(), 2u);
        // Counts every request the server saw, not just uploads, and adds up over the cases, so
        // one stray request fails all that follow.
        EXPECT_EQ(lab->requests().size(), 0u);
    }

    // Nothing pending: nothing is asked.
    runTask(database_->run(
        [](sql::Connection& db) { db.execute("UPDATE tavri_lmap_report SET sended = 1"); }));
    test::LogCapture log;
    runTask(service().sendPendingReports(uploadingRun()));
    EXPECT_EQ(lab->requests().size(), 0u);
    EXPECT_EQ(log.linesOf(kLogger), std::vector<std::string>{});
}

}  // namespace
}  // namespace tavri

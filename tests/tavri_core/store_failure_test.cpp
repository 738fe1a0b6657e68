// A run's row against store files that cannot take it: one that is no database, a truncated
// one, one on a read-only mount, one on a full disk, one another connection holds locked, one
// of a newer schema, and a Documents "folder" that is a file. Nothing is stored, dumped or
// marked as stored, the failure reaches the caller, and the user's file stays byte for byte as
// it was. The two mounts need a mount namespace of the test's own; without one those rows are
// skipped.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core_test_support.h"
#include "dns_lab/dns_lab.h"
#include "support/store_support.h"
#include "tavri_common/disk_worker.h"
#include "tavri_common/settings.h"
#include "tavri_core/result_processor_service.h"
#include "tavri_database/sql.h"
#include "tavri_lmap_report/lmap_results.h"

namespace tavri {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::fileText;
using test::runTask;

// Every file under `folder` with its content: what the user has there.
std::map<fs::path, std::string> contentsOf(const fs::path& folder) {
    std::map<fs::path, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files[entry.path()] = fileText(entry.path());
    }
    return files;
}

// Puts the variables back as they were when it goes.
class SavedVariables {
  public:
    explicit SavedVariables(std::vector<std::string> names) {
        for (auto& name : names) {
            const char* value = std::getenv(name.c_str());
            values_.emplace_back(std::move(name),
                                 value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~SavedVariables() {
        for (const auto& [name, value] : values_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    SavedVariables(const SavedVariables&) = delete;
    SavedVariables& operator=(const SavedVariables&) = delete;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> values_;
};

void mountTmpfs(const fs::path& folder, const std::string& options) {
    fs::create_directories(folder);
    ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()), 0) << folder;
}

class StoreFailure : public test::PreferencesFixture {
  protected:
    static void SetUpTestSuite() { noNamespace() = lab::DnsLab::enterNamespace(); }
    static std::string& noNamespace() {
        static std::string reason;
        return reason;
    }

    void SetUp() override {
        PreferencesFixture::SetUp();
        const fs::path dump = dump_;
        const fs::path config = dir_ / "config";
        setTestSettingsSource(std::make_shared<SettingsSource>(
            programSettingsTable(), [dump, config](const std::string& name) {
                if (name == "TAVRI_DUMP_REPORT")
                    return std::optional<std::string>(dump.string());
                if (name == "XDG_CONFIG_HOME" || name == "XDG_CONFIG_DIRS")
                    return std::optional<std::string>(config.string());
                return std::optional<std::string>();
            }));
    }
    void TearDown() override {
        for (const fs::path& mounted : mounts_)
            ::umount2(mounted.c_str(), MNT_DETACH);
        setTestSettingsSource(nullptr);
        PreferencesFixture::TearDown();
    }

    TavriDatabaseOptions optionsFor(std::optional<fs::path> file) {
        TavriDatabaseOptions options;
        options.databasePath = std::move(file);
        options.workerName = "test/store-failure/" + std::to_string(++workers_);
        return options;
    }

    // A store file as the program leaves it, holding one measurement and its report.
    void makeStore(const fs::path& file) {
        TavriDatabase database(optionsFor(file));
        TavriDatabaseRepository::ReportBuilder builder = [](int64_t id) {
            return TavriLmapReportEntity{id, std::string(6000, 'r'), false};
        };
        runTask(TavriDatabaseRepository(database).saveCompleteMeasurement(
            test::minimalMeasurement(), std::move(builder)));
        runTask(database.close());
    }

    // A finished run of agent-1 with a train and a bandwidth test, and a big report.
    MeasurementContextPtr run() const {
        auto context = std::make_shared<MeasurementContext>(false, nullptr, clock_);
        context->identity = Identity{"agent-1", "token-1", "measurement-token"};
        auto train = std::make_shared<TwampResult>("urn:test:twamp");
        train->ipFamily = IpFamily::ipv4;
        train->rttMedianMs = 12;
        context->results->push_back(train);
        auto bandwidth = std::make_shared<DesktopTcpBandwidthMeasureResult>("urn:test:tcpbw");
        for (int i = 0; i < 400; ++i)
            bandwidth->values.push_back(DesktopTcpBandwidthMeasure{i, 1'000'000, 2, 1000});
        context->results->push_back(bandwidth);
        return context;
    }

    const fs::path dump_ = dir_ / "dump" / "report.json";
    std::vector<fs::path> mounts_;
    int workers_ = 0;
    FakeClock clock_{1'714'566'600'000'000};
};

TEST_F(StoreFailure, ARowTheStoreCannotTakeIsNeverMarkedStoredAndTheFileStaysAsItWas) {
    struct Condition {
        const char* name;
        bool needsMounts = false;
        // Lays the user's file out; gives the file the store is told of (none: the default
        // one) and the folder whose every file must stay as it was.
        std::function<std::pair<std::optional<fs::path>, fs::path>(const fs::path& folder)> lay;
        // Part of SQLite's or the store's text of the cause.
        const char* cause;
        // Whether the store still opens the file as ours (the failure comes with the save).
        bool opens = false;
    };
    std::unique_ptr<sql::Connection> holder;
    const auto inFolder = [](const fs::path& folder) { return folder / "tavri_db.sqlite"; };
    // The file in the folder, and that folder to keep as it is.
    const auto told = [&](const fs::path& folder) {
        return std::pair{std::optional(inFolder(folder)), folder};
    };
    const std::vector<Condition> conditions{
        {.name = "a file that is no database",
         .lay =
             [&](const fs::path& folder) {
                 std::ofstream(inFolder(folder)) << std::string(8192, 'x');
                 return told(folder);
             },
         .cause = "file is not a database"},
        {.name = "a truncated file",
         .lay =
             [&](const fs::path& folder) {
                 makeStore(inFolder(folder));
                 fs::resize_file(inFolder(folder), fs::file_size(inFolder(folder)) / 2);
                 return told(folder);
             },
         .cause = "malformed"},
        {.name = "a file of a newer schema",
         .lay =
             [&](const fs::path& folder) {
                 makeStore(inFolder(folder));
                 sql::Connection(inFolder(folder)).setUserVersion(TavriDatabase::schemaVersion + 1);
                 return told(folder);
             },
         .cause = "can only upgrade, never downgrade"},
        {.name = "a file another connection holds locked",
         .lay =
             [&](const fs::path& folder) {
                 makeStore(inFolder(folder));
                 holder = std::make_unique<sql::Connection>(inFolder(folder));
                 holder->execute("BEGIN IMMEDIATE");
                 return told(folder);
             },
         .cause = "database is locked",
         .opens = true},
        {.name = "a Documents folder that is a file",
         .lay =
             [&](const fs::path& folder) {
                 fs::create_directories(folder);
                 std::ofstream(folder / "Documents") << "not a folder";
                 setenv("HOME", folder.c_str(), 1);
                 setenv("XDG_CONFIG_HOME", (folder / ".config").c_str(), 1);
                 unsetenv("XDG_DOCUMENTS_DIR");
                 return std::pair{std::optional<fs::path>(), folder};
             },
         .cause = "Unable to get application documents directory"},
        {.name = "a file on a read-only disk",
         .needsMounts = true,
         .lay =
             [&](const fs::path& folder) {
                 mountTmpfs(folder, "size=4m");
                 mounts_.push_back(folder);
                 makeStore(inFolder(folder));
                 EXPECT_EQ(
                     ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
                 return told(folder);
             },
         .cause = "readonly database",
         .opens = true},
        {.name = "a file on a full disk",
         .needsMounts = true,
         .lay =
             [&](const fs::path& folder) {
                 mountTmpfs(folder, "size=1m");
                 mounts_.push_back(folder);
                 makeStore(inFolder(folder));
                 // Whatever room is left goes to another file.
                 std::ofstream filler(folder / "filler", std::ios::binary);
                 const std::string block(4096, 'f');
                 while (filler.write(block.data(), block.size()) && filler.flush()) {
                 }
                 return told(folder);
             },
         .cause = "database or disk is full",
         .opens = true},
    };

    const SavedVariables saved({"HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR"});
    std::vector<std::string> skipped;
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        const Condition& condition = conditions[i];
        SCOPED_TRACE(condition.name);
        if (condition.needsMounts && !noNamespace().empty()) {
            skipped.emplace_back(condition.name);
            continue;
        }
        const fs::path folder = dir_ / ("user-" + std::to_string(i));
        fs::create_directories(folder);
        auto [file, kept] = condition.lay(folder);
        const auto before = contentsOf(kept);
        TavriDatabase database(optionsFor(file));
        const TavriDatabaseRepository repository(database);

        std::exception_ptr opening;
        try {
            runTask(database.opened());
        } catch (...) {
            opening = std::current_exception();
        }
        EXPECT_EQ(opening == nullptr, condition.opens)
            << (opening ? test::errorText(opening) : "it opened");
        if (!file) {
            EXPECT_EQ(database.filePath(), folder / "Documents" / "tavri_db.sqlite");
        }

        const MeasurementContextPtr context = run();
        ResultProcessorService service(repository, AgentRegistryService(86'400'000, {}, clock_),
                                       CollectorService(), clock_);
        try {
            runTask(service.saveMeasurementAndReport(context));
            ADD_FAILURE() << "the row was stored";
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find(condition.cause), std::string::npos)
                << error.what();
        }
        EXPECT_FALSE(context->storedMeasurementId);
        ASSERT_TRUE(DiskWorker::process().waitUntilIdle(10s));
        EXPECT_FALSE(fs::exists(dump_));

        runTask(database.close());
        holder.reset();
        EXPECT_EQ(contentsOf(kept), before);
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << "no mount namespace here (" << noNamespace() << "): " << skipped.size()
                     << " conditions left out, the first " << skipped.front();
    }
}

}  // namespace
}  // namespace tavri

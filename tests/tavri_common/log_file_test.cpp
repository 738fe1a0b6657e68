/*
 * Exercises a rotating log file from the text of one line up to its installation as the
 * destination of the program's loggers. Most behaviour depends on time, so rotation and idle
 * closing run on a FakeClock that the test moves by hand, with real files in a temporary folder.
 * Writing drives the work: a write may reopen the file or rotate it before adding its record,
 * whereas idle closing needs its own call. File modes and links are checked too.
 */
#include "tavri_common/log_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

// Returns the file's raw bytes; a file that can't be opened reads as empty.
std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Splits the file into lines without their newlines, so a count of lines is a count of records as
// long as no record carries an error or a stack.
std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The fixed default time makes the formatted line predictable to the millisecond.
LogRecord record(std::string message, int64_t timeMillis = 1'700'000'000'123) {
    LogRecord r;
    r.loggerName = "LogFileTest";
    r.message = std::move(message);
    r.timeMillis = timeMillis;
    r.workerName = "main";
    return r;
}

int64_t micros(std::chrono::milliseconds duration) {
    return std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
}

TEST(LogFile, LinesCarryWorkerLocalTimeLevelLoggerAndTheErrorBelow) {
    const char* zone = std::getenv("TZ");
    // The old value is copied first because setenv may invalidate the pointer that getenv
    // returned. Later `zone` is only tested for null, to tell an unset TZ from an empty one.
    const std::string previous = zone ? zone : "";
    setenv("TZ", "America/Sao_Paulo", 1);
    // Makes the C library take up the new zone now.
    tzset();
    LogRecord failed = record("gave up");
    failed.level = LogLevel::severe;
    failed.workerName = "TwampWorker";
    failed.error = "ServiceException: no collector";
    failed.stackTrace = "#0 somewhere";
    // 1'700'000'000 seconds is 22:13:20 UTC on 14 November 2023; São Paulo is three hours behind,
    // hence 19:13:20, and the remaining 123 are the milliseconds.
    EXPECT_EQ(logFileLine(record("hello")),
              "[main] 2023-11-14 19:13:20.123 INFO LogFileTest - hello\n");
    EXPECT_EQ(logFileLine(failed),
              "[TwampWorker] 2023-11-14 19:13:20.123 SEVERE LogFileTest - gave up\n"
              "ServiceException: no collector\n#0 somewhere\n");
    if (zone)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(LogFile, InstalledFileTakesEveryThreadsRecordsInAFolderItMakes) {
    test::TempDir dir;
    const auto path = dir / "state" / "tavri" / "tavri.log";
    test::LogCapture quiet;
    installLogFile(std::make_shared<RotatingLogFile>(RotatingLogFileOptions{path}));
    ASSERT_TRUE(logFileInstalled());
    // The worker name belongs to the calling thread and outlives the test, so it is put back
    // afterwards.
    const std::string before = workerName();
    setWorkerName("main");
    Logger& log = Logger::get("LogFileTest");
    log.info("from the UI thread");
    // Each thread is joined before the next record is logged, which fixes the order of the lines.
    std::thread([&log] {
        setWorkerName("StoreWorker");
        log.warning("from a named worker");
    }).join();
    // The name set on the main thread doesn't carry over: this one logs as "unnamed".
    std::thread([&log] { log.info("from a thread without a name"); }).join();
    log.fine("below the root level");
    setWorkerName(before);
    closeLogFile();
    log.info("after the close");
    EXPECT_FALSE(logFileInstalled());

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // These records carry the real time, so it is replaced by "T" before the comparison.
    const std::regex time(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})");
    std::vector<std::string> lines;
    for (const std::string& line : linesOf(path))
        lines.push_back(std::regex_replace(line, time, "T"));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[main] T INFO LogFileTest - from the UI thread",
                         "[StoreWorker] T WARNING LogFileTest - from a named worker",
                         "[unnamed] T INFO LogFileTest - from a thread without a name",
                     }));
}

TEST(LogFile, RotatesBySizeOnlyAtTheCheckIntervalAndKeepsThreeOlderFiles) {
    test::TempDir dir;
    const auto path = dir / "tavri.log";
    FakeClock clock;
    RotatingLogFileOptions options{path, &clock};
    // Five filler lines of 57 bytes already exceed this, so each round of the loop below leaves a
    // file that is due for rotation.
    options.rotateBytes = 100;
    RotatingLogFile file(options);

    for (int i = 0; i < 10; ++i)
        file.write(record("before the first check"));
    // One second short of the 300-second check: the file is far over its size, but the size isn't
    // looked at yet.
    clock.advanceMicros(micros(299s));
    file.write(record("still before it"));
    EXPECT_FALSE(std::filesystem::exists(dir / "tavri.log.1"));
    EXPECT_EQ(linesOf(path).size(), 11u);

    for (int rotation = 1; rotation <= 4; ++rotation) {
        clock.advanceMicros(micros(300s));
        // The check comes before the record is added. The full file moves away, the new one opens
        // with the "Rotated log." line, and the record that set off the rotation follows it.
        file.write(record("rotation " + std::to_string(rotation)));
        const auto lines = linesOf(path);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("INFO RotatingLogFile - Rotated log."), std::string::npos);
        EXPECT_NE(lines[1].find("rotation " + std::to_string(rotation)), std::string::npos);
        // The new file stays small: filling it is what the next rotation needs.
        for (int i = 0; i < 5; ++i)
            file.write(record("filler"));
    }
    // The current file holds rotation 4. The very first file reached .3 at the third rotation and
    // was dropped at the fourth, when rotation 1 took its place.
    EXPECT_NE(fileText(dir / "tavri.log.1").find("rotation 3"), std::string::npos);
    EXPECT_NE(fileText(dir / "tavri.log.2").find("rotation 2"), std::string::npos);
    EXPECT_NE(fileText(dir / "tavri.log.3").find("rotation 1"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "tavri.log.4"));
}

TEST(LogFile, ClosesWhenIdleAndReopensOnTheNextRecord) {
    test::TempDir dir;
    FakeClock clock;
    RotatingLogFile file(RotatingLogFileOptions{dir / "tavri.log", &clock});
    file.write(record("first"));
    clock.advanceMicros(micros(119s));
    EXPECT_FALSE(file.closeIfIdle());
    // The idle limit is 120 seconds from the last write, so 119 leave one.
    EXPECT_EQ(file.idleLeft(), 1s);
    clock.advanceMicros(micros(1s));
    EXPECT_TRUE(file.closeIfIdle());
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.idleLeft(), 0ms);

    file.write(record("second"));
    EXPECT_TRUE(file.isOpen());
    EXPECT_EQ(linesOf(dir / "tavri.log").size(), 2u);
    // An explicit close is final, unlike the idle one: the next record is dropped and the file
    // keeps its two lines.
    file.close();
    file.write(record("after the close"));
    EXPECT_EQ(linesOf(dir / "tavri.log").size(), 2u);
}

TEST(LogFile, APathThatCannotBeMadeFailsWithItsName) {
    test::TempDir dir;
    // The temporary stream closes at the end of the statement, leaving a regular file where the
    // log path needs a folder.
    std::ofstream(dir / "plain-file") << "x";
    // filesystem_error, which the folder's creation throws, is a system_error too.
    EXPECT_THROW(RotatingLogFile(RotatingLogFileOptions{dir / "plain-file" / "tavri.log"}),
                 std::system_error);
}

// lstat reports a link itself and not its target. A path that can't be examined gives 0, which
// matches no mode expected here.
unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(LogFile, ANewFileIsPrivateInFoldersMadePrivateAndNoOtherFileIsTouched) {
    test::TempDir dir;
    // Under this umask, default creation modes would give folders 0755 and files 0644, so the
    // private modes below can only come from an explicit choice.
    const mode_t umask = ::umask(022);
    {
        RotatingLogFile made(RotatingLogFileOptions{dir / "state" / "tavri" / "tavri.log"});
        made.write(record("first"));
    }
    EXPECT_EQ(modeOf(dir / "state"), 0700u);
    EXPECT_EQ(modeOf(dir / "state" / "tavri"), 0700u);
    EXPECT_EQ(modeOf(dir / "state" / "tavri" / "tavri.log"), 0600u);

    // A file the user made keeps the mode they gave it.
    std::ofstream(dir / "shared.log") << "before\n";
    // Set explicitly so that the starting mode doesn't depend on the umask.
    std::filesystem::permissions(dir / "shared.log", std::filesystem::perms(0644));
    {
        RotatingLogFile shared(RotatingLogFileOptions{dir / "shared.log"});
        shared.write(record("appended"));
    }
    EXPECT_EQ(modeOf(dir / "shared.log"), 0644u);
    EXPECT_EQ(linesOf(dir / "shared.log").size(), 2u);

    // A link in the file's place would send the records wherever it points.
    std::ofstream(dir / "elsewhere") << "someone's";
    std::filesystem::permissions(dir / "elsewhere", std::filesystem::perms(0644));
    std::filesystem::create_symlink(dir / "elsewhere", dir / "linked.log");
    // Both opening and writing stand in the try block, so the refusal may come from either.
    try {
        RotatingLogFile linked(RotatingLogFileOptions{dir / "linked.log"});
        linked.write(record("leaked"));
        ADD_FAILURE() << "the link was followed";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::too_many_symbolic_link_levels);
    }
    // Neither the text nor the mode of the link's target may change.
    EXPECT_EQ(fileText(dir / "elsewhere"), "someone's");
    EXPECT_EQ(modeOf(dir / "elsewhere"), 0644u);
    ::umask(umask);
}

}  // namespace
}  // namespace tavri

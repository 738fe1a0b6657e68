// tavri_common/log_file: the optional log file. One line a record, written and flushed as the
// record is logged (so a crash loses nothing), rotated by size, closed while the program is
// quiet. The program installs one when TAVRI_DUMP_LOG names a file and closes it last thing
// on its way out.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "tavri_common/clock.h"
#include "tavri_common/logging.h"

namespace tavri {

struct RotatingLogFileOptions {
    std::filesystem::path path;
    // Times the size checks and the idle close; must outlive the file.
    const Clock* clock = &Clock::system();
    // The size at which the file is rotated.
    int64_t rotateBytes = 10 * 1024 * 1024;
    std::chrono::milliseconds sizeCheckInterval = std::chrono::seconds(300);
    std::chrono::milliseconds idleClose = std::chrono::seconds(120);
    // "<path>.1" (the newest) to "<path>.<keptFiles>".
    int keptFiles = 3;
};

// "[<worker>] <YYYY-MM-DD HH:MM:SS.mmm, local time> <LEVEL> <logger> - <message>", then the
// error and the stack trace on lines of their own when the record carries them.
std::string logFileLine(const LogRecord& record);

// Safe to use from any thread: records come on whichever thread logs.
class RotatingLogFile {
  public:
    // Creates the missing parent folders (mode 0700) and opens the file for appending,
    // creating it with mode 0600; a link in the file's place is refused. std::system_error
    // naming the path when it cannot.
    explicit RotatingLogFile(RotatingLogFileOptions options);
    ~RotatingLogFile();
    RotatingLogFile(const RotatingLogFile&) = delete;
    RotatingLogFile& operator=(const RotatingLogFile&) = delete;

    // Reopens a file closed while idle. At most once per sizeCheckInterval it looks at the
    // size, and once that reaches rotateBytes shifts the older files along (the oldest
    // dropped) and starts a new file with an INFO record "Rotated log.". A failed write is
    // dropped: nothing can report it but the log itself.
    void write(const LogRecord& record);

    // Closes the file when no record came for idleClose; true when it did now.
    bool closeIfIdle();
    // How long until the file counts as idle; zero when it is closed.
    std::chrono::milliseconds idleLeft() const;

    // For good: later records are dropped.
    void close();
    bool isOpen() const;
    const RotatingLogFileOptions& options() const { return options_; }

  private:
    void openLocked();
    void closeLocked();
    void rotateLocked(const LogRecord& cause);
    void appendLocked(const std::string& text);

    const RotatingLogFileOptions options_;
    mutable std::mutex mutex_;
    int fd_ = -1;
    bool closed_ = false;
    int64_t lastRecordMicros_ = 0;
    int64_t lastSizeCheckMicros_ = 0;
};

// Attaches `file` to every logger and closes it after idleClose without a record; replaces a
// file installed before.
void installLogFile(std::shared_ptr<RotatingLogFile> file);
// Detaches and closes the installed file; nothing without one. The program's last step.
void closeLogFile();
bool logFileInstalled();

}  // namespace tavri

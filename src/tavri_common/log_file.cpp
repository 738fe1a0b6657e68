/*
 * Formats log records as text and appends them to a file that is rotated by size and shut while
 * idle. installLogFile registers a listener, which calls write on the logging thread, and starts a
 * watcher thread that sleeps until the file counts as idle and closes it; the next record reopens
 * it. Methods ending in Locked expect the caller to hold mutex_. The watcher holds the mutex of
 * InstalledLogFile while it takes the file's, so code needing both must keep that order.
 */
#include "tavri_common/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <ctime>
#include <system_error>
#include <thread>
#include <utility>

#include "tavri_common/file_writer.h"

namespace tavri {
namespace {

// Pads with zeros on the left up to width and never cuts: 7 at width 3 gives 007, while 12345 at
// width 4 stays whole.
void appendPadded(std::string& text, int64_t value, int width) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    for (auto length = end - digits; length < width; ++length)
        text += '0';
    text.append(digits, end);
}

// "YYYY-MM-DD HH:MM:SS.mmm" in the machine's time zone.
std::string localTimeText(int64_t epochMillis) {
    const std::time_t seconds = static_cast<std::time_t>(epochMillis / 1000);
    std::tm local{};
    // The reentrant form is needed because several threads may format records at once, and
    // localtime shares one static result.
    localtime_r(&seconds, &local);
    std::string text;
    // tm_year counts from 1900 and tm_mon from 0, hence the corrections here and for the month.
    appendPadded(text, local.tm_year + 1900, 4);
    text += '-';
    appendPadded(text, local.tm_mon + 1, 2);
    text += '-';
    appendPadded(text, local.tm_mday, 2);
    text += ' ';
    appendPadded(text, local.tm_hour, 2);
    text += ':';
    appendPadded(text, local.tm_min, 2);
    text += ':';
    appendPadded(text, local.tm_sec, 2);
    text += '.';
    appendPadded(text, ((epochMillis % 1000) + 1000) % 1000, 3);
    return text;
}

std::string rotatedName(const std::filesystem::path& path, int index) {
    char digits[12];
    const auto end = std::to_chars(digits, digits + sizeof digits, index).ptr;
    return path.string() + "." + std::string(digits, end);
}

}  // namespace

// The result always ends in a newline, and the error and stack trace are part of the same string,
// so one call to appendLocked under the lock keeps a record's lines together.
std::string logFileLine(const LogRecord& record) {
    std::string line = "[" + record.workerName + "] " + localTimeText(record.timeMillis) + " ";
    line += logLevelName(record.level);
    line += " " + record.loggerName + " - " + record.message + "\n";
    if (record.error)
        line += *record.error + "\n";
    if (record.stackTrace && !record.stackTrace->empty())
        line += *record.stackTrace + "\n";
    return line;
}

// Unlike write, this lets a failure to open reach the caller. Both timers start now, so the first
// size check comes a full interval later, even if the file found is already large.
RotatingLogFile::RotatingLogFile(RotatingLogFileOptions options) : options_(std::move(options)) {
    privateFolder(options_.path.parent_path());
    std::lock_guard lock(mutex_);
    openLocked();
    lastRecordMicros_ = options_.clock->monotonicMicros();
    lastSizeCheckMicros_ = lastRecordMicros_;
}

RotatingLogFile::~RotatingLogFile() {
    close();
}

void RotatingLogFile::openLocked() {
    // Never through a link, which would write the records wherever it points, and never held
    // up by a FIFO without a reader. A file already there keeps the mode its owner gave it.
    fd_ = ::open(options_.path.c_str(),
                 O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        throw std::system_error(errno, std::generic_category(),
                                "Cannot open the log file " + options_.path.string());
    }
}

// May be called repeatedly: fd_ is set to -1, so a descriptor number the system has since reused
// is not closed by mistake.
void RotatingLogFile::closeLocked() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

// System errors end here. The record is lost and the descriptor closed, so the next record starts
// with a fresh open.
void RotatingLogFile::write(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    // Comes before the reopening below; otherwise a late record would bring back a file closed for
    // good.
    if (closed_)
        return;
    try {
        if (fd_ < 0)
            openLocked();
        const int64_t now = options_.clock->monotonicMicros();
        lastRecordMicros_ = now;
        const int64_t interval =
            std::chrono::duration_cast<std::chrono::microseconds>(options_.sizeCheckInterval)
                .count();
        // Between checks the file may grow past rotateBytes, since the size is looked at once per
        // interval and not per record.
        if (now - lastSizeCheckMicros_ >= interval) {
            // Set before the rotation, so a rotation that fails is tried again after a whole
            // interval, not on the next record.
            lastSizeCheckMicros_ = now;
            struct stat info {};
            if (::fstat(fd_, &info) == 0 && info.st_size >= options_.rotateBytes)
                rotateLocked(record);
        }
        appendLocked(logFileLine(record));
    } catch (const std::system_error&) {
        // The next record tries again.
        closeLocked();
    }
}

// Closes first, because an open descriptor follows the renamed file and new records would land in
// the old one. The record that led here is written by the caller afterwards; it only lends its
// time and worker name to the notice.
void RotatingLogFile::rotateLocked(const LogRecord& cause) {
    closeLocked();
    // Goes from the oldest down so that no file is overwritten before it has moved. With keptFiles
    // at 3, .2 replaces .3, then .1 becomes .2, then the current file becomes .1. Renames of files
    // that do not exist yet fail without effect.
    for (int index = options_.keptFiles - 1; index >= 1; --index)
        ::rename(rotatedName(options_.path, index).c_str(),
                 rotatedName(options_.path, index + 1).c_str());
    if (options_.keptFiles >= 1)
        ::rename(options_.path.c_str(), rotatedName(options_.path, 1).c_str());
    else
        ::unlink(options_.path.c_str());
    openLocked();
    LogRecord rotated;
    rotated.level = LogLevel::info;
    rotated.loggerName = "RotatingLogFile";
    rotated.message = "Rotated log.";
    rotated.timeMillis = cause.timeMillis;
    rotated.workerName = cause.workerName;
    appendLocked(logFileLine(rotated));
}

// write may take just part of the text, so the loop goes on from where it stopped. An interrupted
// call is repeated; treating it as a failure would drop the record.
void RotatingLogFile::appendLocked(const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::system_error(errno, std::generic_category(), "Cannot write the log file");
        written += static_cast<std::size_t>(n);
    }
}

bool RotatingLogFile::closeIfIdle() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return false;
    const int64_t idle = options_.clock->monotonicMicros() - lastRecordMicros_;
    if (idle < std::chrono::duration_cast<std::chrono::microseconds>(options_.idleClose).count())
        return false;
    closeLocked();
    return true;
}

std::chrono::milliseconds RotatingLogFile::idleLeft() const {
    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return std::chrono::milliseconds(0);
    const int64_t idle = options_.clock->monotonicMicros() - lastRecordMicros_;
    // The count is kept in microseconds for the rounding below: 1500 left gives (1500 + 999) /
    // 1000 = 2 ms, where plain division would give 1 and wake the watcher too early.
    const int64_t left =
        std::chrono::duration_cast<std::chrono::microseconds>(options_.idleClose).count() - idle;
    // Rounded up, so that a wait of that length finds the file idle.
    return std::chrono::milliseconds(left <= 0 ? 0 : (left + 999) / 1000);
}

// closed_ is what sets this apart from an idle close, and it is never reset.
void RotatingLogFile::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    closeLocked();
}

bool RotatingLogFile::isOpen() const {
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

namespace {

// The one installed file with its listener and watcher. The mutex guards the fields, and wake cuts
// the watcher's sleep short when stopping is set. A listener of 0 means none, which works because
// Logger hands out ids from 1.
struct InstalledLogFile {
    std::mutex mutex;
    std::condition_variable wake;
    std::shared_ptr<RotatingLogFile> file;
    Logger::ListenerId listener = 0;
    std::thread idleWatch;
    bool stopping = false;
};

InstalledLogFile& installed() {
    // Never destroyed: threads may still log while static objects go away.
    static auto* holder = new InstalledLogFile;
    return *holder;
}

// Body of the watcher thread. It owns a share of the file, so the file lives at least as long as
// the loop.
void watchIdle(std::shared_ptr<RotatingLogFile> file) {
    setWorkerName("LogFile");
    InstalledLogFile& holder = installed();
    std::unique_lock lock(holder.mutex);
    while (!holder.stopping) {
        std::chrono::milliseconds wait = file->idleLeft();
        // Zero means the file is closed or already idle. Waiting zero would spin, so it sleeps a
        // full idleClose; if a record reopens the file meanwhile, the next round measures what is
        // left.
        if (wait.count() == 0)
            wait = file->options().idleClose;
        // The mutex is released during the wait. An early wake-up does no harm, since closeIfIdle
        // measures the idle time itself.
        holder.wake.wait_for(lock, wait);
        if (!holder.stopping)
            file->closeIfIdle();
    }
}

}  // namespace

void installLogFile(std::shared_ptr<RotatingLogFile> file) {
    // Must come first: it joins the old watcher, and assigning to a std::thread that is still
    // joinable would end the program.
    closeLogFile();
    InstalledLogFile& holder = installed();
    const Logger::ListenerId listener =
        Logger::addListener([file](const LogRecord& record) { file->write(record); });
    std::lock_guard lock(holder.mutex);
    holder.file = file;
    holder.listener = listener;
    // Cleared before the thread starts, since closeLogFile leaves it set and the watcher would
    // return at once.
    holder.stopping = false;
    holder.idleWatch = std::thread(watchIdle, std::move(file));
}

// Moves the parts out under the lock and ends them outside it. The watcher needs the same mutex to
// wake and finish, so joining while holding it would deadlock. A second call finds nothing to do.
void closeLogFile() {
    InstalledLogFile& holder = installed();
    std::shared_ptr<RotatingLogFile> file;
    Logger::ListenerId listener = 0;
    std::thread idleWatch;
    {
        std::lock_guard lock(holder.mutex);
        file = std::move(holder.file);
        listener = std::exchange(holder.listener, 0);
        idleWatch = std::move(holder.idleWatch);
        holder.stopping = true;
    }
    holder.wake.notify_all();
    // A log call under way on another thread may have copied the listener already and can still
    // call write; the listener's share keeps the file alive, and once it is closed such a record
    // is dropped.
    if (listener != 0)
        Logger::removeListener(listener);
    if (idleWatch.joinable())
        idleWatch.join();
    if (file)
        file->close();
}

bool logFileInstalled() {
    InstalledLogFile& holder = installed();
    std::lock_guard lock(holder.mutex);
    return holder.file != nullptr;
}

}  // namespace tavri

/*
 * Keeps the named loggers, levels and listeners of the process and sends each accepted record to
 * them. Every log overload ends in the one taking text, which checks the level, builds the record,
 * copies the listener list under the registry lock and then delivers without it. Records from
 * warning up also go to standard error while the console is enabled. Delivery runs on the calling
 * thread, so a slow listener slows whoever logs.
 */
#include "tavri_common/logging.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "tavri_common/clock.h"
#include "tavri_common/exceptions.h"

namespace tavri {

namespace {

// State shared by all loggers. mutex guards loggers, listeners and nextId; the two atomics are
// read on each log call without it. Listeners sit behind shared pointers so that a copied list
// keeps them alive after removal.
struct Registry {
    std::mutex mutex;
    // std::less<> allows lookup by string_view without building a string.
    std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
    std::vector<std::pair<Logger::ListenerId, std::shared_ptr<const Logger::Listener>>> listeners;
    Logger::ListenerId nextId = 1;
    std::atomic<int> rootLevel{static_cast<int>(LogLevel::info)};
    std::atomic<bool> console{true};
    // Separate from mutex, so a slow terminal does not hold up threads that look up loggers or
    // change listeners.
    std::mutex consoleMutex;
};

Registry& registry() {
    // Never destroyed: threads may still log while static objects go away.
    static Registry* r = new Registry;
    return *r;
}

// One line a record: a script reading standard error, or a person, needs the failure, not the
// raw addresses of its stack, which the log file keeps.
void writeToConsole(const LogRecord& record) {
    Registry& r = registry();
    // Text and newline are joined before the lock and written in one call, so records from
    // different threads do not mix within a line.
    std::string line = formatLogRecord(record);
    line += '\n';
    std::lock_guard lock(r.consoleMutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Each thread has its own copy, so no lock is needed. A new thread reads as "unnamed" until it
// calls setWorkerName, and the name is not inherited from its creator.
std::string& threadWorkerName() {
    thread_local std::string name = "unnamed";
    return name;
}

}  // namespace

void setWorkerName(std::string name) {
    threadWorkerName() = std::move(name);
}

// The reference belongs to the calling thread and must not be kept beyond that thread's end.
const std::string& workerName() {
    return threadWorkerName();
}

std::string_view logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::finest:
            return "FINEST";
        case LogLevel::finer:
            return "FINER";
        case LogLevel::fine:
            return "FINE";
        case LogLevel::config:
            return "CONFIG";
        case LogLevel::info:
            return "INFO";
        case LogLevel::warning:
            return "WARNING";
        case LogLevel::severe:
            return "SEVERE";
        case LogLevel::shout:
            return "SHOUT";
    }
    return "LEVEL";
}

// Leaves out the time, the worker and the stack trace: a warning from net with the error "timeout"
// reads "WARNING net: message: timeout".
std::string formatLogRecord(const LogRecord& record) {
    std::string text;
    text += logLevelName(record.level);
    text += ' ';
    text += record.loggerName;
    text += ": ";
    text += record.message;
    if (record.error) {
        text += ": ";
        text += *record.error;
    }
    return text;
}

// Rethrowing is the way to look inside an exception_ptr. A null one has to be caught first,
// because rethrowing null is undefined.
std::string describeException(const std::exception_ptr& error) {
    if (!error)
        return "no error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Creates the logger on first use. Lookup and insertion share one lock, so two threads asking for
// a new name get the same object. Loggers are not removed here, so callers may keep the reference.
Logger& Logger::get(std::string_view name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.loggers.find(name);
    if (it == r.loggers.end()) {
        it =
            r.loggers.emplace(std::string(name), std::make_unique<Logger>(std::string(name))).first;
    }
    return *it->second;
}

// 0 stands for "no level of its own", so isLoggable falls back to the root level. A LogLevel with
// the value 0 could therefore not be set on a logger.
void Logger::setLevel(std::optional<LogLevel> level) {
    level_ = level ? static_cast<int>(*level) : 0;
}

std::optional<LogLevel> Logger::level() const {
    int value = level_.load();
    if (value == 0)
        return std::nullopt;
    return static_cast<LogLevel>(value);
}

// The root level is read at each call, so changing it takes effect at once for loggers that have
// none of their own.
bool Logger::isLoggable(LogLevel level) const {
    int threshold = level_.load();
    if (threshold == 0)
        threshold = registry().rootLevel.load();
    return static_cast<int>(level) >= threshold;
}

void Logger::log(LogLevel level, std::string_view message, std::optional<std::string> error,
                 std::optional<std::string> stackTrace) {
    // Checked before the record is built, so a message below the threshold costs no string copies.
    if (!isLoggable(level))
        return;
    LogRecord record{level,
                     name_,
                     std::string(message),
                     std::move(error),
                     std::move(stackTrace),
                     nowEpochMillis(),
                     workerName()};
    Registry& r = registry();
    // Copying under the lock and calling after it lets a listener log, or add and remove
    // listeners, without deadlock. The price is that a listener removed meanwhile may still get
    // this record.
    std::vector<std::shared_ptr<const Listener>> listeners;
    {
        std::lock_guard lock(r.mutex);
        listeners.reserve(r.listeners.size());
        for (const auto& entry : r.listeners)
            listeners.push_back(entry.second);
    }
    // The terminal gets what needs a person's eye; the rest is for the log file and telemetry.
    if (r.console.load() && record.level >= LogLevel::warning)
        writeToConsole(record);
    for (const auto& listener : listeners) {
        try {
            (*listener)(record);
        } catch (...) {
            // A broken listener must not take the caller down with it.
        }
    }
}

void Logger::log(LogLevel level, std::string_view message, const std::exception& error) {
    // The text overload checks again; testing here spares a rejected record the cost of rendering
    // its stack.
    if (!isLoggable(level))
        return;
    std::optional<std::string> stackTrace;
    // The program's own failures may carry the stack where they were raised.
    if (const auto* own = dynamic_cast<const TavriBaseException*>(&error);
        own && own->stackTrace() && !own->stackTrace()->empty()) {
        // Rendered to text now, since the record keeps strings and may outlive the exception.
        stackTrace = own->stackTrace()->toString();
    }
    log(level, message, std::string(error.what()), std::move(stackTrace));
}

// Rethrows to recover the concrete type, so that a standard exception reaches the overload above
// and keeps its stack trace.
void Logger::log(LogLevel level, std::string_view message, const std::exception_ptr& error) {
    if (!isLoggable(level))
        return;
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        log(level, message, e);
        return;
    } catch (...) {
    }
    // Reached with a null pointer, logged as "no error", or with something not derived from
    // std::exception, logged as "unknown error".
    log(level, message, describeException(error));
}

void Logger::setRootLevel(LogLevel level) {
    registry().rootLevel = static_cast<int>(level);
}

LogLevel Logger::rootLevel() {
    return static_cast<LogLevel>(registry().rootLevel.load());
}

Logger::ListenerId Logger::addListener(Listener listener) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Ids count up from 1 and are not reused, so removing with an old id cannot hit a newer
    // listener.
    ListenerId id = r.nextId++;
    r.listeners.emplace_back(id, std::make_shared<const Listener>(std::move(listener)));
    return id;
}

// An unknown id changes nothing. Returning does not mean the listener is quiet, as a log call
// already delivering holds its own copy of the list.
void Logger::removeListener(ListenerId id) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.listeners, [id](const auto& entry) { return entry.first == id; });
}

void Logger::setConsoleEnabled(bool enabled) {
    registry().console = enabled;
}

}  // namespace tavri

// Named loggers with listeners. Every record goes to every listener (the
// telemetry forwarder, the log file, a test's capture) and, from WARNING up,
// to the console as one line, without its stack trace; a record below the
// logger's level is dropped before anyone sees it.
//
// Never pass a token, an authorization header or a request body that carries
// one as a message or an error text: listeners forward records as they are.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavri {

enum class LogLevel : int {
    finest = 300,
    finer = 400,
    fine = 500,
    config = 700,
    info = 800,
    warning = 900,
    severe = 1000,
    shout = 1200,
};

// "FINEST" ... "SHOUT".
std::string_view logLevelName(LogLevel level);

struct LogRecord {
    LogLevel level = LogLevel::info;
    std::string loggerName;
    std::string message;
    // The failure that came with the message, as text.
    std::optional<std::string> error;
    std::optional<std::string> stackTrace;
    int64_t timeMillis = 0;
    // The worker that logged it (setWorkerName).
    std::string workerName;
};

// Names the calling thread in the records it logs: "main" for the UI thread, each
// long-lived worker its own. A thread that never names itself logs as "unnamed".
void setWorkerName(std::string name);
const std::string& workerName();

// "WARNING RetryFutureExtension: Retrying x: 1(/2) attempts: <error>"
std::string formatLogRecord(const LogRecord& record);

// The text of a failure: what() of a std::exception, "unknown error" otherwise.
std::string describeException(const std::exception_ptr& error);

class Logger {
  public:
    using Listener = std::function<void(const LogRecord&)>;
    using ListenerId = uint64_t;

    // The logger of this name; it lives as long as the process.
    static Logger& get(std::string_view name);

    const std::string& name() const { return name_; }

    // A logger without a level of its own follows the root level (INFO).
    void setLevel(std::optional<LogLevel> level);
    std::optional<LogLevel> level() const;
    bool isLoggable(LogLevel level) const;

    void log(LogLevel level, std::string_view message,
             std::optional<std::string> error = std::nullopt,
             std::optional<std::string> stackTrace = std::nullopt);
    void log(LogLevel level, std::string_view message, const std::exception& error);
    void log(LogLevel level, std::string_view message, const std::exception_ptr& error);

    template <typename... Error>
    void finest(std::string_view message, Error&&... error) {
        log(LogLevel::finest, message, std::forward<Error>(error)...);
    }
    template <typename... Error>
    void finer(std::string_view message, Error&&... error) {
        log(LogLevel::finer, message, std::forward<Error>(error)...);
    }
    template <typename... Error>
    void fine(std::string_view message, Error&&... error) {
        log(LogLevel::fine, message, std::forward<Error>(error)...);
    }
    template <typename... Error>
    void config(std::string_view message, Error&&... error) {
        log(LogLevel::config, message, std::forward<Error>(error)...);
    }
    template <typename... Error>
    void info(std::string_view message, Error&&... error) {
        log(LogLevel::info, message, std::forward<Error>(error)...);
    }
    template <typename... Error>
    void warning(std::string_view message, Error&&... error) {
        log(LogLevel::warning, message, std::forward<Error>(error)...);
    }
    template <typename... Error>
    void severe(std::string_view message, Error&&... error) {
        log(LogLevel::severe, message, std::forward<Error>(error)...);
    }
    template <typename... Error>
    void shout(std::string_view message, Error&&... error) {
        log(LogLevel::shout, message, std::forward<Error>(error)...);
    }

    static void setRootLevel(LogLevel level);
    static LogLevel rootLevel();

    // Listeners are called on the thread that logs, outside any lock of the
    // logging module, so a listener may log itself. After removeListener
    // returns, a call already under way on another thread may still finish.
    static ListenerId addListener(Listener listener);
    static void removeListener(ListenerId id);

    // The console listener is on by default: records at WARNING and above go to standard
    // error.
    static void setConsoleEnabled(bool enabled);

    explicit Logger(std::string name) : name_(std::move(name)) {}
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

  private:
    std::string name_;
    // Stored as an int so that readers on other threads need no lock;
    // 0 means "follow the root level".
    std::atomic<int> level_{0};
};

}  // namespace tavri

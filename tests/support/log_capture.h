// Collects every log record made while it lives, for tests that check what
// was logged. The console stays quiet meanwhile unless asked otherwise.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tavri_common/logging.h"

namespace tavri::test {

class LogCapture {
  public:
    explicit LogCapture(bool keepConsole = false) : state_(std::make_shared<State>()) {
        auto state = state_;
        id_ = Logger::addListener([state](const LogRecord& record) {
            std::lock_guard lock(state->mutex);
            state->records.push_back(record);
        });
        consoleSilenced_ = !keepConsole;
        if (consoleSilenced_ && silencers()++ == 0)
            Logger::setConsoleEnabled(false);
    }
    ~LogCapture() {
        Logger::removeListener(id_);
        if (consoleSilenced_ && --silencers() == 0)
            Logger::setConsoleEnabled(true);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const {
        std::lock_guard lock(state_->mutex);
        return state_->records;
    }

    // The records of one logger, in order.
    std::vector<LogRecord> recordsOf(const std::string& loggerName) const {
        std::vector<LogRecord> out;
        for (auto& record : records()) {
            if (record.loggerName == loggerName)
                out.push_back(record);
        }
        return out;
    }

    // Every record of one logger as "LEVEL message", for one comparison.
    std::vector<std::string> linesOf(const std::string& loggerName) const {
        std::vector<std::string> out;
        for (auto& record : recordsOf(loggerName)) {
            out.push_back(std::string(logLevelName(record.level)) + " " + record.message);
        }
        return out;
    }

    void clear() {
        std::lock_guard lock(state_->mutex);
        state_->records.clear();
    }

  private:
    // Captures may nest; the console comes back when the last one ends.
    static std::atomic<int>& silencers() {
        static std::atomic<int> count{0};
        return count;
    }

    struct State {
        std::mutex mutex;
        std::vector<LogRecord> records;
    };
    std::shared_ptr<State> state_;
    Logger::ListenerId id_ = 0;
    bool consoleSilenced_ = false;
};

}  // namespace tavri::test

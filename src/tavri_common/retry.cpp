/*
 * Supplies the backoff arithmetic, failure logging and default wait and jitter that the retry
 * coroutine calls between attempts, in the order noteFailure, jitter, waitAfter, sleep.
 */
#include "tavri_common/retry.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <random>

#include <QCoroTimer>
#include <QTimer>

#include "tavri_common/logging.h"

namespace tavri::retry_detail {

std::chrono::milliseconds waitAfter(int failures, int jitterMs) {
    // Needs failures >= 1, since a negative shift is undefined; the inner cap bounds the shift.
    // Failure 2 with jitter 300 gives 2000 + 300 = 2300 ms.
    int64_t base = std::min<int64_t>(int64_t{1000} << std::min(failures - 1, 20), 4000);
    return std::chrono::milliseconds(base + jitterMs);
}

bool noteFailure(const std::string& name, int failures, const std::exception_ptr& error) {
    Logger& log = Logger::get("RetryFutureExtension");
    char count[12];
    auto [end, ec] = std::to_chars(count, count + sizeof count, failures);
    log.warning("Retrying " + name + ": " + std::string(count, end) + "(/2) attempts", error);
    // The third failure ends the run, so only two waits ever happen.
    if (failures >= maxFailures) {
        log.severe("No longer retrying " + name + "! retryIf undefined.", error);
        return false;
    }
    return true;
}

QCoro::Task<void> defaultSleep(std::chrono::milliseconds delay) {
    // A coarse timer may fire 5 % early, below the least wait.
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(delay);
    co_await qCoro(timer).waitForTimeout();
}

int defaultJitter() {
    static std::mutex mutex;
    static std::minstd_rand random{std::random_device{}()};
    // The engine's state changes on each draw and is shared by all calling threads.
    std::lock_guard lock(mutex);
    return std::uniform_int_distribution<int>(0, 499)(random);
}

}  // namespace tavri::retry_detail

// Runs an asynchronous operation up to three times, waiting longer after
// each failure, and logs every failure under "RetryFutureExtension".
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include <QCoroTask>

namespace tavri {

struct RetryOptions {
    // Waits the given time; by default a timer of the caller's event loop.
    std::function<QCoro::Task<void>(std::chrono::milliseconds)> sleep;
    // A whole number from 0 to 499 added to each wait; by default a plain
    // (not secure) random source.
    std::function<int()> jitter;
};

namespace retry_detail {

inline constexpr int maxFailures = 3;

// min(1000 x 2^(failures - 1), 4000) ms plus the jitter, after `failures` failures.
std::chrono::milliseconds waitAfter(int failures, int jitterMs);

// Logs the failure; true when the operation should run again.
bool noteFailure(const std::string& name, int failures, const std::exception_ptr& error);

QCoro::Task<void> defaultSleep(std::chrono::milliseconds delay);
int defaultJitter();

}  // namespace retry_detail

// Arguments by value: the operation is kept inside the coroutine frame.
template <typename T>
QCoro::Task<T> retry(std::string name, std::function<QCoro::Task<T>()> operation,
                     RetryOptions options = {}) {
    auto sleep = options.sleep ? options.sleep : retry_detail::defaultSleep;
    auto jitter = options.jitter ? options.jitter : retry_detail::defaultJitter;
    int failures = 0;
    while (true) {
        std::exception_ptr error;
        if constexpr (std::is_void_v<T>) {
            try {
                co_await operation();
                co_return;
            } catch (...) {
                error = std::current_exception();
            }
        } else {
            std::optional<T> result;
            try {
                result.emplace(co_await operation());
            } catch (...) {
                error = std::current_exception();
            }
            if (result)
                co_return std::move(*result);
        }
        ++failures;
        if (!retry_detail::noteFailure(name, failures, error))
            std::rethrow_exception(error);
        co_await sleep(retry_detail::waitAfter(failures, jitter()));
    }
}

// The same under the name the run's code knows it by.
struct RetryFutureExtension {
    template <typename T>
    static QCoro::Task<T> retry(std::string name, std::function<QCoro::Task<T>()> operation,
                                RetryOptions options = {}) {
        return tavri::retry<T>(std::move(name), std::move(operation), std::move(options));
    }
};

}  // namespace tavri

// Runs a QCoro task to its end on a Qt event loop, for tests: gives its
// result or rethrows its exception, and fails when it takes longer than the
// deadline (QCoro::waitFor would hang on an exception).
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

namespace tavri::test {

// Makes the process's QCoreApplication when there is none yet. Tasks start
// at once, so a task that sets up timers needs the application before it is
// made: call this first, or hand runTask a function that makes the task.
void ensureCoreApplication();

namespace run_task_detail {

template <typename T>
struct Outcome {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
    QEventLoop* loop = nullptr;
};

template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
        } else {
            outcome->value.emplace(co_await task);
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (outcome->loop)
        outcome->loop->quit();
}

}  // namespace run_task_detail

template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    ensureCoreApplication();
    auto outcome = std::make_shared<run_task_detail::Outcome<T>>();
    QEventLoop loop;
    outcome->loop = &loop;
    auto driver = run_task_detail::drive<T>(std::move(task), outcome);
    if (!outcome->done) {
        QTimer::singleShot(deadline, &loop, &QEventLoop::quit);
        loop.exec();
    }
    outcome->loop = nullptr;
    if (!outcome->done)
        throw std::runtime_error("the task did not finish before its deadline");
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

template <typename MakeTask>
requires std::is_invocable_v<MakeTask>
auto runTask(MakeTask makeTask, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    ensureCoreApplication();
    return runTask(makeTask(), deadline);
}

}  // namespace tavri::test

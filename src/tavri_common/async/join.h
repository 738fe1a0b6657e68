// Joins of two tasks that already run side by side. QCoro has no whenAll, and a failing
// branch must never leave its sibling running with nobody awaiting it: every join here waits
// for both branches to end before it gives a value or a failure.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <QCoroTask>

namespace tavri {

// What a void branch gives: nothing, but as a value.
template <typename T>
using JoinValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// How one branch ended: a value or a failure, and when among its siblings.
template <typename T>
struct Settled {
    std::optional<JoinValue<T>> value;
    std::exception_ptr error;
    int order = 0;  // 1 for the branch that ended first

    bool failed() const { return static_cast<bool>(error); }
};

// The failures of a phase whose branches ran in parallel, reported together once all of them
// ended. Either may be null when only the other branch failed. It is no failure of the
// program's own kind and no HTTP error, so whoever shows failures shows its generic text.
class ParallelPhaseError : public std::exception {
  public:
    ParallelPhaseError(std::exception_ptr first, std::exception_ptr second);

    const std::exception_ptr& first() const { return first_; }
    const std::exception_ptr& second() const { return second_; }

    // "ParallelPhaseError: <first failure>; <second failure>" ("none" for a branch that did not
    // fail).
    const char* what() const noexcept override { return text_.c_str(); }

  private:
    std::exception_ptr first_;
    std::exception_ptr second_;
    std::string text_;
};

namespace join_detail {

template <typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, Settled<T>& out, int& ended) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            out.value.emplace();
        } else {
            out.value.emplace(co_await task);
        }
    } catch (...) {
        out.error = std::current_exception();
    }
    out.order = ++ended;
}

}  // namespace join_detail

// Both outcomes, once both branches ended; never fails.
template <typename A, typename B>
QCoro::Task<std::pair<Settled<A>, Settled<B>>> awaitBothSettled(QCoro::Task<A> a,
                                                                QCoro::Task<B> b) {
    std::pair<Settled<A>, Settled<B>> outcome;
    int ended = 0;
    // The settling tasks live in this frame, and this frame waits for both.
    auto first = join_detail::settle<A>(std::move(a), outcome.first, ended);
    auto second = join_detail::settle<B>(std::move(b), outcome.second, ended);
    co_await first;
    co_await second;
    co_return outcome;
}

// Both values; when a branch failed, the failure of the branch that ended first is rethrown
// unchanged (so a cancellation stays one), after both ended.
template <typename A, typename B>
QCoro::Task<std::pair<JoinValue<A>, JoinValue<B>>> awaitBoth(QCoro::Task<A> a, QCoro::Task<B> b) {
    auto [first, second] = co_await awaitBothSettled<A, B>(std::move(a), std::move(b));
    if (first.failed() && (!second.failed() || first.order < second.order))
        std::rethrow_exception(first.error);
    if (second.failed())
        std::rethrow_exception(second.error);
    co_return std::pair<JoinValue<A>, JoinValue<B>>{std::move(*first.value),
                                                    std::move(*second.value)};
}

// Both values; when either failed, a ParallelPhaseError holding both failures, after both ended.
template <typename A, typename B>
QCoro::Task<std::pair<JoinValue<A>, JoinValue<B>>> awaitBothCombined(QCoro::Task<A> a,
                                                                     QCoro::Task<B> b) {
    auto [first, second] = co_await awaitBothSettled<A, B>(std::move(a), std::move(b));
    if (first.failed() || second.failed())
        throw ParallelPhaseError(first.error, second.error);
    co_return std::pair<JoinValue<A>, JoinValue<B>>{std::move(*first.value),
                                                    std::move(*second.value)};
}

}  // namespace tavri

// How GCC 12 destroys what an awaited call is given. A lambda or a brace-built aggregate
// written directly as an argument of an awaited call is destroyed twice when the awaiting
// coroutine goes on, so it is always built as a named variable and moved in. The first test
// is that form; the second shows the fault itself in a child process, which the allocator
// (or the address checker) stops with a double free.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

#include <QCoroTimer>

#include "support/run_task.h"

namespace tavri {
namespace {

// A size nothing else here allocates, so the freed block is still the allocator's own
// when it is freed again.
constexpr std::size_t kBytes = 777;

// Owns memory on the heap and counts its live copies in `live`: a copy destroyed twice
// shows as a count below zero, and to the allocator as a double free.
class Payload {
  public:
    explicit Payload(int* live) : live_(live), bytes_(std::make_unique<char[]>(kBytes)) {
        ++*live_;
    }
    Payload(const Payload& other) : live_(other.live_), bytes_(std::make_unique<char[]>(kBytes)) {
        std::memcpy(bytes_.get(), other.bytes_.get(), kBytes);
        ++*live_;
    }
    Payload(Payload&& other) noexcept : live_(other.live_), bytes_(std::move(other.bytes_)) {
        ++*live_;
    }
    Payload& operator=(const Payload&) = delete;
    ~Payload() { --*live_; }

    bool holdsMemory() const { return bytes_ != nullptr; }

  private:
    int* live_;
    std::unique_ptr<char[]> bytes_;
};

// What the store and the workers are handed: a job, or settings built in place.
struct Settings {
    int attempts = 0;
    Payload payload;
};

// Awaited calls that keep their argument across a suspension, as a store job does.
template <typename Job>
QCoro::Task<bool> runLater(Job job) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return job();
}

QCoro::Task<bool> applyLater(Settings settings) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return settings.payload.holdsMemory() && settings.attempts == 3;
}

QCoro::Task<bool> namedArguments(int* live) {
    const Payload payload(live);
    auto job = [payload] { return payload.holdsMemory(); };
    const bool ran = co_await runLater(std::move(job));
    Settings settings{3, Payload(live)};
    const bool applied = co_await applyLater(std::move(settings));
    co_return ran&& applied;
}

TEST(CoroutineTemporaries, ALambdaOrAggregateNamedBeforeTheAwaitIsDestroyedOnce) {
    int live = 0;
    EXPECT_TRUE(test::runTask([&live] { return namedArguments(&live); }));
    EXPECT_EQ(live, 0);
}

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12 && !defined(__SANITIZE_THREAD__)

QCoro::Task<bool> lambdaInTheAwaitedCall(int* live) {
    const Payload payload(live);
    co_return co_await runLater([payload] { return payload.holdsMemory(); });
}

QCoro::Task<bool> aggregateInTheAwaitedCall(int* live) {
    co_return co_await applyLater(Settings{3, Payload(live)});
}

template <typename MakeTask>
void awaitInAChild(MakeTask makeTask) {
    int live = 0;
    test::runTask([&] { return makeTask(&live); });
}

TEST(CoroutineTemporariesDeathTest, ALambdaOrAggregateBuiltInTheAwaitedCallIsFreedTwice) {
    // Re-run in a fresh process: other tests leave threads behind.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(awaitInAChild(lambdaInTheAwaitedCall), "double.free");
    EXPECT_DEATH(awaitInAChild(aggregateInTheAwaitedCall), "double.free");
}

#endif

}  // namespace
}  // namespace tavri

/*
 * Exercises a stream that keeps its latest value for newcomers, through callbacks and through
 * coroutines. A listener gets the kept value first, then later ones, then the end, and stays
 * attached while the object returned by listen lives.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_task.h"
#include "tavri_common/async/replay_stream.h"

namespace tavri {
namespace {

TEST(ReplayStreamTest, NewListenersGetTheLatestValueThenEverythingAfter) {
    ReplayStream<int> stream;
    std::vector<std::string> seen;
    stream.add(1);
    stream.add(2);
    auto first = stream.listen([&](int v) { seen.push_back("a" + std::to_string(v)); },
                               [&] { seen.push_back("a-end"); });
    stream.add(3);
    {
        auto second = stream.listen([&](int v) { seen.push_back("b" + std::to_string(v)); });
        stream.add(4);
    }  // its subscription ends here
    stream.add(5);
    stream.close();
    stream.add(6);  // nothing after the end
    // Joining after close still replays 5, the last value accepted, and then reports the end.
    auto late = stream.listen([&](int v) { seen.push_back("c" + std::to_string(v)); },
                              [&] { seen.push_back("c-end"); });
    EXPECT_EQ(seen, (std::vector<std::string>{"a2", "a3", "b3", "a4", "b4", "a5", "a-end", "c5",
                                              "c-end"}));
    EXPECT_TRUE(stream.isClosed());
}

TEST(ReplayStreamTest, ReadersAndResultsResumeOnTheEventLoop) {
    test::ensureCoreApplication();
    ReplayStream<int> stream;
    AsyncResult<std::string> result;
    // The lambda captures nothing and takes both objects by value, so they live in the coroutine
    // frame. The copies share state with the outer ones; otherwise the later add, close and set
    // would not reach it.
    auto read = [](ReplayStream<int> stream,
                   AsyncResult<std::string> result) -> QCoro::Task<std::string> {
        auto reader = stream.reader();
        std::string text;
        while (auto value = co_await reader.next())
            text += std::to_string(*value);
        co_await stream.closed();
        co_return text + "|" + co_await result;
    };
    auto task = read(stream, result);
    stream.add(7);
    stream.add(8);
    EXPECT_FALSE(task.isReady());
    stream.close();
    result.set("done");
    result.set("ignored");
    EXPECT_EQ(test::runTask(std::move(task)), "78|done");
}

}  // namespace
}  // namespace tavri

// Helpers of the tests that run test workers: reading a test's samples to
// their end and then taking its result, as the measurement run does, and
// checking that no worker thread outlives its test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include <QCoroTask>

#include "support/run_task.h"
#include "tavri_common/async/replay_stream.h"
#include "tavri_lmap_report/lmap_report.h"
#include "tavri_measurement/test_worker.h"
#include "tavri_measurement/worker_threads.h"

namespace tavri::test {

template <typename Sample, typename Result>
struct StreamOutcome {
    std::vector<Sample> samples;
    Result result{};
    // The result was already in when the stream ended.
    bool resultBeforeEnd = false;
};

template <typename Sample, typename Result>
QCoro::Task<StreamOutcome<Sample, Result>> readToEnd(ReplayStream<Sample> stream,
                                                     AsyncResult<Result> result) {
    StreamOutcome<Sample, Result> outcome;
    auto reader = stream.reader();
    while (auto sample = co_await reader.next())
        outcome.samples.push_back(*sample);
    outcome.resultBeforeEnd = result.ready();
    outcome.result = co_await result;
    co_return outcome;
}

// The controller must outlive the task.
template <typename Params, typename Sample>
QCoro::Task<StreamOutcome<Sample, LmapResultPtr>> readToEnd(
    worker::TestController<Params, Sample>& controller) {
    StreamOutcome<Sample, LmapResultPtr> outcome;
    auto reader = controller.stream().reader();
    while (auto sample = co_await reader.next())
        outcome.samples.push_back(*sample);
    auto result = controller.getLmapData();
    outcome.resultBeforeEnd = result.isReady();
    outcome.result = co_await result;
    co_return outcome;
}

// Runs the task, which must fail: the text of its failure ("no failure" when it gives a
// value). A test that ends without a result fails its wait with "<error text>: the test
// ended without a result".
template <typename T>
std::string failureOf(QCoro::Task<T> task, std::chrono::milliseconds deadline) {
    try {
        runTask(std::move(task), deadline);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no failure";
}

// For a fixture's TearDown: every worker the test started has ended and been joined.
inline void expectWorkersEnded() {
    EXPECT_TRUE(worker::waitForWorkers(std::chrono::seconds(5)))
        << worker::workerThreadCount() << " worker threads outlived the test";
}

}  // namespace tavri::test

// Waiting, with a limit, for something that another thread or the event loop brings about.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tavri::test {

// Checks `done` every `step` until it holds or `limit` passes; gives whether it held. For
// conditions that other threads or processes make true: nothing of the event loop runs.
inline bool pollUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(5),
                      std::chrono::milliseconds step = std::chrono::milliseconds(1)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

// The same while processing this thread's Qt events (results posted to the loop, resumed
// coroutines); makes the QCoreApplication when there is none. In tavri_test_qt_support.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(5));

// Processes events for `period`, to see that nothing more arrives.
void settle(std::chrono::milliseconds period = std::chrono::milliseconds(150));

}  // namespace tavri::test

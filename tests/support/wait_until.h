// Waiting, with a limit, for something that another thread or the event loop brings about.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tavri::test {

// How long a wait gives what must come about by default: only a fault waits it out, so it
// leaves a loaded machine's slowest turns far behind.
inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(20);

// Checks `done` every `step` until it holds or `limit` passes; gives whether it held. For
// conditions that other threads or processes make true: nothing of the event loop runs.
inline bool pollUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = kWaitLimit,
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
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit);

// Processes events for `period`, to see that nothing more arrives.
void settle(std::chrono::milliseconds period = std::chrono::milliseconds(150));

}  // namespace tavri::test

// Ticks on the event loop every 10 ms and keeps the longest time between two ticks:
// something that blocks the loop shows as a long gap.
//
// Gaps are measured on the thread's held time (HeldClock): on a loaded machine the loop's
// thread waits for a CPU between ticks without anything holding the loop, and that wait is
// left out. A blocking call, a sleep or a long computation on the loop still counts in full.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <QTimer>

namespace tavri::test {

// The monotonic clock less the time the calling thread has spent runnable but waiting for
// a CPU (the kernel's run delay of the thread, /proc/thread-self/schedstat). Differences
// between two readings on one thread are how long that thread was kept from its work;
// without the kernel's figure it is the monotonic clock.
struct HeldClock {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<HeldClock, duration>;

    static time_point now() {
        const auto wall = std::chrono::steady_clock::now().time_since_epoch();
        return time_point(std::chrono::duration_cast<duration>(wall) - runDelay());
    }

  private:
    static duration runDelay() {
        std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
        if (file == nullptr)
            return {};
        unsigned long long running = 0, waiting = 0;
        const int read = std::fscanf(file, "%llu %llu", &running, &waiting);
        std::fclose(file);
        return read == 2 ? duration(waiting) : duration{};
    }
};

// How long the calling thread was held since it was made (see HeldClock).
class HeldStopwatch {
  public:
    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(HeldClock::now() - start_);
    }

  private:
    HeldClock::time_point start_ = HeldClock::now();
};

class LoopWatch {
  public:
    LoopWatch() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(std::chrono::milliseconds(10));
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { tick(); });
        last_ = HeldClock::now();
        timer_.start();
    }

    // The gap up to now counts too. Read on the loop's thread.
    std::chrono::milliseconds longestGap() const {
        const auto sinceLast = HeldClock::now() - last_;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(longest_, sinceLast));
    }

  private:
    void tick() {
        const auto now = HeldClock::now();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }

    QTimer timer_;
    HeldClock::time_point last_;
    HeldClock::duration longest_{};
};

}  // namespace tavri::test

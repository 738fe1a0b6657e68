// Ticks on the event loop every 10 ms and keeps the longest time between two
// ticks: something that blocks the loop shows as a long gap.
#pragma once

#include <algorithm>
#include <chrono>

#include <QTimer>

namespace tavri::test {

class LoopWatch {
  public:
    LoopWatch() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(std::chrono::milliseconds(10));
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { tick(); });
        last_ = Clock::now();
        timer_.start();
    }

    // The gap up to now counts too.
    std::chrono::milliseconds longestGap() const {
        const auto sinceLast = Clock::now() - last_;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(longest_, sinceLast));
    }

  private:
    using Clock = std::chrono::steady_clock;

    void tick() {
        const auto now = Clock::now();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }

    QTimer timer_;
    Clock::time_point last_;
    Clock::duration longest_{};
};

}  // namespace tavri::test

// Time for the whole program: epoch time from one process-wide anchor, a
// monotonic stopwatch, and a fake clock that tests move by hand.
#pragma once

#include <atomic>
#include <cstdint>

namespace tavri {

// Epoch time is the wall clock read once at the first use plus the monotonic
// time since then, so it never steps backwards while the program runs and two
// threads stamping the same instant agree. Durations use monotonicMicros().
class Clock {
  public:
    virtual ~Clock() = default;

    // Microseconds since the Unix epoch.
    virtual int64_t epochMicros() const = 0;
    // Microseconds on a clock that never steps; its origin means nothing.
    virtual int64_t monotonicMicros() const = 0;

    // Whole milliseconds since the Unix epoch, rounded down.
    int64_t epochMillis() const;
    int64_t monotonicMillis() const;

    // The real clock of the process.
    static const Clock& system();
};

class SystemClock final : public Clock {
  public:
    int64_t epochMicros() const override;
    int64_t monotonicMicros() const override;
};

// A clock that only moves when told to; safe to read from several threads.
class FakeClock final : public Clock {
  public:
    explicit FakeClock(int64_t epochMicros = 1'700'000'000'000'000,
                       int64_t monotonicMicros = 1'000'000)
        : epoch_(epochMicros), monotonic_(monotonicMicros) {}

    int64_t epochMicros() const override { return epoch_.load(); }
    int64_t monotonicMicros() const override { return monotonic_.load(); }

    // Moves both readings forward together, as real time would.
    void advanceMicros(int64_t micros) {
        epoch_ += micros;
        monotonic_ += micros;
    }
    void advanceMillis(int64_t millis) { advanceMicros(millis * 1000); }
    // Steps the wall clock alone, as an NTP correction would.
    void setEpochMicros(int64_t micros) { epoch_ = micros; }

  private:
    std::atomic<int64_t> epoch_;
    std::atomic<int64_t> monotonic_;
};

// Elapsed time on a clock's monotonic reading.
class Stopwatch {
  public:
    explicit Stopwatch(const Clock& clock = Clock::system())
        : clock_(&clock), start_(clock.monotonicMicros()) {}

    void restart() { start_ = clock_->monotonicMicros(); }
    int64_t elapsedMicros() const { return clock_->monotonicMicros() - start_; }
    int64_t elapsedMillis() const { return elapsedMicros() / 1000; }

  private:
    const Clock* clock_;
    int64_t start_;
};

// Shorthands for the system clock.
inline int64_t nowEpochMillis() {
    return Clock::system().epochMillis();
}
inline int64_t nowEpochMicros() {
    return Clock::system().epochMicros();
}

}  // namespace tavri

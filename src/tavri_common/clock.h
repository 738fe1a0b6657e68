// Time for the whole program: epoch time from one process-wide anchor, a
// monotonic stopwatch, and a fake clock that tests move by hand.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace tavri {

// Epoch time is the wall clock read once at the first use plus the boot-time
// clock since then (monotonic, and counting the time the machine sleeps), so it
// never steps while a measurement runs, two threads stamping the same instant
// agree, and it still tells the right date after a suspend. Between
// measurements reanchorIfDrifted() brings it back to the wall clock after a
// correction. Durations use monotonicMicros().
class Clock {
  public:
    virtual ~Clock() = default;

    // Microseconds since the Unix epoch.
    virtual int64_t epochMicros() const = 0;
    // Microseconds on a clock that never steps; its origin means nothing.
    virtual int64_t monotonicMicros() const = 0;

    // Moves epoch time onto the wall clock when the two differ by more than
    // kDriftLimitMicros (the wall clock was set, or corrected by NTP); true when
    // it moved. Call it only between measurements: every stamp of one
    // measurement must share one time base.
    virtual bool reanchorIfDrifted() const { return false; }
    static constexpr int64_t kDriftLimitMicros = 1'000'000;

    // Whole milliseconds since the Unix epoch, rounded down.
    int64_t epochMillis() const;
    int64_t monotonicMillis() const;

    // The real clock of the process.
    static const Clock& system();
};

// The readings a SystemClock is made of, in microseconds. Tests replace them
// to act out a suspend or a correction of the wall clock.
struct ClockSources {
    std::function<int64_t()> wall;       // CLOCK_REALTIME
    std::function<int64_t()> boot;       // CLOCK_BOOTTIME: never steps, runs on in suspend
    std::function<int64_t()> monotonic;  // CLOCK_MONOTONIC: never steps, stops in suspend

    static ClockSources machine();
};

class SystemClock final : public Clock {
  public:
    explicit SystemClock(ClockSources sources = ClockSources::machine());

    int64_t epochMicros() const override;
    int64_t monotonicMicros() const override;
    bool reanchorIfDrifted() const override;

  private:
    // The wall clock minus the boot-time clock, read as one pair.
    int64_t readOffset() const;

    ClockSources sources_;
    mutable std::atomic<int64_t> offset_;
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

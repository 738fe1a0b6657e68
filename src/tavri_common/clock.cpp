/*
 * Derives epoch time by adding a stored offset to the boot-time clock, so a step of the wall clock
 * does not show until reanchorIfDrifted() replaces that offset. Durations read the monotonic
 * source directly and are untouched by the offset.
 */
#include "tavri_common/clock.h"

#include <time.h>

#include <cstdlib>

#include "tavri_common/integer_division.h"
#include "tavri_common/logging.h"
#include "tavri_common/number.h"

namespace tavri {

namespace {

int64_t readMicros(clockid_t id) {
    timespec now{};
    clock_gettime(id, &now);
    return int64_t{now.tv_sec} * 1'000'000 + now.tv_nsec / 1000;
}

}  // namespace

int64_t Clock::epochMillis() const {
    // Floors before 1970 too: -1 microsecond gives -1 ms, not 0.
    return floorDiv(epochMicros(), 1000);
}
int64_t Clock::monotonicMillis() const {
    return floorDiv(monotonicMicros(), 1000);
}

const Clock& Clock::system() {
    // Never destroyed: threads that outlive main() may still stamp with it.
    static const SystemClock* clock = new SystemClock;
    return *clock;
}

ClockSources ClockSources::machine() {
    return {[] { return readMicros(CLOCK_REALTIME); }, [] { return readMicros(CLOCK_BOOTTIME); },
            [] { return readMicros(CLOCK_MONOTONIC); }};
}

SystemClock::SystemClock(ClockSources sources) : sources_(std::move(sources)), offset_(0) {
    offset_ = readOffset();
}

int64_t SystemClock::readOffset() const {
    // The wall reading between two boot-time readings stands for their midpoint.
    const int64_t before = sources_.boot();
    const int64_t wall = sources_.wall();
    const int64_t after = sources_.boot();
    // With boot readings 100 and 300 around a wall reading of 1000, the offset is 1000 - 200 =
    // 800.
    return wall - (before + (after - before) / 2);
}

int64_t SystemClock::epochMicros() const {
    // Relaxed is enough: the offset is a single value that guards no other data.
    return sources_.boot() + offset_.load(std::memory_order_relaxed);
}

int64_t SystemClock::monotonicMicros() const {
    return sources_.monotonic();
}

bool SystemClock::reanchorIfDrifted() const {
    const int64_t fresh = readOffset();
    const int64_t moved = fresh - offset_.load();
    // A difference of exactly the limit leaves the offset alone, in either direction.
    if (std::llabs(moved) <= kDriftLimitMicros)
        return false;
    offset_.store(fresh);
    Logger::get("Clock").info("Epoch time moved onto the wall clock by " +
                              number::integerText(floorDiv(moved, 1000)) + " ms");
    return true;
}

}  // namespace tavri

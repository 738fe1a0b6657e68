#include "tavri_common/clock.h"

#include <chrono>

namespace tavri {

namespace {

int64_t floorDiv(int64_t value, int64_t divisor) {
    int64_t q = value / divisor;
    return (value % divisor != 0 && value < 0) ? q - 1 : q;
}

int64_t steadyMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

struct Anchor {
    int64_t wallMicros;
    int64_t steadyMicros;
};

const Anchor& anchor() {
    // Read both clocks back to back once; a static local is initialised
    // exactly once even when threads race for it.
    static const Anchor a = [] {
        using namespace std::chrono;
        int64_t steady = tavri::steadyMicros();
        int64_t wall = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
        return Anchor{wall, steady};
    }();
    return a;
}

}  // namespace

int64_t Clock::epochMillis() const {
    return floorDiv(epochMicros(), 1000);
}
int64_t Clock::monotonicMillis() const {
    return floorDiv(monotonicMicros(), 1000);
}

const Clock& Clock::system() {
    static const SystemClock clock;
    return clock;
}

int64_t SystemClock::epochMicros() const {
    const Anchor& a = anchor();
    return a.wallMicros + (steadyMicros() - a.steadyMicros);
}

int64_t SystemClock::monotonicMicros() const {
    return steadyMicros();
}

}  // namespace tavri

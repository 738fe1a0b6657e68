// A diagnostic for the hunt of UI-thread stalls: when the UI thread has not come round its
// loop for `threshold`, a watcher thread interrupts it, and again every 5 ms while it lasts, and
// writes where it is (a stack of raw return addresses; addr2line names them) to `file`. Started by
// the harness when APP_BENCH_STALLS names a file
// (APP_BENCH_STALL_MS: the threshold, 12 ms by default).
#pragma once

#include <chrono>
#include <string>

namespace tavri::bench {

// Starts the watcher for the calling (UI) thread; runs until the process ends.
void startStallSampler(const std::string& file, std::chrono::milliseconds threshold);

}  // namespace tavri::bench

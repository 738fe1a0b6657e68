/*
 * Finds out what the UI thread is doing while its event loop is held up. A timer on that thread
 * keeps storing the time as a heartbeat, and a detached thread polls it. When the heartbeat is too
 * old, the watcher signals the UI thread, whose handler leaves its stack in a shared buffer for
 * the watcher to write out.
 */
#include "stall_sampler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <QCoreApplication>
#include <QTimer>

namespace tavri::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Zero until the timer's first tick; the watcher skips that value, so start-up is not taken for a
// stall.
std::atomic<long long> heartbeat{0};
void* frames[64];
// -1 means the handler has not answered yet.
std::atomic<int> frameCount{-1};

long long nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

void onInterrupt(int) {
    frameCount.store(backtrace(frames, 64));
}

// Interrupts the UI thread and writes where it is.
void sample(pthread_t ui, int fd, long long beat) {
    // Reset before the signal, so that the wait cannot take the previous sample's count for an
    // answer.
    frameCount.store(-1);
    pthread_kill(ui, SIGUSR2);
    for (int wait = 0; wait < 200 && frameCount.load() < 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    dprintf(fd, "stall: at least %lld ms\n", (nowNanoseconds() - beat) / 1000000);
    if (frameCount.load() > 0)
        backtrace_symbols_fd(frames, frameCount.load(), fd);
    dprintf(fd, "\n");
}

// A stall is sampled once it passes `threshold`, and again every 5 ms while it lasts.
void watch(pthread_t ui, int fd, std::chrono::milliseconds threshold) {
    long long sampledBeat = 0;
    long long nextSample = 0;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const long long beat = heartbeat.load();
        const long long now = nowNanoseconds();
        if (beat == 0 || now - beat < threshold.count() * 1000000LL)
            continue;
        // A changed heartbeat means a new stall, sampled at once rather than after the previous
        // one's 5 ms.
        if (beat != sampledBeat) {
            sampledBeat = beat;
            nextSample = now;
        }
        if (now < nextSample)
            continue;
        sample(ui, fd, beat);
        // Counted from the end of the sample, so the time spent writing is not part of the gap.
        nextSample = nowNanoseconds() + 5000000LL;
    }
}

}  // namespace

void startStallSampler(const std::string& file, std::chrono::milliseconds threshold) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        return;
    // The first call loads the unwinder, which a signal handler must not do.
    backtrace(frames, 1);
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR2, &action, nullptr);
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, [] { heartbeat.store(nowNanoseconds()); });
    timer->start(2);
    // pthread_self is evaluated here, on the calling thread, which makes the caller the one that
    // is watched.
    std::thread(watch, pthread_self(), fd, threshold).detach();
}

}  // namespace tavri::bench

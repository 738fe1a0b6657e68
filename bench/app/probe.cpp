/*
 * Takes the raw measurements and appends them as "key value" lines to the file named in the
 * environment, where the bench reads them back. A posted event marks the event loop's first turn,
 * and a queued call after the first matching paint marks the frame. A repeating 5 ms timer shows
 * how late the UI thread serves it, filed under the phase set at each tick.
 */
#include "probe.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace tavri::bench {

double millisBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string role() {
    const char* value = std::getenv("APP_BENCH_ROLE");
    return value != nullptr ? value : "";
}

void writeResult(const std::string& key, const std::string& value) {
    const char* file = std::getenv("APP_BENCH_OUT");
    if (file == nullptr)
        return;
    // Opened and closed for each line, so earlier figures are already in the file if the process
    // ends abruptly.
    std::ofstream out(file, std::ios::app);
    out << key << ' ' << value << '\n';
}

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // strtol skips the blanks after the six characters of the label and stops at the unit.
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

LoopStart::LoopStart() {
    // A posted event waits for the loop, so its arrival marks the loop's start and not this
    // constructor.
    QCoreApplication::postEvent(this, new QEvent(QEvent::User));
}

void LoopStart::customEvent(QEvent*) {
    if (started_)
        return;
    started_ = true;
    at_ = SteadyClock::now();
}

FirstFrame::FirstFrame(std::function<bool(const QWidget*)> isTarget,
                       std::function<void(SteadyClock::time_point)> done)
    : isTarget_(std::move(isTarget)), done_(std::move(done)) {
    QCoreApplication::instance()->installEventFilter(this);
}

bool FirstFrame::eventFilter(QObject* watched, QEvent* event) {
    if (seen_ || event->type() != QEvent::Paint || !watched->isWidgetType())
        return false;
    if (!isTarget_(static_cast<const QWidget*>(watched)))
        return false;
    seen_ = true;
    // A filter on the application sees every event, so it goes once its work is done. Returning
    // false lets the widget paint as usual.
    QCoreApplication::instance()->removeEventFilter(this);
    // The backing store is flushed in the same pass as the paint events; the frame is out once
    // the loop comes round again.
    QMetaObject::invokeMethod(
        this, [this] { done_(SteadyClock::now()); }, Qt::QueuedConnection);
    return false;
}

LatenessRecorder::LatenessRecorder() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start();
}

// The interval under way at a change is filed whole under the new phase.
void LatenessRecorder::setPhase(const std::string& phase) {
    phase_ = phase;
}

void LatenessRecorder::tick() {
    const SteadyClock::time_point now = SteadyClock::now();
    // The first tick has no earlier one to compare with. Ticks 23 ms apart give 18 ms of lateness;
    // 4 ms apart gives 0.
    if (ticked_)
        lateness_[phase_].push_back(std::max(0.0, millisBetween(last_, now) - 5.0));
    ticked_ = true;
    last_ = now;
}

LatenessRecorder::Summary LatenessRecorder::summary(const std::string& phase) const {
    Summary summary;
    const auto found = lateness_.find(phase);
    if (found == lateness_.end() || found->second.empty())
        return summary;
    std::vector<double> values = found->second;
    std::sort(values.begin(), values.end());
    summary.ticks = static_cast<int>(values.size());
    summary.longest = values.back();
    // Of 200 sorted values this takes index 198, the second largest; of a single value, index 0.
    summary.p99 = values[std::min(values.size() - 1, values.size() * 99 / 100)];
    // A value of exactly 16 ms is not counted.
    summary.over16 =
        static_cast<int>(values.end() - std::upper_bound(values.begin(), values.end(), 16.0));
    return summary;
}

void LatenessRecorder::clear() {
    lateness_.clear();
    ticked_ = false;
}

std::string summaryText(const LatenessRecorder::Summary& summary) {
    std::ostringstream out;
    out << summary.longest << ' ' << summary.p99 << ' ' << summary.over16 << ' ' << summary.ticks;
    return out.str();
}

}  // namespace tavri::bench

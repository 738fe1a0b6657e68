// What both the program's harness and the reference program measure in their own process: the
// start of the event loop, the first painted frame of a chosen widget, the resident memory, and
// how late a 5 ms repeating timer on the UI thread runs. Figures go to the file the driver names
// in APP_BENCH_OUT, one "key value" line each.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QObject>
#include <QTimer>

class QWidget;

namespace tavri::bench {

using SteadyClock = std::chrono::steady_clock;

double millisBetween(SteadyClock::time_point from, SteadyClock::time_point to);

// The role the driver started this process in (APP_BENCH_ROLE): "startup", "idle" or "runs".
std::string role();
// Appends "key value" to the driver's result file.
void writeResult(const std::string& key, const std::string& value);
// VmRSS of this process, in KiB, read from /proc while it runs.
long residentKilobytes();

// Notes when the event loop first delivers an event: an event posted before exec starts.
class LoopStart final : public QObject {
  public:
    LoopStart();
    bool started() const { return started_; }
    SteadyClock::time_point at() const { return at_; }

  protected:
    void customEvent(QEvent* event) override;

  private:
    bool started_ = false;
    SteadyClock::time_point at_;
};

// The first paint event of a widget `isTarget` accepts, seen by an application event filter;
// `done` runs once that frame is out, on the next pass of the loop, with the time it was.
class FirstFrame final : public QObject {
  public:
    FirstFrame(std::function<bool(const QWidget*)> isTarget,
               std::function<void(SteadyClock::time_point)> done);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<bool(const QWidget*)> isTarget_;
    std::function<void(SteadyClock::time_point)> done_;
    bool seen_ = false;
};

// How late each tick of a 5 ms precise timer runs, against the tick before it, filed under the
// phase set at the time.
class LatenessRecorder final : public QObject {
  public:
    struct Summary {
        double longest = 0;
        double p99 = 0;
        int over16 = 0;
        int ticks = 0;
    };

    LatenessRecorder();
    void setPhase(const std::string& phase);
    const std::string& phase() const { return phase_; }
    // Summary of the phase's ticks so far; zeros when it has none.
    Summary summary(const std::string& phase) const;
    // Forgets every tick recorded.
    void clear();

  private:
    void tick();

    QTimer timer_;
    std::string phase_ = "none";
    bool ticked_ = false;
    SteadyClock::time_point last_;
    std::map<std::string, std::vector<double>> lateness_;
};

// "longest p99 over16 ticks" for the result file.
std::string summaryText(const LatenessRecorder::Summary& summary);

}  // namespace tavri::bench

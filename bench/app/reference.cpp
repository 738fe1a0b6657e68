// The reference the program is measured against: a QApplication with one QMainWindow holding a
// label, on the same Qt libraries, probed as the program's harness probes the program.
#include <memory>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

#include "probe.h"

namespace {

using namespace tavri::bench;

// How long an idle run keeps sampling after its first frame before the figures are written: 5
// seconds.
constexpr int kSettleMs = 5000;

}  // namespace

int main(int argc, char** argv) {
    // Taken before QApplication exists, so main_to_frame_ms includes Qt's own start-up.
    const SteadyClock::time_point mainAt = SteadyClock::now();
    QApplication application(argc, argv);
    LoopStart loopStart;
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("Tavri"), &window));
    window.resize(1280, 800);

    const std::string what = role();
    std::unique_ptr<LatenessRecorder> lateness;
    // The filter must exist before the window is shown, or the first paint would go by unseen. Its
    // lambdas hold references to locals of main, which outlive the event loop.
    FirstFrame firstFrame(
        [&window](const QWidget* widget) { return window.isAncestorOf(widget); },
        [&](SteadyClock::time_point at) {
            writeResult("loop_to_frame_ms", std::to_string(millisBetween(loopStart.at(), at)));
            writeResult("main_to_frame_ms", std::to_string(millisBetween(mainAt, at)));
            // Any role but "idle" needs the two start-up figures alone and ends here.
            if (what != "idle") {
                QApplication::quit();
                return;
            }
            // Created only now, so that no tick from start-up counts in the idle lateness.
            lateness = std::make_unique<LatenessRecorder>();
            lateness->setPhase("home");
            QTimer::singleShot(kSettleMs, [&] {
                writeResult("idle_rss_kb", std::to_string(residentKilobytes()));
                writeResult("lateness_home", summaryText(lateness->summary("home")));
                QApplication::quit();
            });
        });
    window.show();
    return QApplication::exec();
}

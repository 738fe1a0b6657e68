/*
 * Runs screens in tests without real time, a real exit or real toasts. Timers are entries in one
 * list that the scheduler owns; advance() picks the earliest live entry up to its target time,
 * moves the clock there, runs the action and drains the event loop, then looks again. ScreenScene
 * themes a window and provides its scheduler, wake lock and toaster on it, so widgets inside look
 * them up there. ExitRecorder swaps the process-wide exit handler for its lifetime and puts the
 * previous one back.
 */
#include "support/screen_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>

#include "support/gui_support.h"
#include "tavri_design_system/tokens/tavri_colors.h"
#include "tavri_design_system/tokens/tavri_theme.h"
#include "tavri_ui_base/provided.h"

#include <algorithm>

namespace tavri::test {

struct ManualUiScheduler::Entry {
    int64_t due = 0;
    int64_t interval = 0;  // 0: one shot
    uint64_t order = 0;
    // QPointer reads null both for a timer started without an owner and for one whose owner was
    // destroyed; this flag tells them apart, so only the second stops being live.
    bool hadOwner = false;
    QPointer<QObject> owner;
    std::function<void()> action;
    bool cancelled = false;

    bool live() const { return !cancelled && (!hadOwner || owner); }
};

namespace {

// The handle holds the entry weakly and has no destructor of its own, so dropping it leaves the
// timer running; only cancel() or the owner's end stops it early.
class ManualTimer final : public UiTimer {
  public:
    explicit ManualTimer(std::weak_ptr<void> entry, std::function<bool()> live,
                         std::function<void()> cancel)
        : entry_(std::move(entry)), live_(std::move(live)), cancel_(std::move(cancel)) {}
    void cancel() override {
        if (!entry_.expired())
            cancel_();
    }
    bool isActive() const override { return !entry_.expired() && live_(); }

  private:
    std::weak_ptr<void> entry_;
    std::function<bool()> live_;
    std::function<void()> cancel_;
};

void processPendingEvents() {
    // A resumed task may post the next step of itself: a few rounds reach the end of a chain.
    for (int round = 0; round < 8; ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace

ManualUiScheduler::ManualUiScheduler(int64_t startEpochMillis) : now_(startEpochMillis) {}

ManualUiScheduler::~ManualUiScheduler() = default;

UiTimerPtr ManualUiScheduler::singleShot(QObject* owner, std::chrono::milliseconds delay,
                                         std::function<void()> action) {
    auto entry = std::make_shared<Entry>();
    // A negative delay counts as zero: the action is due now, but still waits for the next
    // advance().
    entry->due = now_ + std::max<int64_t>(0, delay.count());
    entry->order = nextOrder_++;
    entry->hadOwner = owner != nullptr;
    entry->owner = owner;
    entry->action = std::move(action);
    entries_.push_back(entry);
    std::weak_ptr<Entry> weak = entry;
    return std::make_shared<ManualTimer>(
        entry,
        [weak] {
            auto e = weak.lock();
            return e && e->live();
        },
        [weak] {
            if (auto e = weak.lock())
                e->cancelled = true;
        });
}

UiTimerPtr ManualUiScheduler::periodic(QObject* owner, std::chrono::milliseconds interval,
                                       std::function<void()> tick) {
    UiTimerPtr timer = singleShot(owner, interval, std::move(tick));
    // Relies on singleShot() having just appended the entry at the back. The interval is at least
    // 1 because 0 marks a one-shot; with interval 0 the first tick is due at once and later ones
    // follow 1 ms apart.
    entries_.back()->interval = std::max<int64_t>(1, interval.count());
    return timer;
}

std::shared_ptr<ManualUiScheduler::Entry> ManualUiScheduler::nextDue(int64_t until) const {
    std::shared_ptr<Entry> next;
    for (const auto& entry : entries_) {
        if (!entry->live() || entry->due > until)
            continue;
        // Entries due at the same millisecond run in the order they were queued.
        if (!next || entry->due < next->due ||
            (entry->due == next->due && entry->order < next->order))
            next = entry;
    }
    return next;
}

void ManualUiScheduler::advance(std::chrono::milliseconds by) {
    const int64_t until = now_ + by.count();
    processPendingEvents();
    // The list is searched afresh each round, so timers started by an action can run in the same
    // call: in advance(100), an action at 30 that starts a 50 ms timer sees it run at 80.
    while (auto entry = nextDue(until)) {
        // The action reads its own due time from now(), not the target; max keeps the clock from
        // going back for an entry already overdue.
        now_ = std::max(now_, entry->due);
        if (entry->interval > 0) {
            // Moved on before the action runs, so the action can cancel its own timer for good.
            // The new order number puts it behind others due at the same time.
            entry->due += entry->interval;
            entry->order = nextOrder_++;
        } else {
            // Spent before its action runs: isActive() is already false inside it, and a nested
            // advance() cannot pick it again.
            entry->cancelled = true;
        }
        // A copy: the action may start or cancel timers.
        const std::function<void()> action = entry->action;
        action();
        processPendingEvents();
        // Also drops entries cancelled by hand or whose owner has died.
        std::erase_if(entries_, [](const auto& e) { return !e->live(); });
    }
    now_ = until;
    processPendingEvents();
}

int ManualUiScheduler::activeTimers() const {
    return static_cast<int>(
        std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return e->live(); }));
}

void RecordingToaster::show(QWidget*, Toast toast) {
    events.push_back({Event::Kind::show, toast});
    // A toast with a key replaces the one showing under that key and moves to the end; toasts
    // without a key pile up.
    if (!toast.key.isEmpty())
        std::erase_if(showing, [&toast](const Toast& t) { return t.key == toast.key; });
    showing.push_back(std::move(toast));
}

void RecordingToaster::dismiss(QWidget*, const QString& key) {
    Toast keyed;
    keyed.key = key;
    events.push_back({Event::Kind::dismiss, keyed});
    std::erase_if(showing, [&key](const Toast& t) { return t.key == key; });
}

void RecordingToaster::dismissAll(QWidget*) {
    events.push_back({Event::Kind::dismissAll, {}});
    showing.clear();
}

std::vector<Toast> RecordingToaster::shown() const {
    std::vector<Toast> toasts;
    for (const Event& event : events) {
        if (event.kind == Event::Kind::show)
            toasts.push_back(event.toast);
    }
    return toasts;
}

ExitRecorder::ExitRecorder(QWidget* providedOn)
    : previous_(setAppExitHandler([this](int code) { codes.push_back(code); })),
      providedOn_(providedOn) {
    if (providedOn_)
        Provided<AppExitState>::provide(providedOn_, this);
}

// The QPointer is null if the widget died first, and then there is nothing to withdraw. Recorders
// that overlap must end in reverse order, or an older handler is put back too early.
ExitRecorder::~ExitRecorder() {
    if (providedOn_)
        Provided<AppExitState>::provide(providedOn_, nullptr);
    setAppExitHandler(previous_);
}

namespace {

const FigmaThemeVariables& tokenSet(bool dark) {
    if (dark)
        return darkColors();
    return lightColors();
}

// The application must exist before the scene's first member widget.
int readyGui() {
    ensureGuiApplication();
    return 0;
}

}  // namespace

ScreenScene::ScreenScene(bool dark, QSize size) : window((readyGui(), nullptr)) {
    TavriColors::install(&window, tokenSet(dark));
    applyTheme(&window, dark ? darkTheme() : lightTheme());
    window.setAutoFillBackground(true);
    window.resize(size);
    Provided<UiScheduler>::provide(&window, &scheduler);
    Provided<ScreenWakeLock>::provide(&window, &wakeLock);
    Provided<Toaster>::provide(&window, &toaster);
}

void ScreenScene::show() {
    window.show();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
}

void ScreenScene::resize(QSize size) {
    window.resize(size);
    QApplication::processEvents();
}

const FigmaThemeVariables& ScreenScene::tokens() const {
    return TavriColors::colors(&window);
}

QColor ScreenScene::token(ColorToken token) const {
    return QColor::fromRgba(tokens().value(token));
}

}  // namespace tavri::test

/*
 * Keeps the period and preset that a page is filtered by, and opens the calendar that changes
 * them. A choice passes from the picker's callback to onSelectDate, which holds it until the event
 * loop runs again; applyPending then stores it and calls the owner's rebuild. A timer that rearms
 * itself recomputes a preset's dates when the local day changes. Closing the picker without saving
 * sends the period it opened on down the same deferred path.
 */
#include "common_ui/history/mixin_calendar.h"

#include "tavri_design_system/overlays/overlay_host.h"
#include "tavri_design_system/tokens/breakpoints.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <array>

namespace tavri {

namespace {

constexpr int kDialogWidth = 440;
constexpr int kDialogHeight = 600;
constexpr int kDialogFadeInMs = 100;
// A Qt timer stands still while the machine sleeps: never wait longer than this for midnight.
constexpr int kLongestMidnightWaitMs = 60'000;

QDateTime localDateTime(const DateTime& value) {
    const int64_t micros = value.epochMicros();
    // Rounds down for negative values too: -1 µs becomes -1 ms. Plain division would give 0 and
    // move the last microsecond of a day before 1970 into the next day.
    const int64_t millis = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
    return QDateTime::fromMSecsSinceEpoch(millis, Qt::LocalTime);
}

QString dayText(const QDate& date, bool withYear) {
    QString text = QStringLiteral("%1 %2")
                       .arg(date.day(), 2, 10, QLatin1Char('0'))
                       .arg(monthAbbreviation(date.month()));
    if (withYear)
        text += QStringLiteral(" %1").arg(date.year(), 4, 10, QLatin1Char('0'));
    return text;
}

}  // namespace

QString monthAbbreviation(int month) {
    // Our own table: QLocale's short names may carry a dot ("fev.").
    static const std::array<const char*, 12> names{"jan", "fev", "mar", "abr", "mai", "jun",
                                                   "jul", "ago", "set", "out", "nov", "dez"};
    if (month < 1 || month > 12)
        return {};
    return QString::fromLatin1(names[size_t(month - 1)]);
}

QString createActionTitle(CalendarOptionsType preset, const Period& dates) {
    if (preset == CalendarOptionsType::todas || dates.empty())
        return QStringLiteral("Selecione um\nperíodo");
    const QDate first = localDateTime(dates.front()).date();
    const QDate last = localDateTime(dates.back()).date();
    const bool sameDay = first == last;
    const bool sameYear = first.year() == last.year();
    // The year is left out only for different days of one year: "05 mar 2024" for a single day,
    // "05 mar - 09 abr" within a year, and "20 dez 2023" above "05 jan 2024" across years.
    const bool withYear = !(sameYear && !sameDay);
    if (sameDay)
        return dayText(first, withYear);
    if (!withYear)
        return dayText(first, false) + QStringLiteral(" - ") + dayText(last, false);
    return dayText(first, true) + QStringLiteral("\n") + dayText(last, true);
}

bool isWholePeriod(CalendarOptionsType preset, const Period& dates) {
    return dates.empty() || preset == CalendarOptionsType::todas;
}

MixinCalendar::MixinCalendar(QWidget* owner, std::function<void()> rebuild, const Clock& clock)
    : QObject(owner),
      owner_(owner),
      rebuild_(std::move(rebuild)),
      clock_(clock),
      dates_(defaultPeriod(CalendarOptionsType::todas, clock)),
      datesDay_(localToday(clock)),
      midnight_(new QTimer(this)) {
    midnight_->setSingleShot(true);
    // One wait may end well before midnight, so each shot arms the next; an early one finds the
    // day unchanged and does nothing.
    connect(midnight_, &QTimer::timeout, this, [this] {
        refreshForNewDay();
        armMidnightTimer();
    });
    armMidnightTimer();
}

MixinCalendar::~MixinCalendar() {
    // Disconnected first, so that closing cannot run the finished handler, and through it
    // onSelectDate, on an object being destroyed.
    if (picker_)
        disconnect(picker_, nullptr, this, nullptr);
    closePicker();
}

CalendarHeader* MixinCalendar::renderCalendarHeader(bool showIcon) {
    QString title = longLabel(preset_);
    title.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::optional<Qt::Alignment> alignment;
    if (preset_ != CalendarOptionsType::todas && !dates_.empty())
        alignment = Qt::AlignRight;
    // The header has no parent yet, so the caller must place it. Its action holds a bare `this`
    // and must not run after this object is gone.
    return new CalendarHeader(title, createActionTitle(preset_, dates_), showIcon, alignment,
                              [this] { openPicker(); });
}

void MixinCalendar::onSelectDate(const Period& dates, CalendarOptionsType preset) {
    // Several choices before the timer fires cause one rebuild, with the last of them; only the
    // first starts a timer.
    const bool scheduled = pending_.has_value();
    pending_ = std::make_pair(dates, preset);
    if (!scheduled)
        QTimer::singleShot(0, this, &MixinCalendar::applyPending);
}

CalendarChange MixinCalendar::changeCallback() {
    // The callback may be kept longer than this object; the guarded pointer then turns it into a
    // no-op.
    QPointer<MixinCalendar> self(this);
    return [self](const Period& dates, CalendarOptionsType preset) {
        if (self)
            self->onSelectDate(dates, preset);
    };
}

void MixinCalendar::applyPending() {
    if (!pending_)
        return;
    auto [dates, preset] = std::move(*pending_);
    // Emptied before rebuild_ runs, so a choice made during the rebuild schedules its own turn.
    pending_.reset();
    if (dates == dates_ && preset == preset_)
        return;
    dates_ = std::move(dates);
    preset_ = preset;
    // Noted with the dates, so refreshForNewDay counts from the day this choice was applied.
    datesDay_ = localToday(clock_);
    if (rebuild_)
        rebuild_();
}

bool MixinCalendar::refreshForNewDay() {
    const QDate today = localToday(clock_);
    // Custom dates were picked by hand and do not move with the day.
    if (preset_ == CalendarOptionsType::custom || today == datesDay_)
        return false;
    // Recorded even if the dates turn out equal, so the preset is worked out once a day, not at
    // every timer shot.
    datesDay_ = today;
    Period fresh = defaultPeriod(preset_, clock_);
    if (fresh == dates_)
        return false;
    dates_ = std::move(fresh);
    if (rebuild_)
        rebuild_();
    return true;
}

void MixinCalendar::armMidnightTimer() {
    const int64_t untilMidnightMicros =
        startOfDay(localToday(clock_).addDays(1)).epochMicros() - clock_.epochMicros();
    // The added millisecond makes up for the division's cut, so the last shot falls after
    // midnight: 1500 µs wait 2 ms. With 90 s left the timer waits 60 s, then about 30 s.
    const int64_t waitMs =
        std::clamp<int64_t>(untilMidnightMicros / 1000 + 1, 1, kLongestMidnightWaitMs);
    midnight_->start(int(waitMs));
}

void MixinCalendar::openPicker() {
    if (picker_ || !owner_)
        return;
    const bool mobile = Breakpoints::isMobile(Breakpoints::windowWidth(owner_));
    QPointer<MixinCalendar> self(this);
    auto close = [self] {
        if (!self)
            return;
        // close_, when set, takes over the closing; otherwise the overlay is closed directly.
        if (self->close_)
            self->close_();
        else
            self->closePicker();
    };
    auto* modal = new CalendarModal(close, dates_, preset_, changeCallback(), clock_);
    // Closed any other way than "Salvar" (its icon, Escape, the barrier, the page's back), the
    // picker leaves the period it opened on.
    auto saved = std::make_shared<bool>(false);
    connect(modal, &CalendarModal::saved, this, [saved] { *saved = true; });
    // A copy, since choices made in the open picker can change dates_ and preset_ before it
    // closes.
    const std::pair<Period, CalendarOptionsType> opening{dates_, preset_};
    OverlayOptions options;
    options.kind = mobile ? OverlayKind::sheet : OverlayKind::dialog;
    options.owner = owner_;
    if (mobile) {
        options.place = [](QSize layer, QWidget*) { return QRect(QPoint(0, 0), layer); };
    } else {
        options.fadeInMs = kDialogFadeInMs;
        options.place = [](QSize layer, QWidget*) {
            // Shrinks to a small layer and stays centred: a layer of 400 by 700 gives a box of 400
            // by 600 at (0, 50).
            const QSize box(std::min(kDialogWidth, layer.width()),
                            std::min(kDialogHeight, layer.height()));
            return QRect(
                QPoint((layer.width() - box.width()) / 2, (layer.height() - box.height()) / 2),
                box);
        };
    }
    picker_ = OverlayHost::of(owner_)->open(modal, options);
    connect(picker_, &Overlay::finished, this, [this, saved, opening](auto) {
        // Closed, it may still fade out: a new one can open meanwhile.
        picker_.clear();
        // Replaces a choice still pending; if nothing had changed, applyPending finds equal values
        // and skips the rebuild.
        if (!*saved)
            onSelectDate(opening.first, opening.second);
    });
}

bool MixinCalendar::closePicker() {
    if (!picker_)
        return false;
    Overlay* open = picker_;
    // Cleared before closing, so picker() is already null for whatever runs during close; the
    // local pointer keeps the overlay reachable.
    picker_.clear();
    open->close();
    return true;
}

Overlay* MixinCalendar::picker() const {
    return picker_;
}

}  // namespace tavri

// common_ui/history/mixin_calendar: the period part of a screen's state: the preset and its dates,
// the header that shows them and opens the picker, and applying what the picker reports.
// The history page and the home panel's minimum/maximum card own one each.
#pragma once

#include "tavri_common/clock.h"
#include "tavri_design_system/calendar/calendar_picker.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QTimer;

namespace tavri {

class Overlay;

// The header's text for a period: "Selecione um\nperíodo" for `todas` or an open period;
// one day as "03 fev 2025"; days of one year as "03 fev - 10 mar"; else the two dates with
// their years on two lines.
QString createActionTitle(CalendarOptionsType preset, const Period& dates);

// The Portuguese month's first three letters, lower case: 1 → "jan" … 12 → "dez".
QString monthAbbreviation(int month);

// Whether a period stands for the whole history: no dates, or the `todas` preset.
bool isWholePeriod(CalendarOptionsType preset, const Period& dates);

class MixinCalendar final : public QObject {
    Q_OBJECT

  public:
    // `owner` is the view whose window the picker opens over; `rebuild` runs after the
    // preset or the dates changed. Starts on `todas` with its dates.
    MixinCalendar(QWidget* owner, std::function<void()> rebuild,
                  const Clock& clock = Clock::system());
    ~MixinCalendar() override;

    CalendarOptionsType preset() const { return preset_; }
    const Period& dates() const { return dates_; }
    const Clock& clock() const { return clock_; }

    // A new header for the period; its title (the preset's long label on one line) carries
    // the calendar icon only with `showIcon`. A tap opens the picker.
    CalendarHeader* renderCalendarHeader(bool showIcon);

    // The picker's change callback. What it reports is applied on the next turn of the
    // event loop, the latest report winning, so a picker that reports while it is being
    // built never rebuilds its owner inside that build.
    void onSelectDate(const Period& dates, CalendarOptionsType preset);
    CalendarChange changeCallback();

    // Opens the picker on the current period: a sheet over the whole window on mobile widths,
    // else a 440 × 600 dialog. Its close icon and "Salvar" run `close` (the owner's back
    // action) when given, else they close the picker. Closed other than by "Salvar", it
    // leaves the period it opened on.
    void openPicker();
    void setCloseAction(std::function<void()> close) { close_ = std::move(close); }
    // Closes the picker when it is open; false when it was not.
    bool closePicker();
    Overlay* picker() const;

    // Reads a preset's dates again when the local date has moved on (the midnight timer
    // calls it); a custom range keeps its dates. True when the dates changed.
    bool refreshForNewDay();
    QTimer* midnightTimer() const { return midnight_; }

  private:
    void applyPending();
    void armMidnightTimer();

    QWidget* owner_;
    std::function<void()> rebuild_;
    std::function<void()> close_;
    const Clock& clock_;
    CalendarOptionsType preset_ = CalendarOptionsType::todas;
    Period dates_;
    QDate datesDay_;
    std::optional<std::pair<Period, CalendarOptionsType>> pending_;
    QTimer* midnight_;
    QPointer<Overlay> picker_;
};

}  // namespace tavri

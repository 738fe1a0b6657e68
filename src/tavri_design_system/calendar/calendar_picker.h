// tavri_design_system/calendar/calendar_picker: the period presets of the history and the picker
// that chooses among them or picks days: the header that shows the period, the modal with
// one tab per preset, and the range calendar of each tab.
#pragma once

#include "tavri_common/clock.h"
#include "tavri_common/enums.h"
#include "tavri_database/date_time.h"
#include "tavri_design_system/tokens/tavri_colors.h"

#include <QCalendarWidget>
#include <QDate>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

class QAbstractButton;

namespace tavri {

class TavriText;

class RangeCalendar;
class TopNavBar;
class TabController;

enum class CalendarOptionsType { todas, semanal, mensal, anual, custom };

struct CalendarOptionsTypeRow {
    CalendarOptionsType value;
    std::string_view name;
    std::string_view longLabel;
    std::string_view shortLabel;
};

template <>
struct EnumTable<CalendarOptionsType> {
    using Row = CalendarOptionsTypeRow;
    static constexpr std::string_view typeName = "CalendarOptionsType";
    static constexpr std::array rows{
        Row{CalendarOptionsType::todas, "todas", "Todas as\nmedições", "Todas as\nmedições"},
        Row{CalendarOptionsType::semanal, "semanal", "Últimos\n7 dias", "7\ndias"},
        Row{CalendarOptionsType::mensal, "mensal", "Últimos\n30 dias", "30\ndias"},
        Row{CalendarOptionsType::anual, "anual", "Últimos\n365 dias", "365\ndias"},
        Row{CalendarOptionsType::custom, "custom", "Personalizado", "Personalizado"},
    };
};
static_assert(enum_detail::rowsInOrder<CalendarOptionsType>());

QString longLabel(CalendarOptionsType option);
QString shortLabel(CalendarOptionsType option);

// Empty, or [start, end] in local time with microseconds; the store's date queries take
// the two values as they are.
using Period = std::vector<DateTime>;
using CalendarChange = std::function<void(const Period& period, CalendarOptionsType option)>;

// The first and the last microsecond of a local date: 00:00:00.000000 (or the first instant
// after a gap) and the microsecond before the next day starts.
DateTime startOfDay(QDate date);
DateTime endOfDay(QDate date);
// The local date of the clock's now.
QDate localToday(const Clock& clock);

// The presets' periods (no `custom` entry), made at the first use. Within one local day
// every call gives the very same map; once the clock's local date has moved on, the next
// call makes a new one, so the presets never end before today.
const std::map<CalendarOptionsType, Period>& defaultDates(const Clock& clock = Clock::system());
// The option's preset period, empty when it has none.
Period defaultPeriod(CalendarOptionsType option, const Clock& clock = Clock::system());

// The period of a list of picked dates: one day, the days from the first to the second, or
// [end of today, end of today] when none is picked.
Period periodOfPicks(const std::vector<QDate>& picks, const Clock& clock = Clock::system());

// The calendar's month header: "dezembro de 2026".
QString calendarMonthTitle(int year, int month);

// A month calendar picking a range: a first click picks a day, a second makes the range
// (either order), a third starts again; clicking the only picked day clears. Days from
// 1970-01-01 to today by the clock can be picked. Its names are pt-BR whatever the
// process's locale; the month header is one text and the arrows are the design's glyphs.
class RangeCalendar : public QCalendarWidget, public TokenAware {
    Q_OBJECT
  public:
    explicit RangeCalendar(const Clock& clock = Clock::system(), QWidget* parent = nullptr);
    // Sorted: 0, 1 or 2 dates.
    const std::vector<QDate>& picks() const { return picks_; }
    void setPicks(std::vector<QDate> picks);
    void setRange(QDate first, QDate last);
    // The cell of `date` in the day view (invalid when not on the current page).
    QRect cellRect(QDate date) const;
    QWidget* dayView() const;
    // The month header's text as shown.
    QString monthTitle() const;
    QAbstractButton* previousMonthButton() const;
    QAbstractButton* nextMonthButton() const;
    void tokensChanged() override;

  signals:
    void picked(const std::vector<QDate>& picks);

  protected:
    void paintCell(QPainter* painter, const QRect& rect, QDate date) const override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void onClicked(QDate date);
    void applyPalette();
    void restyleNavigationBar();
    void updateMonthTitle();
    const Clock& clock_;
    TavriText* monthTitle_ = nullptr;
    std::vector<QDate> picks_;
};

// A calendar on the rounded 375-wide card it is shown on, with padding 16.
QWidget* calendarCard(RangeCalendar* calendar);

// One tab's page: the range calendar on a 375-wide card. Each time it is shown it selects
// its preset and reports it, but for a first showing that opens on a period given with
// openOn; a pick reports the picked period as `custom`.
class CalendarScreen : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kCardWidth = 375;
    CalendarScreen(CalendarOptionsType option, CalendarChange onChange,
                   const Clock& clock = Clock::system(), QWidget* parent = nullptr);
    CalendarOptionsType option() const { return option_; }
    RangeCalendar* calendar() const { return calendar_; }
    // The next showing selects the days of `period` (none for `todas`), the period already
    // chosen, and reports nothing.
    void openOn(CalendarOptionsType option, const Period& period);
    // Selects the tab's preset and reports it, as coming into view does.
    void choosePreset();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void select(CalendarOptionsType option, const Period& period);

    CalendarOptionsType option_;
    CalendarChange onChange_;
    const Clock& clock_;
    RangeCalendar* calendar_;
    std::optional<std::pair<CalendarOptionsType, Period>> opening_;
};

// The four preset tabs in the calendar variant of the top bar, starting on the current
// option's tab (`todas` when it is `custom`), which shows the current period. While the period
// is a custom one no tab shows as selected, and choosing any tab, the one shown too, applies
// its preset.
class CalendarOptions : public QWidget {
    Q_OBJECT
  public:
    CalendarOptions(CalendarOptionsType current, CalendarChange onChange, const Period& period = {},
                    const Clock& clock = Clock::system(), QWidget* parent = nullptr);
    TopNavBar* topNavBar() const { return bar_; }
    TabController* controller() const { return controller_; }
    CalendarScreen* page(CalendarOptionsType option) const;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void updateLabels();
    TabController* controller_;
    TopNavBar* bar_;
    std::vector<CalendarScreen*> pages_;
};

// The picker: a close icon, "Selecione um período", the preset tabs and "Salvar". Every
// choice is reported as it is made; "Salvar" closes, the icon reports the period the picker
// opened on again and closes, so that it leaves the period as it was.
class CalendarModal : public QWidget {
    Q_OBJECT
  public:
    CalendarModal(std::function<void()> close, const Period& period, CalendarOptionsType option,
                  CalendarChange onChange, const Clock& clock = Clock::system(),
                  QWidget* parent = nullptr);
    CalendarOptions* options() const { return options_; }
    QAbstractButton* closeButton() const { return closeButton_; }
    QAbstractButton* saveButton() const { return saveButton_; }

  signals:
    // "Salvar" was pressed, before it closes.
    void saved();

  private:
    CalendarOptions* options_;
    QAbstractButton* closeButton_;
    QAbstractButton* saveButton_;
};

// The bar over the history that shows the chosen period and opens the picker when tapped.
class CalendarHeader : public QWidget, public TokenAware {
    Q_OBJECT
  public:
    static constexpr int kHeight = 65;
    CalendarHeader(QString title, QString actionText, bool showTitle,
                   std::optional<Qt::Alignment> alignment, std::function<void()> onTap,
                   QWidget* parent = nullptr);
    void setActionText(const QString& text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QString title_;
    QString action_;
    bool showTitle_;
    std::optional<Qt::Alignment> alignment_;
    std::function<void()> onTap_;
};

}  // namespace tavri

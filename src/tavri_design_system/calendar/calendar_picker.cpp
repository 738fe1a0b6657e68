/*
 * Turns preset choices and day clicks into [start, end] periods and hands them on through
 * CalendarChange callbacks. A click in a RangeCalendar changes its picks and emits picked, which
 * CalendarScreen turns into a period and reports as custom; the report passes through
 * CalendarOptions, which updates the tab strip's selection, to the callback given by the caller. A
 * screen also reports its preset when it is shown, unless openOn was called first. CalendarModal
 * wraps the tabs with undo and save, while CalendarHeader only draws the period's text and runs
 * its tap callback. Presets are cached per local date and shared by the screens.
 */
#include "tavri_design_system/calendar/calendar_picker.h"

#include "tavri_common/qt_text.h"
#include "tavri_design_system/controls/focus_ring.h"
#include "tavri_design_system/controls/tavri_button.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/controls/tavri_icon_button.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/navigation/top_nav_bar.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/breakpoints.h"
#include "tavri_design_system/tokens/text_contrast.h"
#include "tavri_design_system/tokens/text_style.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTableView>
#include <QTextCharFormat>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tavri {

namespace {

constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr int64_t kWeekSeconds = 518'400;  // six days back: today makes the seventh
// Thirty times 86,400 seconds, counted back from the present instant; the year below is 365 times
// 86,400, with no leap day.
constexpr int64_t kMonthSeconds = 2'592'000;
constexpr int64_t kYearSeconds = 31'536'000;
const QDate kFirstDay(1970, 1, 1);

// Dropping the microseconds cannot change the day: an end of 23:59:59.999999 becomes 23:59:59.999,
// still on the same date.
QDate localDateOf(const DateTime& value) {
    return QDateTime::fromMSecsSinceEpoch(value.epochMillis(), Qt::LocalTime).date();
}

// Looks the colour up in the widget's colour scope. RangeCalendar checks TavriColors::maybeOf
// before it calls this, because it can be asked to style itself before it has a scope.
QColor token(const QWidget* widget, ColorToken t) {
    return QColor::fromRgba(colors(widget).value(t));
}

// The starts of the three rolling presets keep the clock's time of day, while all the ends are the
// last microsecond of today. Built on 10 March at 14:30, with no clock change in between, semanal
// runs from 4 March 14:30 to the end of 10 March, touching seven dates.
std::map<CalendarOptionsType, Period> buildDefaultDates(const Clock& clock) {
    const int64_t now = clock.epochMicros();
    const DateTime end = endOfDay(localToday(clock));
    auto since = [&](int64_t seconds) {
        return Period{DateTime::local(now - seconds * kMicrosPerSecond), end};
    };
    // There is no entry for custom, so defaultPeriod answers it with an empty period.
    return {
        {CalendarOptionsType::todas, Period{startOfDay(kFirstDay), end}},
        {CalendarOptionsType::semanal, since(kWeekSeconds)},
        {CalendarOptionsType::mensal, since(kMonthSeconds)},
        {CalendarOptionsType::anual, since(kYearSeconds)},
    };
}

}  // namespace

QString longLabel(CalendarOptionsType option) {
    return toQString(enumRow(option).longLabel);
}

QString shortLabel(CalendarOptionsType option) {
    return toQString(enumRow(option).shortLabel);
}

DateTime startOfDay(QDate date) {
    // A day that starts inside a daylight-saving gap starts at its first real instant.
    return DateTime::local(date.startOfDay(Qt::LocalTime).toMSecsSinceEpoch() * 1000);
}

// Built on startOfDay of the next date, so consecutive days meet with neither a gap nor an
// overlap, also on days of 23 or 25 hours.
DateTime endOfDay(QDate date) {
    // Counted back from the next day's start, not forward to 23:59:59: where the clocks go
    // back at midnight the day's last hour comes twice, and 23:59:59 names only its first copy.
    return DateTime::local(startOfDay(date.addDays(1)).epochMicros() - 1);
}

QDate localToday(const Clock& clock) {
    return QDateTime::fromMSecsSinceEpoch(clock.epochMillis(), Qt::LocalTime).date();
}

const std::map<CalendarOptionsType, Period>& defaultDates(const Clock& clock) {
    // Only the GUI thread asks for the presets.
    static std::map<CalendarOptionsType, Period> dates;
    // The local date the map was built for. It starts invalid, which forces the build on the first
    // call.
    static QDate builtOn;
    const QDate today = localToday(clock);
    if (!builtOn.isValid() || today != builtOn) {
        // The map is assigned in place, so a reference kept from an earlier call shows the new
        // periods after a rebuild. Until the date changes, the rolling presets keep the start
        // instants of the first call of the day.
        dates = buildDefaultDates(clock);
        builtOn = today;
    }
    return dates;
}

// Returns a copy, which a later rebuild of the cached map cannot change.
Period defaultPeriod(CalendarOptionsType option, const Clock& clock) {
    const auto& dates = defaultDates(clock);
    const auto found = dates.find(option);
    return found == dates.end() ? Period{} : found->second;
}

// Only the front and the back are read, in either order, so a single pick serves as both ends.
// Picks of 10 March and 3 March give 3 March's first microsecond to 10 March's last; 10 March
// alone gives that whole day.
Period periodOfPicks(const std::vector<QDate>& picks, const Clock& clock) {
    if (picks.empty()) {
        const DateTime end = endOfDay(localToday(clock));
        return {end, end};
    }
    const QDate first = std::min(picks.front(), picks.back());
    const QDate last = std::max(picks.front(), picks.back());
    return {startOfDay(first), endOfDay(last)};
}

// ---------------------------------------------------------------------------------------

RangeCalendar::RangeCalendar(const Clock& clock, QWidget* parent)
    : QCalendarWidget(parent), clock_(clock) {
    // Qt's own selection holds one date and serves here as the keyboard's position. The chosen
    // range lives apart from it in picks_ and is drawn by paintCell.
    setSelectionMode(QCalendarWidget::SingleSelection);
    // Without week numbers, column 0 of the view's model holds days. cellRect counts on that: a
    // week number 1 there would be mistaken for the first of a month.
    setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
    setGridVisible(false);
    const QDate today = localToday(clock_);
    // These bounds also decide what onClicked accepts and which cells paintCell draws as disabled.
    setDateRange(kFirstDay, today);
    setSelectedDate(today);
    setCurrentPage(today.year(), today.month());
    connect(this, &QCalendarWidget::clicked, this, &RangeCalendar::onClicked);
    restyleNavigationBar();
    // Does nothing while no colour scope is found; showEvent applies the palette again once there
    // is one.
    applyPalette();
}

QString calendarMonthTitle(int year, int month) {
    const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
    return brazil.standaloneMonthName(month, QLocale::LongFormat).toLower() +
           QStringLiteral(" de ") + QString::number(year);
}

// Finds the parts of Qt's navigation bar by their internal object names. If one is absent the
// method stops early, and monthTitle_ stays null; updateMonthTitle and monthTitle therefore check
// it.
void RangeCalendar::restyleNavigationBar() {
    // The weekday row follows the calendar's locale, not the process's.
    setLocale(QLocale(QLocale::Portuguese, QLocale::Brazil));
    auto* nav = findChild<QWidget*>(QStringLiteral("qt_calendar_navigationbar"));
    auto* month = findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
    auto* year = findChild<QToolButton*>(QStringLiteral("qt_calendar_yearbutton"));
    auto* bar = nav ? qobject_cast<QHBoxLayout*>(nav->layout()) : nullptr;
    if (!bar || !month || !year)
        return;
    // One title in place of the month menu (whose indicator the style draws after the name)
    // and the year spinner: the arrows already move between months.
    month->hide();
    year->hide();
    monthTitle_ = new TavriText(QString(), TextStyle::medium16);
    monthTitle_->setAlignment(Qt::AlignCenter);
    // Takes the index of the hidden month button, which is still in the layout, so the title
    // stands between the two arrows.
    bar->insertWidget(bar->indexOf(month), monthTitle_);
    for (QAbstractButton* arrow : {previousMonthButton(), nextMonthButton()}) {
        if (auto* tool = qobject_cast<QToolButton*>(arrow)) {
            tool->setAutoRaise(true);
            tool->setIconSize(QSize(20, 20));
            tool->setFixedSize(36, 36);
            tool->setCursor(Qt::PointingHandCursor);
            installFocusRing(tool, CornerRadii::all(18));
        }
    }
    // The day view receives the key presses, not the calendar, so eventFilter must watch it to see
    // Enter and Space.
    if (QWidget* days = dayView())
        days->installEventFilter(this);
    if (previousMonthButton())
        previousMonthButton()->setAccessibleName(QStringLiteral("Mês anterior"));
    if (nextMonthButton())
        nextMonthButton()->setAccessibleName(QStringLiteral("Próximo mês"));
    // Follows page changes from the arrows as well as from setCurrentPage; the direct call after
    // it fills the title for the page already shown.
    connect(this, &QCalendarWidget::currentPageChanged, this, [this] { updateMonthTitle(); });
    updateMonthTitle();
}

void RangeCalendar::updateMonthTitle() {
    if (monthTitle_)
        monthTitle_->setText(calendarMonthTitle(yearShown(), monthShown()));
}

QString RangeCalendar::monthTitle() const {
    return monthTitle_ ? monthTitle_->text() : QString();
}

QAbstractButton* RangeCalendar::previousMonthButton() const {
    return findChild<QAbstractButton*>(QStringLiteral("qt_calendar_prevmonth"));
}

QAbstractButton* RangeCalendar::nextMonthButton() const {
    return findChild<QAbstractButton*>(QStringLiteral("qt_calendar_nextmonth"));
}

// Keeps the earliest and the latest date when given more than two: 9, 1 and 5 March become 1 and 9
// March. It does not emit picked, so code can set the picks without having them reported as a
// user's choice.
void RangeCalendar::setPicks(std::vector<QDate> picks) {
    std::sort(picks.begin(), picks.end());
    if (picks.size() > 2)
        picks.erase(picks.begin() + 1, picks.end() - 1);
    picks_ = std::move(picks);
    updateCells();
}

void RangeCalendar::setRange(QDate first, QDate last) {
    // A one-day range is stored as a single pick, not as a pair of equal dates, so the next click
    // on another day extends it and a click on the same day clears it.
    setPicks(first == last ? std::vector<QDate>{first} : std::vector<QDate>{first, last});
}

// Shared by mouse clicks and by the keys caught in eventFilter. Starting empty, clicks on 10, 3
// and 20 March give {10}, then {3, 10}, then {20}; a second click on 20 gives an empty list. That
// empty list is emitted too, and periodOfPicks turns it into the end of today twice.
void RangeCalendar::onClicked(QDate date) {
    if (date < minimumDate() || date > maximumDate())
        return;
    if (picks_.size() == 1 && picks_.front() == date) {
        picks_.clear();
    } else if (picks_.size() == 1) {
        picks_.push_back(date);
        // Keeps the earlier day in front, which paintCell needs to tell the range's two ends
        // apart.
        std::sort(picks_.begin(), picks_.end());
    } else {
        picks_ = {date};
    }
    updateCells();
    emit picked(picks_);
}

QWidget* RangeCalendar::dayView() const {
    return findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
}

// Finds the cell by walking the model's day numbers, since the same number can appear twice in one
// grid, once for the month shown and once for a neighbour.
QRect RangeCalendar::cellRect(QDate date) const {
    auto* view = findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
    if (!view || !date.isValid())
        return {};
    // The day cells run in reading order: the end of the previous month, this month from
    // its 1, then the start of the next month from its 1.
    const QAbstractItemModel* model = view->model();
    // Which month the walk is in: -1 before the first cell reading 1, then 0 for the month shown,
    // then 1 for the next.
    int segment = -1;
    // Months from the page shown to the date, counted across years. With January 2026 shown, a
    // date in December 2025 gives 24312 - 24313 = -1, the leading days of the grid; February gives
    // 1.
    const int wanted = date.year() * 12 + date.month() - (yearShown() * 12 + monthShown());
    if (wanted < -1 || wanted > 1)
        return {};
    // Row 0 holds the weekday names, so the days start at row 1.
    for (int row = 1; row < model->rowCount(); ++row) {
        for (int col = 0; col < model->columnCount(); ++col) {
            const int day = model->index(row, col).data(Qt::DisplayRole).toInt();
            if (day == 1)
                ++segment;
            if (segment == wanted && day == date.day())
                return view->visualRect(model->index(row, col));
        }
    }
    return {};
}

bool RangeCalendar::eventFilter(QObject* watched, QEvent* event) {
    // The arrows move the keyboard's day (the calendar's own selection, drawn as a ring);
    // Enter or Space picks it as a click does.
    if (watched == dayView() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            onClicked(selectedDate());
            // Consumes the key, so the day view does not act on it as well.
            return true;
        }
    }
    return QCalendarWidget::eventFilter(watched, event);
}

void RangeCalendar::showEvent(QShowEvent* event) {
    // The colour scope is known only once the calendar is in its window.
    applyPalette();
    QCalendarWidget::showEvent(event);
}

void RangeCalendar::tokensChanged() {
    applyPalette();
    // Cells read their colours while painting, so a change of tokens needs a repaint beyond the
    // palette.
    updateCells();
}

// Can be called repeatedly: it runs at construction, at each showing and when the tokens change.
// Without a colour scope it leaves everything as it is.
void RangeCalendar::applyPalette() {
    if (!TavriColors::maybeOf(this))
        return;
    QPalette pal = palette();
    const QColor surface = token(this, ColorToken::cardSurface);
    for (auto role : {QPalette::Base, QPalette::Window, QPalette::Button, QPalette::AlternateBase})
        pal.setColor(role, surface);
    pal.setColor(QPalette::Text, token(this, ColorToken::grey8));
    pal.setColor(QPalette::WindowText, token(this, ColorToken::commonText));
    pal.setColor(QPalette::ButtonText, token(this, ColorToken::commonText));
    // Gives the selection the card's own colour, so Qt's highlight does not compete with the pills
    // drawn in paintCell.
    pal.setColor(QPalette::Highlight, surface);
    pal.setColor(QPalette::HighlightedText, token(this, ColorToken::commonText));
    setPalette(pal);
    if (auto* nav = findChild<QWidget*>(QStringLiteral("qt_calendar_navigationbar"))) {
        nav->setPalette(pal);
        nav->setAutoFillBackground(true);
        nav->setBackgroundRole(QPalette::Window);
    }
    // The back glyph, and its mirror image for the way forward.
    const QColor arrow = token(this, ColorToken::commonIcon);
    const double dpr = devicePixelRatioF();
    const QPixmap back = TavriIcons::pixmap(tavri_icons::back, 20, arrow, dpr);
    // With no pixmap the arrows keep the icons they have. The forward icon is the same image
    // flipped horizontally, so the two match.
    if (!back.isNull()) {
        if (QAbstractButton* previous = previousMonthButton())
            previous->setIcon(QIcon(back));
        if (QAbstractButton* next = nextMonthButton())
            next->setIcon(QIcon(QPixmap::fromImage(back.toImage().mirrored(true, false))));
    }
    QTextCharFormat header;
    header.setForeground(token(this, ColorToken::grey9));
    header.setBackground(surface);
    header.setFont(TextStyle::regular14.font());
    setHeaderTextFormat(header);
    // Qt gives Saturday and Sunday a colour of their own by default; setting their format makes
    // the weekday row uniform.
    for (auto day : {Qt::Saturday, Qt::Sunday})
        setWeekdayTextFormat(day, header);
}

// Draws the whole cell itself, in layers: the card surface, the range's band, the pill, the number
// and last the focus ring. Without a colour scope it leaves the cell to Qt. For the number's
// colour a picked end comes before a disabled day, and that before today.
void RangeCalendar::paintCell(QPainter* painter, const QRect& rect, QDate date) const {
    if (!TavriColors::maybeOf(this)) {
        QCalendarWidget::paintCell(painter, rect, date);
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillRect(rect, token(this, ColorToken::cardSurface));
    const bool enabled = date >= minimumDate() && date <= maximumDate();
    const QDate first = picks_.empty() ? QDate() : picks_.front();
    const QDate last = picks_.empty() ? QDate() : picks_.back();
    // The check for empty picks matters because first and last are then invalid dates, which must
    // not count as a match.
    const bool end = !picks_.empty() && (date == first || date == last);
    const bool inside = picks_.size() == 2 && date > first && date < last;
    const QRectF box = QRectF(rect).adjusted(1, 2, -1, -2);
    // A lone pick gets a pill and no band. The band fills the cell's full width so that
    // neighbouring cells join, but at an end it starts or stops at the pill's middle: in a cell 40
    // wide, the first day's band covers 20 to 40.
    if (inside || (end && picks_.size() == 2 && first != last)) {
        // The band runs through the range's ends so that the pills sit on it.
        QRectF band = QRectF(rect).adjusted(0, 2, 0, -2);
        if (date == first)
            band.setLeft(box.center().x());
        if (date == last)
            band.setRight(box.center().x());
        painter->fillRect(band, token(this, ColorToken::greenShader));
    }
    QColor text = token(this, ColorToken::grey8);
    if (end) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(token(this, ColorToken::actionGreen));
        painter->drawRoundedRect(box, 8, 8);
        text = QColor(Qt::black);
    } else if (!enabled) {
        text = token(this, ColorToken::grey12);
    } else if (date == localToday(clock_)) {
        // The light set's yellow does not read on the white card: a darker yellow still marks
        // the day.
        text = QColor::fromRgba(
            shadedToRead(colors(this).primaryYellow(), colors(this).cardSurface()));
    }
    // The neighbouring months' days fill the grid; they read as not of the month shown.
    if (!end && (date.month() != monthShown() || date.year() != yearShown()))
        text.setAlphaF(text.alphaF() * 0.4f);
    painter->setFont(TextStyle::regular16.font());
    painter->setPen(text);
    painter->drawText(rect, Qt::AlignCenter, QString::number(date.day()));
    if (date == selectedDate())
        paintFocusRing(*painter, dayView(), box, 8);
    painter->restore();
}

// ---------------------------------------------------------------------------------------

QWidget* calendarCard(RangeCalendar* calendar) {
    auto* padded = new QWidget;
    auto* inner = new QVBoxLayout(padded);
    inner->setContentsMargins(16, 16, 16, 16);
    inner->addWidget(calendar);
    auto* card = TavriCard::rounded(padded);
    card->setFixedWidth(CalendarScreen::kCardWidth);
    return card;
}

// Keeps a reference to the clock and passes it on to the calendar, so the clock must outlive the
// screen.
CalendarScreen::CalendarScreen(CalendarOptionsType option, CalendarChange onChange,
                               const Clock& clock, QWidget* parent)
    : QWidget(parent), option_(option), onChange_(std::move(onChange)), clock_(clock) {
    calendar_ = new RangeCalendar(clock_);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    layout->addWidget(calendarCard(calendar_));
    layout->addStretch(1);
    // Fires only for the user's clicks and keys, since setPicks and setRange do not emit.
    // Selecting a preset from code is therefore not reported as custom.
    connect(calendar_, &RangeCalendar::picked, this, [this](const std::vector<QDate>& picks) {
        if (onChange_)
            onChange_(periodOfPicks(picks, clock_), CalendarOptionsType::custom);
    });
}

// Only stores the values. The next showing that is not spontaneous uses them once, and the
// showings after it choose the preset.
void CalendarScreen::openOn(CalendarOptionsType option, const Period& period) {
    opening_ = std::make_pair(option, period);
}

// Marks the period's days without reporting anything. todas and an empty period clear the picks
// and show today's month. A period from 28 February to 5 March marks both ends and opens on March.
void CalendarScreen::select(CalendarOptionsType option, const Period& period) {
    if (option == CalendarOptionsType::todas || period.size() != 2)
        calendar_->setPicks({});
    else
        calendar_->setRange(localDateOf(period[0]), localDateOf(period[1]));
    // The month of the period's end: a range picked in the past opens where it lies.
    const QDate shown = period.size() == 2 && option != CalendarOptionsType::todas
                            ? localDateOf(period[1])
                            : localToday(clock_);
    calendar_->setCurrentPage(shown.year(), shown.month());
}

void CalendarScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimised window is
    // restored. Acting on them would replace the user's picks with the preset.
    if (event->spontaneous())
        return;
    if (opening_) {
        // The picker opens on what is chosen: nothing changes until the user chooses.
        const auto [option, period] = std::move(*opening_);
        // option and period hold their own values, moved out of opening_, so they stay valid after
        // the reset.
        opening_.reset();
        select(option, period);
        return;
    }
    // Coming into view chooses the tab's preset, as if the user had picked it.
    choosePreset();
}

// Marks the days before reporting, so the callback finds the calendar already showing the period.
void CalendarScreen::choosePreset() {
    const Period period = defaultPeriod(option_, clock_);
    select(option_, period);
    if (onChange_)
        onChange_(period, option_);
}

// ---------------------------------------------------------------------------------------

CalendarOptions::CalendarOptions(CalendarOptionsType current, CalendarChange onChange,
                                 const Period& period, const Clock& clock, QWidget* parent)
    : QWidget(parent) {
    // Page, tab and enum positions agree because custom is the last member and the only one
    // without a page. mensal, for example, is 2 in all three; custom starts on tab 0.
    const int first = current == CalendarOptionsType::custom ? 0 : int(enumIndex(current));
    controller_ = new TabController(4, first, this);
    // The pill stands on the preset chosen; a custom range is none of the tabs.
    const auto report = [this, onChange = std::move(onChange)](const Period& p,
                                                               CalendarOptionsType option) {
        bar_->tabStrip()->setShowsSelection(option != CalendarOptionsType::custom);
        if (onChange)
            onChange(p, option);
    };
    QList<QWidget*> pages;
    for (CalendarOptionsType option : enumMembers<CalendarOptionsType>()) {
        if (option == CalendarOptionsType::custom)
            continue;
        auto* page = new CalendarScreen(option, report, clock);
        pages_.push_back(page);
        pages.push_back(page);
    }
    // Must come before the first showing, or the page would report its preset and replace the
    // current period. With custom, the todas page opens on the custom range, because select looks
    // at the option passed here and not at the page's own.
    pages_[size_t(first)]->openOn(current, period);
    // The grey pill is all but the page background's colour: on the card it shows.
    bar_ = new TopNavBar(QStringList(4, QString()), pages, {}, TopNavBarVariant::calendar,
                         ColorToken::cardSurface, controller_);
    NavTabStrip* strip = bar_->tabStrip();
    strip->setShowsSelection(current != CalendarOptionsType::custom);
    // Another tab chooses its preset as it comes into view; the one shown under a custom
    // range is chosen here.
    connect(strip, &NavTabStrip::tabChosen, this, [this, strip](int i) {
        // A page already on view gets no show event, so its tab has to apply the preset directly.
        // After opening on a custom range, tapping tab 0 comes through here; the report then turns
        // the selection on, and further taps on that tab do nothing.
        if (!strip->showsSelection() && i == controller_->index())
            pages_[size_t(i)]->choosePreset();
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar_);
    updateLabels();
}

// Gives null for custom, which has no page.
CalendarScreen* CalendarOptions::page(CalendarOptionsType option) const {
    for (CalendarScreen* page : pages_)
        if (page->option() == option)
            return page;
    return nullptr;
}

void CalendarOptions::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateLabels();
}

// Uses the window's width, not the widget's own: at 768 the labels are short, at 769 long. It runs
// on every resize, so the strip is touched only when the texts differ.
void CalendarOptions::updateLabels() {
    const bool wide = Breakpoints::widerThanMobile(Breakpoints::windowWidth(this));
    QStringList labels;
    for (CalendarScreen* page : pages_)
        labels << (wide ? longLabel(page->option()) : shortLabel(page->option()));
    if (labels != bar_->tabStrip()->labels())
        bar_->tabStrip()->setLabels(labels);
}

// ---------------------------------------------------------------------------------------

CalendarModal::CalendarModal(std::function<void()> close, const Period& period,
                             CalendarOptionsType option, CalendarChange onChange,
                             const Clock& clock, QWidget* parent)
    : QWidget(parent) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    auto* closeIcon = new TavriIconButton(tavri_icons::close, 52, 24);
    closeIcon->setAccessibleName(QStringLiteral("Fechar"));
    // Copies the callbacks, the period and the option. The copies must be taken before onChange
    // and close are moved away further down, and period is only a reference to the caller's value.
    connect(closeIcon, &QAbstractButton::clicked, this, [close, period, option, onChange] {
        // What was picked meanwhile is already reported: the period it opened on undoes it.
        if (onChange)
            onChange(period, option);
        if (close)
            close();
    });
    closeButton_ = closeIcon;
    auto* title = new TavriText(QStringLiteral("Selecione um período"), TextStyle::medium20);
    title->setAlignment(Qt::AlignCenter);
    title->setFixedHeight(52);
    header->addWidget(closeIcon);
    header->addWidget(title, 1);
    // As wide as the close icon on the other side, so the title stands in the middle of the card.
    header->addSpacing(52);
    column->addLayout(header);

    options_ = new CalendarOptions(option, std::move(onChange), period, clock);
    column->addWidget(options_, 2);

    auto* save = new TavriButton(
        TavriButtonVariant::tertiary, TavriButtonState::defaultState,
        [this, close = std::move(close)] {
            // Emitted before close, so listeners are told while the modal still exists, whatever
            // close does with it. The choice itself was reported when it was made.
            emit saved();
            if (close)
                close();
        },
        QStringLiteral("Salvar"));
    save->setFixedHeight(TavriButton::kHeight);
    save->setMinimumWidth(160);
    saveButton_ = save;
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(save);
    bottom->addStretch(1);
    auto* bottomBox = new QVBoxLayout;
    bottomBox->addStretch(1);
    bottomBox->addLayout(bottom);
    bottomBox->addStretch(1);
    column->addLayout(bottomBox, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(TavriCard::rounded(content));
}

// ---------------------------------------------------------------------------------------

namespace {
constexpr int kIconSize = 24;
constexpr int kOpenIconSize = 17;
constexpr QRgb kOpenIconColour = 0xFFA3BA53;
}  // namespace

CalendarHeader::CalendarHeader(QString title, QString actionText, bool showTitle,
                               std::optional<Qt::Alignment> alignment, std::function<void()> onTap,
                               QWidget* parent)
    : QWidget(parent),
      title_(std::move(title)),
      action_(std::move(actionText)),
      showTitle_(showTitle),
      alignment_(alignment),
      onTap_(std::move(onTap)) {
    // Lets the header take focus by Tab as well as by click; without focus keyPressEvent would not
    // be reached.
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(kHeight);
    setCursor(Qt::PointingHandCursor);
}

void CalendarHeader::setActionText(const QString& text) {
    action_ = text;
    // A repaint is enough, because the size hints do not depend on the text.
    update();
}

QSize CalendarHeader::sizeHint() const {
    return QSize(360, kHeight);
}

QSize CalendarHeader::minimumSizeHint() const {
    return QSize(200, kHeight);
}

// Lays out an optional icon and title, then the action text and its icon. Take a wide window, a
// header 800 across, a title of 60 and an action of 100: titleWidth is 24 + 8 + 60 = 92 and
// tailWidth is 101 + 8 + 17 = 126. The content then starts at x = 784 - (92 + 16 + 126) = 550, the
// action at 658, and its icon ends at 784.
void CalendarHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF inner = QRectF(rect()).adjusted(16, 12, -16, -12);
    const bool wide = Breakpoints::widerThanMobile(Breakpoints::windowWidth(this));
    const QFont titleFont = TextStyle::medium16.font();
    const QFont actionFont = TextStyle::regular14.font();
    const double titleWidth =
        showTitle_ ? kIconSize + 8 + QFontMetricsF(titleFont).horizontalAdvance(title_) : 0;
    const double gap = wide ? 16 : 0;
    const double actionWidth = QFontMetricsF(actionFont).horizontalAdvance(action_) + 1;
    const double tailWidth = actionWidth + 8 + kOpenIconSize;
    double x = wide ? inner.right() - (titleWidth + gap + tailWidth) : inner.left();
    x = std::max(x, inner.left());
    const double midY = inner.center().y();
    if (showTitle_) {
        TavriIcons::paint(p, tavri_icons::calendar,
                          QRectF(x, midY - kIconSize / 2.0, kIconSize, kIconSize),
                          token(this, ColorToken::commonIcon));
        p.setFont(titleFont);
        p.setPen(token(this, ColorToken::commonText));
        // The width left for the title before the action; a longer title is cut with an ellipsis.
        // With the numbers above it is 784 - 126 - 16 - 582 = 60, just the title's width. The
        // floor at zero keeps the rectangle from getting a negative width.
        const double room = std::max(0.0, inner.right() - tailWidth - gap - (x + kIconSize + 8));
        p.drawText(QRectF(x + kIconSize + 8, inner.top(), room, inner.height()),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(titleFont).elidedText(title_, Qt::ElideRight, room));
    }
    // Narrow windows push the action to the far end; wide ones pack everything at the end.
    const double actionX = wide ? x + titleWidth + gap : inner.right() - tailWidth;
    // The header lies on the page; the design's greens read there only in the dark theme, and
    // the action stays a green link in the light one.
    const auto& set = colors(this);
    const QRgb page = set.pageBackground();
    p.setFont(actionFont);
    p.setPen(QColor::fromRgba(shadedToRead(set.actionGreen(), page)));
    // Only the horizontal part of the given alignment is used; the text is centred vertically in
    // any case.
    const Qt::Alignment align = alignment_.value_or(Qt::AlignLeft);
    p.drawText(QRectF(actionX, inner.top(), actionWidth, inner.height()),
               (align & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter, action_);
    TavriIcons::paint(
        p, tavri_icons::openPicker,
        QRectF(actionX + actionWidth + 8, midY - kOpenIconSize / 2.0, kOpenIconSize, kOpenIconSize),
        QColor::fromRgba(readableOn(kOpenIconColour, page, set, kMinGraphicContrast)));
    paintFocusRing(p, this, 8);
}

void CalendarHeader::mouseReleaseEvent(QMouseEvent* event) {
    // Acts on release and only inside the header, so a press can be cancelled by dragging off
    // before letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_)
        onTap_();
}

// Without a tap callback these keys go to the base class like any other, which leaves them for the
// parent widget.
void CalendarHeader::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
         event->key() == Qt::Key_Enter) &&
        onTap_) {
        onTap_();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace tavri

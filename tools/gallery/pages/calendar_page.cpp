#include "calendar_page.h"

#include "page_parts.h"
#include "tavri_design_system/calendar/calendar_picker.h"
#include "tavri_design_system/text/tavri_text.h"

#include <QDate>
#include <QVBoxLayout>

namespace tavri::gallery {

QWidget* makeCalendarPage() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    column->addWidget(caption(QStringLiteral("Cabeçalho do período")));
    QString todas = longLabel(CalendarOptionsType::todas);
    todas.replace('\n', ' ');
    column->addWidget(
        new CalendarHeader(todas, QStringLiteral("Desde o início"), true, std::nullopt, [] {}));
    QString semanal = longLabel(CalendarOptionsType::semanal);
    semanal.replace('\n', ' ');
    column->addWidget(new CalendarHeader(semanal, QStringLiteral("01/06/2025 - 07/06/2025"), true,
                                         Qt::AlignRight, [] {}));

    // One under the other: the modal and the card side by side pass the narrowest width.
    auto* row = new QVBoxLayout;
    row->setSpacing(24);
    auto* modalColumn = new QVBoxLayout;
    modalColumn->addWidget(caption(QStringLiteral("Seletor")));
    // Opened on its preset's week, as the history opens it on the period chosen.
    auto* modal =
        new CalendarModal([] {}, defaultPeriod(CalendarOptionsType::semanal),
                          CalendarOptionsType::semanal, [](const Period&, CalendarOptionsType) {});
    modal->setFixedSize(560, 640);
    modalColumn->addWidget(modal);
    row->addLayout(modalColumn);

    auto* rangeColumn = new QVBoxLayout;
    rangeColumn->addWidget(caption(QStringLiteral("Um intervalo")));
    auto* calendar = new RangeCalendar;
    const QDate today = QDate::currentDate();
    // A range in the month shown, ending before today so that today keeps its colour.
    const QDate first(today.year(), today.month(), 1);
    calendar->setRange(first, std::max(first, today.addDays(-3)));
    QWidget* card = calendarCard(calendar);
    card->setFixedHeight(360);
    rangeColumn->addWidget(card);
    rangeColumn->addStretch(1);
    row->addLayout(rangeColumn);
    row->addStretch(1);
    column->addLayout(row);
    column->addStretch(1);
    return page;
}

}  // namespace tavri::gallery

/*
 * Paints a number in a filled circle and builds the expandable panel that carries it. The panel's
 * body is built from the inside out: the text in a padded widget, that in a rounded card, and the
 * card in an outer widget. The badge looks its colours up at each paint and stores none.
 */
#include "common_ui/widgets/card_item.h"

#include <QPainter>
#include <QVBoxLayout>

#include "tavri_design_system/controls/expandable_panel_list.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/text/tavri_text.h"

namespace tavri {

NumberBadge::NumberBadge(int number, QWidget* parent) : QWidget(parent), number_(number) {
    setFixedSize(kSize, kSize);
    setAttribute(Qt::WA_TranslucentBackground);
}

void NumberBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const FigmaThemeVariables& tokens = colors(this);
    // An outline would reach past the circle, which already touches the widget's edges.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(tokens.value(ColorToken::commonIcon)));
    painter.drawEllipse(rect());
    painter.setFont(TextStyle::medium14.font());
    painter.setPen(QColor(tokens.value(ColorToken::pageBackground)));
    painter.drawText(rect(), Qt::AlignCenter, QString::number(number_));
}

ExpandablePanelList* numberedPanel(int number, const CardItem& item, bool startsOpen,
                                   ColorRef panelColour, ColorRef bodyColour) {
    auto* text = new TavriText(item.text, TextStyle::regular14);
    auto* padding = new QWidget;
    padding->setAttribute(Qt::WA_TranslucentBackground);
    auto* inner = new QVBoxLayout(padding);
    inner->setContentsMargins(16, 16, 16, 16);
    inner->addWidget(text);
    auto* body = new QWidget;
    body->setAttribute(Qt::WA_TranslucentBackground);
    auto* outer = new QVBoxLayout(body);
    // This 16 lies below the card and outside its colour; the 16 set on the inner layout lies
    // inside it, around the text.
    outer->setContentsMargins(0, 0, 0, 16);
    outer->addWidget(TavriCard::rounded(padding, bodyColour, 16));

    ExpandablePanelListOptions options;
    options.leading = new NumberBadge(number);
    options.title = item.title;
    options.titleStyle = TextStyle::medium16;
    options.startsOpen = startsOpen;
    options.content = body;
    options.color = panelColour;
    auto* panel = new ExpandablePanelList(options);
    // Number 3 gives "panel_3", so names differ only as long as the numbers do.
    panel->setObjectName(QStringLiteral("panel_") + QString::number(number));
    return panel;
}

}  // namespace tavri

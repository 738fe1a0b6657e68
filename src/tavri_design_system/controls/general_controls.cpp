/*
 * Builds an empty-state column, a text that acts as a link, and a card with its children spread
 * along a row. The column and the card are put together once from their arguments and then left to
 * Qt's layouts, while the icon looks up its colour at each paint. The link text holds one callback
 * that both the mouse and the keyboard path run, each after checking that it is set.
 */
#include "tavri_design_system/controls/general_controls.h"

#include "tavri_design_system/controls/focus_ring.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/icons/tavri_icons.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace tavri {

namespace {

class GlyphBox final : public QWidget, public TokenAware {
  public:
    GlyphBox(char32_t glyph, int size) : glyph_(glyph) { setFixedSize(size, size); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        TavriIcons::paint(painter, glyph_, QRectF(rect()),
                          QColor::fromRgba(colors(this).commonIcon()));
    }

  private:
    char32_t glyph_;
};

}  // namespace

EmptyStateWidget::EmptyStateWidget(const QString& title, const QString& subtitle, char32_t icon,
                                   bool centered, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    icon_ = new GlyphBox(icon, 90);
    title_ = new TavriText(title, TextStyle::bold16);
    title_->setAlignment(Qt::AlignHCenter);
    subtitle_ = new TavriText(subtitle, TextStyle::regular14);
    subtitle_->setAlignment(Qt::AlignHCenter);
    // This stretch and the one after the subtitle have the same factor, so they share the spare
    // height equally and centre the content. Without this one, all the spare room falls below and
    // the content stays at the top.
    if (centered)
        column->addStretch(1);
    column->addWidget(icon_, 0, Qt::AlignHCenter);
    column->addWidget(title_);
    column->addWidget(subtitle_);
    column->addStretch(1);
}

HyperlinkText::HyperlinkText(TextStyle style, const QString& text, std::function<void()> onTap,
                             QWidget* parent)
    : TavriText(text, style, parent), onTap_(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(text);
    setFocusPolicy(Qt::StrongFocus);
}

void HyperlinkText::paintEvent(QPaintEvent* event) {
    // The base class paints first so that the ring lies over the text. The painter here opens only
    // once that call has returned, since a widget takes one active painter at a time.
    TavriText::paintEvent(event);
    QPainter painter(this);
    paintFocusRing(painter, this, 6);
}

void HyperlinkText::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget that was pressed even when the pointer has moved off it,
    // so the bounds check lets the user cancel by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_)
        onTap_();
}

void HyperlinkText::keyPressEvent(QKeyEvent* event) {
    // With no callback set, these keys go on to the base class like any other key.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
         event->key() == Qt::Key_Space) &&
        onTap_) {
        onTap_();
        return;
    }
    TavriText::keyPressEvent(event);
}

TavriCard* makeSettingsInfoContainer(const QList<QWidget*>& children, ColorRef backgroundColor,
                                     QWidget* parent) {
    auto* row = new QWidget;
    row->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < children.size(); ++i) {
        // Stretches go between neighbours only: three children get two, which pushes the first and
        // the last to the ends.
        if (i > 0)
            layout->addStretch(1);
        layout->addWidget(children[i], 0, Qt::AlignVCenter);
    }
    // A lone child has no neighbour and so no stretch from the loop. The trailing one keeps it at
    // the start instead of letting it fill the row.
    if (children.size() == 1)
        layout->addStretch(1);
    return TavriCard::rounded(row, backgroundColor, 24, std::nullopt, parent);
}

}  // namespace tavri

/*
 * Builds one toast as a row of glyph, text column and close button, then paints the card behind
 * it. The style acts only through toastColors: the glyph receives the accent as a token at
 * construction, while fill and outline are resolved against the widget's current token set at each
 * paint. The preferred width is fixed and the height follows from the layout at that width.
 */
#include "tavri_design_system/overlays/toast_view.h"

#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/controls/tavri_icon_button.h"
#include "tavri_design_system/icons/glyph_view.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/text/tavri_text.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tavri {

namespace {

constexpr int kPadding = 12;
constexpr int kGlyphSize = 24;

// One glyph for every style: the colours tell them apart.
constexpr char32_t kToastGlyph = tavri_icons::info;

}  // namespace

// The switch has no default label, so a compiler can warn when a new style lacks a case. The
// return after it serves values outside the three enumerators with neutral card colours.
ToastColors toastColors(ToastStyle style) {
    switch (style) {
        case ToastStyle::information:
            return {ColorToken::actionGreenBg, ColorToken::actionGreen};
        case ToastStyle::warning:
            return {ColorToken::warningBg, ColorToken::warningYellow};
        case ToastStyle::error:
            return {ColorToken::errorBg, ColorToken::errorRed};
    }
    return {ColorToken::cardSurface, ColorToken::commonIcon};
}

ToastView::ToastView(ToastStyle style, const QString& title, const QString& description,
                     std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), style_(style) {
    setObjectName(QStringLiteral("ToastView"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kPadding, kPadding, kPadding / 2, kPadding);
    row->setSpacing(kPadding);
    auto* glyph = new GlyphView(kToastGlyph, kGlyphSize, toastColors(style).accent, this);
    glyph->setFixedSize(kGlyphSize, kGlyphSize);
    row->addWidget(glyph, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    // A label exists only for non-empty text, and title() and description() read a null pointer as
    // an empty string. The text column is added even when it is empty, since its stretch keeps the
    // close button at the right edge.
    if (!title.isEmpty()) {
        title_ = new TavriText(title, TextStyle::medium16, this);
        texts->addWidget(title_);
    }
    if (!description.isEmpty()) {
        description_ = new TavriText(description, TextStyle::regular14, this);
        texts->addWidget(description_);
    }
    row->addLayout(texts, 1);

    close_ = new TavriIconButton(tavri_icons::close, 32, 16, ColorToken::commonIcon, this);
    close_->setAccessibleName(QStringLiteral("Fechar"));
    // The lambda owns the callback, and an empty one makes the click do nothing. The view neither
    // hides nor deletes itself here; that is left to the callback.
    connect(close_, &QAbstractButton::clicked, this, [onClose = std::move(onClose)] {
        if (onClose)
            onClose();
    });
    row->addWidget(close_, 0, Qt::AlignTop);

    // The space goes in only between two texts: "A" and "B" give "A B", while a description alone
    // gives "B".
    QString accessible = title;
    if (!description.isEmpty())
        accessible += (accessible.isEmpty() ? QString() : QStringLiteral(" ")) + description;
    setAccessibleName(accessible);
}

QString ToastView::title() const {
    return title_ ? title_->text() : QString();
}

QString ToastView::description() const {
    return description_ ? description_->text() : QString();
}

QColor ToastView::fillColor() const {
    return QColor::fromRgba(colors(this).value(toastColors(style_).fill));
}

QSize ToastView::sizeHint() const {
    return QSize(kWidth, heightForWidth(kWidth));
}

int ToastView::heightForWidth(int width) const {
    return layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                         : layout()->totalSizeHint().height();
}

void ToastView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel of inset keeps the 1-wide outline inside the widget: at width 360 the path runs
    // from 0.5 to 359.5 and its stroke covers 0 to 360.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath outline = roundedPath(box, CornerRadii::all(kRadius));
    painter.fillPath(outline, fillColor());
    painter.setPen(QPen(QColor::fromRgba(colors(this).value(toastColors(style_).accent)), 1));
    painter.drawPath(outline);
}

}  // namespace tavri

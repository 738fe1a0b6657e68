/*
 * Paints one styled text and answers size queries from one shared cache, Measures. Setters that
 * can alter the text's size go through changed(), which empties the cache and asks for a new
 * layout pass and a repaint; colour setters only repaint. Size queries and painting reach the
 * cache through measures(), while textColor() is worked out anew at each paint and so never makes
 * a kept layout stale.
 */
#include "tavri_design_system/text/tavri_text.h"

#include "tavri_design_system/tokens/text_contrast.h"

#include <QPainter>

#include <cmath>

namespace tavri {

TavriText::TavriText(const QString& text, TextStyle style, QWidget* parent)
    : QWidget(parent), text_(text), style_(style) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

TavriText::Measures& TavriText::measures() const {
    // No setter here runs when the process-wide scale moves, so each access compares it with the
    // scale the answers were made at.
    if (measures_.scale != TextStyle::textScale()) {
        measures_ = Measures{};
        measures_.scale = TextStyle::textScale();
    }
    return measures_;
}

void TavriText::changed() {
    measures_ = Measures{};
    updateGeometry();
    update();
}

void TavriText::setText(const QString& text) {
    if (text == text_)
        return;
    text_ = text;
    changed();
}

void TavriText::setTextStyle(const TextStyle& style) {
    if (style == style_)
        return;
    style_ = style;
    changed();
}

void TavriText::setColorToken(ColorToken token) {
    token_ = token;
    update();
}

void TavriText::setGround(std::optional<ColorRef> ground) {
    ground_ = ground;
    update();
}

void TavriText::setReadableOn(std::optional<ColorRef> ground, GiveWay giveWay) {
    readableGround_ = ground;
    giveWay_ = giveWay;
    update();
}

void TavriText::setAlignment(Qt::Alignment alignment) {
    options_.alignment = alignment;
    measures_.painted.reset();  // its lines sit where the old alignment put them
    update();
}

void TavriText::setWrap(bool wrap) {
    options_.wrap = wrap;
    // Keeps the policy's flag equal to what hasHeightForWidth() answers, as the constructor's
    // policy starts with it on.
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(wrap);
    setSizePolicy(policy);
    changed();
}

void TavriText::setMaxLines(int lines, bool ellipsis) {
    options_.maxLines = lines;
    options_.ellipsis = ellipsis;
    changed();
}

QColor TavriText::textColor() const {
    // The style's own colour wins, then the ground's token, then token_. The readable ground is
    // applied afterwards to whichever of these was picked, so it can change even a style's own
    // colour.
    const auto meant = [this]() -> QRgb {
        if (style_.color)
            return *style_.color;
        const FigmaThemeVariables& set = colors(this);
        if (ground_)
            return set.value(textTokenOn(ground_->resolve(this).rgba(), set));
        return set.value(token_);
    };
    if (!readableGround_)
        return QColor::fromRgba(meant());
    const QRgb ground = readableGround_->resolve(this).rgba();
    if (giveWay_ == GiveWay::toShade)
        return QColor::fromRgba(shadedToRead(meant(), ground));
    return QColor::fromRgba(readableOn(meant(), ground, colors(this)));
}

QSize TavriText::sizeHint() const {
    Measures& known = measures();
    if (!known.sizeHint) {
        // The hint is the width of the text without wrapping, so layout(-1) sets no limit.
        // Rounding up (40.2 gives 41) keeps the last fraction of a pixel, and an empty text still
        // gets one line box of height.
        StyledTextLayout::Options oneLine = options_;
        oneLine.wrap = false;
        StyledTextLayout layout(text_, style_, oneLine);
        const QSizeF size = layout.layout(-1);
        known.sizeHint =
            QSize(static_cast<int>(std::ceil(size.width())),
                  static_cast<int>(std::ceil(std::max(size.height(), style_.lineBoxHeight()))));
    }
    return *known.sizeHint;
}

QSize TavriText::minimumSizeHint() const {
    // A text that neither wraps nor elides cannot give up width, so its minimum is its full hint.
    // Otherwise, with a pixelSize of 14, the minimum is 42 wide, or the hint if that is narrower.
    if (!options_.wrap && !(options_.maxLines > 0 && options_.ellipsis))
        return sizeHint();
    // A wrapping or eliding text can shrink to a few characters.
    return QSize(std::min(sizeHint().width(), style_.pixelSize * 3),
                 static_cast<int>(std::ceil(style_.lineBoxHeight())));
}

int TavriText::heightForWidth(int width) const {
    // A few widths are enough: a layout pass tries two or three for each text.
    constexpr std::size_t kWidthsKept = 4;
    Measures& known = measures();
    for (const auto& [knownWidth, height] : known.heights) {
        if (knownWidth == width)
            return height;
    }
    StyledTextLayout layout(text_, style_, options_);
    const QSizeF size = layout.layout(width);
    const int height = static_cast<int>(std::ceil(std::max(size.height(), style_.lineBoxHeight())));
    // Drops the width added first; a hit does not move an entry, so this is order of arrival, not
    // of use.
    if (known.heights.size() == kWidthsKept)
        known.heights.erase(known.heights.begin());
    known.heights.emplace_back(width, height);
    return height;
}

int TavriText::paintedLayoutWidth() const {
    return options_.wrap || options_.maxLines > 0 ? width() : -1;
}

bool TavriText::elided() const {
    // Laid out afresh because the kept painted layout may be absent or made for an earlier width
    // until the next paint.
    StyledTextLayout layout(text_, style_, options_);
    layout.layout(paintedLayoutWidth());
    return layout.elided();
}

void TavriText::paintEvent(QPaintEvent*) {
    Measures& known = measures();
    const int layoutWidth = paintedLayoutWidth();
    // A single unlimited line has layout width -1 at every widget width, so resizing it reuses the
    // layout.
    if (!known.painted || known.paintedWidth != layoutWidth) {
        known.painted = std::make_unique<StyledTextLayout>(text_, style_, options_);
        known.painted->layout(layoutWidth);
        known.paintedWidth = layoutWidth;
    }
    const StyledTextLayout& layout = *known.painted;
    const QSizeF size = layout.size();
    double x = 0;
    // Only a layout made without a width is shifted here. In a widget 100 wide, a text of 60
    // starts at 20 when centred and at 40 when right-aligned.
    if (!options_.wrap && options_.maxLines == 0) {
        if (options_.alignment & Qt::AlignHCenter)
            x = (width() - size.width()) / 2;
        else if (options_.alignment & Qt::AlignRight)
            x = width() - size.width();
    }
    double y = 0;
    if (options_.alignment & Qt::AlignVCenter)
        y = (height() - size.height()) / 2;
    else if (options_.alignment & Qt::AlignBottom)
        y = height() - size.height();
    QPainter painter(this);
    painter.setPen(textColor());
    layout.draw(painter, QPointF(x, y));
}

}  // namespace tavri

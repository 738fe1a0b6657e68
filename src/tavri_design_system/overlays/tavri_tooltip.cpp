/*
 * An icon button that, when clicked, opens a text bubble with a tail pointing back at the icon.
 * The click handler measures the icon in window coordinates, hands a new bubble widget to the
 * window's overlay layer and gives the layer a callback for placing it. That callback measures the
 * text, asks a pure geometry function where bubble and tail go, and keeps the answer for painting,
 * so placing has to come before painting. The named factories differ only in text, colours, glyph
 * and tail size.
 */
#include "tavri_design_system/overlays/tavri_tooltip.h"

#include "tavri_design_system/controls/enter_key.h"
#include "tavri_design_system/controls/focus_ring.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/overlays/overlay_host.h"
#include "tavri_design_system/tokens/text_style.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tavri {

namespace {

constexpr double kMaxTextWidth = 320;

// Shared by measuring and painting, so both break the text into the same lines.
StyledTextLayout::Options wrapping() {
    return {Qt::AlignLeft, true, 0, false};
}

// The bubble with its tail, sized for its text in the window it opens in.
class TooltipBubble final : public QWidget, public TokenAware {
  public:
    // Copies what it needs from the button here and keeps no pointer to it, so later placing and
    // painting never touch the button.
    TooltipBubble(const TavriTooltip* owner, QRectF iconInWindow)
        : text_(owner->tooltipText()),
          background_(owner->backgroundColor()),
          tailLength_(owner->tailLength()),
          tailBaseWidth_(owner->tailBaseWidth()),
          icon_(iconInWindow) {
        setObjectName(QStringLiteral("tavri_tooltip_bubble"));
        setAccessibleName(text_);
    }

    // Returns the widget's rectangle in the layer and stores the text width, geometry and origin
    // that paintEvent reads. It can run again for another layer size, but the icon's rectangle
    // stays as it was on opening.
    QRect placeIn(QSize layer) {
        // The 40 floor keeps the wrap width usable in a very narrow window: if margins and padding
        // leave 30, the text still gets 40.
        const double maxText = std::max(
            40.0, std::min(kMaxTextWidth, layer.width() - 2 * (kTooltipMargin + kTooltipPadding)));
        StyledTextLayout text(text_, TextStyle::regular14, wrapping());
        // The text is first measured unwrapped, so a short one gets a bubble only as wide as
        // itself; just a longer one is laid out again at the limit.
        QSizeF size = text.layout(-1);
        if (size.width() > maxText)
            size = text.layout(maxText);
        // Rounded up because painting lays the text out again at this width; a fraction less could
        // wrap the last word onto a line the bubble has no height for.
        textWidth_ = std::ceil(size.width());
        const QSizeF bubble(textWidth_ + 2 * kTooltipPadding, size.height() + 2 * kTooltipPadding);
        geometry_ = tooltipGeometry(QSizeF(layer), icon_, bubble, tailLength_, tailBaseWidth_);
        // Rounding outwards keeps fractional edges inside the widget: a left edge at 10.5 gives a
        // widget starting at 10.
        const QRect box = geometry_.bubble.united(geometry_.tail.boundingRect()).toAlignedRect();
        origin_ = box.topLeft();
        return box;
    }

    const TooltipGeometry& geometry() const { return geometry_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The geometry is in layer coordinates; this shift brings it into the widget's own, so a
        // bubble at 10.5 in a widget at 10 is drawn at 0.5.
        painter.translate(-QPointF(origin_));
        QPainterPath shape = roundedPath(geometry_.bubble, CornerRadii::all(kTooltipRadius));
        QPainterPath tail;
        tail.addPolygon(geometry_.tail);
        tail.closeSubpath();
        shape = shape.united(tail);
        painter.fillPath(shape, background_.resolve(this));
        StyledTextLayout text(text_, TextStyle::regular14, wrapping());
        text.layout(textWidth_);
        painter.setPen(QColor::fromRgba(colors(this).grey9()));
        text.draw(painter, geometry_.bubble.topLeft() + QPointF(kTooltipPadding, kTooltipPadding));
    }

  private:
    QString text_;
    ColorRef background_;
    double tailLength_;
    double tailBaseWidth_;
    QRectF icon_;
    double textWidth_ = 0;
    TooltipGeometry geometry_;
    QPoint origin_;
};

}  // namespace

// Works in window coordinates throughout. The bubble goes above the icon unless that would cross
// the top margin: an icon from 80 to 104 with a tail of 35 and a bubble 60 high gives a top of
// -15, so the bubble flips below and starts at 139.
TooltipGeometry tooltipGeometry(QSizeF window, QRectF icon, QSizeF bubbleSize, double tailLength,
                                double tailBaseWidth) {
    TooltipGeometry g;
    const double centreX = icon.center().x();
    double left = centreX - bubbleSize.width() / 2;
    left = std::min(left, window.width() - kTooltipMargin - bubbleSize.width());
    // Applied after the right-hand limit, so the left margin wins when the bubble is too wide for
    // both.
    left = std::max(left, kTooltipMargin);
    double top = icon.top() - tailLength - bubbleSize.height();
    if (top < kTooltipMargin) {
        g.below = true;
        top = icon.bottom() + tailLength;
    }
    g.bubble = QRectF(QPointF(left, top), bubbleSize);
    // The base keeps clear of the rounded corners where it can.
    const double half = tailBaseWidth / 2;
    // Capping the inset at half the width makes both limits meet in the middle of a narrow bubble:
    // one 50 wide at 100 with a base of 60 gives 125 for each.
    const double lo = g.bubble.left() + std::min(kTooltipRadius + half, g.bubble.width() / 2);
    const double hi = g.bubble.right() - std::min(kTooltipRadius + half, g.bubble.width() / 2);
    // std::clamp needs its lower bound no greater than its upper, which rounding could break when
    // the two meet; the max guards that.
    const double baseX = std::clamp(centreX, lo, std::max(lo, hi));
    const double edge = g.below ? g.bubble.top() : g.bubble.bottom();
    // The tip stays on the icon's centre even when the bubble was pushed sideways, so the tail
    // then leans.
    g.tip = QPointF(centreX, g.below ? icon.bottom() : icon.top());
    // The base overlaps the bubble by a pixel so the two fill as one shape.
    const double overlap = g.below ? 1 : -1;
    g.tail = QPolygonF(
        {QPointF(baseX - half, edge + overlap), QPointF(baseX + half, edge + overlap), g.tip});
    return g;
}

TavriTooltip::TavriTooltip(QString text, ColorRef backgroundColor, char32_t icon,
                           ColorRef iconColor, double tailLength, double tailBaseWidth,
                           int iconSize, QWidget* parent)
    : QAbstractButton(parent),
      text_(std::move(text)),
      background_(backgroundColor),
      glyph_(icon),
      iconColor_(iconColor),
      tailLength_(tailLength),
      tailBaseWidth_(tailBaseWidth),
      iconSize_(iconSize) {
    setObjectName(QStringLiteral("tavri_tooltip"));
    setAccessibleName(text_);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &TavriTooltip::openBubble);
}

TavriTooltip* TavriTooltip::bestPeer(QWidget* parent) {
    return new TavriTooltip(
        QStringLiteral("Escolhe servidores independentes para IPv4 e IPv6. Prioriza servidores "
                       "na ordem provedor, Junxo e públicos e, como segundo critério, por menor "
                       "latência."),
        ColorToken::cardSurface, tavri_icons::info, ColorToken::grey9, 35, 30, 24, parent);
}

TavriTooltip* TavriTooltip::emptyLatency(std::optional<ColorRef> iconColor, IpFamily family,
                                         QWidget* parent) {
    const auto name = label(family);
    return new TavriTooltip(QStringLiteral("Servidor sem rota disponível em ") +
                                QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
                            ColorToken::cardSurface, tavri_icons::info,
                            iconColor.value_or(ColorRef(ColorToken::grey9)), 35, 30, 24, parent);
}

TavriTooltip* TavriTooltip::emptyMetricValue(QWidget* parent) {
    return new TavriTooltip(
        QStringLiteral("Atualmente o TAVRI faz a medição da velocidade em apenas uma família IP.\n"
                       "Aguarde por novas atualizações!"),
        ColorToken::grey5, tavri_icons::info, ColorToken::grey9, 35, 30, 24, parent);
}

TavriTooltip* TavriTooltip::expertMode(QWidget* parent) {
    return new TavriTooltip(
        QStringLiteral(
            "Ative o modo Expert para resultados técnicos mais detalhados no aplicativo, como por "
            "exemplo as métricas em IPv4 e IPv6.\n\nDesative o modo Expert para uma experiência "
            "mais simples, com foco em explicações e conclusões úteis para o consumidor comum.\n\n"
            "A ativação do modo Expert é indicado com a letra \"E\" aparecendo no menu e com o "
            "título \"Tavri Expert\" na página principal."),
        ColorToken::grey5, tavri_icons::hint, ColorToken::grey8, 56, 60, 24, parent);
}

// An overlay that has finished but still exists, as while fading out, counts as none, so a click
// then opens a new bubble.
Overlay* TavriTooltip::bubble() const {
    return overlay_ && !overlay_->isFinished() ? overlay_.data() : nullptr;
}

void TavriTooltip::openBubble() {
    if (bubble() != nullptr)
        return;
    OverlayHost* host = OverlayHost::of(this);
    // The button's whole rectangle, not just the glyph, is what the tail points at. The layer
    // covers the window, so window coordinates serve as layer coordinates.
    const QRectF icon(mapTo(window(), QPoint(0, 0)), QSizeF(size()));
    auto* bubble = new TooltipBubble(this, icon);
    OverlayOptions options;
    options.kind = OverlayKind::popup;
    options.opener = this;
    options.fadeInMs = 150;
    options.fadeOutMs = 75;
    options.place = [bubble](QSize layer, QWidget*) { return bubble->placeIn(layer); };
    overlay_ = host->open(bubble, std::move(options));
}

void TavriTooltip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centred, so the glyph keeps its size when the button is larger than it.
    const QRectF box((width() - iconSize_) / 2.0, (height() - iconSize_) / 2.0, iconSize_,
                     iconSize_);
    TavriIcons::paint(painter, glyph_, box, iconColor());
    paintFocusRing(painter, this, std::min(width(), height()) / 2.0);
}

// Enter is tried first; other keys go to the base class, which handles Space.
void TavriTooltip::keyPressEvent(QKeyEvent* event) {
    if (!clickOnEnterKey(*this, event))
        QAbstractButton::keyPressEvent(event);
}

}  // namespace tavri

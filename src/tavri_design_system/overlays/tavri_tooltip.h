// tavri_design_system/overlays/tavri_tooltip: an information icon that opens a bubble with a fixed
// text and a tail pointing at it, kept open until a tap outside it.
#pragma once

#include "tavri_common/enums.h"
#include "tavri_design_system/tokens/color_ref.h"
#include "tavri_design_system/tokens/tavri_colors.h"

#include <QAbstractButton>
#include <QPointer>
#include <QPolygonF>

#include <optional>

namespace tavri {

class Overlay;

inline constexpr double kTooltipMargin = 16;
inline constexpr double kTooltipRadius = 16;
inline constexpr double kTooltipPadding = 16;

struct TooltipGeometry {
    QRectF bubble;
    QPolygonF tail;  // base on the bubble's edge, tip last
    QPointF tip;
    bool below = false;
};

// The bubble of `bubbleSize` for an icon at `icon`, in a window of `window`: above the
// icon, or below it when there is no room above; 16 from the window's edges; the tail
// from the bubble's edge to the icon's centre line, ending at the icon.
TooltipGeometry tooltipGeometry(QSizeF window, QRectF icon, QSizeF bubbleSize, double tailLength,
                                double tailBaseWidth);

class TavriTooltip : public QAbstractButton, public TokenAware {
    Q_OBJECT

  public:
    TavriTooltip(QString text, ColorRef backgroundColor, char32_t icon, ColorRef iconColor,
                 double tailLength, double tailBaseWidth, int iconSize = 24,
                 QWidget* parent = nullptr);

    static TavriTooltip* bestPeer(QWidget* parent = nullptr);
    static TavriTooltip* emptyLatency(std::optional<ColorRef> iconColor, IpFamily family,
                                      QWidget* parent = nullptr);
    static TavriTooltip* emptyMetricValue(QWidget* parent = nullptr);
    static TavriTooltip* expertMode(QWidget* parent = nullptr);

    const QString& tooltipText() const { return text_; }
    ColorRef backgroundColor() const { return background_; }
    char32_t glyph() const { return glyph_; }
    QColor iconColor() const { return iconColor_.resolve(this); }
    double tailLength() const { return tailLength_; }
    double tailBaseWidth() const { return tailBaseWidth_; }

    // Opens the bubble (a tap does the same); does nothing while it is open.
    void openBubble();
    // The open bubble's overlay, or null.
    Overlay* bubble() const;

    QSize sizeHint() const override { return QSize(iconSize_, iconSize_); }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QString text_;
    ColorRef background_;
    char32_t glyph_;
    ColorRef iconColor_;
    double tailLength_;
    double tailBaseWidth_;
    int iconSize_;
    QPointer<Overlay> overlay_;
};

}  // namespace tavri

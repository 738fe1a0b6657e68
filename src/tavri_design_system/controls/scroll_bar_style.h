// tavri_design_system/controls/scroll_bar_style: the application style: Fusion for the few stock
// widgets, with scroll bars drawn as a thin pill on a clear track and no arrow buttons.
#pragma once

#include <QProxyStyle>

namespace tavri {

class ScrollBarStyle : public QProxyStyle {
    Q_OBJECT
  public:
    static constexpr int kThickness = 10;
    static constexpr int kHandleInset = 2;  // on both long sides of the pill
    static constexpr int kMinHandleLength = 32;

    ScrollBarStyle();

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

}  // namespace tavri

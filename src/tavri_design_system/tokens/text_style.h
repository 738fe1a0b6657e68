// tavri_design_system/tokens/text_style: the program's text styles (Inter, line height 1.5) and
// the line layout every design-system text shares.
#pragma once

#include "tavri_design_system/tokens/color_tokens.h"

#include <QFont>
#include <QRectF>
#include <QRgb>
#include <QString>
#include <QTextLayout>

#include <memory>
#include <optional>
#include <vector>

namespace tavri {

struct TextStyle {
    int pixelSize = 14;
    int weight = 400;  // CSS weights: 400 regular, 500 medium, 700 bold
    double lineHeight = 1.5;
    // A fixed colour; without one the text takes a token of the widget's set.
    std::optional<QRgb> color;
    bool underline = false;

    // Families in order: Inter, then DejaVu Sans where Inter is missing; the size scaled by
    // the text scale.
    QFont font() const;
    // The height of one line box: scaled size × line height.
    double lineBoxHeight() const { return pixelSize * textScale() * lineHeight; }
    TextStyle withColor(QRgb rgb) const;
    TextStyle underlined() const;

    bool operator==(const TextStyle&) const = default;

    // One factor for every text of the process, 1 by default; the root view sets it from the
    // desktop's text scale. UI thread.
    static void setTextScale(double scale);
    static double textScale();

    static const TextStyle regular12;
    static const TextStyle regular14;
    static const TextStyle regular16;
    static const TextStyle regular32;
    static const TextStyle medium14;
    static const TextStyle medium16;
    static const TextStyle medium18;
    static const TextStyle medium20;
    static const TextStyle medium24;
    static const TextStyle bold14;
    static const TextStyle bold16;
    static const TextStyle bold18;
};

// Text laid out in line boxes of the style's line height, the glyphs of each line
// centred in its box (the extra height split evenly above and below).
class StyledTextLayout {
  public:
    struct Options {
        Qt::Alignment alignment = Qt::AlignLeft;
        bool wrap = true;
        int maxLines = 0;  // 0: no limit
        bool ellipsis = true;
    };

    StyledTextLayout(const QString& text, const TextStyle& style, Options options);

    // Lays the text out for `width` (no wrapping when negative: one line as wide as it
    // needs). Returns the size of the laid-out box.
    QSizeF layout(double width);
    QSizeF size() const { return size_; }
    // Draws at `origin` (top left of the box) with the painter's current pen.
    void draw(class QPainter& painter, QPointF origin) const;
    int lineCount() const { return layout_ ? layout_->lineCount() : 0; }
    bool elided() const { return elided_; }

  private:
    void build(const QString& text);

    QString text_;
    TextStyle style_;
    Options options_;
    QFont font_;
    std::unique_ptr<QTextLayout> layout_;
    QSizeF size_;
    bool elided_ = false;
};

}  // namespace tavri

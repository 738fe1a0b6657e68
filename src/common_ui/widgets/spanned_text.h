// common_ui/widgets/spanned_text: one wrapping text whose parts differ in weight (a bold head
// before its body) or colour, in Inter with line height 1.5. A part with an action is a link
// within the paragraph: a click on it, or Enter on the focused text, runs it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QSize>
#include <QString>
#include <QWidget>

#include "tavri_design_system/tokens/tavri_colors.h"

class QTextLayout;

namespace tavri {

struct TextSpan {
    TextSpan(QString text, int weight = 400, std::optional<ColorToken> colour = std::nullopt,
             std::function<void()> onTap = {})
        : text(std::move(text)), weight(weight), colour(colour), onTap(std::move(onTap)) {}

    QString text;  // "\n" breaks the line
    int weight = 400;
    std::optional<ColorToken> colour;  // none: the text's own
    std::function<void()> onTap;       // set: the span is a link
};

class SpannedText : public QWidget, public TokenAware {
    Q_OBJECT

  public:
    SpannedText(std::vector<TextSpan> spans, int pixelSize,
                ColorToken colour = ColorToken::commonText, QWidget* parent = nullptr);
    ~SpannedText() override;

    const std::vector<TextSpan>& spans() const { return spans_; }
    // The whole text, the spans joined.
    QString text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void tokensChanged() override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // The span under a point, or null.
    const TextSpan* spanAt(QPointF point) const;
    const TextSpan* firstLink() const;

    // What laying the spans out gave, kept for the text scale it was measured at: a layout
    // pass asks the same sizes again and again.
    struct Measures {
        double scale = 0;
        std::optional<QSize> sizeHint;
        std::vector<std::pair<int, int>> heights;  // (width, height), the latest few
        std::unique_ptr<QTextLayout> painted;      // with the spans' colours
        int paintedWidth = -1;
    };
    Measures& measures() const;

    std::vector<TextSpan> spans_;
    int pixelSize_;
    ColorToken colour_;
    mutable Measures measures_;
};

}  // namespace tavri

// common_ui/widgets/spanned_text: one wrapping text whose parts differ in weight (a bold head
// before its body), in Inter with line height 1.5.
#pragma once

#include <vector>

#include <QString>
#include <QWidget>

#include "tavri_design_system/tavri_colors.h"

namespace tavri {

struct TextSpan {
    QString text;  // "\n" breaks the line
    int weight = 400;
};

class SpannedText : public QWidget, public TokenAware {
    Q_OBJECT

  public:
    SpannedText(std::vector<TextSpan> spans, int pixelSize,
                ColorToken colour = ColorToken::commonText, QWidget* parent = nullptr);

    const std::vector<TextSpan>& spans() const { return spans_; }
    // The whole text, the spans joined.
    QString text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::vector<TextSpan> spans_;
    int pixelSize_;
    ColorToken colour_;
};

}  // namespace tavri

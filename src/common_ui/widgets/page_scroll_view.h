// common_ui/widgets/page_scroll_view: the vertical scroll view of a page. It asks for its content's
// whole height, so inside a frame that scrolls already it never scrolls itself; given less
// room it scrolls.
#pragma once

#include <QScrollArea>

namespace tavri {

class PageScrollView final : public QScrollArea {
    Q_OBJECT

  public:
    // Takes `content` over.
    explicit PageScrollView(QWidget* content, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace tavri

// tavri_ui/navigation/page_stack: a stack of pages that asks of the window only what its
// current page needs.
#pragma once

#include <QStackedWidget>

namespace tavri {

// A page kept below the current one (a branch not shown, a page under a pushed one) neither
// holds the window's minimum size up nor makes the window grow when it is narrowed.
class PageStack : public QStackedWidget {
    Q_OBJECT

  public:
    explicit PageStack(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

}  // namespace tavri

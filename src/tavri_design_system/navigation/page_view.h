// tavri_design_system/navigation/page_view: a stack of pages, one shown at a time, sized either
// by the tallest of them or by the one shown; the tabs' page view and the router's stacks.
#pragma once

#include <QWidget>

class QStackedLayout;

namespace tavri {

// How tall a page view asks to be.
enum class PageSizing {
    tallestPage,  // every page fits without a change of height
    currentPage,  // only the page shown counts
};

// The pages of a stacked widget, with a choice of what it asks of the layouts above. Sized by its
// current page, it asks only for what that page needs, height for width included: a page kept
// below (a long tab not shown, a branch not shown, a page under a pushed one) neither holds the
// window's minimum size up, nor makes it grow when narrowed, nor makes a short page scroll.
class PageView : public QWidget {
    Q_OBJECT
  public:
    explicit PageView(PageSizing sizing, QWidget* parent = nullptr);

    int addWidget(QWidget* page);
    int insertWidget(int index, QWidget* page);
    void removeWidget(QWidget* page);
    QWidget* currentWidget() const;
    int currentIndex() const;
    QWidget* widget(int index) const;
    int indexOf(const QWidget* page) const;
    int count() const;

  public slots:
    void setCurrentIndex(int index);
    void setCurrentWidget(QWidget* page);

  signals:
    void currentChanged(int index);
    void widgetRemoved(int index);

  protected:
    bool event(QEvent* event) override;

  private:
    PageSizing sizing_;
    QStackedLayout* stack_;
};

}  // namespace tavri

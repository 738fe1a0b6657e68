#include "tavri_design_system/navigation/page_view.h"

#include <QEvent>
#include <QStackedLayout>

#include <algorithm>

namespace tavri {

namespace {

// A stacked layout asks every page, shown or not, and asks a page's layout before the page
// itself: only a layout of its own can keep to the current page.
class CurrentPageLayout final : public QStackedLayout {
  public:
    explicit CurrentPageLayout(QWidget* parent) : QStackedLayout(parent) {}

    QSize sizeHint() const override {
        QLayoutItem* page = current();
        return page ? page->sizeHint() : QSize(0, 0);
    }
    QSize minimumSize() const override {
        QLayoutItem* page = current();
        return page ? page->minimumSize() : QSize(0, 0);
    }
    bool hasHeightForWidth() const override {
        QLayoutItem* page = current();
        return page && page->hasHeightForWidth();
    }
    int heightForWidth(int width) const override {
        QLayoutItem* page = current();
        if (!page || !page->hasHeightForWidth())
            return -1;
        return std::max(page->heightForWidth(width), page->minimumSize().height());
    }

  private:
    QLayoutItem* current() const { return currentIndex() < 0 ? nullptr : itemAt(currentIndex()); }
};

}  // namespace

PageView::PageView(PageSizing sizing, QWidget* parent)
    : QWidget(parent),
      sizing_(sizing),
      stack_(sizing == PageSizing::currentPage ? new CurrentPageLayout(this)
                                               : new QStackedLayout(this)) {
    connect(stack_, &QStackedLayout::currentChanged, this, &PageView::currentChanged);
    connect(stack_, &QStackedLayout::widgetRemoved, this, &PageView::widgetRemoved);
    if (sizing_ == PageSizing::currentPage)
        connect(this, &PageView::currentChanged, this, &QWidget::updateGeometry);
}

int PageView::addWidget(QWidget* page) {
    return stack_->addWidget(page);
}

int PageView::insertWidget(int index, QWidget* page) {
    return stack_->insertWidget(index, page);
}

void PageView::removeWidget(QWidget* page) {
    stack_->removeWidget(page);
}

QWidget* PageView::currentWidget() const {
    return stack_->currentWidget();
}

int PageView::currentIndex() const {
    return stack_->currentIndex();
}

QWidget* PageView::widget(int index) const {
    return stack_->widget(index);
}

int PageView::indexOf(const QWidget* page) const {
    return stack_->indexOf(page);
}

int PageView::count() const {
    return stack_->count();
}

void PageView::setCurrentIndex(int index) {
    stack_->setCurrentIndex(index);
}

void PageView::setCurrentWidget(QWidget* page) {
    stack_->setCurrentWidget(page);
}

bool PageView::event(QEvent* event) {
    // A page that changed its size asks its view to lay out again, but the layouts above keep
    // the view's old height for width until the view tells them.
    if (sizing_ == PageSizing::currentPage && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QWidget::event(event);
}

}  // namespace tavri

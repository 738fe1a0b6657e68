#include "tavri_design_system/controls/after_first_paint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace tavri {

namespace {

// A paint reaches only the widget painted, and a page covered by its children gets none: the
// watch looks at every paint of the application until one lands in the widget.
class FirstPaintWatch final : public QObject {
  public:
    FirstPaintWatch(QWidget* widget, std::function<void()> then)
        : QObject(widget), widget_(widget), then_(std::move(then)) {
        QCoreApplication::instance()->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() && landsHere(watched)) {
            QCoreApplication::instance()->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                std::function<void()> then = std::move(then_);
                deleteLater();
                then();
            });
        }
        return false;
    }

  private:
    bool landsHere(QObject* watched) const {
        auto* painted = static_cast<QWidget*>(watched);
        // A widget drawn into a picture before its window is on the screen paints too.
        const QWindow* window = painted->window()->windowHandle();
        return painted->isVisible() && window != nullptr && window->isExposed() &&
               (painted == widget_ || widget_->isAncestorOf(painted));
    }

    QWidget* widget_;
    std::function<void()> then_;
};

}  // namespace

QObject* afterFirstPaint(QWidget* widget, std::function<void()> then) {
    return new FirstPaintWatch(widget, std::move(then));
}

}  // namespace tavri

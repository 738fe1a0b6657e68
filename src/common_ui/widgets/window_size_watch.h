// common_ui/widgets/window_size_watch: tells a widget when the size of the window it lies in
// changes, following it when it moves to another window.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>

namespace tavri {

class WindowSizeWatch final : public QObject {
    Q_OBJECT

  public:
    // Runs `onChange` with the window's size each time it changes, and when the widget lands
    // in another window. Owned by `widget`.
    WindowSizeWatch(QWidget* widget, std::function<void(QSize size)> onChange);
    QSize size() const { return size_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void follow();
    void report();

    QWidget* widget_;
    QPointer<QWidget> window_;
    std::function<void(QSize)> onChange_;
    QSize size_;
};

}  // namespace tavri

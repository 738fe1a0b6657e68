// tavri_design_system/tokens/breakpoints: the four named width classes that layouts follow, in
// logical pixels of the window's width, and the one follower of a widget's window.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>

#include <functional>
#include <string_view>

class QWidget;

namespace tavri {

// MOBILE 0–768, TABLET 769–1280, TABLET_1024 1024–1280, DESKTOP from 1281.
enum class Breakpoint { MOBILE, TABLET, TABLET_1024, DESKTOP };

std::string_view breakpointName(Breakpoint breakpoint);

class Breakpoints {
  public:
    static constexpr int mobileMax = 768;
    static constexpr int tablet1024Min = 1024;
    static constexpr int tabletMax = 1280;

    // The class of a width; where the two tablet ranges overlap, the narrower one
    // (TABLET_1024).
    static Breakpoint classify(int width);
    static bool isMobile(int width) { return width <= mobileMax; }
    static bool widerThanMobile(int width) { return width > mobileMax; }
    static bool narrowerThanDesktop(int width) { return width <= tabletMax; }
    // Either tablet range: 769–1280.
    static bool isTabletWidth(int width) { return width > mobileMax && width <= tabletMax; }

    // From the width of the widget's window.
    static int windowWidth(const QWidget* widget);
    // The same once the widget's window shows; before, `given` when its builder knew it.
    static int windowWidth(const QWidget* widget, int given);
    static Breakpoint of(const QWidget* widget) { return classify(windowWidth(widget)); }
};

class WindowResizeRelay;

// The one way a widget follows the window it lies in: runs `onChange` with the window's size
// at once and each time it changes, also when the widget lands in another window. Owned by
// `widget`.
class WindowSizeWatch final : public QObject {
    Q_OBJECT

  public:
    WindowSizeWatch(QWidget* widget, std::function<void(QSize size)> onChange);
    ~WindowSizeWatch() override;
    QSize size() const { return size_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    friend class WindowResizeRelay;

    void follow();
    void report();

    QWidget* widget_;
    QPointer<QWidget> window_;
    QPointer<WindowResizeRelay> relay_;
    std::function<void(QSize)> onChange_;
    QSize size_;
};

// Runs `onChange` at once with the breakpoint of `widget`'s window, then only when that class
// changes (a resize, another window).
WindowSizeWatch* followBreakpoint(QWidget* widget, std::function<void(Breakpoint)> onChange);

}  // namespace tavri

// tavri_design_system/breakpoints: the four named width classes that layouts follow, in
// logical pixels of the window's width.
#pragma once

#include <QObject>
#include <QPointer>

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
    static Breakpoint of(const QWidget* widget) { return classify(windowWidth(widget)); }
};

// Follows a window's width and signals only when its class changes.
class BreakpointWatcher final : public QObject {
    Q_OBJECT

  public:
    explicit BreakpointWatcher(QWidget* window);
    Breakpoint current() const { return current_; }

  signals:
    void changed(tavri::Breakpoint breakpoint);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPointer<QWidget> window_;
    Breakpoint current_;
};

}  // namespace tavri

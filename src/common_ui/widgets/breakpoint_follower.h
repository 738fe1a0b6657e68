// common_ui/widgets/breakpoint_follower: calls back with the breakpoint of a widget's window when
// the widget shows and whenever that window's width changes class, also after the widget moved to
// another window.
#pragma once

#include "tavri_design_system/breakpoints.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QWidget;

namespace tavri {

class BreakpointFollower final : public QObject {
    Q_OBJECT

  public:
    // Lives as long as `widget`; calls `onChange` at once with the current breakpoint.
    BreakpointFollower(QWidget* widget, std::function<void(Breakpoint)> onChange);

    Breakpoint current() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void follow();
    void check();

    QWidget* widget_;
    QPointer<QWidget> window_;
    std::function<void(Breakpoint)> onChange_;
    std::optional<Breakpoint> last_;
};

}  // namespace tavri

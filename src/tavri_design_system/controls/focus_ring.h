// tavri_design_system/controls/focus_ring: the one focus ring of every focusable control, drawn
// inside the control and shown only while the keyboard moves the focus.
#pragma once

#include "tavri_design_system/controls/tavri_card.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

class QAbstractScrollArea;
class QApplication;
class QPainter;
class QRectF;

namespace tavri {

// Follows whether the user works the window by keyboard: Tab, Backtab, a shortcut or any other
// key sets it; a mouse, touch or pen press clears it, so a click never leaves a ring behind. A
// dialog handing the focus to its first control sets it too, unless a press opened the dialog.
class KeyboardFocus final : public QObject {
    Q_OBJECT
  public:
    static KeyboardFocus& instance();
    bool active() const { return active_; }
    // Sets the state and repaints the focused control when it changes.
    void setActive(bool active);
    // A dialog has put the focus on its first control: the ring shows there unless a press
    // opened the dialog. (An inactive window gets no focus events to tell it by.)
    void focusHandedOn();

  signals:
    void changed();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    KeyboardFocus() = default;
    // Tab or Backtab pressed in `receiver`'s window; true when the press is spent.
    bool tabPressed(QObject* receiver, bool forward);

    bool active_ = false;
    bool pointerLast_ = false;
    // The focus came with the window, unseen: the first Tab shows it where it is.
    bool focusUnseen_ = false;
    // The control that lost the focus last, and whether one did since the focus last came in:
    // a null `leaving_` then means the control is gone.
    QPointer<QWidget> leaving_;
    bool focusLeft_ = false;
};

// Starts following `application`'s input; run once by the design system's set-up.
void trackKeyboardFocus(QApplication& application);

// Whether `widget` shows its ring now: it has the focus, it is enabled and the keyboard leads.
bool showsFocusRing(const QWidget* widget);

// Draws the ring along the inside of `box` (rounded by `radii`) when `widget` shows it: a line in
// the text colour with one in the page colour inside it, so it stands out on any fill.
void paintFocusRing(QPainter& painter, const QWidget* widget, const QRectF& box,
                    const CornerRadii& radii);
void paintFocusRing(QPainter& painter, const QWidget* widget, const QRectF& box, double radius);
// Draws the ring whatever the focus, in `widget`'s colours: for a control that rings one of its
// parts, such as the current row of a list, when showsFocusRing says so for the control.
void drawFocusRing(QPainter& painter, const QWidget* widget, const QRectF& box,
                   const CornerRadii& radii);
// Around the whole of `widget`.
void paintFocusRing(QPainter& painter, const QWidget* widget, double radius);

// For a control that its children cover: a child that lies over them, lets every input through
// and draws the control's ring over its whole area, rounded by `radii` (the card's own when the
// control is a card).
void installFocusRing(QWidget* control, const CornerRadii& radii);
void installFocusRing(TavriCard* card);

// Puts the Tab chain of `window` in reading order: the order of its layouts (rows left to right,
// columns top to bottom, grids row by row), each widget before what it holds, and widgets that
// no layout places after the laid-out ones. Widgets made or replaced later join the chain at its
// end; the keyboard tracking orders the chain again before each Tab and on activation.
void orderTabChain(QWidget* window);
// The first Tab stop in reading order that `area` holds and shows (null: none).
QWidget* firstTabStopIn(QWidget* area);

// A page's scroll view is a Tab stop, with its ring, only while it has something to scroll: the
// arrows and Page Down then move it. Otherwise the keyboard goes straight to the page's controls.
void makeScrollStop(QAbstractScrollArea* area);

}  // namespace tavri

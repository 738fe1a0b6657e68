// The map's gestures: a drag pans, a tap taps, a double click, the wheel, a
// pinch and the keyboard zoom or pan. A press that barely moves is a tap.
#pragma once

#include <QPointF>

class QEvent;
class QKeyEvent;
class QMouseEvent;
class QWheelEvent;
class QWidget;

namespace tavri::map {

// What the gestures move and tap.
class GestureTarget {
  public:
    virtual double currentZoom() const = 0;
    virtual void panBy(const QPointF& delta) = 0;
    // The place under the spot stays under it.
    virtual void zoomAround(const QPointF& spot, double zoom) = 0;
    // Around the view's centre.
    virtual void zoomTo(double zoom) = 0;
    virtual void tapOn(const QPointF& spot) = 0;
    // Something that takes taps is drawn at the spot.
    virtual bool takesTapAt(const QPointF& spot) = 0;

  protected:
    ~GestureTarget() = default;
};

// Each handler returns whether it took the event; the widget passes on what it did not.
class MapGestures {
  public:
    // `surface`: the widget the events come to; it shows the dragging cursor.
    MapGestures(QWidget& surface, GestureTarget& target) : surface_(surface), target_(target) {}

    bool press(const QMouseEvent& event);
    bool move(const QMouseEvent& event);
    bool release(const QMouseEvent& event);
    bool doubleClick(const QMouseEvent& event);
    void wheel(QWheelEvent& event);
    bool key(const QKeyEvent& event);
    // A pinch, or the platform's own zoom gesture.
    bool gesture(QEvent& event);

  private:
    void startPress(const QPointF& spot);

    QWidget& surface_;
    GestureTarget& target_;
    QPointF pressSpot_;
    QPointF lastSpot_;
    bool pressed_ = false;
    bool dragging_ = false;
};

}  // namespace tavri::map

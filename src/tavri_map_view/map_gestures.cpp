/*
 * Turns Qt input events into pans, zooms and taps on a GestureTarget. A left press arms pressed_,
 * moves beyond the slop turn it into a drag, and the release ends the drag or taps. The wheel,
 * keys and pinches keep no state here: each event reads the target's current zoom and asks for a
 * new one.
 */
#include "tavri_map_view/map_gestures.h"

#include <cmath>

#include <QGestureEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPinchGesture>
#include <QWheelEvent>
#include <QWidget>

namespace tavri::map {

namespace {

// A press that moves less than this is a tap, not a drag.
constexpr double kTapSlop = 4.0;
constexpr double kKeyPanStep = 80.0;

}  // namespace

void MapGestures::startPress(const QPointF& spot) {
    pressed_ = true;
    dragging_ = false;
    pressSpot_ = lastSpot_ = spot;
}

bool MapGestures::press(const QMouseEvent& event) {
    if (event.button() != Qt::LeftButton)
        return false;
    startPress(event.position());
    return true;
}

bool MapGestures::move(const QMouseEvent& event) {
    if (!pressed_)
        return false;
    const QPointF spot = event.position();
    if (!dragging_) {
        const QPointF moved = spot - pressSpot_;
        // Small moves are taken but not panned, and lastSpot_ stays at the press. The first pan
        // therefore makes up for them: a press at 100 with moves to 103 and 106 pans by 6 at once.
        if (std::hypot(moved.x(), moved.y()) < kTapSlop)
            return true;
        dragging_ = true;
        surface_.setCursor(Qt::ClosedHandCursor);
    }
    target_.panBy(spot - lastSpot_);
    lastSpot_ = spot;
    return true;
}

bool MapGestures::release(const QMouseEvent& event) {
    if (event.button() != Qt::LeftButton || !pressed_)
        return false;
    // The press is over before the target hears of the tap, so its code finds no press still open.
    pressed_ = false;
    if (dragging_) {
        dragging_ = false;
        surface_.unsetCursor();
        return true;
    }
    target_.tapOn(event.position());
    return true;
}

bool MapGestures::doubleClick(const QMouseEvent& event) {
    if (event.button() != Qt::LeftButton)
        return false;
    // The second press of a double click on a marker is a tap on it.
    if (target_.takesTapAt(event.position())) {
        // Qt delivers the second press as a double click, not as a press. Arming it here lets the
        // release that follows become the tap.
        startPress(event.position());
        return true;
    }
    // Rounding first lands on whole zoom levels: 3.4 goes to 4, 3.6 to 5.
    target_.zoomAround(event.position(), std::round(target_.currentZoom()) + 1.0);
    return true;
}

void MapGestures::wheel(QWheelEvent& event) {
    // A usual wheel notch reports 120, which makes half a zoom level; finer devices send smaller
    // parts.
    const double steps = event.angleDelta().y() / 120.0;
    if (steps != 0.0)
        target_.zoomAround(event.position(), target_.currentZoom() + steps / 2.0);
    // Accepted even without a vertical step, so a scrolling parent does not move along with the
    // map.
    event.accept();
}

bool MapGestures::key(const QKeyEvent& event) {
    switch (event.key()) {
        case Qt::Key_Left:
            // The delta moves the map, not the camera: shifting the map right shows what lies to
            // the west.
            target_.panBy({kKeyPanStep, 0});
            return true;
        case Qt::Key_Right:
            target_.panBy({-kKeyPanStep, 0});
            return true;
        case Qt::Key_Up:
            target_.panBy({0, kKeyPanStep});
            return true;
        case Qt::Key_Down:
            target_.panBy({0, -kKeyPanStep});
            return true;
        case Qt::Key_Plus:
        // Lets the plus key work without Shift on layouts where it shares a key with the equals
        // sign.
        case Qt::Key_Equal:
            target_.zoomTo(std::round(target_.currentZoom()) + 1.0);
            return true;
        case Qt::Key_Minus:
            target_.zoomTo(std::round(target_.currentZoom()) - 1.0);
            return true;
        default:
            return false;
    }
}

bool MapGestures::gesture(QEvent& event) {
    if (event.type() == QEvent::Gesture) {
        auto& gestures = static_cast<QGestureEvent&>(event);
        if (auto* pinch = static_cast<QPinchGesture*>(gestures.gesture(Qt::PinchGesture))) {
            const double factor = pinch->scaleFactor();
            // The factor is relative to the previous step, and a zoom level doubles the scale: 2
            // adds one level, 0.5 takes one away. The logarithm needs a factor above zero.
            if ((pinch->changeFlags() & QPinchGesture::ScaleFactorChanged) && factor > 0)
                target_.zoomAround(surface_.mapFromGlobal(pinch->centerPoint()),
                                   target_.currentZoom() + std::log2(factor));
            gestures.accept(pinch);
        }
        return true;
    }
    if (event.type() == QEvent::NativeGesture) {
        auto& native = static_cast<QNativeGestureEvent&>(event);
        if (native.gestureType() == Qt::ZoomNativeGesture) {
            // The value is the change in scale, so 0 leaves the zoom alone and 0.5 adds log2(1.5),
            // about 0.58 of a level.
            target_.zoomAround(native.position(),
                               target_.currentZoom() + std::log2(1.0 + native.value()));
            return true;
        }
    }
    return false;
}

}  // namespace tavri::map

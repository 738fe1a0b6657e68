/*
 * Multiplies durations by one process-wide factor, 1 until it is set, and builds the curves, which
 * do not depend on it. A duration already handed out keeps its old length.
 */
#include "tavri_design_system/tokens/motion.h"

#include <QPointF>

#include <atomic>
#include <cmath>

namespace tavri {

namespace {

std::atomic<double>& factor() {
    static std::atomic<double> value{1.0};
    return value;
}

QEasingCurve bezier(QPointF first, QPointF second) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(first, second, QPointF(1, 1));
    return curve;
}

}  // namespace

void Motion::setScale(double value) {
    // Negative factors become 0, so a positive duration never turns negative.
    factor() = value < 0 ? 0 : value;
}

double Motion::scale() {
    return factor();
}

int Motion::duration(int milliseconds) {
    // Rounds halves away from zero: 125 ms at 0.5 is 62.5 and gives 63.
    return static_cast<int>(std::lround(milliseconds * factor()));
}

QEasingCurve Motion::easeInOut() {
    return bezier(QPointF(0.42, 0), QPointF(0.58, 1));
}

QEasingCurve Motion::easeIn() {
    return bezier(QPointF(0.42, 0), QPointF(1, 1));
}

QEasingCurve Motion::decelerate() {
    return QEasingCurve(QEasingCurve::OutQuad);
}

QEasingCurve Motion::linear() {
    return QEasingCurve(QEasingCurve::Linear);
}

}  // namespace tavri

// tavri_design_system/tokens/motion: the durations and curves of every animation. One factor
// scales all durations; tests set it to 0 so each animation shows its end state at once.
#pragma once

#include <QEasingCurve>

namespace tavri {

class Motion {
  public:
    static void setScale(double factor);
    static double scale();
    // `milliseconds` scaled by the factor, rounded; 0 with the factor 0.
    static int duration(int milliseconds);

    // Bézier (0.42, 0, 0.58, 1).
    static QEasingCurve easeInOut();
    // Bézier (0.42, 0, 1, 1).
    static QEasingCurve easeIn();
    // Out-quad.
    static QEasingCurve decelerate();
    static QEasingCurve linear();
};

}  // namespace tavri

// The tile service's attribution, in the view's top-right corner.
#pragma once

class QPainter;
class QPainterPath;
class QString;

namespace tavri::map {

// `outline`: the shape the view is drawn inside, when it has one; the text
// moves left until its box is whole inside it.
void paintAttribution(QPainter& painter, const QString& attribution, double viewWidth,
                      const QPainterPath* outline);

}  // namespace tavri::map

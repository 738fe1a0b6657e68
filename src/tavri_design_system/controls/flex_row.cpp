/*
 * Places children along a box layout purely by stretch items: one pass before the children, one
 * between them and one after. The leftover space is split in proportion to the factors.
 */
#include "tavri_design_system/controls/flex_row.h"

#include <QBoxLayout>
#include <QWidget>

namespace tavri {

void addAligned(QBoxLayout* layout, const QList<QWidget*>& children, MainAxisAlignment alignment,
                Qt::Alignment crossAlignment) {
    // Stretch factors are relative: an "around" gap is half an "evenly" one.
    const auto gap = [layout](int factor) { layout->addStretch(factor); };
    // With three children and 60 to spare, and no other spacing or stretch, spaceAround gives
    // 1:2:2:1, so 10, 20, 20, 10; spaceEvenly gives four equal gaps of 15; spaceBetween gives two
    // of 30.
    switch (alignment) {
        case MainAxisAlignment::end:
        case MainAxisAlignment::center:
            gap(1);
            break;
        case MainAxisAlignment::spaceAround:
            gap(1);
            break;
        case MainAxisAlignment::spaceEvenly:
            gap(2);
            break;
        case MainAxisAlignment::start:
        case MainAxisAlignment::spaceBetween:
            break;
    }
    for (int i = 0; i < children.size(); ++i) {
        if (i > 0) {
            if (alignment == MainAxisAlignment::spaceBetween ||
                alignment == MainAxisAlignment::spaceAround ||
                alignment == MainAxisAlignment::spaceEvenly)
                gap(2);
        }
        // Factor 0 leaves the spare space to the gaps instead of widening the child.
        layout->addWidget(children[i], 0, crossAlignment);
    }
    switch (alignment) {
        case MainAxisAlignment::start:
        case MainAxisAlignment::center:
            gap(1);
            break;
        case MainAxisAlignment::spaceAround:
            gap(1);
            break;
        case MainAxisAlignment::spaceEvenly:
            gap(2);
            break;
        case MainAxisAlignment::spaceBetween:
            // A single child of a spread row keeps to the start.
            if (children.size() == 1)
                gap(1);
            break;
        case MainAxisAlignment::end:
            break;
    }
}

}  // namespace tavri

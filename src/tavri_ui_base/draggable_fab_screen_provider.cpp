/*
 * Holds the visibility flag and signals its changes.
 */
#include "tavri_ui_base/draggable_fab_screen_provider.h"

namespace tavri {

void DraggableFABScreenProvider::setVisible() {
    set(true);
}

void DraggableFABScreenProvider::setHide() {
    set(false);
}

void DraggableFABScreenProvider::set(bool visible) {
    // Setting the current value again emits nothing.
    if (visible_ == visible)
        return;
    // Stored first, so a directly connected slot calling visible() reads the new value.
    visible_ = visible;
    emit changed(visible);
}

}  // namespace tavri

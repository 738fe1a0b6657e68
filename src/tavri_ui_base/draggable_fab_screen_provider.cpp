#include "tavri_ui_base/draggable_fab_screen_provider.h"

namespace tavri {

DraggableFABScreenProvider& DraggableFABScreenProvider::instance() {
    // Never destroyed: frames may still disconnect from it while static objects go.
    static auto* provider = new DraggableFABScreenProvider;
    return *provider;
}

void DraggableFABScreenProvider::setVisible() {
    set(true);
}

void DraggableFABScreenProvider::setHide() {
    set(false);
}

void DraggableFABScreenProvider::set(bool visible) {
    if (visible_ == visible)
        return;
    visible_ = visible;
    emit changed(visible);
}

}  // namespace tavri

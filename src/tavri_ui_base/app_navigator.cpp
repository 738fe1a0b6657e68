/*
 * Finds the navigator through the Provided lookup; a null widget gives null.
 */
#include "tavri_ui_base/app_navigator.h"

#include "tavri_ui_base/provided.h"

namespace tavri {

AppNavigator* AppNavigator::of(const QWidget* widget) {
    return widget ? Provided<AppNavigator>::of(widget) : nullptr;
}

}  // namespace tavri

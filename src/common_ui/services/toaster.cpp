/*
 * Puts toasts on the overlay layer of the context's window and finds them again by a key stored as
 * a dynamic property on each overlay. show() first closes a toast with the same non-empty key,
 * then opens the new one and, if it has a duration, arms a one-shot timer to close it. dismiss()
 * and dismissAll() only look for an existing host and do nothing when there is none.
 */
#include "common_ui/services/toaster.h"

#include <QPointer>
#include <QVariant>

#include "common_ui/services/ui_scheduler.h"
#include "tavri_design_system/overlays/overlay_host.h"
#include "tavri_ui_base/provided.h"

namespace tavri {
namespace {

constexpr const char* kToastKeyProperty = "tavriToastKey";
constexpr int kFadeMs = 150;

Overlay* toastOfKey(OverlayHost* host, const QString& key) {
    for (Overlay* toast : host->toasts()) {
        if (toast->property(kToastKeyProperty).toString() == key)
            return toast;
    }
    return nullptr;
}

}  // namespace

void OverlayToaster::show(QWidget* context, Toast toast) {
    if (context == nullptr)
        return;
    OverlayHost* host = OverlayHost::of(context);
    if (!toast.key.isEmpty()) {
        if (Overlay* showing = toastOfKey(host, toast.key))
            showing->close();
    }
    // The view needs its close callback before open() has returned the overlay, so the callback
    // captures a shared slot that is filled afterwards. The QPointer in it reads null until then,
    // and again once the overlay is destroyed.
    auto overlay = std::make_shared<QPointer<Overlay>>();
    auto* view = new ToastView(toast.style, toast.title, toast.description, [overlay] {
        if (*overlay)
            (*overlay)->close();
    });
    OverlayOptions options;
    options.kind = OverlayKind::toast;
    options.dismissable = false;
    options.fadeInMs = kFadeMs;
    options.fadeOutMs = kFadeMs;
    *overlay = host->open(view, options);
    (*overlay)->setProperty(kToastKeyProperty, toast.key);
    if (toast.duration) {
        QPointer<Overlay> shown = *overlay;
        // The overlay owns the timer, so a toast destroyed early takes its pending timer with it.
        UiScheduler::of(context).singleShot(shown, *toast.duration, [shown] {
            if (shown)
                shown->close();
        });
    }
}

void OverlayToaster::dismiss(QWidget* context, const QString& key) {
    if (context == nullptr || key.isEmpty())
        return;
    if (OverlayHost* host = OverlayHost::find(context)) {
        if (Overlay* showing = toastOfKey(host, key))
            showing->close();
    }
}

void OverlayToaster::dismissAll(QWidget* context) {
    if (context == nullptr)
        return;
    if (OverlayHost* host = OverlayHost::find(context)) {
        for (Overlay* toast : host->toasts())
            toast->close();
    }
}

Toaster& Toaster::of(const QWidget* widget) {
    return Provided<Toaster>::from(widget);
}

Toaster& Toaster::system() {
    static OverlayToaster toaster;
    return toaster;
}

}  // namespace tavri

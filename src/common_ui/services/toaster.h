// common_ui/services/toaster: the toasts the screens show (notices, errors), through one seam that
// tests replace with a recorder. The process's toaster stacks them on the window's overlay layer.
#pragma once

#include <chrono>
#include <optional>

#include <QString>

#include "tavri_design_system/overlays/toast_view.h"

class QWidget;

namespace tavri {

struct Toast {
    ToastStyle style = ToastStyle::information;
    QString title;        // none when empty
    QString description;  // none when empty
    // How long it shows; none: until it is dismissed.
    std::optional<std::chrono::milliseconds> duration;
    // A toast shown while one of the same key is on screen replaces it; empty: a key of its own.
    QString key;

    bool operator==(const Toast&) const = default;
};

// How long the program's own error toasts show: long enough to read a description twice.
inline constexpr std::chrono::milliseconds kErrorToastDuration{10000};

class Toaster {
  public:
    virtual ~Toaster() = default;

    // Shows `toast` on `context`'s window.
    virtual void show(QWidget* context, Toast toast) = 0;
    // Closes the toast of that key on `context`'s window, if one is showing.
    virtual void dismiss(QWidget* context, const QString& key) = 0;
    virtual void dismissAll(QWidget* context) = 0;

    // The toaster provided on `widget` or above it (the root provides system()).
    static Toaster& of(const QWidget* widget);
    // Toasts on the window's overlay layer.
    static Toaster& system();
};

// Toasts on the window's OverlayHost; durations run on the context's UiScheduler.
class OverlayToaster final : public Toaster {
  public:
    void show(QWidget* context, Toast toast) override;
    void dismiss(QWidget* context, const QString& key) override;
    void dismissAll(QWidget* context) override;
};

}  // namespace tavri

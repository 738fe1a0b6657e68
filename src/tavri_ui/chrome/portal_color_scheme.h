// tavri_ui/chrome/portal_color_scheme: the desktop's light or dark preference, as the settings
// portal on the session bus tells it ("org.freedesktop.appearance" "color-scheme"), followed as it
// changes.
#pragma once

#include <optional>

#include <QDBusMessage>
#include <QString>

#include "common_ui/state/theme_mode_holder.h"

namespace tavri {

class PortalColorScheme final : public SystemColorScheme {
    Q_OBJECT

  public:
    // Asks the portal at once, without waiting for it; until it answers (or when it never does)
    // the brightness is none.
    explicit PortalColorScheme(QObject* parent = nullptr);

    std::optional<Brightness> brightness() const override { return brightness_; }

  private slots:
    // SettingChanged(group, key, value).
    void onSettingChanged(const QDBusMessage& message);

  private:
    static QCoro::Task<void> follow(QPointer<PortalColorScheme> self);
    void take(const QVariant& value);

    std::optional<Brightness> brightness_;
};

// The portal's value: 1 dark, 2 light, anything else no preference.
std::optional<Brightness> brightnessFromPortal(const QVariant& value);

}  // namespace tavri

// common_ui/state/theme_mode_holder: the user's choice between the light theme, the dark one and
// the desktop's, kept as a preference; the composition root applies what it gives, the settings
// screen changes it.
#pragma once

#include <optional>
#include <string_view>

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include "tavri_design_system/tokens/tavri_theme.h"

namespace tavri {

enum class ThemeMode { light, dark, system };

// The preference that keeps the mode: "light", "dark" or "system".
inline constexpr const char* kThemeModeKey = "theme_mode";

std::string_view themeModeText(ThemeMode mode);
// None for any text but the three above.
std::optional<ThemeMode> themeModeFromText(std::string_view text);

// The desktop's colour preference, which the system mode follows.
class SystemColorScheme : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;
    // None while the desktop has not said, or says it has no preference.
    virtual std::optional<Brightness> brightness() const = 0;

  signals:
    void changed();
};

// One per process, made by the composition root; used on the UI thread.
class ThemeModeHolder final : public QObject {
    Q_OBJECT

  public:
    // `stored`: the mode read at start-up; none (nothing stored) starts in the system mode.
    // `desktop` (not owned; may be null) is what the system mode follows.
    explicit ThemeModeHolder(std::optional<ThemeMode> stored, SystemColorScheme* desktop = nullptr,
                             QObject* parent = nullptr);

    ThemeMode mode() const { return mode_; }
    // The mode's brightness; in the system mode the desktop's, else the lightness of the
    // application's palette, else light.
    Brightness brightness() const;
    // lightTheme() or darkTheme(), by brightness().
    TavriTheme theme() const;

    // Switches at once, then stores the mode; a failed write reaches the caller and the new
    // mode stays.
    QCoro::Task<void> setMode(ThemeMode mode);

    // The stored mode as start-up reads it: none when nothing is stored; light when the read
    // fails or the stored text is not a mode (the failure logged at WARNING).
    static QCoro::Task<std::optional<ThemeMode>> readStoredMode();

  signals:
    void modeChanged(tavri::ThemeMode mode);
    // Whenever brightness() changes, by the mode or by the desktop.
    void brightnessChanged(tavri::Brightness brightness);

  private:
    void announceBrightness();

    ThemeMode mode_;
    QPointer<SystemColorScheme> desktop_;
    Brightness announced_;
};

}  // namespace tavri

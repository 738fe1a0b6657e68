/*
 * Turns the chosen theme mode into a brightness and a theme, and tells listeners when either the
 * mode or the brightness changes. A new mode and a change of the desktop's preference both pass
 * through announceBrightness, which compares with the last announced value and so keeps repeats
 * from going out. Setting a mode also stores its text, which readStoredMode turns back into a
 * mode.
 */
#include "common_ui/state/theme_mode_holder.h"

#include <exception>
#include <string>

#include <QGuiApplication>
#include <QPalette>

#include "tavri_common/logging.h"
#include "tavri_core/tavri_storage_repository.h"

namespace tavri {
namespace {

Logger& logger() {
    return Logger::get("ThemeModeHolder");
}

// Desktops without a colour preference of their own still ship a dark palette or a light one.
Brightness paletteBrightness() {
    // There is no palette to ask before the application object exists.
    if (qGuiApp == nullptr)
        return Brightness::light;
    // Lightness runs from 0 to 255 and is split in the middle: a window grey of 32 counts as dark,
    // white at 255 as light.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? Brightness::dark
                                                                                : Brightness::light;
}

}  // namespace

std::string_view themeModeText(ThemeMode mode) {
    switch (mode) {
        case ThemeMode::light:
            return "light";
        case ThemeMode::dark:
            return "dark";
        case ThemeMode::system:
            return "system";
    }
    return "system";
}

// Compares with themeModeText's own words, so writing and reading cannot drift apart. The match is
// exact: "Dark" gives none.
std::optional<ThemeMode> themeModeFromText(std::string_view text) {
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark, ThemeMode::system}) {
        if (text == themeModeText(mode))
            return mode;
    }
    return std::nullopt;
}

ThemeModeHolder::ThemeModeHolder(std::optional<ThemeMode> stored, SystemColorScheme* desktop,
                                 QObject* parent)
    : QObject(parent), mode_(stored.value_or(ThemeMode::system)), desktop_(desktop) {
    // The starting point for announceBrightness, so it must be set before a change can arrive;
    // brightness() needs mode_ and desktop_, which the initialiser list has already set.
    announced_ = brightness();
    if (desktop_) {
        connect(desktop_, &SystemColorScheme::changed, this, [this] {
            // A fixed mode ignores the desktop. Nothing is missed by that, as brightness() asks
            // the desktop afresh once the system mode is chosen.
            if (mode_ == ThemeMode::system)
                announceBrightness();
        });
    }
}

Brightness ThemeModeHolder::brightness() const {
    switch (mode_) {
        case ThemeMode::light:
            return Brightness::light;
        case ThemeMode::dark:
            return Brightness::dark;
        case ThemeMode::system:
            break;
    }
    if (desktop_) {
        if (const std::optional<Brightness> said = desktop_->brightness())
            return *said;
    }
    return paletteBrightness();
}

TavriTheme ThemeModeHolder::theme() const {
    return brightness() == Brightness::dark ? darkTheme() : lightTheme();
}

QCoro::Task<void> ThemeModeHolder::setMode(ThemeMode mode) {
    // The same mode again emits nothing but is still stored, which lets a repeated choice retry a
    // failed write.
    if (mode != mode_) {
        mode_ = mode;
        emit modeChanged(mode);
        // Comes after mode_ is set, from which it derives the brightness. Going from dark to
        // system on a dark desktop emits modeChanged alone.
        announceBrightness();
    }
    co_await TavriStorageRepository{}.addStringValueByKey(kThemeModeKey,
                                                          std::string(themeModeText(mode)));
}

QCoro::Task<std::optional<ThemeMode>> ThemeModeHolder::readStoredMode() {
    std::optional<std::string> text;
    try {
        text = co_await TavriStorageRepository{}.getValueByKey<std::string>(kThemeModeKey);
    } catch (const std::exception& error) {
        logger().warning("Could not read the theme mode, using light", error);
        co_return ThemeMode::light;
    }
    // Kept apart from the failures: the constructor turns none into the system mode, whereas a
    // failure gives light.
    if (!text)
        co_return std::nullopt;
    if (const std::optional<ThemeMode> mode = themeModeFromText(*text))
        co_return mode;
    logger().warning("The stored theme mode is not light, dark or system; using light");
    co_return ThemeMode::light;
}

void ThemeModeHolder::announceBrightness() {
    const Brightness now = brightness();
    if (now == announced_)
        return;
    announced_ = now;
    emit brightnessChanged(now);
}

}  // namespace tavri

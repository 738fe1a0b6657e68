// common_ui/settings/settings_screen: the settings: colour scheme, test geolocation, expert mode,
// the meter ID and the software version. The page of "/settings" on MOBILE, the menu's modal
// elsewhere.
#pragma once

#include <QList>
#include <QWidget>

#include <functional>

namespace tavri {

class ExpertSettings;
class GeolocationSettings;
class IdMedidor;
class LocationService;
class SoftwareVersionWidget;
class TavriExpertController;
class ThemeModeHolder;

// The colour-scheme card: "Claro", "Escuro" and "De acordo com o sistema" over the theme
// holder; without one nothing is selected and a choice does nothing.
class ColorSchemeCard final : public QWidget {
    Q_OBJECT

  public:
    explicit ColorSchemeCard(ThemeModeHolder* themes, QWidget* parent = nullptr);

    // The rows' choice buttons, in the order light, dark, system.
    const QList<QWidget*>& choices() const { return choices_; }
    // The row shown selected, or -1.
    int selectedRow() const;
    void choose(int row);
    // The box the rows lie in.
    QWidget* choiceBox() const { return choiceBox_; }

  private:
    void follow();

    ThemeModeHolder* themes_;
    QList<QWidget*> choices_;
    QWidget* choiceBox_ = nullptr;
};

struct SettingsScreenOptions {
    // The process's location service when null.
    LocationService* location = nullptr;
    // No expert card when null.
    TavriExpertController* expert = nullptr;
    // No colour scheme chosen, nor any to choose, when null.
    ThemeModeHolder* themes = nullptr;
    // What a long press on the version starts: the updater's flow when empty.
    std::function<void()> startUpdate;
};

class SettingsScreen final : public QWidget {
    Q_OBJECT

  public:
    // The width the cards read well at, which the modal takes (it keeps its own limits).
    static constexpr int kPreferredWidth = 468;

    explicit SettingsScreen(SettingsScreenOptions options = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override;

    ColorSchemeCard* colorScheme() const { return colorScheme_; }
    GeolocationSettings* geolocation() const { return geolocation_; }
    IdMedidor* idMedidor() const { return idMedidor_; }
    SoftwareVersionWidget* softwareVersion() const { return softwareVersion_; }
    // Null without an expert controller.
    ExpertSettings* expertSettings() const { return expertSettings_; }

  private:
    ExpertSettings* expertSettings_ = nullptr;
    ColorSchemeCard* colorScheme_;
    GeolocationSettings* geolocation_;
    IdMedidor* idMedidor_;
    SoftwareVersionWidget* softwareVersion_;
};

}  // namespace tavri

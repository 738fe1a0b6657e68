// common_ui/settings/geolocation_settings: the settings card that shows whether the tests may use
// the location and lets the user grant it or go to the system's settings to withdraw it.
#pragma once

#include <QPointer>
#include <QWidget>

namespace tavri {

class LocationService;
class TavriToggle;

class GeolocationSettings final : public QWidget {
    Q_OBJECT

  public:
    // `location`: the process's service when null; without either the switch stays off.
    explicit GeolocationSettings(LocationService* location = nullptr, QWidget* parent = nullptr);

    TavriToggle* toggle() const { return toggle_; }
    // Asks the permission again and shows the answer when it comes (off until then).
    void refresh();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void onChanged(bool on);
    // The given service, else the process's; null when the process has none.
    LocationService* location() const;

    LocationService* location_;
    TavriToggle* toggle_;
    // Each ask has a number; only the latest one's answer is shown.
    int asked_ = 0;
    bool shownBefore_ = false;
};

}  // namespace tavri

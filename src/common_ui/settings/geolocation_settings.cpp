/*
 * Shows the location permission as a switch on a settings card and asks for a change when it is
 * flipped. refresh() starts a detached check whose answer sets the switch. onChanged() starts a
 * detached request or denial that ends in another refresh(), so the switch settles on what the
 * service reports, not on what was tapped. Both tasks watch the card through a QPointer, as it may
 * be destroyed while they wait.
 */
#include "common_ui/settings/geolocation_settings.h"

#include "common_ui/services/toaster.h"
#include "common_ui/widgets/view_boxes.h"
#include "tavri_common/async/detach.h"
#include "tavri_core/location_service.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/controls/tavri_toggle.h"
#include "tavri_design_system/text/tavri_text.h"

#include <QShowEvent>

namespace tavri {

namespace {

// `latest` points into the card and `show` uses the card too, so both may be touched only after
// the card is known to be alive. If asks 1 and 2 overlap, the answer to 1 finds the counter at 2
// and is dropped, whichever arrives first.
QCoro::Task<void> askPermission(QPointer<GeolocationSettings> card, LocationService* location,
                                int ask, const int* latest, std::function<void(bool)> show) {
    const bool granted = co_await location->checkPermission();
    // The card may have gone, or asked again, while the answer was on its way.
    if (card && ask == *latest)
        show(granted);
}

QCoro::Task<void> changePermission(QPointer<GeolocationSettings> card, LocationService* location,
                                   bool on) {
    // Stays true when switching on, so only a denial that could not open the settings leads to the
    // toast.
    bool settingsOpened = true;
    if (on)
        co_await location->requestLocationPermission({.shouldOpenSettings = true});
    else
        settingsOpened = co_await location->denyLocationPermission();
    if (!card)
        co_return;
    // The switch goes back on as the permission still stands: say why.
    if (!settingsOpened) {
        Toaster::of(card).show(
            card, Toast{ToastStyle::error,
                        QStringLiteral(
                            "Não foi possível abrir as configurações de localização do sistema."),
                        {},
                        kErrorToastDuration,
                        {}});
    }
    // Reads the permission afresh, since neither a request nor a denial proves that it changed.
    card->refresh();
}

}  // namespace

GeolocationSettings::GeolocationSettings(LocationService* location, QWidget* parent)
    : QWidget(parent), location_(location) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* hint = new TavriText(QStringLiteral("Recomendado"), TextStyle::regular14);
    hint->setColorToken(ColorToken::grey9);
    toggle_ = new TavriToggle([this](bool on) { onChanged(on); }, false);
    toggle_->setAccessibleName(QString::fromUtf8("Geolocalização dos Testes"));
    auto* title =
        new TavriText(QString::fromUtf8("Geolocalização dos Testes"), TextStyle::medium16);
    fillWithSettingsCard(this, {settingsTexts({title, hint}), settingsTrailing(toggle_)})
        ->setMinimumHeight(76);
    refresh();
}

// Prefers the service given to the constructor, else the process's one. Callers must handle null:
// refresh() then leaves the switch off and onChanged() does nothing.
LocationService* GeolocationSettings::location() const {
    if (location_)
        return location_;
    try {
        return &LocationService::instance();
    } catch (const std::logic_error&) {
        // A window without the program's start-up (a tool, a test of the shell): no service.
        return nullptr;
    }
}

void GeolocationSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown again (its page back on top): ask again, as a fresh card would.
    if (!event->spontaneous() && shownBefore_)
        refresh();
    // Set after the test above, so the first showing does not repeat the check the constructor
    // already started. Spontaneous show events, which come from the window system, do not ask
    // again either.
    shownBefore_ = true;
}

void GeolocationSettings::refresh() {
    toggle_->setValue(false);
    // Counting up makes every earlier check still under way stale before the new one starts.
    const int ask = ++asked_;
    LocationService* service = location();
    if (!service)
        return;
    detachTask(askPermission(this, service, ask, &asked_,
                             [this](bool granted) { toggle_->setValue(granted); }),
               "GeolocationSettings.checkPermission");
}

void GeolocationSettings::onChanged(bool on) {
    if (LocationService* service = location())
        detachTask(changePermission(this, service, on), "GeolocationSettings.changePermission");
}

}  // namespace tavri

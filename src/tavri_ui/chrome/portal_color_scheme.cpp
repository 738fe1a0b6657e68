/*
 * Learns the desktop's light or dark preference over the session bus and keeps it up to date. The
 * constructor starts follow(), which subscribes to changes and then reads the present value. The
 * reply and later signals both end in take(), which emits changed only when the preference
 * differs.
 */
#include "tavri_ui/chrome/portal_color_scheme.h"

#include <exception>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include "tavri_common/async/detach.h"
#include "tavri_common/logging.h"
#include "tavri_dbus/system_bus.h"

namespace tavri {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// Read answers a variant inside a variant.
QVariant unwrapped(QVariant value) {
    // Any depth of wrapping is removed, and a plain value passes through as it is.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

}  // namespace

std::optional<Brightness> brightnessFromPortal(const QVariant& value) {
    bool isNumber = false;
    const uint scheme = unwrapped(value).toUInt(&isNumber);
    if (!isNumber)
        return std::nullopt;
    if (scheme == 1)
        return Brightness::dark;
    if (scheme == 2)
        return Brightness::light;
    return std::nullopt;
}

PortalColorScheme::PortalColorScheme(QObject* parent) : SystemColorScheme(parent) {
    detachTask(follow(QPointer<PortalColorScheme>(this)), "desktop colour scheme");
}

QCoro::Task<void> PortalColorScheme::follow(QPointer<PortalColorScheme> self) {
    Logger& log = Logger::get("PortalColorScheme");
    try {
        // One deadline is shared by the connecting and the call.
        const dbus::Deadline deadline;
        const QDBusConnection bus = co_await dbus::sessionBus(deadline);
        // The object may have been destroyed during the await, so self is tested again after each
        // one.
        if (!self || !bus.isConnected())
            co_return;
        // A slot taking the message: Qt 6.4 refuses to hook a QDBusVariant parameter.
        if (!QDBusConnection(bus).connect(kService, kPath, kInterface,
                                          QStringLiteral("SettingChanged"), self,
                                          SLOT(onSettingChanged(QDBusMessage))))
            log.warning("The desktop's colour scheme is read once, not followed");
        QDBusMessage read =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
        read << kGroup << kKey;
        const QDBusMessage reply = co_await dbus::call(bus, read, deadline);
        if (self && !reply.arguments().isEmpty())
            self->take(reply.arguments().at(0));
    } catch (const std::exception& error) {
        // No portal, or a silent one: the palette decides.
        log.info("The desktop's colour scheme is unknown", error);
    }
}

void PortalColorScheme::onSettingChanged(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    // The signal comes for other settings too. The count is tested first, as at() needs a valid
    // index.
    if (arguments.size() == 3 && arguments.at(0).toString() == kGroup &&
        arguments.at(1).toString() == kKey)
        take(arguments.at(2));
}

void PortalColorScheme::take(const QVariant& value) {
    const std::optional<Brightness> next = brightnessFromPortal(value);
    // Two empty values are equal, so a first answer of no preference emits nothing, while going
    // from dark to no preference does.
    if (next == brightness_)
        return;
    brightness_ = next;
    emit changed();
}

}  // namespace tavri

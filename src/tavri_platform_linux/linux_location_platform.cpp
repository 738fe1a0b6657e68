/*
 * Answers position requests through a Qt Positioning source, which is either a replay of an NMEA
 * file or GeoClue. A request picks its source, connects to its signals, asks for one update and
 * awaits the first valid fix, an error or a time limit. The replay source is rebuilt for each
 * request, while the GeoClue source is created once and kept. Source, replay flags and the
 * remembered refusal live in a shared State, which a suspended request keeps alive by its own
 * reference. The permission queries only read the refusal that earlier position requests left
 * there.
 */
#include "tavri_platform_linux/linux_location_platform.h"

#include <cmath>
#include <exception>
#include <utility>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QFile>
#include <QFileInfo>
#include <QGeoCoordinate>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QVariantMap>

#include "tavri_common/async/deadline.h"
#include "tavri_common/logging.h"
#include "tavri_common/number.h"
#include "tavri_common/settings.h"
#include "tavri_dbus/system_bus.h"

namespace tavri {
namespace {

constexpr const char* kGeoClue = "org.freedesktop.GeoClue2";
constexpr const char* kNmeaFileSetting = "TAVRI_POSITION_NMEA_FILE";
// The source's own time-out ends a request; this guard only covers a source that says
// nothing at all.
constexpr std::chrono::milliseconds kGuardMargin{500};

Logger& logger() {
    return Logger::get("LocationService");
}

// Qt uses NaN for a number it does not have; this turns it into 0, so in a Position 0 can mean
// either unknown or truly zero.
double valueOr0(double value) {
    return std::isnan(value) ? 0.0 : value;
}

// Attributes the source did not supply become 0, and so does the altitude of a two-dimensional
// fix. The timestamp is in milliseconds since the Unix epoch.
Position toPosition(const QGeoPositionInfo& info) {
    const QGeoCoordinate coordinate = info.coordinate();
    auto attribute = [&info](QGeoPositionInfo::Attribute name) {
        return info.hasAttribute(name) ? valueOr0(info.attribute(name)) : 0.0;
    };
    return Position{
        .latitude = coordinate.latitude(),
        .longitude = coordinate.longitude(),
        .accuracy = attribute(QGeoPositionInfo::HorizontalAccuracy),
        .timestamp = info.timestamp().toMSecsSinceEpoch(),
        .altitude = coordinate.type() == QGeoCoordinate::Coordinate3D
                        ? valueOr0(coordinate.altitude())
                        : 0.0,
        .altitudeAccuracy = attribute(QGeoPositionInfo::VerticalAccuracy),
        .heading = attribute(QGeoPositionInfo::Direction),
        .headingAccuracy = 0.0,
        .speed = attribute(QGeoPositionInfo::GroundSpeed),
        .speedAccuracy = 0.0,
        .isMocked = false,
    };
}

// Returns the exception instead of throwing it, because it is called from a signal handler: the
// error has to travel through the request's outcome to the coroutine that awaits it.
std::exception_ptr sourceFailure(QGeoPositionInfoSource::Error error) {
    switch (error) {
        case QGeoPositionInfoSource::AccessError:
            return std::make_exception_ptr(
                PermissionDeniedException("the location service refused access to the position"));
        case QGeoPositionInfoSource::UpdateTimeoutError:
            return std::make_exception_ptr(
                PositionTimeoutException("the location service found no position in time"));
        case QGeoPositionInfoSource::ClosedError:
            return std::make_exception_ptr(
                LocationServiceDisabledException("the location service closed the source"));
        case QGeoPositionInfoSource::UnknownSourceError:
        case QGeoPositionInfoSource::NoError:
            break;
    }
    return std::make_exception_ptr(
        PositionUpdateException("the location service failed to give a position"));
}

// GeoClue is reachable when it runs or the bus starts it on demand. A bus that does not
// answer in time counts as no GeoClue.
QCoro::Task<bool> geoClueReachable() {
    try {
        const dbus::Deadline deadline;
        const QDBusConnection bus = co_await dbus::systemBus(deadline);
        if (!bus.isConnected())
            co_return false;
        if (co_await dbus::nameHasOwner(bus, kGeoClue, deadline))
            co_return true;
        // GeoClue has no owner on the bus while idle, so the names the bus can start are searched
        // too before it counts as unreachable.
        const QDBusMessage message =
            QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "ListActivatableNames");
        const QDBusMessage reply = co_await dbus::call(bus, message, deadline);
        co_return !reply.arguments().isEmpty() &&
            reply.arguments().at(0).toStringList().contains(kGeoClue);
    } catch (const dbus::DbusError&) {
        co_return false;
    }
}

bool openGnomeLocationSettings() {
    // The variable can hold a list such as "ubuntu:GNOME", hence the search for a part instead of
    // a comparison of the whole.
    if (!qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains("GNOME", Qt::CaseInsensitive))
        return false;
    const QString program = QStandardPaths::findExecutable("gnome-control-center");
    // True says only that the program was started detached, not that its location page was shown.
    return !program.isEmpty() && QProcess::startDetached(program, {"location"});
}

}  // namespace

// Owned through a shared_ptr so that coroutines which suspend can hold a copy; they must use that
// copy after a co_await, as the platform object may be gone by then.
struct LinuxLocationPlatform::State {
    std::string nmeaFile;
    std::function<bool()> openSettings;
    // Shared with the request in flight, which keeps its own source while a later request
    // makes a new replay.
    std::shared_ptr<QGeoPositionInfoSource> source;
    // The replay file is looked at once; GeoClue again at every request until it is found.
    bool replayTried = false;
    // Set once the file has been opened, and cleared for good when no nmea source can be created.
    bool replayUsable = false;
    // Set by a position request that fails with PermissionDeniedException and cleared by one that
    // succeeds; other failures, such as a time-out, leave it as it was.
    bool accessRefused = false;
    bool noSettingsLogged = false;

    // A replay plays its file once and then falls silent, so every request gets a new one
    // that starts from the file's first fix.
    QGeoPositionInfoSource* replaySource() {
        const QString path = QFileInfo(QString::fromStdString(nmeaFile)).absoluteFilePath();
        // The opening here is only a test, as the source receives the path and not this file
        // object. A failed first attempt is final for this State: later requests return null
        // without another warning, even if the file appears meanwhile.
        if (!replayTried) {
            replayTried = true;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                logger().warning("Unable to open the NMEA file " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
                return nullptr;
            }
            replayUsable = true;
        }
        if (!replayUsable)
            return nullptr;
        // Replacing the pointer drops only State's reference. A request still waiting on the
        // previous replay holds its own, so that source lives until the request ends.
        source.reset(
            QGeoPositionInfoSource::createSource("nmea", {{"nmea.source", path}}, nullptr));
        if (!source) {
            // Stops later requests from trying again, which also keeps the warning to a single
            // one.
            replayUsable = false;
            logger().warning("Qt Positioning has no nmea plugin to replay " + path.toStdString());
        }
        return source.get();
    }

    QGeoPositionInfoSource* geoClueSource() {
        // Two requests may both have awaited the reachability check; the second then finds the
        // source made by the first and shares it. When creation fails the pointer stays null, and
        // the next request tries again.
        if (!source) {
            QString desktopId = QCoreApplication::applicationName();
            if (desktopId.isEmpty())
                desktopId = "tavri";
            source.reset(QGeoPositionInfoSource::createSource("geoclue2",
                                                              {{"desktopId", desktopId}}, nullptr));
        }
        return source.get();
    }
};

LinuxLocationPlatform::LinuxLocationPlatform(LinuxLocationPlatformOptions options)
    : state_(std::make_shared<State>()) {
    // An option that is present but empty still wins over the setting, which lets a caller choose
    // GeoClue while the setting names a file.
    state_->nmeaFile = options.nmeaFile ? *options.nmeaFile : setting(kNmeaFileSetting);
    state_->openSettings =
        options.openSettings ? std::move(options.openSettings) : openGnomeLocationSettings;
}

LinuxLocationPlatform::~LinuxLocationPlatform() = default;

QCoro::Task<bool> LinuxLocationPlatform::isLocationServiceEnabled() {
    const std::shared_ptr<State> state = state_;
    // A configured file name is enough here; the file itself is first opened by a position
    // request.
    if (!state->nmeaFile.empty())
        co_return true;
    co_return co_await geoClueReachable();
}

QCoro::Task<LocationPermission> LinuxLocationPlatform::checkPermission() {
    co_return state_->accessRefused ? LocationPermission::denied
                                    : LocationPermission::unableToDetermine;
}

QCoro::Task<LocationPermission> LinuxLocationPlatform::requestPermission() {
    // Nothing to ask: GeoClue's own agent asks the user when a position is requested.
    co_return co_await checkPermission();
}

QCoro::Task<bool> LinuxLocationPlatform::openAppSettings() {
    // A local reference, so the callback and the flag below do not depend on the platform object.
    const std::shared_ptr<State> state = state_;
    if (state->openSettings())
        co_return true;
    // The flag limits the message to one for each platform object, however often the settings are
    // asked for.
    if (!state->noSettingsLogged) {
        state->noSettingsLogged = true;
        logger().info("No location settings page is known on this desktop.");
    }
    co_return false;
}

QCoro::Task<Position> LinuxLocationPlatform::getCurrentPosition(
    std::chrono::milliseconds timeLimit) {
    const std::shared_ptr<State> state = state_;
    QGeoPositionInfoSource* source = nullptr;
    if (!state->nmeaFile.empty()) {
        // An existing GeoClue source skips the bus query below, so reachability is checked only
        // until a source has been made.
        source = state->replaySource();
    } else if (state->source || co_await geoClueReachable()) {
        source = state->geoClueSource();
    }
    // Covers an unusable replay file, an unreachable GeoClue and a source that Qt could not
    // create.
    if (source == nullptr)
        throw LocationServiceDisabledException("no location service is available");
    // Keeps the source alive across the wait even if a later request replaces the one in State. It
    // is declared before the context object and so outlives the connections.
    const std::shared_ptr<QGeoPositionInfoSource> held = state->source;

    const Deadline<Position> outcome;
    QObject context;  // the connections below end with this request
    QObject::connect(source, &QGeoPositionInfoSource::positionUpdated, &context,
                     [outcome](const QGeoPositionInfo& info) {
                         // An invalid fix is ignored and the request goes on waiting for a usable
                         // one.
                         if (info.isValid())
                             outcome.settle(toPosition(info));
                     });
    QObject::connect(
        source, &QGeoPositionInfoSource::errorOccurred, &context,
        [outcome](QGeoPositionInfoSource::Error error) { outcome.fail(sourceFailure(error)); });
    // Comes after both connections, because a source may emit during this call and a signal
    // without a receiver would be lost.
    source->requestUpdate(static_cast<int>(timeLimit.count()));
    try {
        // The wait is slightly longer than the source's own limit, so its time-out error normally
        // arrives first. With a limit of 10,000 ms the guard ends the wait at 10,500 ms, and the
        // empty result becomes a time-out exception that names the 10,000.
        std::optional<Position> position = co_await outcome.wait(timeLimit + kGuardMargin);
        if (!position) {
            throw PositionTimeoutException("no position within " +
                                           number::integerText(timeLimit.count()) + " ms");
        }
        state->accessRefused = false;
        co_return *position;
    } catch (const PermissionDeniedException&) {
        // Remembers the refusal for checkPermission before passing the same exception on to the
        // caller.
        state->accessRefused = true;
        throw;
    }
}

}  // namespace tavri

/*
 * Feeds the program's log records, HTTP requests and taps into one telemetry client, and decides
 * from two settings whether that client sends batches or is the null one. The client made and the
 * state line logged are judged by the same check over freshly read settings, so both tell the same
 * story while the settings stand. The log listener, the request wrapper and the tap filter share
 * ownership of the client they are given, and each only watches: the record, the request or the
 * event goes on its usual way.
 */
#include "tavri_telemetry/telemetry_setup.h"

#include <exception>
#include <iostream>
#include <utility>

#include <QApplication>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

#include "tavri_common/log_file.h"
#include "tavri_common/settings.h"
#include "tavri_telemetry/http_batch_telemetry_client.h"

namespace tavri {

TelemetryLevel mapLogLevelToLoki(int level) {
    switch (level) {
        case static_cast<int>(LogLevel::finest):
            return TelemetryLevel::trace;
        case static_cast<int>(LogLevel::finer):
        case static_cast<int>(LogLevel::fine):
            return TelemetryLevel::debug;
        case static_cast<int>(LogLevel::warning):
            return TelemetryLevel::warn;
        case static_cast<int>(LogLevel::severe):
        case static_cast<int>(LogLevel::shout):
            return TelemetryLevel::error;
        // The match is exact, not a threshold: a level of 950, between WARNING and SEVERE, comes
        // out as info.
        default:
            return TelemetryLevel::info;
    }
}

Logger::ListenerId forwardLogsTo(std::shared_ptr<TelemetryClient> client) {
    return Logger::addListener([client = std::move(client)](const LogRecord& record) {
        if (record.loggerName == HttpBatchTelemetryClient::loggerName)
            return;
        std::string text = "[" + record.loggerName + "] " + record.message;
        if (record.error)
            text += " (ERROR: " + *record.error + ")";
        client->log(mapLogLevelToLoki(record.level), std::move(text),
                    {{"loggerName", record.loggerName},
                     {"loggerLevel", std::string(logLevelName(record.level))}});
    });
}

Logger& setupLogging(std::shared_ptr<TelemetryClient> telemetry, std::ostream& console) {
    // Set up again, logging keeps one forwarder.
    static Logger::ListenerId forwarder = 0;
    Logger::setRootLevel(LogLevel::info);
    // 0 means that no forwarder has been added here yet. The old one goes before the new one
    // comes, or each record would reach telemetry twice after a second set-up.
    if (forwarder != 0)
        Logger::removeListener(forwarder);
    forwarder = forwardLogsTo(std::move(telemetry));
    const std::string path = setting("TAVRI_DUMP_LOG");
    if (!path.empty()) {
        // The forwarder is already in place, so a log file that fails costs only the file.
        try {
            installLogFile(std::make_shared<RotatingLogFile>(RotatingLogFileOptions{path}));
        } catch (const std::exception& error) {
            console << "Error while setting log file dumping: " << error.what() << std::endl;
        }
    }
    return Logger::get("Main");
}

Logger& setupLogging(std::shared_ptr<TelemetryClient> telemetry) {
    return setupLogging(std::move(telemetry), std::cerr);
}

namespace {

// Both the line that is logged and the mark makeTelemetryClient compares with, by its text: no
// "off" message may read the same.
constexpr std::string_view kTelemetryOn = "Telemetry is on";

// What the settings make of telemetry, never naming the endpoint or the key.
std::string_view telemetryState(const HttpBatchTelemetryOptions& options) {
    // Asked first, so that an empty endpoint is reported as not configured and not as a bad
    // address.
    if (options.endpoint.empty() || options.apiKey.empty())
        return "Telemetry is off: no collector endpoint and key are configured";
    const QUrl endpoint(QString::fromStdString(options.endpoint), QUrl::StrictMode);
    if (!endpoint.isValid() || endpoint.scheme() != "https" || endpoint.host().isEmpty())
        return "Telemetry is off: the collector endpoint is not an https address";
    return kTelemetryOn;
}

HttpBatchTelemetryOptions configuredTelemetry() {
    HttpBatchTelemetryOptions options;
    options.endpoint = setting("TAVRI_TELEMETRY_ENDPOINT");
    options.apiKey = setting("TAVRI_TELEMETRY_KEY");
    return options;
}

}  // namespace

std::shared_ptr<TelemetryClient> makeTelemetryClient() {
    HttpBatchTelemetryOptions options = configuredTelemetry();
    if (telemetryState(options) != kTelemetryOn)
        return std::make_shared<NullTelemetryClient>();
    return std::make_shared<HttpBatchTelemetryClient>(std::move(options));
}

void logTelemetryState() {
    Logger::get(HttpBatchTelemetryClient::loggerName).info(telemetryState(configuredTelemetry()));
}

namespace {

// Wraps another transport and replaces only onDone in the handler; whatever else the handler
// carries passes through untouched.
class TrackingTransport final : public HttpTransport {
  public:
    TrackingTransport(std::shared_ptr<HttpTransport> inner, std::shared_ptr<TelemetryClient> client,
                      const Clock& clock)
        : inner_(std::move(inner)), client_(std::move(client)), clock_(&clock) {}

    void start(HttpRequest request, HttpTransportHandler handler) override {
        // Read before the request is moved into the inner transport below. Only these parts of the
        // address are copied, which keeps the query out of telemetry.
        const QUrl url(QString::fromStdString(request.url));
        TrackedHttpRequest tracked;
        tracked.method = request.method;
        tracked.scheme = url.scheme().toStdString();
        tracked.host = url.host().toStdString();
        tracked.path = url.path().toStdString();
        const int64_t started = clock_->monotonicMicros();
        // Taken out before onDone is overwritten; the new callback owns it and calls it last.
        auto done = std::move(handler.onDone);
        handler.onDone = [client = client_, clock = clock_, tracked = std::move(tracked), started,
                          done = std::move(done)](HttpOutcome outcome) mutable {
            // The outcome must be read before it is moved into the caller's callback.
            tracked.status = statusOf(outcome);
            // Whole milliseconds, cut and not rounded: 1999 microseconds count as 1 ms, 900 as 0.
            tracked.duration =
                std::chrono::milliseconds((clock->monotonicMicros() - started) / 1000);
            client->httpRequest(std::move(tracked));
            done(std::move(outcome));
        };
        inner_->start(std::move(request), std::move(handler));
    }

  private:
    static int statusOf(const HttpOutcome& outcome) {
        if (outcome.response)
            return outcome.response->status;
        // An exception pointer can be looked into only by rethrowing it. An HttpError may still
        // carry a response, whose status then counts; anything else is swallowed here and ends as
        // 0, while the caller still gets the error in the outcome.
        try {
            if (outcome.error)
                std::rethrow_exception(outcome.error);
        } catch (const HttpError& error) {
            if (error.response())
                return error.response()->status;
        } catch (...) {
        }
        return 0;
    }

    std::shared_ptr<HttpTransport> inner_;
    std::shared_ptr<TelemetryClient> client_;
    // Not owned, and copied into each request's callback: the clock must outlive the requests
    // under way as well as this transport.
    const Clock* clock_;
};

}  // namespace

HttpOverrides::Wrap trackHttpRequests(std::shared_ptr<TelemetryClient> client, const Clock& clock) {
    return [client = std::move(client), &clock](std::shared_ptr<HttpTransport> inForce) {
        return std::make_shared<TrackingTransport>(std::move(inForce), client, clock);
    };
}

InteractionTracker::InteractionTracker(QApplication& application,
                                       std::shared_ptr<TelemetryClient> client)
    : QObject(&application), client_(std::move(client)) {
    // On the application object the filter sees the events of the widgets before they do, so no
    // widget has to be wired up by itself.
    application.installEventFilter(this);
}

bool InteractionTracker::eventFilter(QObject* watched, QEvent* event) {
    // Also what makes the cast to QWidget below valid: mouse events pass through window objects
    // that are not widgets.
    if (event->type() != QEvent::MouseButtonRelease || !watched->isWidgetType())
        return false;
    const auto* release = static_cast<QMouseEvent*>(event);
    if (release->button() != Qt::LeftButton)
        return false;
    if (release->timestamp() == lastTapTime_ && release->globalPosition() == lastTapPlace_)
        return false;
    // Climbs from the widget hit to its ancestors: a release on an unnamed label inside
    // "save_button" is reported as "save_button". The climb goes from a dialog on to its parent
    // window too.
    for (const QWidget* widget = static_cast<QWidget*>(watched); widget;
         widget = widget->parentWidget()) {
        const QString name = widget->objectName();
        // Qt names some of its own inner widgets; those tell nothing of the program.
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")))
            continue;
        // Kept only once a name is found. A nameless release may be searched again from the
        // parent, whose ancestors were already part of the first climb.
        lastTapTime_ = release->timestamp();
        lastTapPlace_ = release->globalPosition();
        client_->interaction(name.toStdString());
        break;
    }
    return false;
}

}  // namespace tavri

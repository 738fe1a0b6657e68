// tavri_telemetry/telemetry_setup: the start-up steps around the telemetry client: logging
// (the forwarder and the log file), the client the settings ask for, the tracking of HTTP
// requests and of taps.
#pragma once

#include <iosfwd>
#include <memory>

#include <QObject>
#include <QPointF>

#include "tavri_common/clock.h"
#include "tavri_common/http_client.h"
#include "tavri_common/logging.h"
#include "tavri_common/telemetry.h"

class QApplication;

namespace tavri {

// The collector's level of a logging level, by its exact numeric value: trace for FINEST
// (300), debug for FINER and FINE (400, 500), warn for WARNING (900), error for SEVERE and
// SHOUT (1000, 1200), info for every other value (CONFIG, INFO, ALL, OFF).
TelemetryLevel mapLogLevelToLoki(int level);
inline TelemetryLevel mapLogLevelToLoki(LogLevel level) {
    return mapLogLevelToLoki(static_cast<int>(level));
}

// Hands every record to `client` (held for good: listeners run on whichever thread logs) as
// "[<logger>] <message>", with " (ERROR: <error>)" when it carries one, at mapLogLevelToLoki
// with the context {"loggerName", "loggerLevel"}. The client's own logger is left out, so its
// failures never feed it.
Logger::ListenerId forwardLogsTo(std::shared_ptr<TelemetryClient> client);

// Root level INFO; the forwarder to `telemetry`; when TAVRI_DUMP_LOG names a file, the log
// file there. A log file that cannot be made is reported on `console` as "Error while setting
// log file dumping: <error>" and the program goes on without one. Returns the logger "Main".
Logger& setupLogging(std::shared_ptr<TelemetryClient> telemetry, std::ostream& console);
Logger& setupLogging(std::shared_ptr<TelemetryClient> telemetry);

// The batch client when TAVRI_TELEMETRY_ENDPOINT is an https address and TAVRI_TELEMETRY_KEY
// is set (not started yet), else the null client.
std::shared_ptr<TelemetryClient> makeTelemetryClient();
// One INFO line on "TelemetryClient" saying which makeTelemetryClient makes and, when it is
// the null one, why; never naming either value. Logged once logging is set up, so that the
// log file and telemetry have it.
void logTelemetryState();

// For HttpOverrides::install: every request through the wrapped transport reaches `client`
// as its method, scheme, host, path, status and duration; never its query, headers or body.
HttpOverrides::Wrap trackHttpRequests(std::shared_ptr<TelemetryClient> client,
                                      const Clock& clock = Clock::system());

// Reports each tap (a left-button release) on a widget that carries an object name, or inside
// one, by the nearest such name. Lives as a child of the application.
class InteractionTracker final : public QObject {
  public:
    InteractionTracker(QApplication& application, std::shared_ptr<TelemetryClient> client);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::shared_ptr<TelemetryClient> client_;
    // One tap reaches the filter once per widget it is offered to, as a copy each time past
    // the first: its time and place tell it apart.
    quint64 lastTapTime_ = 0;
    QPointF lastTapPlace_;
};

}  // namespace tavri
